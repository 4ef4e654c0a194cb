// Quick scan of one ext2/3/4 volume: live files from the directory tree;
// deleted files from the slack of directory blocks, from deleted inodes and
// from the journal's older copies of inode-table, extent, indirect and
// directory blocks; each graded against the block bitmap.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/bytes.h"
#include "engine/err.h"
#include "engine/fs/ext_journal.h"
#include "engine/fs/ext_records.h"
#include "engine/session.h"

namespace qv {

class Disk;

// Reads one volume block (from the disk or from a journal copy).
using extBlockFn = std::function<Bytes(uint64_t block)>;

// The extents of an inode's data in file order, from its extent tree or its
// block pointers; tree and pointer blocks come through read. Extents that
// leave the volume are dropped.
std::vector<extExtent> extBlockMap(const extInode& n, const extSuper& sb, const extBlockFn& read);

// The volume's geometry and allocation state, as the scan and the free-space
// search need them.
struct extVolume {
    Disk* d = nullptr;
    int64_t base = 0;
    extSuper sb;
    std::vector<extGroup> groups;
    Bytes bitmap;  // block b is bit (b - firstData); empty when unreadable

    int64_t blockOff(uint64_t b) const { return base + int64_t(b) * sb.bs; }
    Bytes readBlock(uint64_t b) const;
    // True for blocks marked in use, and for every block when there is no bitmap.
    bool allocated(uint64_t b) const;
    // Free extents of the volume, as byte ranges on the source.
    std::vector<Run> freeRuns() const;
};

// Opens the volume at off: superblock (or a backup copy), group descriptors
// and block bitmap. none when no superblock can be read.
std::optional<extVolume> openExt(Disk& d, int64_t off);

// Whether a volume described by superblock (its 1024 bytes) really begins at
// byte start: its superblock (or group 1's copy) is there with the same UUID
// and the root folder's inode is where its group descriptor says.
bool extStartOK(Disk& d, ByteView superblock, int64_t start);

// Scans the volume at byte off of the scan's source; free receives its free
// extents (for a free-space-only search).
Err ScanExt(Session& s, int64_t off, int64_t size, const std::string& root, std::vector<Run>* free = nullptr);

}  // namespace qv
