// The 1/8-scale DC decoder of large JPEGs: against TurboJPEG's own 1/8-scale
// decoding of real pictures (ImageMagick and cjpeg), its two-thread splits
// against one thread, and what it leaves to the general decoder.
#include <turbojpeg.h>

#include <cstdlib>
#include <memory>

#include "host/jpeg_dc.h"
#include "host/pictures.h"
#include "tests/support/test_support.h"

namespace {

using namespace qv;
using namespace qv::test;

Bytes jpeg(const std::string& name) { return readBytes(fixture("jpegdc/" + name)); }

struct TjFree {
    void operator()(void* h) const { tjDestroy(h); }
};

// TurboJPEG at 1/8 scale with the flags the thumbnails use.
Picture turboEighth(const Bytes& b) {
    std::unique_ptr<void, TjFree> d(tjInitDecompress());
    auto* src = const_cast<unsigned char*>(b.data());
    int w = 0, h = 0, sub = 0, cs = 0;
    Picture p;
    if (!d || tjDecompressHeader3(d.get(), src, b.size(), &w, &h, &sub, &cs) != 0) return p;
    tjscalingfactor f{1, 8};
    p.w = TJSCALED(w, f);
    p.h = TJSCALED(h, f);
    p.fullW = w;
    p.fullH = h;
    p.px.resize(size_t(p.w) * size_t(p.h) * 3);
    if (tjDecompress2(d.get(), src, b.size(), p.px.data(), p.w, 0, p.h, TJPF_RGB,
                      TJFLAG_FASTUPSAMPLE | TJFLAG_FASTDCT) != 0)
        p.w = p.h = 0;
    return p;
}

// Largest difference of one sample, over groups of gx × gy pixels averaged
// per channel (1 × 1: pixel by pixel).
int largestDifference(const Picture& a, const Picture& b, int gx, int gy) {
    int worst = 0;
    for (int y0 = 0; y0 < a.h; y0 += gy)
        for (int x0 = 0; x0 < a.w; x0 += gx)
            for (int c = 0; c < 3; c++) {
                int sa = 0, sb = 0, n = 0;
                for (int y = y0; y < std::min(a.h, y0 + gy); y++)
                    for (int x = x0; x < std::min(a.w, x0 + gx); x++) {
                        size_t i = (size_t(y) * size_t(a.w) + size_t(x)) * 3 + size_t(c);
                        sa += a.px[i];
                        sb += b.px[i];
                        n++;
                    }
                worst = std::max(worst, (std::abs(sa - sb) + n / 2) / n);
            }
    return worst;
}

std::optional<Picture> decode(const Bytes& b, JpegDcSplit split, double at = 0.5, JpegDcReport* rep = nullptr,
                              size_t guessLimit = SIZE_MAX) {
    JpegDcOptions o;
    o.split = split;
    o.splitAt = at;
    o.guessLimit = guessLimit;
    return decodeJpegDc(b, o, rep);
}

// Pictures the decoder takes, all 1003 × 701 (not a whole number of MCUs).
// Where both chroma directions are halved (4:2:0), TurboJPEG decodes chroma
// with a 2 × 2 inverse DCT: each chroma block's four pixels carry its lowest
// AC frequencies, which a DC-only decoder does not have, but their mean is
// the DC value. Those are compared by the mean of each 2 × 2 group, within 2
// (rounding of the colour conversion); all others pixel by pixel, exactly.
struct Case {
    const char* file;
    bool chromaHalvedBothWays;
    bool restarts;
} const cases[] = {
    {"im420.jpg", true, false},      {"im422.jpg", false, false},   {"im444.jpg", false, false},
    {"imgray.jpg", false, false},    {"cj420_rst.jpg", true, true}, {"cj444_rst1.jpg", false, true},
    {"cjgray_rst.jpg", false, true}, {"cj411.jpg", false, false},  {"cj440.jpg", false, false},
    {"cj_scans.jpg", true, false},
};

TEST(JpegDc, MatchesTurboJpegAtOneEighth) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Bytes b = jpeg(c.file);
        std::optional<Picture> got = decode(b, JpegDcSplit::Never);
        Picture want = turboEighth(b);
        ASSERT_TRUE(got);
        ASSERT_EQ(want.w, 126);
        ASSERT_EQ(want.h, 88);
        EXPECT_EQ(got->w, want.w);
        EXPECT_EQ(got->h, want.h);
        EXPECT_EQ(got->fullW, 1003);
        EXPECT_EQ(got->fullH, 701);
        ASSERT_EQ(got->px.size(), want.px.size());
        if (c.chromaHalvedBothWays)
            EXPECT_LE(largestDifference(*got, want, 2, 2), 2);
        else
            EXPECT_EQ(largestDifference(*got, want, 1, 1), 0);
    }
}

// Two threads give the very pixels one thread gives: split at a restart
// marker where the picture has them, speculatively where it has none.
TEST(JpegDc, SplitsGiveTheSamePicture) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Bytes b = jpeg(c.file);
        std::optional<Picture> one = decode(b, JpegDcSplit::Never);
        ASSERT_TRUE(one);
        JpegDcSplit kind = c.restarts ? JpegDcSplit::Restart : JpegDcSplit::Speculative;
        for (double at : {0.5, 0.13, 0.77}) {
            SCOPED_TRACE(at);
            JpegDcReport rep;
            std::optional<Picture> two = decode(b, kind, at, &rep);
            ASSERT_TRUE(two);
            EXPECT_TRUE(rep.split);
            if (!c.restarts && at == 0.5) {
                EXPECT_TRUE(rep.synchronised);
            }
            EXPECT_EQ(two->px, one->px);
        }
        // the other kind of split does not apply: one thread does it all
        JpegDcReport rep;
        std::optional<Picture> other = decode(b, c.restarts ? JpegDcSplit::Speculative : JpegDcSplit::Restart, 0.5, &rep);
        ASSERT_TRUE(other);
        EXPECT_FALSE(rep.split);
        EXPECT_EQ(other->px, one->px);
    }
}

// The speculating thread may start anywhere: wherever it synchronises (or
// not), the picture is the one-thread picture.
TEST(JpegDc, SpeculativeSplitAnywhere) {
    for (const char* file : {"im420.jpg", "imgray.jpg", "cj411.jpg"}) {
        SCOPED_TRACE(file);
        Bytes b = jpeg(file);
        std::optional<Picture> one = decode(b, JpegDcSplit::Never);
        ASSERT_TRUE(one);
        int synced = 0;
        for (int k = 1; k < 40; k++) {
            JpegDcReport rep;
            std::optional<Picture> two = decode(b, JpegDcSplit::Speculative, k / 40.0, &rep);
            ASSERT_TRUE(two) << k;
            EXPECT_EQ(two->px, one->px) << "split at " << k << "/40";
            synced += rep.synchronised;
        }
        EXPECT_GE(synced, 35);  // codes resynchronise within a few blocks
    }
}

// A second thread that never agrees with the first (nothing found, or it
// stopped before the end of the scan): the first finishes alone.
TEST(JpegDc, SecondThreadNeverSynchronising) {
    Bytes b = jpeg("im420.jpg");
    std::optional<Picture> one = decode(b, JpegDcSplit::Never);
    ASSERT_TRUE(one);
    for (size_t limit : {size_t(0), size_t(1), size_t(40)}) {
        SCOPED_TRACE(limit);
        JpegDcReport rep;
        std::optional<Picture> two = decode(b, JpegDcSplit::Speculative, 0.5, &rep, limit);
        ASSERT_TRUE(two);
        EXPECT_TRUE(rep.split);
        EXPECT_FALSE(rep.synchronised);
        EXPECT_EQ(two->px, one->px);
    }
}

// What the decoder does not take goes to TurboJPEG: other codings and colour
// spaces, and every kind of damage.
TEST(JpegDc, LeavesTheRestToTheGeneralDecoder) {
    for (const char* file : {"progressive.jpg", "arithmetic.jpg", "cmyk.jpg", "adobe_rgb.jpg"}) {
        SCOPED_TRACE(file);
        Bytes b = jpeg(file);
        EXPECT_FALSE(decode(b, JpegDcSplit::Never));
        // (TurboJPEG gives no RGB from CMYK: that one stays without a thumbnail, as before)
        if (std::string(file) != "cmyk.jpg") {
            EXPECT_TRUE(decodePicture(b, 240));
        }
    }
    Bytes large = jpeg("large.jpg");
    auto cut = [](Bytes b, double keep) {
        b.resize(size_t(double(b.size()) * keep));
        return b;
    };
    auto overwritten = [](Bytes b) {
        for (size_t i = b.size() / 3; i < b.size(); i++) b[i] = 0xFF;
        return b;
    };
    for (const Bytes& b : {cut(large, 0.5), cut(large, 0.999), overwritten(large)}) {
        for (JpegDcSplit split : {JpegDcSplit::Never, JpegDcSplit::Restart, JpegDcSplit::Speculative})
            EXPECT_FALSE(decode(b, split));
    }
    // the general decoder keeps what it could read of a cut picture and fills the rest grey
    std::optional<Picture> half = decodePicture(cut(large, 0.5), 240);
    ASSERT_TRUE(half);
    ASSERT_EQ(half->w, 300);
    ASSERT_EQ(half->h, 200);
    const uint8_t* last = half->px.data() + half->px.size() - 3;
    EXPECT_EQ(last[0], 128);
    EXPECT_EQ(last[1], 128);
    EXPECT_EQ(last[2], 128);
    EXPECT_TRUE(decodePicture(overwritten(large), 240));
}

// A picture whose thumbnail is made at 1/8 scale goes through this decoder.
TEST(JpegDc, UsedForThumbnailsAtOneEighth) {
    Bytes b = jpeg("large.jpg");
    std::optional<Picture> thumb = decodePicture(b, 240);
    std::optional<Picture> dc = decode(b, JpegDcSplit::Never);
    ASSERT_TRUE(thumb);
    ASSERT_TRUE(dc);
    EXPECT_EQ(thumb->w, 300);
    EXPECT_EQ(thumb->h, 200);
    EXPECT_EQ(thumb->fullW, 2400);
    EXPECT_EQ(thumb->px, dc->px);
    EXPECT_LE(largestDifference(*dc, turboEighth(b), 2, 2), 2);
}

}  // namespace
