// Ogg carver on the real files of the media fixture (ffmpeg: Vorbis, Opus,
// FLAC, Theora with Vorbis), cut, spliced and damaged: the pages are followed
// to the end of every stream, a bad CRC or a foreign page ends the walk.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/carve/carve.h"
#include "tests/support/carve_support.h"

using namespace qv;
using namespace qv::test;

namespace {

constexpr int64_t MiB = 1 << 20;

carveRes carveAt(const Bytes& data, const Bytes& after) { return carveOn(carveOgg, data, after, 4096 * MiB, 4096 * MiB); }

Bytes cut(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + ptrdiff_t(from), b.begin() + ptrdiff_t(to)); }

// Where each page of a whole Ogg file starts, and its end as the last entry.
std::vector<size_t> pageStarts(const Bytes& f) {
    std::vector<size_t> at;
    size_t p = 0;
    while (p + 27 <= f.size()) {
        at.push_back(p);
        size_t nseg = f[p + 26], body = 0;
        for (size_t i = 0; i < nseg; i++) body += f[p + 27 + i];
        p += 27 + nseg + body;
    }
    EXPECT_EQ(p, f.size()) << "the fixture is not a whole Ogg file";
    at.push_back(p);
    return at;
}

Bytes media(const char* name) { return originalBytes("carve.img", name); }

}  // namespace

TEST(CarveOgg, RealFilesEndAtTheirLastEndOfStreamPage) {
    const Bytes noise = randomBytes(70000, 1);
    struct Case {
        const char* file;
        const char* ext;
        uint8_t cat;
    } cases[] = {
        {"sample.ogg", "ogg", CatMusic},
        {"sample.opus", "opus", CatMusic},
        {"sample_flac.ogg", "ogg", CatMusic},
        {"sample.ogv", "ogv", CatVideo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Bytes f = media(c.file);
        ASSERT_GT(pageStarts(f).size(), 4u);
        carveRes r = carveAt(f, noise);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.size, int64_t(f.size()));
        EXPECT_EQ(r.ext, c.ext);
        EXPECT_EQ(r.cat, c.cat);
        EXPECT_EQ(r.q, QGood);
    }
}

TEST(CarveOgg, ChainedFilesAreOneFile) {
    // files joined end to end are played as one: the carve takes them all
    const Bytes vorbis = media("sample.ogg"), opus = media("sample.opus"), video = media("sample.ogv");
    Bytes chain = vorbis;
    chain.insert(chain.end(), opus.begin(), opus.end());
    carveRes r = carveAt(chain, randomBytes(4096, 6));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.size, int64_t(chain.size()));
    EXPECT_EQ(r.ext, "ogg");
    EXPECT_EQ(r.q, QGood);

    chain.insert(chain.end(), video.begin(), video.end());
    carveRes v = carveAt(chain, randomBytes(4096, 7));
    EXPECT_EQ(v.size, int64_t(chain.size()));
    EXPECT_EQ(v.ext, "ogv");
    EXPECT_EQ(v.cat, CatVideo);

    // the same file twice: its stream's serial number comes again, so the
    // second copy is not a further link
    Bytes twice = vorbis;
    twice.insert(twice.end(), vorbis.begin(), vorbis.end());
    EXPECT_EQ(carveAt(twice, {}).size, int64_t(vorbis.size()));

    // a cut second link: the first link and the sound pages of the second
    Bytes cutChain = vorbis;
    const std::vector<size_t> op = pageStarts(opus);
    cutChain.insert(cutChain.end(), opus.begin(), opus.begin() + ptrdiff_t(op[3]));
    carveRes c = carveAt(cutChain, randomBytes(4096, 8));
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.size, int64_t(vorbis.size() + op[3]));
    EXPECT_EQ(c.q, QFair);
}

TEST(CarveOgg, CutAndSplicedStreamsEndAtTheLastSoundPage) {
    // Theora and Vorbis pages interleaved: both streams must reach their end.
    const Bytes f = media("sample.ogv");
    const std::vector<size_t> at = pageStarts(f);
    ASSERT_GT(at.size(), 8u);
    const size_t mid = at[at.size() / 2];
    const Bytes noise = randomBytes(70000, 2);

    // cut at a page boundary, in the middle of a page, and by the source's end
    struct Case {
        const char* what;
        Bytes data, after;
        size_t want;
    } cases[] = {
        {"cut at a page boundary", cut(f, 0, mid), noise, mid},
        {"cut inside a page", cut(f, 0, mid + 100), noise, mid},
        {"cut by the end of the source", cut(f, 0, mid + 100), {}, mid},
        {"the last page missing", cut(f, 0, at[at.size() - 2]), noise, at[at.size() - 2]},
        {"a page of another file in between",
         [&] {
             Bytes other = media("sample.ogg");
             Bytes b = cut(f, 0, mid);
             b.insert(b.end(), other.begin() + ptrdiff_t(pageStarts(other)[1]), other.end());
             return b;
         }(),
         noise, mid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        carveRes r = carveAt(c.data, c.after);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.size, int64_t(c.want));
        EXPECT_EQ(r.ext, "ogv");
        EXPECT_EQ(r.q, QFair) << "a file known to be incomplete";
    }

    // a page left out of a file of one stream
    Bytes ogg = media("sample.ogg");
    const std::vector<size_t> op = pageStarts(ogg);
    ASSERT_GT(op.size(), 6u);
    Bytes gap = cut(ogg, 0, op[3]);
    gap.insert(gap.end(), ogg.begin() + ptrdiff_t(op[4]), ogg.end());
    carveRes r = carveAt(gap, noise);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.size, int64_t(op[3]));
    EXPECT_EQ(r.ext, "ogg");
    EXPECT_EQ(r.q, QFair);

    // only the header pages left: nothing worth carving
    EXPECT_FALSE(carveAt(cut(ogg, 0, pageStarts(ogg)[1]), noise).ok);
}

TEST(CarveOgg, PageCrcIsChecked) {
    const Bytes f = media("sample.ogv");
    const std::vector<size_t> at = pageStarts(f);
    const Bytes noise = randomBytes(70000, 3);
    auto flipped = [&](size_t pos) {
        Bytes b = f;
        b[pos] ^= 0x40;
        return b;
    };
    const size_t mid = at[at.size() / 2];

    // a damaged byte inside a page whose neighbours are sound: the file's
    // extent is still known, its content is not whole
    const size_t midEnd = at[at.size() / 2 + 1];
    carveRes body = carveAt(flipped(midEnd - 1), noise);
    ASSERT_TRUE(body.ok);
    EXPECT_EQ(body.size, int64_t(f.size()));
    EXPECT_EQ(body.q, QFair);

    // the last page damaged: nothing after it vouches for it
    carveRes last = carveAt(flipped(f.size() - 1), noise);
    ASSERT_TRUE(last.ok);
    EXPECT_EQ(last.size, int64_t(at[at.size() - 2]));
    EXPECT_EQ(last.q, QFair);

    // two damaged pages in a row: the walk ends before the first
    Bytes both = flipped(midEnd - 1);
    both[at[at.size() / 2 + 2] - 1] ^= 0x01;
    carveRes two = carveAt(both, noise);
    ASSERT_TRUE(two.ok);
    EXPECT_EQ(two.size, int64_t(mid));

    // a damaged segment table gives the page a wrong length
    carveRes table = carveAt(flipped(mid + 27), noise);
    ASSERT_TRUE(table.ok);
    EXPECT_EQ(table.size, int64_t(mid));

    // the first page must be sound: it is all that says an Ogg file starts here
    EXPECT_FALSE(carveAt(flipped(40), noise).ok);
}

TEST(CarveOgg, RandomLookingBuffersDoNotMatch) {
    const Bytes real = media("sample.ogg");
    struct Case {
        const char* what;
        Bytes data;
    } cases[] = {
        {"capture pattern and random bytes", [] {
             Bytes b = randomBytes(8192, 4);
             std::memcpy(b.data(), "OggS", 4);
             b[4] = 0;
             return b;
         }()},
        {"a first page that does not begin a stream", [&] {
             Bytes b = real;
             b[5] = 0;  // header type: neither beginning nor continuation; the CRC now fails too
             return b;
         }()},
        {"version 1", [&] {
             Bytes b = real;
             b[4] = 1;
             return b;
         }()},
        {"undefined header type bits", [&] {
             Bytes b = real;
             b[5] |= 0x10;
             return b;
         }()},
        {"a page of zeros", [] {
             Bytes b(4096, 0);
             std::memcpy(b.data(), "OggS", 4);
             b[5] = 2;
             return b;
         }()},
        {"the first page alone", cut(real, 0, pageStarts(real)[1])},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(carveAt(c.data, randomBytes(4096, 5)).ok);
    }
    for (uint32_t seed = 10; seed < 60; seed++) {
        Bytes b = randomBytes(4096, seed);
        std::memcpy(b.data(), "OggS", 4);
        b[4] = 0;
        b[5] = 2;
        EXPECT_FALSE(carveAt(b, {}).ok) << seed;
    }
}
