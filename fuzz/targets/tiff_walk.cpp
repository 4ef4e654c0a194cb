// The TIFF carver's directory walk (chains, sub-IFDs, Exif and GPS IFDs,
// maker notes) over a source that is the fuzz input, read at the search's
// own limits. Whatever it finds must lie inside the source.
#include "engine/carve/carve.h"
#include "fuzz/support/mem_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr int64_t MiB = 1 << 20;
    if (size < 16) return 0;
    auto d = qv::fuzz::memDisk(data, size);
    qv::ByteView first(data, std::min<size_t>(size, 4096));
    qv::win w(*d, 0, 4096 * MiB, 64 * MiB, 65536, nullptr, first);
    qv::carveRes r = qv::carveTIFF(w);
    if (r.ok && (r.size <= 0 || r.size > int64_t(size) || r.extra.size() > 40 || r.cat != qv::CatPhoto))
        __builtin_trap();
    return 0;
}
