#include "host/text_preview.h"

#include "host/system.h"

namespace qv {

namespace {

// Length of the well-formed UTF-8 sequence at b[i], 0 when there is none.
size_t utf8Seq(ByteView b, size_t i) {
    uint8_t c = b[i];
    if (c < 0x80) return 1;
    size_t n;
    uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;  // overlong
        if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;  // overlong
        if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else return 0;
    if (b.size() - i < n) return 0;
    if (b[i + 1] < lo || b[i + 1] > hi) return 0;
    for (size_t k = 2; k < n; k++)
        if ((b[i + k] & 0xC0) != 0x80) return 0;
    return n;
}

std::string withoutInvalid(ByteView b) {
    std::string out;
    out.reserve(b.size());
    for (size_t i = 0; i < b.size();) {
        size_t n = utf8Seq(b, i);
        if (n == 0) {
            i++;
            continue;
        }
        out.append(reinterpret_cast<const char*>(b.data() + i), n);
        i += n;
    }
    return out;
}

// Where a multi-byte character cut off by the end of b begins; b.size() when
// b does not end inside a character.
size_t cutCharStart(ByteView b) {
    for (size_t back = 1; back <= 3 && back <= b.size(); back++) {
        uint8_t c = b[b.size() - back];
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return need > back ? b.size() - back : b.size();
    }
    return b.size();
}

}  // namespace

bool validUTF8(ByteView b) {
    for (size_t i = 0; i < b.size();) {
        size_t n = utf8Seq(b, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string decodeText(ByteView b) {
    std::string text;
    size_t cut = cutCharStart(b);
    if (validUTF8(b)) text.assign(b.begin(), b.end());
    else if (cut < b.size() && validUTF8(b.first(cut))) text.assign(b.begin(), b.begin() + std::ptrdiff_t(cut));
    else if (b.size() > 3 && validUTF8(b.first(b.size() - 3))) text = withoutInvalid(b);
    else if (!fromCP949(b, text)) text.clear();
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    return text;
}

}  // namespace qv
