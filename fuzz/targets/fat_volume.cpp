// FAT12/16/32 boot sector and folders, and the search of free clusters for
// orphan folder entries: the input is a small FAT image.
#include "engine/fs/fat_boot.h"
#include "engine/fs/fat_scan.h"
#include "fuzz/support/mem_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qv::fatGeo g;
    if (size >= 512 && !qv::fatBoot(qv::ByteView(data, 512), g)) return 0;
    auto s = qv::fuzz::memSession(data, size);
    qv::ScanFAT(*s, 0, "", int64_t(size), qv::OrphanSearch::Always);
    return 0;
}
