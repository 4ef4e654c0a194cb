// NTFS boot sector geometry.
#include "engine/fs/ntfs_records.h"
#include "engine/partitions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qv::ByteView b(data, size);
    if (auto g = qv::parseNTFSBoot(b)) {
        // a geometry that passed must be usable for division and offsets
        if (g->cs <= 0 || g->bps <= 0 || g->rec <= 0 || g->totSec <= 0) __builtin_trap();
        if (qv::bootSize(b, "NTFS") <= 0) __builtin_trap();
    }
    return 0;
}
