// The ext quick scan over a small ext image: superblock, group descriptors,
// bitmaps, inode tables, extent trees, folders and the journal.
#include "engine/fs/ext_scan.h"
#include "fuzz/support/mem_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto s = qv::fuzz::memSession(data, size);
    std::vector<qv::Run> free;
    qv::ScanExt(*s, 0, int64_t(size), "", &free);
    return 0;
}
