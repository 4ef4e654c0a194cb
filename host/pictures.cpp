/*
 * Picks a decoder by the file's leading bytes and turns each supported format into a Picture (RGB
 * or RGBA, w × h decoded pixels, fullW × fullH the source's size), refusing sides below 1 or more
 * than maxPicturePixels before the pixel buffer is made. JPEG alone is decoded scaled, through
 * pooled TurboJPEG handles at the smallest scale still covering the thumbnail, with the DC decoder
 * tried first at 1/8; PNG, GIF, BMP and WebP are decoded here in full and the rest by the decoders
 * in picture_decoders. shrink box-samples a decoded picture down to a limit and always gives RGB,
 * orient turns only RGB pictures by an EXIF orientation from exifOrientation, and encodeJpeg takes
 * only RGB, so RGBA results pass through shrink before the other two.
 */
#include "host/pictures.h"

#include <gif_lib.h>
#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <algorithm>
#include <array>
#include <vector>
#include <cstring>
#include <memory>
#include <mutex>

#include "engine/bytes.h"
#include "host/jpeg_dc.h"
#include "host/picture_decoders.h"

namespace qv {

namespace {

bool starts(ByteView b, std::string_view magic, size_t at = 0) {
    // False instead of reading past the end when b is shorter than at + magic.
    if (b.size() < at + magic.size()) return false;
    return std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}

// Non-positive sides are refused too; int64_t keeps w × h from overflowing for two large ints.
bool tooLarge(int64_t w, int64_t h) { return w < 1 || h < 1 || w * h > maxPicturePixels; }

// All-zero pixels are black in RGB and transparent black in RGBA; the decoders leave unfilled
// parts that way.
Picture blank(int w, int h, int ch) {
    Picture p;
    p.w = p.fullW = w;
    p.h = p.fullH = h;
    p.ch = ch;
    p.px.assign(size_t(w) * size_t(h) * size_t(ch), 0);
    return p;
}

// ---- JPEG ----

// TurboJPEG handles lent to one caller at a time and kept for the next:
// making a handle costs more than a small thumbnail's encoding. Not one per
// thread: in the Windows build a thread_local handle's destructor crashed
// when a page-server worker ended.
class TjPool {
public:
    explicit TjPool(bool decoder) : decoder(decoder) {}
    ~TjPool() {
        for (tjhandle h : idle) tjDestroy(h);
    }
    TjPool(const TjPool&) = delete;
    TjPool& operator=(const TjPool&) = delete;

    // Reuses the newest idle handle under the lock; a new one is made outside it, and may be null
    // when TurboJPEG cannot make one, which callers check.
    tjhandle take() {
        {
            std::lock_guard lk(mu);
            if (!idle.empty()) {
                tjhandle h = idle.back();
                idle.pop_back();
                return h;
            }
        }
        return decoder ? tjInitDecompress() : tjInitCompress();
    }
    void give(tjhandle h) {
        // A null handle from a failed init is not kept for reuse.
        if (!h) return;
        std::lock_guard lk(mu);
        idle.push_back(h);
    }

private:
    const bool decoder;
    std::mutex mu;
    std::vector<tjhandle> idle;
};

// A handle from the pool for the life of the holder.
class TjHandle {
public:
    // The pooled handle returns to the pool when the holder is destroyed, including on every early
    // return of its user.
    explicit TjHandle(TjPool& pool) : pool(pool), h(pool.take()) {}
    ~TjHandle() { pool.give(h); }
    TjHandle(const TjHandle&) = delete;
    TjHandle& operator=(const TjHandle&) = delete;
    tjhandle get() const { return h; }

private:
    TjPool& pool;
    tjhandle h;
};

TjPool& jpegDecoders() {
    // Function-local statics: built on first use with thread-safe initialisation, and their idle
    // handles destroyed at exit.
    static TjPool p(true);
    return p;
}
TjPool& jpegEncoders() {
    static TjPool p(false);
    return p;
}

// Marker segments before the first scan: is the frame progressive (its
// coefficients are then kept whole in memory, whatever the output scale)?
bool progressiveJpeg(ByteView b) {
    // Walks segments after SOI, each FF, a marker and a big-endian length counting itself; FF fill
    // bytes are skipped one at a time. SOF2, 6, 10 and 14 are progressive; any other SOF (C4, C8
    // and CC are not frames) or reaching SOS means sequential, and a malformed walk gives false.
    size_t i = 2;
    while (i + 4 <= b.size()) {
        if (b[i] != 0xFF) return false;
        uint8_t m = b[i + 1];
        if (m == 0xFF) {
            i++;
            continue;
        }
        if (m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE) return true;
        if ((m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) || m == 0xDA) return false;
        i += 2 + size_t(be16(b, i + 2));
    }
    return false;
}

// The smallest decoding scale at which both sides still cover the thumbnail.
tjscalingfactor jpegScale(int w, int h, int fit) {
    // Example: 4000 × 3000 with fit 256 gives s = 0.064 and a target of 256 × 192; 1/8 scales to
    // 500 × 375, which covers it and is the smallest factor, so best = 1/8. fit ≤ 0 keeps full
    // size.
    tjscalingfactor best{1, 1};
    if (fit <= 0) return best;
    double s = std::min(1.0, double(fit) / double(std::max(w, h)));
    int tw = std::max(1, int(double(w) * s)), th = std::max(1, int(double(h) * s));
    int n = 0;
    tjscalingfactor* f = tjGetScalingFactors(&n);
    for (int i = 0; i < n; i++) {
        // Factors above 1 would enlarge; the cross multiplication below compares ratios without
        // floating point.
        if (f[i].num > f[i].denom) continue;
        if (TJSCALED(w, f[i]) >= tw && TJSCALED(h, f[i]) >= th &&
            f[i].num * best.denom < best.num * f[i].denom)
            best = f[i];
    }
    return best;
}

std::optional<Picture> decodeJpeg(ByteView b, int fit) {
    TjHandle held(jpegDecoders());
    tjhandle d = held.get();
    if (!d) return std::nullopt;
    auto* src = const_cast<unsigned char*>(b.data());
    int w = 0, h = 0, sub = 0, cs = 0;
    if (tjDecompressHeader3(d, src, b.size(), &w, &h, &sub, &cs) != 0) return std::nullopt;
    // The full size only refuses progressive frames, whose coefficients stay in memory whatever
    // the scale; a large sequential picture may still be decoded scaled down.
    if (tooLarge(w, h) && progressiveJpeg(b)) return std::nullopt;
    tjscalingfactor f = jpegScale(w, h, fit);
    int sw = TJSCALED(w, f), sh = TJSCALED(h, f);
    // The scaled output must itself be within the limit.
    if (tooLarge(sw, sh)) return std::nullopt;
    // At 1/8 scale each block's pixel comes from its DC value alone: the DC
    // decoder makes those (on two threads for a large picture); whatever it
    // does not take, damaged pictures included, TurboJPEG decodes as before.
    if (f.num == 1 && f.denom == 8)
        if (std::optional<Picture> dc = decodeJpegDc(b)) return dc;
    Picture p = blank(sw, sh, 3);
    p.fullW = w;
    p.fullH = h;
    // A damaged or cut file only warns: the part decoded is kept, the rest grey.
    if (tjDecompress2(d, src, b.size(), p.px.data(), sw, 0, sh, TJPF_RGB, TJFLAG_FASTUPSAMPLE | TJFLAG_FASTDCT) != 0 &&
        tjGetErrorCode(d) != TJERR_WARNING)
        return std::nullopt;
    return p;
}

// ---- PNG ----

// libpng's simplified reader, freed with the holder.
struct PngImage {
    png_image im{};
    PngImage() { im.version = PNG_IMAGE_VERSION; }
    ~PngImage() { png_image_free(&im); }
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;
};

std::optional<Picture> decodePng(ByteView b) {
    PngImage png;
    // begin_read parses only the header, so the size check comes before any pixel buffer.
    if (!png_image_begin_read_from_memory(&png.im, b.data(), b.size())) return std::nullopt;
    if (tooLarge(png.im.width, png.im.height)) return std::nullopt;
    png.im.format = PNG_FORMAT_RGBA;
    Picture p = blank(int(png.im.width), int(png.im.height), 4);
    // Row stride 0 means packed rows, as blank makes them.
    if (!png_image_finish_read(&png.im, nullptr, p.px.data(), 0, nullptr)) return std::nullopt;
    return p;
}

// ---- GIF (first frame) ----

struct GifMem {
    ByteView data;
    size_t pos = 0;
};

int gifRead(GifFileType* g, GifByteType* buf, int n) {
    auto* m = static_cast<GifMem*>(g->UserData);
    // Copies at most n bytes, fewer at the end, which giflib sees as a cut file; pos never passes
    // the size, so the subtraction cannot wrap.
    size_t k = std::min(size_t(std::max(n, 0)), m->data.size() - m->pos);
    std::memcpy(buf, m->data.data() + m->pos, k);
    m->pos += k;
    return int(k);
}

struct GifCloser {
    void operator()(GifFileType* g) const {
        int err = 0;
        DGifCloseFile(g, &err);
    }
};
using GifPtr = std::unique_ptr<GifFileType, GifCloser>;

// Reads the first frame's indices row by row (interlaced frames in their four passes).
bool gifFrameRows(GifFileType* g, int fw, int fh, std::vector<GifByteType>& idx) {
    idx.assign(size_t(fw) * size_t(fh), 0);
    auto row = [&](int y) { return DGifGetLine(g, idx.data() + size_t(y) * size_t(fw), fw) == GIF_OK; };
    if (!g->Image.Interlace) {
        for (int y = 0; y < fh; y++)
            if (!row(y)) return false;
        return true;
    }
    // Interlaced passes take rows 0, 8, 16…, then 4, 12…, then 2, 6…, then 1, 3…; a five-row frame
    // is read in the order 0, 4, 2, 1, 3.
    constexpr int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; pass++)
        for (int y = start[pass]; y < fh; y += step[pass])
            if (!row(y)) return false;
    return true;
}

std::optional<Picture> decodeGif(ByteView b) {
    GifMem mem{b, 0};
    int err = 0;
    GifPtr g(DGifOpen(&mem, gifRead, &err));
    if (!g) return std::nullopt;
    int transparent = NO_TRANSPARENT_COLOR;
    GifRecordType rt;
    // Records are read until the first image; each graphics control block before it sets the
    // transparent index, the last one winning. A terminator or other record first gives nullopt.
    while (DGifGetRecordType(g.get(), &rt) == GIF_OK) {
        if (rt == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(g.get(), &code, &ext) != GIF_OK) return std::nullopt;
            // ext[0] is the block's length; a graphics control block needs at least 4 bytes.
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
            }
            // Every extension's remaining sub-blocks are drained so the next record is read from
            // its start.
            while (ext)
                if (DGifGetExtensionNext(g.get(), &ext) != GIF_OK) return std::nullopt;
            continue;
        }
        if (rt != IMAGE_DESC_RECORD_TYPE) break;
        if (DGifGetImageDesc(g.get()) != GIF_OK) return std::nullopt;
        const GifImageDesc& f = g->Image;
        // The logical screen's size, or the frame's far edge when the header gives 0.
        int sw = g->SWidth > 0 ? g->SWidth : f.Left + f.Width, sh = g->SHeight > 0 ? g->SHeight : f.Top + f.Height;
        if (tooLarge(sw, sh) || tooLarge(f.Width, f.Height)) return std::nullopt;
        const ColorMapObject* cm = f.ColorMap ? f.ColorMap : g->SColorMap;
        if (!cm || !cm->Colors) return std::nullopt;
        std::vector<GifByteType> idx;
        if (!gifFrameRows(g.get(), f.Width, f.Height, idx)) return std::nullopt;
        Picture p = blank(sw, sh, 4);  // outside the frame the screen is transparent
        for (int y = 0; y < f.Height; y++) {
            int cy = f.Top + y;
            if (cy < 0 || cy >= sh) continue;
            for (int x = 0; x < f.Width; x++) {
                int cx = f.Left + x, c = idx[size_t(y) * size_t(f.Width) + size_t(x)];
                // Pixels outside the screen, transparent, or past the colour map stay transparent
                // black.
                if (cx < 0 || cx >= sw || c == transparent || c >= cm->ColorCount) continue;
                uint8_t* o = p.px.data() + (size_t(cy) * size_t(sw) + size_t(cx)) * 4;
                o[0] = cm->Colors[c].Red;
                o[1] = cm->Colors[c].Green;
                o[2] = cm->Colors[c].Blue;
                o[3] = 255;
            }
        }
        return p;
    }
    return std::nullopt;
}

// ---- BMP ----

struct BmpMasks {
    uint32_t r = 0, g = 0, b = 0, a = 0;
};

// A masked channel scaled to 8 bits.
uint8_t channel(uint32_t v, uint32_t mask) {
    // Shifts down to the mask's lowest set bit and scales the field's maximum to 255; mask 0x7C00
    // gives shift 10 and max 31, so a field of 16 becomes 16 × 255 / 31 = 131.
    if (!mask) return 0;
    int shift = 0;
    while (!(mask >> shift & 1)) shift++;
    uint32_t max = mask >> shift, x = (v & mask) >> shift;
    return uint8_t(x * 255 / max);
}

std::optional<Picture> decodeBmp(ByteView b) {
    if (b.size() < 26) return std::nullopt;
    // The pixel offset is at 10 and the header size at 14; 26 bytes hold every field of the
    // 12-byte core header.
    uint32_t dataOff = le32(b, 10), hdr = le32(b, 14);
    if (hdr < 12 || 14 + size_t(hdr) > b.size()) return std::nullopt;
    int64_t w, h;
    int bpp;
    uint32_t comp = 0, colors = 0;
    // The core header has 16-bit sides at 18 and 20 and bpp at 24; larger headers have signed
    // 32-bit sides, compression at 30 and the palette count at 46.
    if (hdr == 12) {
        w = le16(b, 18);
        h = int16_t(le16(b, 20));
        bpp = le16(b, 24);
    } else {
        if (hdr < 40) return std::nullopt;
        w = int32_t(le32(b, 18));
        h = int32_t(le32(b, 22));
        bpp = le16(b, 28);
        comp = le32(b, 30);
        colors = le32(b, 46);
    }
    // A negative height stores rows top-down, a positive one bottom-up.
    bool topDown = h < 0;
    h = h < 0 ? -h : h;
    if (tooLarge(w, h)) return std::nullopt;
    BmpMasks m;
    bool alpha = false;
    // The three masks at 54, 58 and 62 sit just after a 40-byte header; the alpha mask at 66 is
    // read only from headers of 56 bytes or more, or with compression 6.
    if (comp == 3 || comp == 6) {  // bit fields, after the 40-byte header or inside a larger one
        if (bpp != 16 && bpp != 32) return std::nullopt;
        if (b.size() < 14 + 40 + 12) return std::nullopt;
        m.r = le32(b, 54);
        m.g = le32(b, 58);
        m.b = le32(b, 62);
        if (hdr >= 56 || comp == 6) {
            if (b.size() < 70) return std::nullopt;
            m.a = le32(b, 66);
        }
        alpha = m.a != 0;
    } else if (comp != 0) return std::nullopt;  // run-length coded pictures are not read
    else if (bpp == 16) m = {0x7C00, 0x03E0, 0x001F, 0};
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return std::nullopt;
    // palette (BGR0 quads, BGR triples for the oldest header)
    std::vector<std::array<uint8_t, 3>> pal;
    if (bpp <= 8) {
        // The colour count is used when nonzero and within 2^bpp, else 2^bpp; entries cut by the
        // file's end are dropped, and an empty palette refuses the picture.
        size_t n = colors && colors <= (1u << bpp) ? colors : (1u << bpp);
        // With bit fields and a 40-byte header, the 12 mask bytes lie between header and palette.
        size_t at = 14 + hdr + (comp == 3 && hdr == 40 ? 12 : 0), entry = hdr == 12 ? 3 : 4;
        for (size_t k = 0; k < n && at + (k + 1) * entry <= b.size(); k++) {
            const uint8_t* q = b.data() + at + k * entry;
            pal.push_back({q[2], q[1], q[0]});
        }
        if (pal.empty()) return std::nullopt;
    }
    Picture p = blank(int(w), int(h), alpha ? 4 : 3);
    // Rows are padded to 4 bytes: width 3 at 24 bpp is 72 bits, (72 + 31) / 32 × 4 = 12 bytes.
    size_t stride = (size_t(w) * size_t(bpp) + 31) / 32 * 4;
    for (int64_t row = 0; row < h; row++) {
        size_t at = size_t(dataOff) + size_t(row) * stride;
        // Only whole rows are read; missing rows stay black.
        if (at >= b.size() || b.size() - at < stride) break;  // a cut file keeps the rows it has
        const uint8_t* s = b.data() + at;
        int64_t y = topDown ? row : h - 1 - row;
        uint8_t* o = p.px.data() + size_t(y) * size_t(w) * size_t(p.ch);
        for (int64_t x = 0; x < w; x++, o += p.ch) {
            if (bpp <= 8) {
                size_t bit = size_t(x) * size_t(bpp);
                // The leftmost pixel is in the high bits: at 4 bpp, x = 1 gives bit 4 and shift 0,
                // the low nibble. An index past the palette takes its last entry.
                unsigned v = (s[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                const auto& c = pal[std::min<size_t>(v, pal.size() - 1)];
                std::copy(c.begin(), c.end(), o);
            } else if (bpp == 24) {
                o[0] = s[x * 3 + 2];
                o[1] = s[x * 3 + 1];
                o[2] = s[x * 3];
            } else {
                uint32_t v = bpp == 16 ? le16(ByteView(s + x * 2, 2), 0) : le32(ByteView(s + x * 4, 4), 0);
                // Uncompressed 32-bit pixels are B, G, R, unused in byte order, so red is bits 16
                // to 23 of the little-endian word.
                if (bpp == 32 && comp == 0) m = {0xFF0000, 0xFF00, 0xFF, 0};
                o[0] = channel(v, m.r);
                o[1] = channel(v, m.g);
                o[2] = channel(v, m.b);
                if (alpha) o[3] = channel(v, m.a);
            }
        }
    }
    return p;
}

// ---- WebP ----

struct WebPFreer {
    void operator()(uint8_t* p) const { WebPFree(p); }
};

std::optional<Picture> decodeWebp(ByteView b) {
    int w = 0, h = 0;
    // The header's size is checked before decoding, so an oversized picture is never decoded.
    if (!WebPGetInfo(b.data(), b.size(), &w, &h) || tooLarge(w, h)) return std::nullopt;
    std::unique_ptr<uint8_t, WebPFreer> px(WebPDecodeRGBA(b.data(), b.size(), &w, &h));
    if (!px) return std::nullopt;
    Picture p = blank(w, h, 4);
    // blank uses the w and h WebPDecodeRGBA wrote, so the copy matches its packed RGBA rows.
    std::memcpy(p.px.data(), px.get(), p.px.size());
    return p;
}

// ---- EXIF ----

// The Orientation tag in a TIFF structure (the body of an "Exif" APP1 segment).
int tiffOrientation(ByteView t) {
    // Anything unreadable gives 1, no turn. Byte order comes from "II" or "MM", the first IFD's
    // offset is at 4, and each 12-byte entry holds tag, type, count and value; tag 0x0112 of type
    // 3 has its value at e + 8, and values outside 1 to 8 become 1.
    if (t.size() < 8) return 1;
    bool le = starts(t, "II");
    if (!le && !starts(t, "MM")) return 1;
    auto u16 = [&](size_t at) { return le ? le16(t, at) : be16(t, at); };
    auto u32 = [&](size_t at) { return le ? le32(t, at) : be32(t, at); };
    size_t ifd = u32(4);
    if (ifd + 2 > t.size()) return 1;
    size_t n = u16(ifd);
    for (size_t k = 0; k < n; k++) {
        size_t e = ifd + 2 + k * 12;
        if (e + 12 > t.size()) break;
        if (u16(e) == 0x0112 && u16(e + 2) == 3) {
            int v = u16(e + 8);
            return v >= 1 && v <= 8 ? v : 1;
        }
    }
    return 1;
}

}  // namespace

int exifOrientation(ByteView b) {
    // Walks the segments after SOI up to SOS or EOI; the first APP1 beginning "Exif\0\0" gives the
    // orientation, and a malformed walk stops with 1.
    if (!starts(b, "\xFF\xD8")) return 1;
    size_t i = 2;
    while (i + 4 <= b.size() && b[i] == 0xFF) {
        uint8_t m = b[i + 1];
        if (m == 0xDA || m == 0xD9) break;
        size_t len = be16(b, i + 2);
        if (len < 2 || i + 2 + len > b.size()) break;
        ByteView body = b.subspan(i + 4, len - 2);
        if (m == 0xE1 && starts(body, std::string_view("Exif\0\0", 6))) return tiffOrientation(body.subspan(6));
        i += 2 + len;
    }
    return 1;
}

std::optional<Picture> decodePicture(ByteView b, int fit) {
    // Only JPEG takes fit; every other format decodes at full size.
    if (starts(b, "\xFF\xD8\xFF")) return decodeJpeg(b, fit);
    if (starts(b, "\x89PNG\r\n\x1A\n")) return decodePng(b);
    if (starts(b, "GIF87a") || starts(b, "GIF89a")) return decodeGif(b);
    if (starts(b, "BM")) return decodeBmp(b);
    if (starts(b, "RIFF") && starts(b, "WEBP", 8)) return decodeWebp(b);
    if (looksTiff(b)) return decodeTiff(b);
    if (looksNetpbm(b)) return decodeNetpbm(b);
    if (looksHeif(b)) return decodeHeif(b);
    return std::nullopt;
}

Picture shrink(const Picture& img, int limit) {
    // The scale comes from the source's full size, the sampling from the pixels decoded: full 4000
    // × 3000 decoded at 1/8 to 500 × 375 with limit 256 gives 256 × 192, each cell about 1.95
    // decoded pixels a side.
    int W = img.fullW > 0 ? img.fullW : img.w, H = img.fullH > 0 ? img.fullH : img.h;
    if (W <= 0 || H <= 0 || img.w <= 0 || img.h <= 0) return img;
    double scale = std::min(1.0, double(limit) / double(std::max(W, H)));
    int tw = std::max(1, int(double(W) * scale)), th = std::max(1, int(double(H) * scale));
    // spans run over the pixels decoded, which for a scaled JPEG are fewer than W × H
    const int64_t w = img.w, h = img.h;
    Picture out = blank(tw, th, 3);
    for (int y = 0; y < th; y++) {
        int64_t y0 = y * h / th, y1 = std::max((y + 1) * h / th, y0 + 1);
        // The step is a third of the cell's span, at least 1, so a span of 10 samples rows 0, 3, 6
        // and 9.
        int64_t ys = std::max<int64_t>(1, (y1 - y0) / 3);
        for (int x = 0; x < tw; x++) {
            int64_t x0 = x * w / tw, x1 = std::max((x + 1) * w / tw, x0 + 1);
            int64_t xs = std::max<int64_t>(1, (x1 - x0) / 3);
            uint64_t r = 0, g = 0, b = 0, n = 0;
            for (int64_t sy = y0; sy < y1 && sy < h; sy += ys) {
                const uint8_t* row = img.px.data() + size_t(sy) * size_t(w) * size_t(img.ch);
                for (int64_t sx = x0; sx < x1 && sx < w; sx += xs) {
                    const uint8_t* q = row + size_t(sx) * size_t(img.ch);
                    // Channels are widened to 16 bits and weighted by alpha, so transparent pixels
                    // add black: red 255 at alpha 128 adds 32896, which after the shift by 8 is
                    // 128.
                    uint32_t a = img.ch == 4 ? q[3] * 0x101u : 0xFFFFu;
                    r += q[0] * 0x101u * a / 0xFFFF;
                    g += q[1] * 0x101u * a / 0xFFFF;
                    b += q[2] * 0x101u * a / 0xFFFF;
                    n++;
                }
            }
            uint8_t* o = out.px.data() + (size_t(y) * size_t(tw) + size_t(x)) * 3;
            // A cell with no sample stays black.
            if (n == 0) continue;
            o[0] = uint8_t((r / n) >> 8);
            o[1] = uint8_t((g / n) >> 8);
            o[2] = uint8_t((b / n) >> 8);
        }
    }
    return out;
}

Picture orient(const Picture& img, int o) {
    // Orientation 1, unknown values and non-RGB pictures come back unchanged. Cases 5 to 8 swap
    // the sides; each output pixel reads its source, as in 6, where output (0, 0) reads (0, h −
    // 1), the source's bottom-left.
    if (o < 2 || o > 8 || img.ch != 3) return img;
    const int w = img.w, h = img.h;
    bool swap = o >= 5;
    Picture out = blank(swap ? h : w, swap ? w : h, 3);
    for (int y = 0; y < out.h; y++)
        for (int x = 0; x < out.w; x++) {
            int sx = x, sy = y;
            switch (o) {
            case 2: sx = w - 1 - x; break;
            case 3: sx = w - 1 - x, sy = h - 1 - y; break;
            case 4: sy = h - 1 - y; break;
            case 5: sx = y, sy = x; break;
            case 6: sx = y, sy = h - 1 - x; break;
            case 7: sx = w - 1 - y, sy = h - 1 - x; break;
            case 8: sx = w - 1 - y, sy = x; break;
            }
            std::memcpy(out.px.data() + (size_t(y) * size_t(out.w) + size_t(x)) * 3,
                        img.px.data() + (size_t(sy) * size_t(w) + size_t(sx)) * 3, 3);
        }
    return out;
}

std::string encodeJpeg(const Picture& img, int quality) {
    TjHandle held(jpegEncoders());
    tjhandle c = held.get();
    // An empty string for a missing handle, a non-RGB picture or no pixels; chroma is halved both
    // ways (4:2:0).
    if (!c || img.ch != 3 || img.w < 1 || img.h < 1) return "";
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(c, img.px.data(), img.w, 0, img.h, TJPF_RGB, &out, &size, TJSAMP_420, quality, TJFLAG_FASTDCT) != 0) {
        // On failure the buffer TurboJPEG may have made is still freed.
        tjFree(out);
        return "";
    }
    std::string jpeg(reinterpret_cast<const char*>(out), size);
    tjFree(out);
    return jpeg;
}

}  // namespace qv
