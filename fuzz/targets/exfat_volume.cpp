// exFAT boot region, allocation map and entry sets: the input is the start of
// a small exFAT image.
#include "engine/fs/exfat_scan.h"
#include "fuzz/support/mem_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto s = qv::fuzz::memSession(data, size);
    qv::ScanExFAT(*s, 0, "", int64_t(size));
    return 0;
}
