// A whole NTFS volume read by the quick scan: the input is the start of an
// image (boot sector, MFT), the rest of the source reads as past its end.
#include "engine/fs/ntfs_scan.h"
#include "fuzz/support/mem_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto s = qv::fuzz::memSession(data, size);
    qv::ScanNTFS(*s, 0, int64_t(size), "");
    return 0;
}
