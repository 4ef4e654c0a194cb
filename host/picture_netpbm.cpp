// The netpbm pictures: PBM (bitmaps), PGM (grey) and PPM (colour), in their
// plain text (P1-P3) and raw (P4-P6) forms.
#include <cctype>

#include "host/picture_decoders.h"

namespace qv {

namespace {

struct Reader {
    ByteView b;
    size_t at = 2;

    // Skips white space and "#" comments up to the end of their line.
    void skip() {
        while (at < b.size()) {
            if (b[at] == '#') {
                while (at < b.size() && b[at] != '\n' && b[at] != '\r') at++;
            } else if (std::isspace(b[at])) {
                at++;
            } else {
                return;
            }
        }
    }
    // A decimal number; -1 when there is none or it is beyond limit.
    int64_t number(int64_t limit) {
        skip();
        int64_t v = -1;
        while (at < b.size() && b[at] >= '0' && b[at] <= '9') {
            v = (v < 0 ? 0 : v) * 10 + (b[at++] - '0');
            if (v > limit) return -1;
        }
        return v;
    }
};

}  // namespace

bool looksNetpbm(ByteView b) {
    return b.size() >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6' && std::isspace(b[2]);
}

std::optional<Picture> decodeNetpbm(ByteView b) {
    if (!looksNetpbm(b)) return std::nullopt;
    const int kind = b[1] - '0';
    const bool bits = kind == 1 || kind == 4, grey = kind == 2 || kind == 5, plain = kind <= 3;
    Reader r{b};
    int64_t w = r.number(1 << 20), h = r.number(1 << 20);
    int64_t maxval = bits ? 1 : r.number(65535);
    if (w < 1 || h < 1 || maxval < 1 || w * h > maxPicturePixels) return std::nullopt;
    r.at++;  // the one white-space byte before a raw raster
    const int samples = bits || grey ? 1 : 3;
    const size_t wide = maxval > 255 ? 2 : 1;
    Picture p;
    p.w = p.fullW = int(w);
    p.h = p.fullH = int(h);
    p.ch = 3;
    p.px.assign(size_t(w) * size_t(h) * 3, 0);
    // A file cut short keeps what was read; the rest stays black.
    for (int64_t y = 0; y < h; y++) {
        size_t rowStart = r.at;  // raw bitmaps pad each row to a whole byte
        for (int64_t x = 0; x < w; x++) {
            uint8_t rgb[3] = {0, 0, 0};
            for (int s = 0; s < samples; s++) {
                int64_t v = 0;
                if (plain) {
                    if (bits) {  // plain PBM digits need no separators
                        r.skip();
                        if (r.at >= b.size()) return p;
                        v = b[r.at++] == '1';
                    } else if ((v = r.number(maxval)) < 0) {
                        return p;
                    }
                } else if (bits) {
                    size_t byte = rowStart + size_t(x / 8);
                    if (byte >= b.size()) return p;
                    v = (b[byte] >> (7 - x % 8)) & 1;
                } else {
                    if (r.at + wide > b.size()) return p;
                    v = wide == 2 ? (b[r.at] << 8 | b[r.at + 1]) : b[r.at];
                    r.at += wide;
                }
                // in a bitmap 1 is black
                rgb[s] = bits ? (v ? 0 : 255) : uint8_t(std::min<int64_t>(v, maxval) * 255 / maxval);
            }
            uint8_t* px = &p.px[(size_t(y) * size_t(w) + size_t(x)) * 3];
            px[0] = rgb[0];
            px[1] = samples == 3 ? rgb[1] : rgb[0];
            px[2] = samples == 3 ? rgb[2] : rgb[0];
        }
        if (bits && !plain) r.at = rowStart + size_t((w + 7) / 8);
    }
    return p;
}

}  // namespace qv
