// Byte-order readers shared by every on-disk and file-format parser.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// An out-of-range index is a programming fault; it aborts the running
// operation, and the tasks that run engine work catch it.
inline void checkRange(ByteView b, size_t i, size_t n) {
    if (i > b.size() || b.size() - i < n)
        throw std::out_of_range("byte index " + std::to_string(i) + "+" + std::to_string(n) +
                                " outside buffer of " + std::to_string(b.size()));
}

inline uint16_t le16(ByteView b, size_t i) {
    checkRange(b, i, 2);
    return uint16_t(b[i] | (b[i + 1] << 8));
}
inline uint32_t le32(ByteView b, size_t i) {
    checkRange(b, i, 4);
    return uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 | uint32_t(b[i + 3]) << 24;
}
inline uint64_t le64(ByteView b, size_t i) {
    checkRange(b, i, 8);
    return uint64_t(le32(b, i)) | uint64_t(le32(b, i + 4)) << 32;
}
inline uint16_t be16(ByteView b, size_t i) {
    checkRange(b, i, 2);
    return uint16_t(b[i] << 8 | b[i + 1]);
}
inline uint32_t be32(ByteView b, size_t i) {
    checkRange(b, i, 4);
    return uint32_t(b[i]) << 24 | uint32_t(b[i + 1]) << 16 | uint32_t(b[i + 2]) << 8 | uint32_t(b[i + 3]);
}
inline uint64_t be64(ByteView b, size_t i) {
    checkRange(b, i, 8);
    return uint64_t(be32(b, i)) << 32 | be32(b, i + 4);
}

// True when b holds the bytes of lit at offset i.
inline bool bytesAt(ByteView b, size_t i, std::string_view lit) {
    if (i > b.size() || b.size() - i < lit.size()) return false;
    for (size_t k = 0; k < lit.size(); k++)
        if (b[i + k] != uint8_t(lit[k])) return false;
    return true;
}

}  // namespace qv
