// Binary netpbm carver: header forms (comments, other whitespace), exact
// raster sizes of P4/P5/P6 and 16-bit samples, and headers that must not
// be taken: out of range, a raster beyond the source, text that reads like a
// header.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/carve/carve.h"
#include "tests/support/carve_support.h"

using namespace qv;
using namespace qv::test;

namespace {

// A mebibyte in bytes; `1 << 20` still fits in an int, so the constant converts to int64_t without
// overflow.
constexpr int64_t MiB = 1 << 20;

// Both size limits given to carveOn are 1024 MiB. The largest raster built here is 64*48*6 = 18432
// bytes, so no case in this file is cut short by a limit.
carveRes carveAt(const Bytes& data, const Bytes& after) { return carveOn(carveNetpbm, data, after, 1024 * MiB, 1024 * MiB); }

// A header followed by a raster of n bytes of value fill.
Bytes image(const std::string& header, size_t n, uint8_t fill = 0x03) {
    // The header text is copied byte for byte, and the raster follows it directly. Whitespace or
    // comments inside the header therefore reach the carver exactly as written.
    Bytes b(header.begin(), header.end());
    // The default fill of 0x03 is below every maxval used, so samples stay in range. The maxval
    // refusals pass a higher fill explicitly.
    b.insert(b.end(), n, fill);
    return b;
}

}  // namespace

// The expected raster is worked out per case. P4 13x5 packs 13 bits into 2 bytes per row, giving
// 2*5 = 10. A 16-bit P6 64x48 holds 64*48*3 samples of 2 bytes, giving 18432. "P5 10 10 1000" has
// maxval above 255, so its 100 samples take 200 bytes.
TEST(CarveNetpbm, HeaderFormsAndRasterSizes) {
    // 70000 random bytes follow every image, so the carve must stop at the raster's end rather
    // than run into what lies behind it.
    const Bytes noise = randomBytes(70000, 1);
    struct Case {
        const char* what;
        std::string header;
        size_t raster;
        const char* ext;
    } cases[] = {
        {"P4: rows padded to whole bytes", "P4\n13 5\n", 2 * 5, "pbm"},
        {"P5", "P5\n64 48\n255\n", 64 * 48, "pgm"},
        {"P6", "P6\n64 48\n255\n", 64 * 48 * 3, "ppm"},
        {"P6 with 16-bit samples", "P6\n64 48\n65535\n", 64 * 48 * 6, "ppm"},
        {"P5 with 16-bit samples, maxval 1000", "P5 10 10 1000\n", 200, "pgm"},
        {"comments between the numbers", "P6\n# Created by GIMP\n# two lines\n3 2\n#c\n255\n", 18, "ppm"},
        {"spaces, tabs and CR LF", "P5\r\n 7\t3  \r\n255\r", 21, "pgm"},
        {"one pixel", "P5 1 1 255 ", 1, "pgm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        carveRes r = carveAt(image(c.header, c.raster), noise);
        ASSERT_TRUE(r.ok);
        // The expected size is the header plus the raster. For "P5\n64 48\n255\n" that is 13 +
        // 3072 = 3085.
        EXPECT_EQ(r.size, int64_t(c.header.size() + c.raster));
        EXPECT_EQ(r.ext, c.ext);
        EXPECT_EQ(r.cat, CatPhoto);
        EXPECT_EQ(r.q, QGood);
    }
    // a raster that ends with the source's last byte
    EXPECT_TRUE(carveAt(image("P5\n64 48\n255\n", 64 * 48), {}).ok);
}

// Some refusals rest on arithmetic. With "one byte short" the source ends at 3071 of 3072 raster
// bytes. In "16-bit samples above maxval", a fill of 0x04 makes each sample 0x0404 = 1028, which
// is over 1000. In "text after a header", P6 20x10 needs 600 bytes, and letters such as 'e' (101)
// exceed maxval 100.
TEST(CarveNetpbm, HeadersThatAreNotTaken) {
    struct Case {
        const char* what;
        Bytes data;
        Bytes after;
    } cases[] = {
        {"a raster longer than the source", image("P6\n640 480\n255\n", 1000), {}},
        {"a raster one byte short of the source's end", image("P5\n64 48\n255\n", 64 * 48 - 1), {}},
        {"width 0", image("P5\n0 48\n255\n", 100), Bytes(4096, 1)},
        {"maxval 0", image("P5\n4 4\n0\n", 100), Bytes(4096, 0)},
        {"maxval above 65535", image("P5\n4 4\n70000\n", 100), Bytes(4096, 1)},
        {"a side of more than 100000 pixels", image("P4\n100001 1\n", 12600), Bytes(4096, 1)},
        {"a number of seven digits", image("P5\n0000064 48\n255\n", 64 * 48), Bytes(4096, 1)},
        {"no whitespace after the magic", image("P564 48\n255\n", 64 * 48), Bytes(4096, 1)},
        {"no whitespace before the raster", image("P5\n64 48\n255", 64 * 48), Bytes(4096, 1)},
        {"a header cut off", image("P5\n64 ", 0), {}},
        {"plain (text) netpbm is not this format", image("P2\n2 2\n255\n1 2 3 4\n", 0), Bytes(4096, ' ')},
        {"samples above maxval", image("P5\n64 48\n15\n", 64 * 48, 16), Bytes(4096, 1)},
        {"16-bit samples above maxval", image("P5\n8 8\n1000\n", 128, 0x04), Bytes(4096, 1)},
        {"text that starts like a header", [] {
             std::string t = "P5 7 the quick brown fox jumps over the lazy dog, again and again and again.\n";
             return Bytes(t.begin(), t.end());
         }(),
         Bytes(4096, 'x')},
        {"text after a header with a small maxval", [] {
             std::string t = "P6\n20 10\n100\nThe notes below list the parts of the raster the reader skipped.";
             t.resize(2000, 'e');
             return Bytes(t.begin(), t.end());
         }(),
         Bytes(4096, 'x')},
    };
    // Where the raster fits in the data, `after` is non-empty. The refusal must then come from the
    // header or the samples, not from running out of source.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(carveAt(c.data, c.after).ok);
    }
}

// 200 seeds are tried, each an 8192-byte random buffer that begins like a binary netpbm header.
TEST(CarveNetpbm, RandomLookingBuffersDoNotMatch) {
    for (uint32_t seed = 10; seed < 210; seed++) {
        Bytes b = randomBytes(8192, seed);
        b[0] = 'P';
        // `seed % 3` cycles the magic through '4', '5' and '6', so each format gets about a third
        // of the buffers.
        b[1] = uint8_t('4' + seed % 3);
        b[2] = '\n';
        EXPECT_FALSE(carveAt(b, {}).ok) << seed;
    }
}
