// Quick scan of one exFAT volume: live and deleted file entry sets, with
// extents from the FAT or the contiguous layout, graded against the
// allocation bitmap.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/bytes.h"
#include "engine/err.h"
#include "engine/session.h"

namespace qv {

struct exfatVol {
    Session* s = nullptr;
    int64_t base = 0;      // byte offset of the volume on the source
    int64_t bps = 0;       // bytes per sector
    int64_t cs = 0;        // cluster size
    int64_t fatOff = 0;    // FAT, from the volume start
    int64_t heapOff = 0;   // cluster 2, from the volume start
    uint32_t count = 0;    // valid cluster numbers are 2 .. count+1
    uint32_t rootClus = 0;
    std::vector<uint32_t> table;
    Bytes bitmap;  // empty until found in the root
    std::string root;
    std::unordered_set<uint32_t> walked;

    bool valid(uint32_t c) const { return c >= 2 && uint64_t(c) < uint64_t(count) + 2; }
    int64_t clusOff(uint32_t c) const { return base + heapOff + int64_t(c - 2) * cs; }
    uint32_t entry(uint32_t c) const { return c < table.size() ? table[c] : 0; }
    // A cluster beyond the bitmap, or any cluster without one, is not counted as allocated.
    bool allocated(uint32_t c) const {
        uint64_t i = uint64_t(c) - 2;
        return c >= 2 && i / 8 < bitmap.size() && (bitmap[size_t(i / 8)] >> (i % 8)) & 1;
    }

    // Cuts the cluster count to what fits in volSize bytes and loads the FAT.
    void load(int64_t volSize);
    std::vector<uint32_t> clusters(uint32_t a, uint64_t size, bool contiguous, bool fallBack) const;
    Bytes readDir(uint32_t first, uint64_t size, bool contiguous, bool fallBack) const;
    void walkDir(uint32_t c, uint64_t size, bool contiguous, bool deleted, bool isRoot, const std::string& path,
                 int depth);

private:
    std::vector<uint32_t> follow(uint32_t a, uint64_t max) const;
    Bytes readClusters(const std::vector<uint32_t>& list) const;
    void loadBitmap(ByteView dir);
};

// Largest directory read: subdirectories of 64 MiB or more are not walked, and
// the root is held to the same size.
constexpr uint64_t exfatMaxDirBytes = 64ull << 20;

// Scans the exFAT volume at byte off of the scan's source. volSize bounds the
// cluster count (<= 0: up to the end of the source).
Err ScanExFAT(Session& s, int64_t off, const std::string& root, int64_t volSize = 0);

int64_t exTime(uint32_t v);

}  // namespace qv
