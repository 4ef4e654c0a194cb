// The TIFF carver: camera raw files laid out as their makers lay them out
// (hand-built, as no tool here writes them), damaged structures, random bytes
// behind a TIFF mark; the tool-made TIFF, HEIC and AVIF files of the media
// fixture with their end cut off.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/carve/carve.h"
#include "engine/session.h"
#include "tests/support/carve_support.h"

using namespace qv;
using namespace qv::test;

namespace {

constexpr int64_t MiB = 1 << 20;

carveRes runOn(carveFn fn, const Bytes& data, const Bytes& after = Bytes(4096, 0), int64_t maxSize = 200 * MiB) {
    return carveOn(fn, data, after, maxSize, 64 * MiB, 65536);
}

Bytes noise(size_t n, unsigned seed) { return randomBytes(n, seed); }

// Writes a classic TIFF the way writers do: values and pixel data first, each
// directory after the things it points at, the header's pointer set last.
class tiffMaker {
public:
    struct entry {
        uint16_t tag, type;
        uint32_t count;
        Bytes data;  // in the file's byte order
    };

    explicit tiffMaker(bool bigEndian, std::string_view magic = {}) : be(bigEndian) {
        if (magic.empty()) magic = be ? std::string_view("MM\0*", 4) : std::string_view("II*\0", 4);
        b.assign(magic.begin(), magic.end());
        b.resize(8);
    }

    Bytes b;

    void put(size_t at, uint64_t v, int n) {
        for (int k = 0; k < n; k++) b[at + size_t(k)] = uint8_t(v >> (be ? 8 * (n - 1 - k) : 8 * k));
    }
    Bytes num(std::initializer_list<uint64_t> vs, int n) const {
        Bytes out;
        for (uint64_t v : vs)
            for (int k = 0; k < n; k++) out.push_back(uint8_t(v >> (be ? 8 * (n - 1 - k) : 8 * k)));
        return out;
    }
    entry shorts(uint16_t tag, std::initializer_list<uint64_t> vs) const { return {tag, 3, uint32_t(vs.size()), num(vs, 2)}; }
    entry longs(uint16_t tag, std::initializer_list<uint64_t> vs) const { return {tag, 4, uint32_t(vs.size()), num(vs, 4)}; }
    entry ascii(uint16_t tag, const std::string& s) const {
        Bytes d(s.begin(), s.end());
        d.push_back(0);
        return {tag, 2, uint32_t(d.size()), d};
    }
    entry undef(uint16_t tag, const Bytes& d) const { return {tag, 7, uint32_t(d.size()), d}; }

    // Appends data at an even offset; returns that offset.
    uint32_t blob(const Bytes& d) {
        if (b.size() % 2) b.push_back(0);
        const size_t at = b.size();
        b.insert(b.end(), d.begin(), d.end());
        return uint32_t(at);
    }
    // Appends a directory (entries sorted by tag) after its out-of-line values.
    uint32_t ifd(std::vector<entry> es, uint32_t next = 0) {
        std::sort(es.begin(), es.end(), [](const entry& x, const entry& y) { return x.tag < y.tag; });
        std::vector<uint32_t> where(es.size());
        for (size_t i = 0; i < es.size(); i++)
            if (es[i].data.size() > 4) where[i] = blob(es[i].data);
        const uint32_t at = blob(num({es.size()}, 2));
        for (size_t i = 0; i < es.size(); i++) {
            Bytes e = num({es[i].tag}, 2);
            for (uint8_t c : num({es[i].type}, 2)) e.push_back(c);
            for (uint8_t c : num({es[i].count}, 4)) e.push_back(c);
            Bytes v = es[i].data.size() > 4 ? num({where[i]}, 4) : es[i].data;
            v.resize(4, 0);
            e.insert(e.end(), v.begin(), v.end());
            b.insert(b.end(), e.begin(), e.end());
        }
        for (uint8_t c : num({next}, 4)) b.push_back(c);
        return at;
    }
    void first(uint32_t off) { put(4, off, 4); }
    size_t nextField(uint32_t ifdAt) const {
        const size_t n = be ? size_t(b[ifdAt]) << 8 | b[ifdAt + 1] : size_t(b[ifdAt + 1]) << 8 | b[ifdAt];
        return ifdAt + 2 + 12 * n;
    }

private:
    bool be;
};

struct rawCase {
    const char* what;
    const char* ext;
    Bytes file;
    std::string camera, date;
};

// The Exif IFD (capture date and a maker note) and a GPS IFD.
std::pair<uint32_t, uint32_t> exifAndGps(tiffMaker& t, const Bytes& makerNote, const std::string& date) {
    uint32_t exif = t.ifd({t.ascii(36867, date), t.undef(37500, makerNote), t.undef(36864, {'0', '2', '3', '1'})});
    uint32_t gps = t.ifd({{0, 1, 4, {2, 3, 0, 0}}, t.longs(2, {37, 1, 30, 1, 15, 1})});
    return {exif, gps};
}

// A raw file with a preview in IFD0 and the sensor data in a sub-IFD
// (NEF, ARW, PEF, DNG, SRW style).
Bytes subIfdRaw(bool be, const std::string& make, const std::string& model, const std::string& date,
                uint16_t rawCompression, bool dng, const Bytes& makerNote, uint16_t photometric = 32803) {
    tiffMaker t(be);
    const uint32_t thumb = t.blob(noise(4000, 1));
    const uint32_t raw = t.blob(noise(30000, 2));
    const uint32_t sub = t.ifd({t.longs(254, {0}), t.longs(256, {100}), t.longs(257, {100}), t.shorts(258, {12}),
                                t.shorts(259, {rawCompression}), t.shorts(262, {photometric}), t.longs(273, {raw}),
                                t.shorts(277, {1}), t.longs(279, {30000})});
    auto [exif, gps] = exifAndGps(t, makerNote, date);
    std::vector<tiffMaker::entry> e0 = {t.longs(254, {1}), t.shorts(256, {40}), t.shorts(257, {33}),
                                        t.shorts(259, {1}), t.shorts(262, {2}), t.ascii(271, make),
                                        t.ascii(272, model), t.longs(273, {thumb}), t.longs(279, {4000}),
                                        t.ascii(306, "2000:01:01 00:00:00"), t.longs(330, {sub}),
                                        t.longs(34665, {exif}), t.longs(34853, {gps})};
    if (dng) e0.push_back({50706, 1, 4, {1, 4, 0, 0}});
    t.first(t.ifd(e0));
    return t.b;
}

// Nikon's maker note: "Nikon", a TIFF header of its own, an IFD whose tag 0x11
// points at a preview IFD; that one locates a JPEG relative to the header.
// The JPEG here lies behind everything else, so only a walk of the maker note
// finds the file's end.
Bytes nef(bool be) {
    tiffMaker inner(be);
    const uint32_t preview = inner.ifd({inner.longs(513, {0}), inner.longs(514, {0})});
    const uint32_t top = inner.ifd({{1, 7, 4, {'0', '2', '1', '0'}}, inner.longs(0x11, {preview})});
    inner.first(top);
    Bytes note{'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0};
    note.insert(note.end(), inner.b.begin(), inner.b.end());
    Bytes f = subIfdRaw(be, "NIKON CORPORATION", "NIKON Z 6", "2024:05:06 07:08:09", 34713, false, note);
    // where the note landed, then its preview JPEG at the file's end
    const auto at = std::search(f.begin(), f.end(), note.begin(), note.end()) - f.begin();
    if (f.size() % 2) f.push_back(0);
    const size_t jpegAt = f.size() - size_t(at) - 10;
    Bytes jpeg = noise(5000, 3);
    jpeg[0] = 0xFF, jpeg[1] = 0xD8;
    f.insert(f.end(), jpeg.begin(), jpeg.end());
    tiffMaker patch(be);
    Bytes o = patch.num({jpegAt}, 4), n = patch.num({5000}, 4);
    const size_t e0 = size_t(at) + 10 + preview + 2;  // the preview IFD's two entries
    std::copy(o.begin(), o.end(), f.begin() + int64_t(e0 + 8));
    std::copy(n.begin(), n.end(), f.begin() + int64_t(e0 + 12 + 8));
    return f;
}

// CR2: "CR" 2.0 after the header, four IFDs in one chain, the sensor data in
// the last; Canon's maker note is a plain IFD.
Bytes cr2() {
    tiffMaker t(false);
    t.b.insert(t.b.end(), {'C', 'R', 2, 0, 0, 0, 0, 0});
    const uint32_t raw = t.blob(noise(40000, 4));
    const uint32_t ifd3 = t.ifd({t.shorts(259, {6}), t.longs(273, {raw}), t.longs(279, {40000}), t.shorts(50752, {1, 2, 3})});
    t.put(12, ifd3, 4);
    const uint32_t small = t.blob(noise(3000, 5));
    const uint32_t ifd2 = t.ifd({t.shorts(256, {160}), t.shorts(259, {1}), t.longs(273, {small}), t.longs(279, {3000})}, ifd3);
    const uint32_t jpg = t.blob(noise(6000, 6));
    const uint32_t ifd1 = t.ifd({t.shorts(259, {6}), t.longs(513, {jpg}), t.longs(514, {6000})}, ifd2);
    tiffMaker note(false);
    note.b.clear();
    note.ifd({note.shorts(1, {1, 2}), note.ascii(6, "R5")});  // values inside the entries
    auto [exif, gps] = exifAndGps(t, note.b, "2023:11:12 13:14:15");
    const uint32_t big = t.blob(noise(9000, 7));
    const uint32_t ifd0 = t.ifd({t.shorts(256, {640}), t.shorts(259, {6}), t.ascii(271, "Canon"), t.ascii(272, "Canon EOS R5"),
                                 t.longs(273, {big}), t.longs(279, {9000}), t.ascii(306, "2023:11:12 13:14:15"),
                                 t.longs(34665, {exif}), t.longs(34853, {gps})},
                                ifd1);
    t.first(ifd0);
    return t.b;
}

// ORF and RW2: a magic of their own in place of 42; the sensor data in IFD0.
Bytes ownMagic(std::string_view magic, bool be, const std::string& make, const std::string& model) {
    tiffMaker t(be, magic);
    const uint32_t raw = t.blob(noise(25000, 8));
    tiffMaker note(be);
    Bytes mn{'O', 'L', 'Y', 'M', 'P', 'U', 'S', 0, 'I', 'I', 3, 0};
    mn.resize(200, 0x5A);
    auto [exif, gps] = exifAndGps(t, mn, "2020:02:29 12:00:00");
    t.first(t.ifd({{1, 7, 4, {'0', '3', '1', '0'}}, t.shorts(2, {4000}), t.shorts(259, {1}), t.shorts(262, {32803}),
                   t.ascii(271, make), t.ascii(272, model), t.longs(273, {raw}), t.longs(279, {25000}),
                   t.longs(280, {raw}), t.longs(34665, {exif}), t.longs(34853, {gps})}));
    return t.b;
}

std::vector<rawCase> rawCases() {
    using namespace std::string_view_literals;
    return {
        {"NEF, little-endian", "nef", nef(false), "NIKON Z 6", "2024-05-06 07:08:09"},
        {"NEF, big-endian", "nef", nef(true), "NIKON Z 6", "2024-05-06 07:08:09"},
        {"CR2", "cr2", cr2(), "Canon EOS R5", "2023-11-12 13:14:15"},
        {"ARW", "arw", subIfdRaw(false, "SONY", "ILCE-7M3", "2019:08:07 06:05:04", 32767, false, Bytes(300, 1)),
         "ILCE-7M3", "2019-08-07 06:05:04"},
        {"PEF", "pef", subIfdRaw(false, "PENTAX", "PENTAX K-3", "2018:01:02 03:04:05", 65535, false, Bytes(64, 2)),
         "PENTAX K-3", "2018-01-02 03:04:05"},
        {"DNG from a Canon", "dng", subIfdRaw(false, "Canon", "Canon EOS 6D", "2017:03:03 03:03:03", 7, true, Bytes(50, 3)),
         "Canon EOS 6D", "2017-03-03 03:03:03"},
        {"ORF", "orf", ownMagic("IIRO", false, "OLYMPUS CORPORATION", "E-M1MarkII"), "E-M1MarkII", "2020-02-29 12:00:00"},
        {"ORF, big-endian", "orf", ownMagic("MMOR", true, "OLYMPUS IMAGING CORP.", "E-M5"), "E-M5", "2020-02-29 12:00:00"},
        {"RW2", "rw2", ownMagic("IIU\0"sv, false, "Panasonic", "DC-GH5"), "DC-GH5", "2020-02-29 12:00:00"},
        {"an RGB TIFF from a Nikon stays a TIFF",
         "tif", subIfdRaw(true, "NIKON", "NIKON D750", "2016:06:06 06:06:06", 1, false, Bytes(30, 4), 2), "NIKON D750",
         "2016-06-06 06:06:06"},
    };
}

}  // namespace

TEST(CarveTiff, CameraRawsAreSizedNamedAndDated) {
    for (const rawCase& c : rawCases()) {
        SCOPED_TRACE(c.what);
        carveRes r = runOn(carveTIFF, c.file, noise(8192, 9));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.size, int64_t(c.file.size()));
        EXPECT_EQ(r.ext, c.ext);
        EXPECT_EQ(r.cat, CatPhoto);
        EXPECT_EQ(r.q, QGood);
        EXPECT_EQ(r.extra, c.camera);
        EXPECT_EQ(formatWall(r.mtime), c.date);
    }
}

TEST(CarveTiff, AMakerNoteThatDoesNotReadRightHarmsNothingElse) {
    // the Nikon preview IFD pointer aimed into the sensor data: the file is
    // still a sound NEF, only the preview JPEG behind everything is not reached
    Bytes f = nef(false);
    const Bytes mark{'N', 'i', 'k', 'o', 'n', 0, 2, 0x10};
    const size_t at = size_t(std::search(f.begin(), f.end(), mark.begin(), mark.end()) - f.begin()) + 10;
    const size_t top = f[at + 4] | size_t(f[at + 5]) << 8;
    const size_t pointer = at + top + 2 + 12 + 8;  // second entry (0x11), its value
    ASSERT_EQ(f[at + top + 2 + 12], 0x11);
    f[pointer] = 0x00, f[pointer + 1] = 0x30, f[pointer + 2] = 0, f[pointer + 3] = 0;
    carveRes r = runOn(carveTIFF, f, noise(8192, 9));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.ext, "nef");
    EXPECT_EQ(r.q, QGood);
    EXPECT_EQ(r.size, int64_t(f.size()) - 5000);
}

TEST(CarveTiff, DamagedStructuresGiveASoundAnswer) {
    tiffMaker t(false);
    const uint32_t s2 = t.blob(noise(3000, 10));
    const uint32_t page2 = t.ifd({t.shorts(256, {10}), t.longs(273, {s2}), t.longs(279, {3000})});
    const uint32_t s1 = t.blob(noise(5000, 11));
    const uint32_t page1 = t.ifd({t.shorts(256, {10}), t.longs(273, {s1}), t.longs(279, {5000})}, page2);
    t.first(page1);
    const Bytes good = t.b;
    const int64_t firstPageEnd = int64_t(page1) + 2 + 3 * 12 + 4;
    ASSERT_TRUE(runOn(carveTIFF, good).ok);
    ASSERT_EQ(runOn(carveTIFF, good).size, int64_t(good.size()));

    auto with = [&](auto change) {
        Bytes b = good;
        change(b);
        return b;
    };
    auto set32 = [](Bytes& b, size_t at, uint32_t v) {
        for (int k = 0; k < 4; k++) b[at + size_t(k)] = uint8_t(v >> (8 * k));
    };
    const size_t next2 = t.nextField(page2), next1 = t.nextField(page1);
    const size_t strip2Count = page2 + 2 + 2 * 12 + 8;
    // the directory first, its strip last: a source that ends early cuts the strip
    tiffMaker c(false);
    c.first(c.ifd({c.shorts(256, {10}), c.longs(273, {50}), c.longs(279, {5000})}));
    ASSERT_EQ(c.blob(noise(5000, 12)), 50u);
    const Bytes stripLast = c.b;
    struct Case {
        const char* what;
        Bytes file;
        bool ok;
        int64_t size;
        uint8_t q;
        Bytes after = Bytes(4096, 0);
    } cases[] = {
        {"the last page points back at the first", with([&](Bytes& b) { set32(b, next2, page1); }), true,
         int64_t(good.size()), QFair},
        {"a page points at itself", with([&](Bytes& b) { set32(b, next2, page2); }), true, int64_t(good.size()), QFair},
        {"the next page lies past the source", with([&](Bytes& b) { set32(b, next1, 0x00FFFFF0); }), true,
         firstPageEnd, QFair},
        {"the next page lies past any sane size", with([&](Bytes& b) { set32(b, next1, 0x7FFFFFF0); }), true,
         firstPageEnd, QFair},
        {"the next page is random bytes", with([&](Bytes& b) { set32(b, next1, uint32_t(s2 + 100)); }), true,
         firstPageEnd, QFair},
        {"a strip runs past the end of the source (cut file)", stripLast, true, int64_t(stripLast.size()) - 100, QPoor,
         {}},
        {"a strip count beyond any sane size", with([&](Bytes& b) { set32(b, strip2Count, 0xFFFFFFF0); }), true,
         firstPageEnd, QFair},
        {"a strip offset beyond any sane size in the first directory",
         with([&](Bytes& b) { set32(b, page1 + 2 + 12 + 8, 0xFFFFFF00); }), false, 0, 0},
        {"a value count whose byte size wraps round 32 bits",
         with([&](Bytes& b) { set32(b, page1 + 2 + 4, 0x80000001); }), false, 0, 0},
        {"the first directory points past the source", with([&](Bytes& b) { set32(b, 4, 0x00FFFFFE); }), false, 0, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = c.file;
        if (c.after.empty()) file.resize(file.size() - 100);  // the source ends inside the last strip
        carveRes r = runOn(carveTIFF, file, c.after);
        ASSERT_EQ(r.ok, c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(r.size, c.size);
        EXPECT_EQ(r.q, c.q);
    }
}

TEST(CarveTiff, BigTiff) {
    // header, one IFD at 16 (8 + 3 × 20 + 8 bytes), an 8-byte strip at 92
    auto make = [](uint64_t widthCount) {
        Bytes b{'I', 'I', '+', 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
        auto p64 = [&](uint64_t v) {
            for (int k = 0; k < 8; k++) b.push_back(uint8_t(v >> (8 * k)));
        };
        auto entry = [&](uint16_t tag, uint64_t count, uint64_t value) {
            b.insert(b.end(), {uint8_t(tag), uint8_t(tag >> 8), 16, 0});  // LONG8
            p64(count);
            p64(value);
        };
        p64(3);
        entry(256, widthCount, 64);
        entry(273, 1, 92);
        entry(279, 1, 8);
        p64(0);
        b.insert(b.end(), 8, 0x42);
        return b;
    };
    carveRes r = runOn(carveTIFF, make(1), noise(4096, 2));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.size, 100);
    EXPECT_EQ(r.ext, "tif");
    // a count whose byte size wraps round 64 bits to 8, as if it fitted in the entry
    EXPECT_FALSE(runOn(carveTIFF, make(0x2000000000000001ULL)).ok);
}

TEST(CarveTiff, RandomBytesBehindATiffMarkAreRefused) {
    using namespace std::string_view_literals;
    struct Case {
        const char* what;
        Bytes b;
    };
    auto marked = [](std::string_view mark, size_t n, unsigned seed, uint32_t firstIfd) {
        Bytes b = noise(n, seed);
        std::copy(mark.begin(), mark.end(), b.begin());
        for (int k = 0; k < 4; k++) b[4 + size_t(k)] = uint8_t(firstIfd >> (8 * k));
        return b;
    };
    std::vector<Case> cases;
    for (unsigned seed = 1; seed <= 40; seed++) {
        cases.push_back({"II*\\0 and random bytes", marked("II*\0"sv, 65536, seed, noise(4, seed + 100)[0] | 0x100u)});
        cases.push_back({"II*\\0 with a near first IFD and random bytes", marked("II*\0"sv, 65536, seed + 50, 8 + 2 * seed)});
        Bytes be = marked("MM\0*"sv, 65536, seed + 200, 0);
        be[4] = 0, be[5] = 0, be[6] = 0, be[7] = 16;
        cases.push_back({"MM\\0* with a near first IFD and random bytes", be});
    }
    // a directory that is sound but points at no image data
    tiffMaker t(false);
    t.first(t.ifd({t.shorts(256, {10}), t.shorts(257, {10}), t.ascii(271, "Canon")}));
    cases.push_back({"no strips, tiles or JPEG data", t.b});
    // tags out of order, and a type no writer uses
    tiffMaker u(false);
    const uint32_t s = u.blob(noise(100, 1));
    const uint32_t d = u.ifd({u.shorts(256, {10}), u.longs(273, {s}), u.longs(279, {100})});
    u.b[d + 2] = 0x20;  // 256 -> 288 (0x120), now after 273
    cases.push_back({"tags out of order", u.b});
    u.b[d + 2] = 0x00, u.b[d + 2 + 2] = 0x0E;  // type 14
    cases.push_back({"a field type of 14", u.b});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(runOn(carveTIFF, c.b, noise(4096, 7)).ok);
    }
}

TEST(CarveTiff, ToolMadeFilesCutByTheSourceEnd) {
    // The media fixture's TIFF files (convert, tiffcp, exiftool) with the source
    // ending 10 bytes before their last byte: what there is is kept, graded poor.
    // (Whole, they are carved from carve.img by the CarveFixture tests.)
    const std::filesystem::path dir = std::filesystem::path(fixture("media.cache"));
    int seen = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().extension() != ".tif") continue;
        SCOPED_TRACE(e.path().filename().string());
        Bytes f = readBytes(e.path());
        seen++;
        carveRes whole = runOn(carveTIFF, f, noise(4096, 1));
        ASSERT_TRUE(whole.ok);
        EXPECT_EQ(whole.size, int64_t(f.size()));
        EXPECT_EQ(whole.q, QGood);
        Bytes cut(f.begin(), f.end() - 10);
        carveRes r = runOn(carveTIFF, cut, {});
        // the last bytes are a directory or its values on some files: then the page is lost
        if (r.ok) {
            EXPECT_LE(r.size, int64_t(cut.size()));
            EXPECT_NE(r.q, QGood);
        }
    }
    EXPECT_GE(seen, 7);
}
