// Quick scan of one FAT12/16/32 volume: live and deleted files from the
// directory tree, with extents from cluster chains or, for deleted files,
// guessed from the free clusters after their start.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/bytes.h"
#include "engine/err.h"
#include "engine/fs/fat_boot.h"
#include "engine/session.h"

namespace qv {

// One long-name entry as collected: the checksum it carries and its 13 units.
struct lfnPart {
    uint8_t chk = 0;
    std::array<uint16_t, 13> u{};
};

// UTF-16 positions of the 13 units of a long-name entry.
inline constexpr std::array<size_t, 13> lfnOffsets{1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// A deleted folder whose entries fill its clusters to the end without an end
// mark: it went on in a cluster that is not next to its first one.
struct openDir {
    std::string path;
    int depth = 0;
    Bytes tail;         // long-name parts at its end whose short entry lies in the next cluster
    uint32_t near = 0;  // median start cluster of its files (0: none); a folder's files lie close together
};

struct fatVol : fatGeo {
    Session* s = nullptr;
    int64_t base = 0;              // byte offset of the volume on the source
    std::vector<uint32_t> table;   // FAT entries for clusters 0 .. clusters+1
    std::string root;              // path prefix of every folder of this volume
    std::unordered_set<uint32_t> walked;
    std::vector<uint8_t> dirRead;  // 1 for each cluster read as folder entries (sized by load)
    std::vector<openDir> open;     // deleted folders that go on elsewhere, in the order met

    bool valid(uint32_t c) const { return c >= 2 && uint64_t(c) < uint64_t(clusters) + 2; }
    int64_t clusOff(uint32_t c) const { return base + dataOff + int64_t(c - 2) * cs; }
    uint32_t entry(uint32_t c) const { return c < table.size() ? table[c] : 0; }
    bool isRead(uint32_t c) const { return c < dirRead.size() && dirRead[c]; }
    void markRead(uint32_t c) {
        if (c < dirRead.size()) dirRead[c] = 1;
    }

    // Cuts the cluster count to what fits in volSize bytes and loads the
    // first FAT. A damaged boot sector can claim billions of clusters; the
    // volume itself cannot hold them.
    void load(int64_t volSize);
    std::vector<uint32_t> chain(uint32_t first, size_t max) const;
    void walk(uint32_t c, bool deleted, const std::string& path, int depth);
    void parseDir(ByteView dir, const std::string& path, bool deleted, int depth);
    void fileRuns(FileEntry& e, uint32_t a, bool deleted) const;

private:
    Bytes readDeletedDir(uint32_t c);
};

// True when a folder's bytes hold the end mark (a slot whose first byte is 0).
bool hasEndMark(ByteView dir);
// The long-name slots at the very end of a folder's bytes, after its last short entry.
Bytes trailingLfn(ByteView dir);

// Most bytes of one folder that are read: FAT allows 65,536 entries per folder.
constexpr size_t fatMaxDirBytes = 65536 * 32;

// Scans the FAT volume at byte off of the scan's source. volSize bounds the
// cluster count (<= 0: up to the end of the source).
// When the scan also searches the free clusters for folder entries that no
// walk reached (see fat_orphans.h): never, when it costs little, or always.
enum class OrphanSearch : uint8_t { Never, WhenCheap, Always };

Err ScanFAT(Session& s, int64_t off, const std::string& root, int64_t volSize = 0,
            OrphanSearch orphans = OrphanSearch::Never);

std::string sfnName(ByteView entry, bool deleted);
// The checksum long-name parts carry of their 11-byte short name.
uint8_t sfnChecksum(const uint8_t* name11);
std::string longName(const std::vector<lfnPart>& parts, ByteView entry, bool deleted);
int64_t dosTime(uint16_t date, uint16_t time);

// Shared by the FAT and exFAT readers.
// Seconds since 1970 of a wall-clock date and time taken as UTC; fields may
// overflow (61 minutes roll into the next hour). 0 outside 1980..2100.
int64_t wallSeconds(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second);
// Appends a cluster at byte offset off to runs, lengthening the last extent
// when the cluster starts where it ends.
void appendCluster(RunList& runs, int64_t off, int64_t cs);

}  // namespace qv
