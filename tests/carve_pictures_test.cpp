// Picture carvers on hand-built bytes: where each format ends and which
// headers are refused; the EXIF camera model and date of JPEGs.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/carve/carve.h"
#include "engine/session.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;

namespace {

constexpr int64_t MiB = 1 << 20;

// Runs a carver on data placed at a sector of a small source, followed by
// `after` (the bytes that lie behind the file on the disk).
carveRes runOn(carveFn fn, const Bytes& data, const Bytes& after = Bytes(4096, 0), int64_t maxSize = 200 * MiB) {
    Bytes disk(512, 0xAB);
    disk.insert(disk.end(), data.begin(), data.end());
    disk.insert(disk.end(), after.begin(), after.end());
    auto d = memDisk(disk);
    win w(*d, 512, maxSize, maxSize + 32 * MiB, win::defaultReadSize, nullptr,
          ByteView(disk).subspan(512, std::min<size_t>(512, disk.size() - 512)));
    return fn(w);
}

void add16be(Bytes& b, unsigned v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); }

// JPEG pieces
Bytes seg(uint8_t marker, const Bytes& payload) {
    Bytes s{0xFF, marker};
    add16be(s, unsigned(payload.size() + 2));
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
}
Bytes filler(size_t n) { return seg(0xFE, Bytes(n, 'c')); }  // a comment segment
const Bytes sos = seg(0xDA, {1, 1, 0, 0, 0x3F, 0});
const Bytes eoi{0xFF, 0xD9};
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes soi() { return {0xFF, 0xD8}; }

// The TIFF part of an EXIF block: an IFD0 with the given entries (tag, text)
// and, when exifDate is given, an Exif IFD holding the capture date.
Bytes exif(bool bigEndian, std::vector<std::pair<uint16_t, std::string>> ifd0, const std::string& exifDate = "") {
    auto u16 = [&](Bytes& b, size_t at, unsigned v) {
        b[at] = uint8_t(bigEndian ? v >> 8 : v);
        b[at + 1] = uint8_t(bigEndian ? v : v >> 8);
    };
    auto u32 = [&](Bytes& b, size_t at, uint32_t v) {
        for (int k = 0; k < 4; k++) b[at + size_t(k)] = uint8_t(v >> (bigEndian ? 24 - 8 * k : 8 * k));
    };
    const size_t n0 = ifd0.size() + (exifDate.empty() ? 0 : 1);
    const size_t ifd0At = 8, dataAt = ifd0At + 2 + 12 * n0 + 4;
    Bytes t(dataAt);
    t[0] = t[1] = bigEndian ? 'M' : 'I';
    u16(t, 2, 42);
    u32(t, 4, uint32_t(ifd0At));
    u16(t, ifd0At, unsigned(n0));
    size_t e = ifd0At + 2;
    auto value = [&](size_t entry, uint16_t tag, const std::string& text) {
        u16(t, entry, tag);
        u16(t, entry + 2, 2);
        u32(t, entry + 4, uint32_t(text.size()));
        if (text.size() < 5) {
            std::memcpy(&t[entry + 8], text.data(), text.size());
        } else {
            u32(t, entry + 8, uint32_t(t.size()));
            t.insert(t.end(), text.begin(), text.end());
        }
    };
    for (auto& [tag, text] : ifd0) {
        value(e, tag, text);
        e += 12;
    }
    if (!exifDate.empty()) {
        u16(t, e, 0x8769);
        u16(t, e + 2, 4);
        u32(t, e + 4, 1);
        u32(t, e + 8, uint32_t(t.size()));
        size_t sub = t.size();
        t.resize(sub + 2 + 12 + 4);
        u16(t, sub, 1);
        value(sub + 2, 0x9003, exifDate);
    }
    Bytes app{'E', 'x', 'i', 'f', 0, 0};
    app.insert(app.end(), t.begin(), t.end());
    return app;
}

std::string z(const char* s) { return std::string(s) + '\0'; }

}  // namespace

TEST(CarvePictures, JpegEndsAfterTheEndOfImage) {
    // entropy data with stuffed zeros, restart markers and fill bytes before the real marker
    Bytes scan{0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD3, 0x56, 0xFF, 0xFF, 0xD9};
    Bytes j = cat({soi(), filler(300), sos, scan});
    carveRes r = runOn(carveJPEG, j, Bytes(4096, 0x77));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.size, int64_t(j.size()));
    EXPECT_EQ(r.ext, "jpg");
    EXPECT_EQ(r.cat, CatPhoto);
    EXPECT_EQ(r.q, QGood);
    EXPECT_EQ(r.mtime, 0);
}

TEST(CarvePictures, JpegEntropySearchCrossesItsPieces) {
    // An FF as the last byte of a 64 KiB piece, its marker byte in the next one.
    const size_t scanAt = 2 + 304 + sos.size();
    Bytes data(65536 - 1, 0x21);
    data.push_back(0xFF);
    Bytes j = cat({soi(), filler(300), sos, data, {0xD9}});
    ASSERT_EQ(scanAt + 65535, j.size() - 2);
    carveRes r = runOn(carveJPEG, j);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.size, int64_t(j.size()));

    // ... and the end of image as the very last bytes of the source
    Bytes small = cat({soi(), filler(300), sos, {0x22, 0x23}, eoi});
    EXPECT_EQ(runOn(carveJPEG, small, {}).size, int64_t(small.size()));
}

TEST(CarvePictures, JpegRefusals) {
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"end of image before any scan", cat({soi(), filler(400), eoi})},
        {"end of image within the first 256 bytes", cat({soi(), filler(100), sos, {0x11}, eoi})},
        {"marker 05 between segments", cat({soi(), filler(300), {0xFF, 0x05, 0, 4, 0, 0}, sos, eoi})},
        {"segment length below 2", cat({soi(), {0xFF, 0xE0, 0, 1}, filler(300), sos, eoi})},
        {"no FF where a marker must be", cat({soi(), filler(300), {0x00, 0x11}, sos, eoi})},
        {"no end of image before the source ends", cat({soi(), filler(300), sos, Bytes(5000, 0x33)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(runOn(carveJPEG, c.bytes, {}).ok);
    }
}

TEST(CarvePictures, JpegTakesTimeAndCameraFromExif) {
    // Little-endian EXIF: the capture date of the Exif directory replaces IFD0's date.
    Bytes app = exif(false, {{0x0110, z("Canon EOS 80D  ")}, {0x0132, z("2020:01:01 00:00:00")}},
                     z("2023:04:15 09:30:12"));
    Bytes j = cat({soi(), seg(0xE1, app), filler(300), sos, {0x11}, eoi});
    carveRes r = runOn(carveJPEG, j);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(formatWall(r.mtime), "2023-04-15 09:30:12");
    EXPECT_EQ(r.extra, "Canon EOS 80D");

    // A second APP1 (an XMP packet) met while no date is known empties the camera text.
    Bytes noDate = exif(true, {{0x0110, z("NIKON D750")}});
    Bytes xmp{'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd', 'o', 'b', 'e', '.', 'c', 'o', 'm'};
    Bytes j2 = cat({soi(), seg(0xE1, noDate), seg(0xE1, xmp), filler(300), sos, {0x11}, eoi});
    r = runOn(carveJPEG, j2);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.mtime, 0);
    EXPECT_EQ(r.extra, "");

    // Once a date is known, later APP1 segments are not read.
    Bytes dated = exif(true, {{0x0110, z("NIKON D750")}, {0x0132, z("2021:06:30 23:59:59")}});
    Bytes j3 = cat({soi(), seg(0xE1, dated), seg(0xE1, xmp), filler(300), sos, {0x11}, eoi});
    r = runOn(carveJPEG, j3);
    EXPECT_EQ(formatWall(r.mtime), "2021-06-30 23:59:59");
    EXPECT_EQ(r.extra, "NIKON D750");
}

TEST(CarvePictures, ExifDatesAndCameraText) {
    struct Case {
        const char* what;
        Bytes app;
        std::string time, camera;
    } cases[] = {
        {"date in IFD0 only, big-endian", exif(true, {{0x0132, z("2019:12:31 18:05:07")}}), "2019-12-31 18:05:07", ""},
        {"year 1988", exif(true, {{0x0132, z("1988:04:15 09:30:12")}}), "", ""},
        {"year 1990 is still too early", exif(true, {{0x0132, z("1990:12:31 23:59:59")}}), "", ""},
        {"dashes instead of colons", exif(true, {{0x0132, z("2023-04-15 09:30:12")}}), "", ""},
        {"no such day", exif(true, {{0x0132, z("2023:02:30 09:30:12")}}), "", ""},
        {"long camera model is cut after trimming",
         exif(false, {{0x0110, z("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghij   ")}}), "",
         "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd"},
        {"short value stored in the entry itself", exif(false, {{0x0110, "X1"}}), "", "X1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exifData x = exifInfo(c.app);
        EXPECT_EQ(formatWall(x.time), c.time);
        EXPECT_EQ(x.camera, c.camera);
    }

    // not EXIF, or no known byte order
    Bytes bad = exif(true, {{0x0110, z("Model")}});
    bad[4] = 1;
    EXPECT_EQ(exifInfo(bad).camera, "");
    Bytes order = exif(true, {{0x0110, z("Model")}});
    order[6] = order[7] = 'X';
    EXPECT_EQ(exifInfo(order).camera, "");
    // a value pointing outside the data is not read, and nothing is read past the end
    Bytes cut = exif(true, {{0x0110, z("A camera model")}});
    cut.resize(cut.size() - 4);
    EXPECT_EQ(exifInfo(cut).camera, "");
}

namespace {

Bytes pngChunk(const char* type, size_t len, uint8_t fill = 0x42) {
    Bytes c;
    c.insert(c.end(), {uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)});
    c.insert(c.end(), type, type + 4);
    c.insert(c.end(), len + 4, fill);  // data and a checksum that is never right
    return c;
}
const Bytes pngSig{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

}  // namespace

TEST(CarvePictures, PngChunkWalk) {
    Bytes good = cat({pngSig, pngChunk("IHDR", 13), pngChunk("tEXt", 20), pngChunk("IDAT", 300000), pngChunk("IEND", 0)});
    carveRes r = runOn(carvePNG, good, Bytes(4096, 0x55));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.size, int64_t(good.size()));

    EXPECT_FALSE(runOn(carvePNG, cat({pngSig, pngChunk("IHDR", 13), pngChunk("IDA1", 10), pngChunk("IEND", 0)})).ok);
    EXPECT_FALSE(runOn(carvePNG, cat({pngSig, pngChunk("IDAT", 13), pngChunk("IEND", 0)})).ok);
    EXPECT_FALSE(runOn(carvePNG, cat({pngSig, pngChunk("IHDR", 13), pngChunk("IDAT", 10)}), {}).ok);
}

namespace {

// GIF: header + logical screen descriptor with the given flags.
Bytes gifHead(uint8_t flags) {
    Bytes g{'G', 'I', 'F', '8', '9', 'a', 64, 0, 48, 0, flags, 0, 0};
    if (flags & 0x80) g.insert(g.end(), size_t(3) << ((flags & 7) + 1), 0x99);
    return g;
}
Bytes subBlocks(std::initializer_list<size_t> sizes) {
    Bytes b;
    for (size_t n : sizes) {
        b.push_back(uint8_t(n));
        b.insert(b.end(), n, 0x3B);  // ';' inside data must not end the walk
    }
    b.push_back(0);
    return b;
}

}  // namespace

TEST(CarvePictures, GifBlockWalk) {
    Bytes ext = cat({{'!', 0xF9}, subBlocks({4})});
    Bytes image = cat({{',', 0, 0, 0, 0, 64, 0, 48, 0, 0x81}, Bytes(12, 0x77), {8}, subBlocks({255, 255, 17})});
    Bytes g = cat({gifHead(0xF7), ext, image, {';'}});
    ASSERT_EQ(gifHead(0xF7).size(), 13u + 768u);
    carveRes r = runOn(carveGIF, g, Bytes(4096, 0x21));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.size, int64_t(g.size()));
    EXPECT_EQ(r.ext, "gif");

    // the same blocks read without the global colour table land on garbage
    Bytes noTable = g;
    noTable[10] = 0x77;
    EXPECT_FALSE(runOn(carveGIF, noTable).ok);
    // an unknown block, and a missing trailer
    EXPECT_FALSE(runOn(carveGIF, cat({gifHead(0), {'X'}})).ok);
    EXPECT_FALSE(runOn(carveGIF, cat({gifHead(0), ext}), {}).ok);
}

TEST(CarvePictures, BmpHeaderChecks) {
    auto bmp = [](uint32_t size, uint32_t pix, uint32_t hdr, int32_t w, int32_t h, uint32_t reserved = 0) {
        Bytes b(64, 0);
        b[0] = 'B';
        b[1] = 'M';
        auto p32 = [&](size_t at, uint32_t v) {
            for (int k = 0; k < 4; k++) b[at + size_t(k)] = uint8_t(v >> (8 * k));
        };
        p32(2, size);
        p32(6, reserved);
        p32(10, pix);
        p32(14, hdr);
        p32(18, uint32_t(w));
        p32(22, uint32_t(h));
        return b;
    };
    struct Case {
        const char* what;
        Bytes b;
        int64_t want;  // 0: refused
    } cases[] = {
        {"info header", bmp(9270, 54, 40, 64, 48), 9270},
        {"top-down rows", bmp(9270, 54, 40, 64, -48), 9270},
        {"V5 header", bmp(9354, 138, 124, 64, 48), 9354},
        {"core header needs no size checks", bmp(100, 26, 12, 0, 0), 100},
        {"width 0", bmp(9270, 54, 40, 0, 48), 0},
        {"height 0", bmp(9270, 54, 40, 64, 0), 0},
        {"width above 30000", bmp(9270, 54, 40, 30001, 48), 0},
        {"file of 63 bytes", bmp(63, 26, 12, 1, 1), 0},
        {"file above 200 MiB", bmp(209715201, 54, 40, 64, 48), 0},
        {"pixel offset equal to the size", bmp(9270, 9270, 40, 64, 48), 0},
        {"pixel offset below 26", bmp(9270, 25, 40, 64, 48), 0},
        {"reserved field set", bmp(9270, 54, 40, 64, 48, 1), 0},
        {"unknown header size", bmp(9270, 54, 20, 64, 48), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        carveRes r = runOn(carveBMP, c.b);
        EXPECT_EQ(r.ok ? r.size : 0, c.want);
    }
}
