#include "platform/windows/utf16.h"

#include <cstdint>
#include <vector>

#include "engine/utf8.h"

namespace qv {

namespace {

constexpr char16_t kByteEscape = 0xDC00;  // + byte 0x80..0xFF

bool isHigh(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
bool isByteEscape(char32_t u) { return u >= 0xDC80 && u <= 0xDCFF; }

bool cont(std::string_view s, size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    if (i >= s.size()) return false;
    auto b = static_cast<unsigned char>(s[i]);
    return b >= lo && b <= hi;
}

// One step of decoding at s[i]: a code point (or surrogate) and its length in bytes;
// length 0 when s[i] does not start a well-formed sequence.
struct Step {
    char32_t value;
    size_t length;
};

Step decodeAt(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return char32_t(static_cast<unsigned char>(s[i + k])); };
    char32_t b0 = b(0);
    if (b0 < 0x80) return {b0, 1};
    if (b0 >= 0xC2 && b0 <= 0xDF && cont(s, i + 1)) return {(b0 & 0x1F) << 6 | (b(1) & 0x3F), 2};
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        // E0 needs A0.. (no overlong forms); ED A0..BF are the surrogates, taken here and judged by the caller.
        unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
        if (cont(s, i + 1, lo) && cont(s, i + 2))
            return {(b0 & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F), 3};
        return {0, 0};
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
        if (cont(s, i + 1, lo, hi) && cont(s, i + 2) && cont(s, i + 3))
            return {(b0 & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F), 4};
    }
    return {0, 0};
}

// A decoded unit and, for a surrogate read from its three-byte form, where those bytes are.
struct Unit {
    char16_t value;
    size_t encodedAt;  // npos unless a surrogate written as three bytes
};
constexpr size_t npos = size_t(-1);

}  // namespace

std::u16string utf8ToUtf16(std::string_view s) {
    std::vector<Unit> units;
    units.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        Step st = decodeAt(s, i);
        if (st.length == 0) {
            units.push_back({char16_t(kByteEscape + static_cast<unsigned char>(s[i])), npos});
            i++;
        } else if (st.value >= 0x10000) {
            char32_t v = st.value - 0x10000;
            units.push_back({char16_t(0xD800 + (v >> 10)), npos});
            units.push_back({char16_t(0xDC00 + (v & 0x3FF)), npos});
            i += st.length;
        } else {
            units.push_back({char16_t(st.value), (isHigh(st.value) || isLow(st.value)) ? i : npos});
            i += st.length;
        }
    }
    // Right to left, so that what follows a surrogate is already final when it is judged.
    std::u16string reversed;
    reversed.reserve(units.size() + 8);
    for (size_t k = units.size(); k-- > 0;) {
        const Unit& u = units[k];
        bool escape = u.encodedAt != npos &&
                      (isByteEscape(u.value) || (isHigh(u.value) && !reversed.empty() && isLow(reversed.back())));
        if (!escape) {
            reversed += u.value;
            continue;
        }
        for (size_t b = 3; b-- > 0;)
            reversed += char16_t(kByteEscape + static_cast<unsigned char>(s[u.encodedAt + b]));
    }
    return {reversed.rbegin(), reversed.rend()};
}

std::string utf16ToUtf8(std::u16string_view w) {
    std::string out;
    out.reserve(w.size() * 3);
    for (size_t i = 0; i < w.size(); i++) {
        char32_t u = w[i];
        if (isHigh(u) && i + 1 < w.size() && isLow(w[i + 1])) {
            appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (char32_t(w[++i]) - 0xDC00));
        } else if (isByteEscape(u)) {
            out += char(u - kByteEscape);
        } else {
            appendUtf8(out, u);  // an unpaired surrogate other than a byte gets its three-byte form
        }
    }
    return out;
}

}  // namespace qv
