// Thumbnails of the formats beyond the web's own: TIFF through libtiff, the
// netpbm family, HEIC and AVIF through libheif; and damaged ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/bytes.h"
#include "host/picture_decoders.h"
#include "host/pictures.h"
#include "host/thumbs.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;

namespace {

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// RGB of pixel (x, y).
std::array<int, 3> rgbAt(const Picture& p, int x, int y) {
    const uint8_t* px = &p.px[(size_t(y) * size_t(p.w) + size_t(x)) * size_t(p.ch)];
    return {px[0], px[1], px[2]};
}

bool near(std::array<int, 3> got, std::array<int, 3> want, int tolerance) {
    for (int k = 0; k < 3; k++)
        if (std::abs(got[k] - want[k]) > tolerance) return false;
    return true;
}

}  // namespace

// Every file is 64 × 48 with a left and a right half of its own colour.
TEST(PictureFormats, DecodedByContentWithTheirColours) {
    const std::array<int, 3> red{255, 0, 0}, blue{0, 0, 255}, black{0, 0, 0}, white{255, 255, 255};
    struct Case {
        const char* file;
        std::array<int, 3> left, right;
        int tolerance;  // HEVC and AV1 are lossy and stored as YCbCr
    } cases[] = {
        {"lzw.tif", red, blue, 0},    {"tiled.tif", red, blue, 0},  {"raw.ppm", red, blue, 0},
        {"plain.ppm", red, blue, 0},  {"wide.pgm", black, white, 0}, {"bits.pbm", black, white, 0},
        {"photo.heic", red, blue, 40}, {"photo.avif", red, blue, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Bytes b = readBytes(fixture(std::string("formats/") + c.file));
        ASSERT_FALSE(b.empty());
        std::optional<Picture> p = decodePicture(b, 240);
        ASSERT_TRUE(p) << "does not decode";
        EXPECT_EQ(p->w, 64);
        EXPECT_EQ(p->h, 48);
        EXPECT_TRUE(near(rgbAt(*p, 8, 24), c.left, c.tolerance));
        EXPECT_TRUE(near(rgbAt(*p, 56, 24), c.right, c.tolerance));
        // and the thumbnail route's own maker takes it
        EXPECT_TRUE(makeThumb(b).has_value());
    }
}

TEST(PictureFormats, NetpbmHeadersAndCutRasters) {
    // plain bitmap digits need no separators; 1 is black
    std::optional<Picture> bits = decodeNetpbm(bytesOf("P1\n# a comment\n3 1\n101"));
    ASSERT_TRUE(bits);
    EXPECT_EQ(rgbAt(*bits, 0, 0), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(rgbAt(*bits, 1, 0), (std::array<int, 3>{255, 255, 255}));
    // a grey scale of maxval 15 is stretched to 0..255
    std::optional<Picture> grey = decodeNetpbm(bytesOf("P2 2 1 15 15 0"));
    ASSERT_TRUE(grey);
    EXPECT_EQ(rgbAt(*grey, 0, 0), (std::array<int, 3>{255, 255, 255}));
    // a raw raster cut short keeps what was read, the rest black
    Bytes cut = readBytes(fixture("formats/raw.ppm"));
    cut.resize(cut.size() / 3);
    std::optional<Picture> part = decodeNetpbm(cut);
    ASSERT_TRUE(part);
    EXPECT_EQ(rgbAt(*part, 8, 0), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(rgbAt(*part, 8, 47), (std::array<int, 3>{0, 0, 0}));
    // headers that name no picture, or one too large to hold
    for (const char* bad : {"P6\n", "P6 0 10 255\n", "P6 10 10 0\n", "P5 100000 100000 255\n", "P6 -3 2 255\n", "P7 1 1 255\n",
                            "P3 99999999999999999999 1 255\n"})
        EXPECT_FALSE(decodeNetpbm(bytesOf(bad)).has_value()) << bad;
}

TEST(PictureFormats, DamagedTiffAndHeifDoNotDecode) {
    for (const char* file : {"lzw.tif", "photo.heic", "photo.avif"}) {
        SCOPED_TRACE(file);
        Bytes b = readBytes(fixture(std::string("formats/") + file));
        Bytes head(b.begin(), b.begin() + 40);
        EXPECT_FALSE(decodePicture(head, 240).has_value());
        // the signature followed by zeros: structures that lead nowhere
        Bytes zeros(b.size(), 0);
        std::copy(b.begin(), b.begin() + 16, zeros.begin());
        EXPECT_FALSE(decodePicture(zeros, 240).has_value());
    }
    // a TIFF whose header claims 100000 × 100000 pixels is refused before any allocation
    Bytes huge = readBytes(fixture("formats/lzw.tif"));
    ASSERT_GT(huge.size(), 8u);
    const uint32_t ifd = le32(huge, 4);
    const uint16_t n = le16(huge, ifd);
    for (uint16_t k = 0; k < n; k++) {
        size_t e = ifd + 2 + size_t(k) * 12;
        uint16_t tag = le16(huge, e), type = le16(huge, e + 2);
        if (tag != 256 && tag != 257) continue;  // ImageWidth, ImageLength
        if (type == 3) huge[e + 8] = 0xA0, huge[e + 9] = 0x86;  // 34464 as SHORT
        else huge[e + 8] = 0xA0, huge[e + 9] = 0x86, huge[e + 10] = 0x01, huge[e + 11] = 0;  // 100000 as LONG
    }
    EXPECT_FALSE(decodeTiff(huge).has_value());
}
