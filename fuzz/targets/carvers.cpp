// Every format carver through its window over a source that is the fuzz
// input. The carvers are called directly, not through the search's check,
// so that an exception a damaged file raises is found here rather than
// swallowed as "not this format".
#include "engine/carve/carve.h"
#include "fuzz/support/mem_source.h"

namespace {
constexpr int64_t MiB = 1 << 20;
const qv::carveFn carvers[] = {qv::carveJPEG, qv::carvePNG, qv::carveGIF, qv::carveBMP,  qv::carvePDF, qv::carveZIP,
                               qv::carveOLE,  qv::carveBMFF, qv::carveRIFF, qv::carveMP3, qv::carveMKV, qv::carve7z,
                               qv::carveOgg,  qv::carveMPEGPS, qv::carveNetpbm};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 16) return 0;
    auto d = qv::fuzz::memDisk(data, size);
    qv::ByteView first(data, std::min<size_t>(size, 4096));
    for (qv::carveFn fn : carvers) {
        qv::absentMemo memo;
        qv::win w(*d, 0, 64 * MiB, 96 * MiB, 65536, &memo, first);
        qv::carveRes r = fn(w);
        if (r.ok && r.size <= 0 && fn != qv::carveBMP) __builtin_trap();
    }
    return 0;
}
