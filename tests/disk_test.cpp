#include <gtest/gtest.h>

#include <numeric>

#include "engine/bytes.h"
#include "engine/disk.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;

namespace {

Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(i * 7 + i / 512);
    return b;
}

}  // namespace

TEST(DiskRead, CutsAlignsAndReportsEnd) {
    const size_t size = 4096 + 300;  // not a multiple of the sector size
    struct Case {
        int64_t off;
        size_t len;
        int64_t wantN;
        ReadStatus wantSt;
    } cases[] = {
        {100, 0, 0, ReadStatus::Ok},
        {3, 10, 10, ReadStatus::Ok},
        {int64_t(size) - 40, 100, 40, ReadStatus::Eof},
        {int64_t(size), 10, 0, ReadStatus::Eof},
        {4096, 300, 300, ReadStatus::Ok},  // the last partial sector
        {0, size, int64_t(size), ReadStatus::Ok},
    };
    for (const Case& c : cases) {
        std::shared_ptr<MemReader> r;
        auto d = memDisk(pattern(size), 512, &r);
        Bytes buf(c.len, 0xEE);
        ReadResult res = d->ReadAt(buf, c.off);
        SCOPED_TRACE("off " + std::to_string(c.off) + " len " + std::to_string(c.len));
        EXPECT_EQ(res.n, c.wantN);
        EXPECT_EQ(res.st, c.wantSt);
        for (int64_t i = 0; i < res.n; i++) ASSERT_EQ(buf[size_t(i)], r->data[size_t(c.off + i)]);
        for (const auto& call : r->calls()) {
            EXPECT_EQ(call.off % 512, 0);
            // reads end on a sector boundary or exactly at the end of the source
            EXPECT_TRUE((call.off + int64_t(call.len)) % 512 == 0 || call.off + int64_t(call.len) == int64_t(size));
        }
    }
}

TEST(DiskRead, UnalignedReadUsesOneSectorRead) {
    std::shared_ptr<MemReader> r;
    auto d = memDisk(pattern(8192), 512, &r);
    Bytes buf(10);
    d->ReadAt(buf, 3);
    ASSERT_EQ(r->calls().size(), 1u);
    EXPECT_EQ(r->calls()[0].off, 0);
    EXPECT_EQ(r->calls()[0].len, 512u);
}

TEST(DiskRead, NegativeOffsetIsAnError) {
    auto d = memDisk(pattern(1024));
    Bytes buf(4);
    ReadResult res = d->ReadAt(buf, -1);
    EXPECT_EQ(res.n, 0);
    EXPECT_EQ(res.st, ReadStatus::Error);
    EXPECT_FALSE(res.msg.empty());
}

TEST(DiskBadSectors, OneBadSectorInsideOneMiB) {
    const size_t mib = 1 << 20;
    std::shared_ptr<MemReader> r;
    auto d = memDisk(pattern(mib), 512, &r);
    const int64_t bad = 5 * 65536 + 7 * 512;
    r->failSector(bad);
    Bytes buf(mib);
    ReadResult res = d->ReadAt(buf, 0);
    EXPECT_EQ(res.n, int64_t(mib));
    EXPECT_EQ(res.st, ReadStatus::Ok);
    for (size_t i = 0; i < mib; i++) {
        bool inBad = int64_t(i) >= bad && int64_t(i) < bad + 512;
        ASSERT_EQ(buf[i], inBad ? 0 : r->data[i]) << "at " << i;
    }
    EXPECT_EQ(d->Bad.load(), 1);
    EXPECT_EQ(d->BadAt(), std::vector<int64_t>{bad});
    // one whole read, 16 chunk reads, then 128 sector reads of the failing chunk
    EXPECT_EQ(r->calls().size(), 1u + 16u + 128u);

    d->ReadAt(buf, 0);  // the same sector again counts and lists again
    EXPECT_EQ(d->Bad.load(), 2);
    EXPECT_EQ(d->BadAt(), (std::vector<int64_t>{bad, bad}));
}

TEST(DiskBadSectors, SixtyFourFailuresGiveUpTheChunk) {
    std::shared_ptr<MemReader> r;
    auto d = memDisk(pattern(65536), 512, &r);
    for (int s = 0; s < 64; s++) r->failSector(int64_t(s) * 512);
    Bytes buf(65536);
    d->ReadAt(buf, 0);
    // whole read + chunk read + 64 failing sector reads; the other 64 sectors are not read
    EXPECT_EQ(r->calls().size(), 1u + 1u + 64u);
    EXPECT_EQ(d->Bad.load(), 128);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t v) { return v == 0; }));
}

TEST(DiskBadSectors, ListStopsAtOneThousand) {
    std::shared_ptr<MemReader> r;
    const size_t n = 1100;
    auto d = memDisk(pattern(n * 512), 512, &r);
    for (size_t s = 0; s < n; s += 2) r->failSector(int64_t(s) * 512);  // never 64 in a row
    Bytes buf(512);
    for (size_t s = 0; s < n; s += 2) d->ReadAt(buf, int64_t(s) * 512);
    d->ReadAt(buf, 0);
    d->ReadAt(buf, 0);
    EXPECT_EQ(d->Bad.load(), int64_t(n / 2 + 2));
    auto listed = d->BadAt();
    ASSERT_EQ(listed.size(), 552u);
    for (size_t s = 0; s < 600; s++) d->ReadAt(buf, 0);
    EXPECT_EQ(d->BadAt().size(), 1000u);
    EXPECT_EQ(d->Bad.load(), int64_t(n / 2 + 2 + 600));
}

TEST(DiskSpeed, StableWithinOneSecond) {
    auto d = memDisk(pattern(4096));
    Bytes buf(4096);
    d->ReadAt(buf, 0);
    double a = d->Speed();
    d->ReadAt(buf, 0);
    EXPECT_EQ(a, d->Speed());
    EXPECT_EQ(a, 0.0);  // no window has closed yet
}

TEST(ByteOrder, ReadsAndBoundsChecks) {
    Bytes b{0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(le16(b, 0), 0x0201);
    EXPECT_EQ(le32(b, 0), 0x04030201u);
    EXPECT_EQ(be16(b, 2), 0x0304);
    EXPECT_EQ(be32(b, 0), 0x01020304u);
    EXPECT_THROW(le32(b, 1), std::out_of_range);
    EXPECT_THROW(be16(b, 3), std::out_of_range);
}
