// LZNT1 decompression of an NTFS compression unit.
#include "engine/output/content.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qv::Bytes unit(65536, 0);
    qv::lznt1(qv::ByteView(data, size), unit);
    qv::Bytes small(4096, 0);  // output shorter than what the input describes
    qv::lznt1(qv::ByteView(data, size), small);
    return 0;
}
