// Binary netpbm carver: PBM (P4), PGM (P5) and PPM (P6). The text header
// gives width, height and the largest sample value; the raster that follows
// has exactly the size they imply.
#include <algorithm>
#include <optional>

#include "engine/carve/carve.h"

namespace qv {

namespace {

constexpr int64_t maxHeader = 1024;      // magic, numbers and comments
constexpr uint32_t maxSide = 100000;     // pixels, either way
constexpr uint32_t maxNumberDigits = 6;  // 100000 and 65535 fit

bool isSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Reads the header's numbers one at a time: each one after whitespace or
// comments ("#" to the end of the line).
struct headerReader {
    ByteView h;
    size_t pos = 2;

    std::optional<uint32_t> number() {
        const size_t from = pos;
        while (pos < h.size()) {
            if (isSpace(h[pos])) {
                pos++;
            } else if (h[pos] == '#') {
                while (pos < h.size() && h[pos] != '\n' && h[pos] != '\r') pos++;
            } else {
                break;
            }
        }
        if (pos == from) return std::nullopt;  // numbers run together
        uint32_t v = 0, digits = 0;
        while (pos < h.size() && isDigit(h[pos])) {
            if (++digits > maxNumberDigits) return std::nullopt;
            v = v * 10 + uint32_t(h[pos] - '0');
            pos++;
        }
        if (digits == 0) return std::nullopt;
        return v;
    }
};

// Whether every sample of the raster is at most maxval (when maxval leaves
// sample values unused; random or text bytes fail this quickly).
bool samplesFit(win& w, int64_t from, int64_t len, uint32_t maxval, bool wide) {
    constexpr int64_t piece = 65536;  // even: a 16-bit sample never straddles two pieces
    for (int64_t done = 0; done < len; done += piece) {
        const int64_t n = std::min(piece, len - done);
        auto v = w.at(from + done, n);
        if (!v) return false;
        const uint8_t* p = v->data();
        if (wide) {
            for (int64_t i = 0; i + 1 < n; i += 2)
                if ((uint32_t(p[i]) << 8 | p[i + 1]) > maxval) return false;
        } else if (std::any_of(p, p + n, [&](uint8_t b) { return b > maxval; })) {
            return false;
        }
    }
    return true;
}

}  // namespace

carveRes carveNetpbm(win& w) {
    carveRes fail;
    const int64_t room = std::min(w.maxSize(), w.sourceSize() - w.base());
    auto view = w.get(0, std::min(maxHeader, room));
    if (!view || view->size() < 8 || (*view)[0] != 'P') return fail;
    const uint8_t kind = (*view)[1];
    if (kind < '4' || kind > '6') return fail;

    headerReader r{*view};
    auto width = r.number();
    auto height = r.number();
    std::optional<uint32_t> maxval = 1;
    if (kind != '4') maxval = r.number();
    if (!width || !height || !maxval) return fail;
    if (*width < 1 || *width > maxSide || *height < 1 || *height > maxSide || *maxval < 1 || *maxval > 65535)
        return fail;
    // exactly one whitespace byte between the header and the raster
    if (r.pos >= view->size() || !isSpace((*view)[r.pos])) return fail;
    const int64_t header = int64_t(r.pos) + 1;

    const bool wide = *maxval > 255;
    int64_t raster;
    if (kind == '4') raster = (int64_t(*width) + 7) / 8 * int64_t(*height);
    else raster = int64_t(*width) * int64_t(*height) * (kind == '6' ? 3 : 1) * (wide ? 2 : 1);
    // the raster must lie wholly in the source: a header claiming more is a
    // cut file or text that happens to look like a header
    if (raster > room - header) return fail;
    if (kind != '4' && *maxval != 255 && *maxval != 65535 && !samplesFit(w, header, raster, *maxval, wide))
        return fail;

    carveRes res;
    res.size = header + raster;
    res.ext = kind == '4' ? "pbm" : kind == '5' ? "pgm" : "ppm";
    res.cat = CatPhoto;
    res.q = QGood;
    res.ok = true;
    return res;
}

}  // namespace qv
