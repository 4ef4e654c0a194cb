// Picture carvers: JPEG (with its EXIF camera model and date), PNG, GIF, BMP.
#include <algorithm>
#include <cstring>

#include "engine/carve/carve.h"

namespace qv {

namespace {

// Builds a successful photo result of good quality; callers set mtime and extra afterwards when
// they have them.
carveRes photo(int64_t size, const char* ext) {
    carveRes r;
    r.size = size;
    r.ext = ext;
    r.cat = CatPhoto;
    r.q = QGood;
    r.ok = true;
    return r;
}

bool isLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    // January and February count as months 13 and 14 of the previous year, so the leap day falls
    // at the end of the shifted year; 2024-03-01 comes out as 19783.
    y -= m <= 2;
    // Era division rounds toward negative infinity, so years before 0 still land in the right
    // 400-year era.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day of the shifted year, starting from March 1: March gives 0 plus d - 1, and April gives 31
    // plus d - 1.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct tiffReader {
    ByteView t;  // the TIFF structure
    bool le;
    // Compares sizes without forming at + n, so a huge offset from a damaged entry cannot wrap
    // around and pass.
    bool fits(uint64_t at, uint64_t n) const { return at <= t.size() && t.size() - at >= n; }
    uint32_t u16(size_t at) const { return le ? le16(t, at) : be16(t, at); }
    uint32_t u32(size_t at) const { return le ? le32(t, at) : be32(t, at); }
};

}  // namespace

int64_t exifTime(const std::string& t) {
    // Only the exact shape "dddd:dd:dd dd:dd:dd" is accepted; anything else gives 0, which callers
    // treat as no time.
    if (t.size() != 19) return 0;
    static const char layout[] = "dddd:dd:dd dd:dd:dd";
    for (size_t i = 0; i < 19; i++) {
        if (layout[i] == 'd' ? !(t[i] >= '0' && t[i] <= '9') : t[i] != layout[i]) return 0;
    }
    auto num = [&](size_t i, size_t n) {
        int v = 0;
        for (size_t k = 0; k < n; k++) v = v * 10 + (t[i + k] - '0');
        return v;
    };
    int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
    static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59) return 0;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // Month lengths include February 29 only in leap years, so "2023:02:29 10:00:00" gives 0.
    if (d > mdays[mo - 1] + (mo == 2 && leap)) return 0;
    if (y <= 1990 || y > 2100) return 0;
    // Seconds since 1970 from the written fields, with no time zone applied.
    return daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

exifData exifInfo(ByteView data) {
    exifData out;
    // TIFF offsets count from the byte after the six-byte Exif prefix, hence the subspan.
    if (data.size() < 14 || !bytesAt(data, 0, std::string_view("Exif\0\0", 6))) return out;
    tiffReader r{data.subspan(6), true};
    if (bytesAt(r.t, 0, "MM")) r.le = false;
    else if (!bytesAt(r.t, 0, "II")) return out;

    std::string camera, date;
    bool haveDate = false;
    uint32_t exifDir = 0;
    auto readDir = [&](uint64_t d, std::initializer_list<uint16_t> wanted) {
        // Offsets below 8 would point into the TIFF header itself.
        if (d < 8 || !r.fits(d, 2)) return;
        uint32_t count = r.u16(size_t(d));
        for (uint32_t i = 0; i < count; i++) {
            // Each directory entry is 12 bytes and follows the 2-byte entry count.
            uint64_t e = d + 2 + 12 * uint64_t(i);
            if (!r.fits(e, 12)) break;
            uint16_t tag = uint16_t(r.u16(size_t(e)));
            if (std::find(wanted.begin(), wanted.end(), tag) == wanted.end()) continue;
            uint32_t n = r.u32(size_t(e) + 4);
            // This entry's value is the offset of the Exif sub-directory, which the second readDir
            // call reads.
            if (tag == 0x8769) {
                exifDir = r.u32(size_t(e) + 8);
                continue;
            }
            // The count is used as a byte length; values of 4 bytes or fewer sit inside the entry
            // itself.
            uint64_t at = n < 5 ? e + 8 : r.u32(size_t(e) + 8);
            if (!r.fits(at, n)) continue;
            std::string v(reinterpret_cast<const char*>(r.t.data() + at), n);
            while (!v.empty() && (v.back() == '\0' || v.back() == ' ')) v.pop_back();
            if (tag == 0x0110) camera = v;
            else if (tag == 0x0132 && !haveDate) date = v, haveDate = true;
            else if (tag == 0x9003) date = v, haveDate = true;
        }
    };
    // The Exif directory is read second, so its 0x9003 date replaces the 0x0132 date from the
    // first directory.
    readDir(r.u32(4), {0x0110, 0x8769, 0x0132});
    readDir(exifDir, {0x9003});
    out.time = exifTime(date);
    // The camera name is cut to 40 bytes.
    if (camera.size() > 40) camera.resize(40);
    out.camera = camera;
    return out;
}

carveRes carveJPEG(win& w) {
    carveRes fail;
    int64_t p = 2;
    bool scan = false, haveTime = false;
    int64_t time = 0;
    std::string camera;
    // The step cap bounds the work done on a damaged or endless marker stream.
    for (int step = 0; step < 100000; step++) {
        auto v = w.at(p, 4);
        // an end of image that is the source's last two bytes is still found
        if (!v) v = w.at(p, 2);
        if (!v || (*v)[0] != 0xFF) return fail;
        const uint8_t m = (*v)[1];
        // An FF fill byte before a marker is skipped one byte at a time.
        if (m == 0xFF) {
            p += 1;
        } else if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
            // These markers stand alone and carry no length field.
            p += 2;
        } else if (m == 0xD9) {
            // The end marker counts only after a scan and at least 256 bytes in; the size includes
            // its own two bytes.
            if (!scan || p < 256) return fail;
            carveRes r = photo(p + 2, "jpg");
            r.mtime = time;
            r.extra = camera;
            return r;
        } else if (m == 0x00 || (m >= 0x02 && m <= 0xBF)) {
            return fail;
        } else {
            if (v->size() < 4) return fail;
            // The length covers its own two bytes but not the marker, so a segment with len 16 at
            // p = 2 puts the next marker at 20.
            const int64_t len = be16(*v, 2);
            if (len < 2) return fail;
            // Only APP1 segments are parsed, and only until one yields a non-zero time.
            if (m == 0xE1 && !haveTime) {
                if (auto app = w.at(p + 4, std::min<int64_t>(len - 2, 65000))) {
                    exifData x = exifInfo(*app);
                    time = x.time;
                    camera = x.camera;
                    haveTime = time != 0;
                }
            }
            p += len + 2;
            if (m == 0xDA) {
                // End of the entropy-coded data: the first FF that is not a
                // stuffed zero, a restart marker or a fill byte.
                for (;;) {
                    auto piece = w.at(p, 65536);
                    if (!piece) piece = w.at(p, 2);
                    if (!piece) return fail;
                    const uint8_t* b = piece->data();
                    const size_t n = piece->size();
                    int64_t found = -1;
                    for (const uint8_t* q = b; q + 1 < b + n;) {
                        q = static_cast<const uint8_t*>(std::memchr(q, 0xFF, size_t(b + n - 1 - q)));
                        if (!q) break;
                        uint8_t nx = q[1];
                        if (nx != 0x00 && nx != 0xFF && !(nx >= 0xD0 && nx <= 0xD7)) {
                            found = q - b;
                            break;
                        }
                        q++;
                    }
                    if (found >= 0) {
                        p += found;
                        break;
                    }
                    // Steps back one byte, so an FF at the piece's last byte is checked again
                    // together with the byte that follows it.
                    p += int64_t(n) - 1;
                }
                scan = true;
            }
        }
    }
    return fail;
}

carveRes carvePNG(win& w) {
    carveRes fail;
    int64_t pos = 8;
    for (int i = 0; i < 1000000; i++) {
        auto h = w.at(pos, 8);
        if (!h) return fail;
        for (int k = 4; k < 8; k++)
            if (!isLetter((*h)[k])) return fail;
        if (i == 0 && !bytesAt(*h, 4, "IHDR")) return fail;
        bool end = bytesAt(*h, 4, "IEND");
        // Each chunk is a 4-byte length, a 4-byte type, its data and a 4-byte CRC; an IHDR of
        // length 13 at 8 moves pos to 33.
        pos += int64_t(be32(*h, 0)) + 12;
        if (end) return photo(pos, "png");
    }
    return fail;
}

namespace {

// Skips a sequence of GIF data sub-blocks ending with a zero length byte.
bool skipSubBlocks(win& w, int64_t& p) {
    for (int i = 0; i <= 1048575; i++) {
        auto l = w.at(p, 1);
        if (!l) return false;
        p += 1;
        if ((*l)[0] == 0) return true;
        // A nonzero length byte is followed by that many data bytes.
        p += (*l)[0];
    }
    return false;
}

// When bit 7 is set, the table holds 2^(n+1) three-byte entries, with n the low three bits; flags
// 0x87 give 768 bytes.
int64_t colourTable(uint8_t flags) { return (flags & 0x80) ? 3 * (int64_t(2) << (flags & 7)) : 0; }

}  // namespace

carveRes carveGIF(win& w) {
    carveRes fail;
    auto h = w.at(0, 13);
    if (!h) return fail;
    // The 13-byte header ends with the screen descriptor, whose flags byte at 10 tells whether a
    // global table follows.
    int64_t p = 13 + colourTable((*h)[10]);
    for (int i = 0; i < 100000; i++) {
        auto b = w.at(p, 1);
        if (!b) return fail;
        switch ((*b)[0]) {
        case '!':
            // Skips the '!' introducer and the label byte before the sub-blocks.
            p += 2;
            if (!skipSubBlocks(w, p)) return fail;
            break;
        case ',': {
            auto d = w.at(p, 10);
            if (!d) return fail;
            // Skips the 10-byte descriptor, its local table (flags at 9) and the one code-size
            // byte before the image data sub-blocks.
            p += 10 + colourTable((*d)[9]) + 1;
            if (!skipSubBlocks(w, p)) return fail;
            break;
        }
        case ';':
            // The one-byte trailer is counted in the size.
            return photo(p + 1, "gif");
        default:
            return fail;
        }
    }
    return fail;
}

carveRes carveBMP(win& w) {
    carveRes fail;
    // Only the first sector is checked; the size is taken from the header as is, and no pixel data
    // is walked.
    ByteView b = w.sector();
    if (b.size() < 26) return fail;
    if (le32(b, 6) != 0) return fail;
    const uint32_t size = le32(b, 2);
    // Accepts a declared size from 64 bytes up to 200 MiB.
    if (size < 64 || size > 209715200) return fail;
    const uint32_t pix = le32(b, 10);
    if (pix < 26 || pix >= size) return fail;
    const uint32_t hdr = le32(b, 14);
    if (hdr != 12 && hdr != 40 && hdr != 52 && hdr != 56 && hdr != 108 && hdr != 124) return fail;
    // The 12-byte header lays out its dimensions differently, so only the longer headers have
    // width and height checked here.
    if (hdr != 12) {
        uint32_t width = le32(b, 18);
        int32_t height = int32_t(le32(b, 22));
        if (width < 1 || width > 30000) return fail;
        // A negative height is a valid top-down bitmap, so only zero and extreme values fail.
        if (height == 0 || height < -30000 || height > 30000) return fail;
    }
    return photo(size, "bmp");
}

}  // namespace qv
