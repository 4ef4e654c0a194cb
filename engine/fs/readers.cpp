/*
 * Maps each file-system name that detection reports to a reader with one shared signature, so the
 * scan driver can dispatch by name through fsReaders. The FAT adapter chooses its orphan search
 * from the session's deepScan flag.
 */
#include "engine/fs/readers.h"

#include <array>

#include "engine/fs/exfat_scan.h"
#include "engine/fs/ext_scan.h"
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
VolReadResult readExt(Session& s, int64_t off, int64_t size, const std::string& root) {
    VolReadResult r;
    // Only the ext reader fills the free-extent list, through a pointer into the result, so the
    // result is built before the call.
    r.err = ScanExt(s, off, size, root, &r.free);
    return r;
}

// One line per file system the quick scan can read.
const std::array<FsReaderEntry, 7> kReaders{{
    {"NTFS", ScanNTFS},
    {"FAT", readFAT},
    {"FAT32", readFAT},
    {"exFAT", readExFAT},
    {"ext2", readExt},
    {"ext3", readExt},
    {"ext4", readExt},
}};
}  // namespace

std::span<const FsReaderEntry> fsReaders() { return kReaders; }

}  // namespace qv
