// Partition tables (MBR with extended chains, GPT) and boot-sector detection
// over a source that is the fuzz input.
#include "engine/partitions.h"
#include "fuzz/support/mem_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto d = qv::fuzz::memDisk(data, size);
    qv::PartTable t = qv::Partitions(*d);
    for (const qv::Part& p : t.parts)
        if (p.Size < 0) __builtin_trap();  // a partition never has a negative size
    if (size >= 512) {
        qv::ByteView b(data, 512);
        std::string fs = qv::DetectFS(b);
        if (qv::bootSize(b, fs) < 0) __builtin_trap();
    }
    return 0;
}
