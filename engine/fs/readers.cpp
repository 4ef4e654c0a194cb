#include "engine/fs/readers.h"

#include <array>

#include "engine/fs/exfat_scan.h"
#include "engine/fs/fat_scan.h"
#include "engine/fs/ntfs_scan.h"

namespace qv {

namespace {
VolReadResult readFAT(Session& s, int64_t off, int64_t size, const std::string& root) {
    return {ScanFAT(s, off, root, size, s.deepScan ? OrphanSearch::Always : OrphanSearch::WhenCheap), nullptr};
}
VolReadResult readExFAT(Session& s, int64_t off, int64_t size, const std::string& root) {
    return {ScanExFAT(s, off, root, size), nullptr};
}

// One line per file system the quick scan can read.
const std::array<FsReaderEntry, 4> kReaders{{
    {"NTFS", ScanNTFS},
    {"FAT", readFAT},
    {"FAT32", readFAT},
    {"exFAT", readExFAT},
}};
}  // namespace

std::span<const FsReaderEntry> fsReaders() { return kReaders; }

}  // namespace qv
