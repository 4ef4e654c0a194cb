// MPEG program stream carver on the real streams of the media fixture
// (ffmpeg, MPEG-1 and MPEG-2 pack headers, no end code), with an end code,
// cut, and on bytes that only begin like a pack header.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/carve/carve.h"
#include "tests/support/carve_support.h"

using namespace qv;
using namespace qv::test;

namespace {

constexpr int64_t MiB = 1 << 20;

carveRes carveAt(const Bytes& data, const Bytes& after) { return carveOn(carveMPEGPS, data, after, 4096 * MiB, 4096 * MiB); }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes endCode{0, 0, 1, 0xB9};

// Where each pack and packet of a stream starts, and its end as the last entry.
std::vector<size_t> unitStarts(const Bytes& f) {
    std::vector<size_t> at;
    size_t p = 0;
    while (p + 14 <= f.size() && f[p] == 0 && f[p + 1] == 0 && f[p + 2] == 1) {
        at.push_back(p);
        if (f[p + 3] == 0xBA) p += (f[p + 4] & 0xF0) == 0x20 ? 12 : 14 + (f[p + 13] & 7);
        else p += 6 + (size_t(f[p + 4]) << 8 | f[p + 5]);
    }
    EXPECT_EQ(p, f.size()) << "the fixture is not a whole program stream";
    at.push_back(p);
    return at;
}

// A hand-made MPEG-2 pack header with stuffing bytes, and a PES packet.
Bytes pack2(int stuffing = 0) {
    Bytes h{0, 0, 1, 0xBA, 0x44, 0, 0x04, 0, 0x04, 0x01, 0x01, 0x89, 0xC3, uint8_t(0xF8 | stuffing)};
    h.insert(h.end(), size_t(stuffing), 0xFF);
    return h;
}
Bytes pes(uint8_t id, size_t payload) {
    Bytes p{0, 0, 1, id, uint8_t(payload >> 8), uint8_t(payload)};
    p.insert(p.end(), payload, 0x47);
    return p;
}

}  // namespace

TEST(CarveMpegPs, RealStreamsEndAfterTheirLastPacket) {
    for (const char* name : {"sample_mpeg1.mpg", "sample_mpeg2.mpg"}) {
        SCOPED_TRACE(name);
        const Bytes f = originalBytes("carve.img", name);
        const std::vector<size_t> at = unitStarts(f);
        ASSERT_GT(at.size(), 20u);

        // no end code (as ffmpeg writes them): graded fair, as the last
        // packet is all that tells where the stream ended
        for (const Bytes& after : {randomBytes(8192, 1), Bytes(8192, 0)}) {
            carveRes r = carveAt(f, after);
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.size, int64_t(f.size()));
            EXPECT_EQ(r.ext, "mpg");
            EXPECT_EQ(r.cat, CatVideo);
            EXPECT_EQ(r.q, QFair);
        }
        // with the program end code: whole
        carveRes ended = carveAt(cat({f, endCode}), randomBytes(8192, 2));
        ASSERT_TRUE(ended.ok);
        EXPECT_EQ(ended.size, int64_t(f.size()) + 4);
        EXPECT_EQ(ended.q, QGood);

        // a pack header near the middle; a packet ends right before it
        size_t k = at.size() / 2;
        while (k + 1 < at.size() && f[at[k] + 3] != 0xBA) k++;
        ASSERT_LT(k + 1, at.size());
        const size_t mid = at[k];
        // cut there and followed by other bytes, cut inside the pack header by
        // the source's end, or cut after the pack header: up to the packet
        for (auto [len, after] : {std::pair{mid, randomBytes(8192, 3)}, std::pair{mid + 9, Bytes{}},
                                  std::pair{at[k + 1], randomBytes(8192, 4)}}) {
            SCOPED_TRACE(len - mid);
            carveRes r = carveAt(Bytes(f.begin(), f.begin() + ptrdiff_t(len)), after);
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.size, int64_t(mid));
        }
    }
}

TEST(CarveMpegPs, HandMadeStreams) {
    const Bytes noise = randomBytes(4096, 4);
    // stuffing bytes in the pack headers; a system header; padding
    Bytes s = cat({pack2(3), pes(0xBB, 12), pes(0xE0, 2000), pack2(), pes(0xC0, 500), pes(0xBE, 40), endCode});
    carveRes r = carveAt(s, noise);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.size, int64_t(s.size()));
    EXPECT_EQ(r.q, QGood);

    struct Case {
        const char* what;
        Bytes data;
        int64_t want;  // 0: not carved
    } cases[] = {
        {"an elementary stream start code where a packet should begin",
         cat({pack2(), pes(0xE0, 100), pack2(), pes(0xE0, 100), Bytes{0, 0, 1, 0xB3, 1, 2, 3, 4}}), 2 * (14 + 106)},
        {"an MPEG-1 pack header among MPEG-2 ones",
         cat({pack2(), pes(0xE0, 100), pack2(), pes(0xE0, 100),
              Bytes{0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1}, pes(0xE0, 100)}),
         2 * (14 + 106)},
        {"a pack header with a broken marker bit", [] {
             Bytes b = cat({pack2(), pes(0xE0, 100), pack2(), pes(0xE0, 100), pack2(), pes(0xE0, 100)});
             b[2 * (14 + 106) + 6] &= ~0x04;
             return b;
         }(),
         2 * (14 + 106)},
        {"one pack without an end code", cat({pack2(), pes(0xE0, 1000)}), 0},
        {"packs without content", cat({pack2(), pes(0xBE, 100), pack2(), pes(0xBE, 100), endCode}), 0},
        {"an end code right after the first pack", cat({pack2(), endCode}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        carveRes got = carveAt(c.data, noise);
        EXPECT_EQ(got.ok, c.want > 0);
        if (c.want > 0) {
            EXPECT_EQ(got.size, c.want);
        }
    }
}

TEST(CarveMpegPs, RandomLookingBuffersDoNotMatch) {
    for (uint32_t seed = 10; seed < 110; seed++) {
        Bytes b = randomBytes(8192, seed);
        b[0] = 0, b[1] = 0, b[2] = 1, b[3] = 0xBA;
        // half of them with the fixed and marker bits of a real pack header
        if (seed % 2) {
            Bytes h = pack2();
            std::memcpy(b.data(), h.data(), h.size());
        }
        EXPECT_FALSE(carveAt(b, {}).ok) << seed;
    }
    // zeros after a pack start code
    EXPECT_FALSE(carveAt(cat({Bytes{0, 0, 1, 0xBA}, Bytes(8192, 0)}), {}).ok);
}
