// Running one carver on bytes laid at a sector of a small in-memory source,
// as the deep scan meets them.
#pragma once
#include <algorithm>
#include <random>

#include "engine/carve/carve.h"
#include "tests/support/test_support.h"

namespace qv::test {

// data at offset 512 (after a sector of 0xAB), followed by after; the carver
// sees the window the signature search would give it.
inline carveRes carveOn(carveFn fn, const Bytes& data, const Bytes& after, int64_t maxSize, int64_t budget,
                        size_t readSize = win::defaultReadSize) {
    Bytes disk(512, 0xAB);
    disk.insert(disk.end(), data.begin(), data.end());
    disk.insert(disk.end(), after.begin(), after.end());
    auto d = memDisk(disk);
    win w(*d, 512, maxSize, budget, readSize, nullptr, ByteView(disk).subspan(512, std::min<size_t>(512, data.size())));
    return fn(w);
}

inline Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    Bytes b(n);
    for (uint8_t& c : b) c = uint8_t(g());
    return b;
}

}  // namespace qv::test
