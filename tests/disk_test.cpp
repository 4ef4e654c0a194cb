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

    d->ReadAt(buf, 0);  // the same damage met again is not counted again
    EXPECT_EQ(d->Bad.load(), 1);
    EXPECT_EQ(d->BadAt(), std::vector<int64_t>{bad});
}

// Bad runs of 64 sectors and more: every bad sector is counted once, every
// readable one after the run is read, and a dead chunk does not cost a read
// per sector.
TEST(DiskBadSectors, RunsOfSixtyFourAndMore) {
    struct Case {
        const char* name;
        int64_t firstBad, count;  // in sectors
    };
    const Case cases[] = {
        {"64 at a chunk start", 0, 64},
        {"128 across two chunks", 88, 128},
        {"a dead chunk", 128, 128},
        {"300 from mid-chunk", 20, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<MemReader> r;
        const int64_t sectors = 4 * 128;
        auto d = memDisk(pattern(size_t(sectors) * 512), 512, &r);
        for (int64_t s = c.firstBad; s < c.firstBad + c.count; s++) r->failSector(s * 512);
        Bytes buf(size_t(sectors) * 512);
        d->ReadAt(buf, 0);
        EXPECT_EQ(d->Bad.load(), c.count);
        ASSERT_EQ(int64_t(d->BadAt().size()), c.count);
        EXPECT_EQ(d->BadAt().front(), c.firstBad * 512);
        EXPECT_EQ(d->BadAt().back(), (c.firstBad + c.count - 1) * 512);
        for (int64_t i = 0; i < int64_t(buf.size()); i++) {
            bool inBad = i >= c.firstBad * 512 && i < (c.firstBad + c.count) * 512;
            ASSERT_EQ(buf[size_t(i)], inBad ? 0 : r->data[size_t(i)]) << "at " << i;
        }
        // at most 64 single-sector tries per chunk plus a few halvings
        EXPECT_LT(r->calls().size(), size_t(1 + 4 + 4 * (64 + 2 * 8)));

        d->ReadAt(buf, 0);  // read again (a read-ahead met twice): no new count
        EXPECT_EQ(d->Bad.load(), c.count);
    }
}

TEST(DiskBadSectors, ListStopsAtOneThousand) {
    std::shared_ptr<MemReader> r;
    const size_t n = 2400;
    auto d = memDisk(pattern(n * 512), 512, &r);
    for (size_t s = 0; s < n; s += 2) r->failSector(int64_t(s) * 512);  // never 64 in a row
    Bytes buf(512);
    for (size_t s = 0; s < n; s += 2) d->ReadAt(buf, int64_t(s) * 512);
    EXPECT_EQ(d->Bad.load(), int64_t(n / 2));
    auto listed = d->BadAt();
    ASSERT_EQ(listed.size(), 1000u);
    EXPECT_EQ(listed.back(), int64_t(999 * 2 * 512));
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
