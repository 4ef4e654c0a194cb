// TIFF pictures from memory through libtiff.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "host/picture_decoders.h"

namespace qv {

namespace {

// The memory file libtiff reads through the callbacks below; pos is the read offset and memSeek
// may leave it past the end.
struct MemFile {
    ByteView data;
    toff_t pos = 0;
};

// Copies at most n bytes from pos; at or past the end it gives 0, which libtiff takes as end of
// file.
tsize_t memRead(thandle_t h, tdata_t buf, tsize_t n) {
    auto* m = static_cast<MemFile*>(h);
    if (m->pos >= m->data.size()) return 0;
    size_t take = std::min<size_t>(size_t(n), m->data.size() - size_t(m->pos));
    std::memcpy(buf, m->data.data() + m->pos, take);
    m->pos += take;
    return tsize_t(take);
}
// The file is opened read-only, so writes report no bytes; memMap gives 0 (no mapping), so libtiff
// reads through memRead.
tsize_t memWrite(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t memSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemFile*>(h);
    // SEEK_SET, and any other whence, counts from 0; no bound is applied, since reads past the end
    // simply return 0.
    toff_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? toff_t(m->data.size()) : 0;
    m->pos = base + off;
    return m->pos;
}
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemFile*>(h)->data.size(); }
int memMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void memUnmap(thandle_t, tdata_t, toff_t) {}

// A damaged file found on a disk is expected; libtiff must not print about it.
void quietTiff() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Null handlers silence libtiff's messages for the whole process; call_once keeps
        // concurrent first calls from racing.
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

}  // namespace

bool looksTiff(ByteView b) {
    return b.size() >= 4 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
                             (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42));
}

std::optional<Picture> decodeTiff(ByteView b) {
    quietTiff();
    // m lives in this frame and t is declared after it, so the TIFF is closed before the MemFile
    // it reads goes away.
    MemFile m{b, 0};
    std::unique_ptr<TIFF, TiffCloser> t(
        TIFFClientOpen("picture", "rm", &m, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap));
    if (!t) return std::nullopt;
    uint32_t w = 0, h = 0;
    // A missing tag leaves 0, which the size check then refuses.
    TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &h);
    if (w < 1 || h < 1 || int64_t(w) * int64_t(h) > maxPicturePixels) return std::nullopt;
    std::vector<uint32_t> raster(size_t(w) * h);
    // TIFFReadRGBAImageOriented turns any layout it supports into one packed word a pixel, rows
    // from the top, read apart with TIFFGetR/G/B/A.
    if (!TIFFReadRGBAImageOriented(t.get(), w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) return std::nullopt;
    Picture p;
    p.w = p.fullW = int(w);
    p.h = p.fullH = int(h);
    p.ch = 4;
    p.px.resize(raster.size() * 4);
    for (size_t i = 0; i < raster.size(); i++) {
        uint32_t v = raster[i];
        // libtiff gives alpha-premultiplied samples; the Picture wants them straight
        uint8_t a = uint8_t(TIFFGetA(v));
        // Undoes premultiplication as c × 255 / a capped at 255, passing c through when a is 0 or
        // 255; a = 128 and c = 64 give 127.
        auto straight = [a](uint32_t c) { return a == 0 || a == 255 ? uint8_t(c) : uint8_t(std::min<uint32_t>(255, c * 255 / a)); };
        p.px[i * 4] = straight(TIFFGetR(v));
        p.px[i * 4 + 1] = straight(TIFFGetG(v));
        p.px[i * 4 + 2] = straight(TIFFGetB(v));
        p.px[i * 4 + 3] = a;
    }
    return p;
}

}  // namespace qv
