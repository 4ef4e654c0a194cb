// Reads through a device that refuses anything not on whole sectors, as a raw
// Windows disk or volume handle does, with 4096-byte sectors.
#include <gtest/gtest.h>

#include <mutex>

#include "platform/windows/sector_reader.h"

namespace qv::windows {
namespace {

// A strict device: offset, length and buffer address must be multiples of
// its sector. `partialEnd` says whether a read running past its end gives the
// bytes up to the end (an image file behind a drive letter) or is refused.
class StrictDevice : public RawReader {
public:
    StrictDevice(size_t size, int64_t sector, bool partialEnd) : data(size), sector(sector), partialEnd(partialEnd) {
        for (size_t i = 0; i < size; i++) data[i] = uint8_t(i * 7 + i / 4096);
    }
    ReadResult ReadAt(std::span<uint8_t> buf, int64_t off) override {
        {
            std::lock_guard lk(m);
            calls.push_back({off, buf.size(), buf.data()});
        }
        if (off % sector || int64_t(buf.size()) % sector || reinterpret_cast<uintptr_t>(buf.data()) % uintptr_t(sector))
            return {0, ReadStatus::Error, "The parameter is incorrect."};
        int64_t size = int64_t(data.size());
        if (off >= size) return {0, ReadStatus::Eof, {}};
        if (off + int64_t(buf.size()) > size && !partialEnd)
            return {0, ReadStatus::Error, "The drive cannot find the sector requested."};
        size_t n = std::min(buf.size(), size_t(size - off));
        std::copy_n(data.begin() + off, n, buf.begin());
        return {int64_t(n), n < buf.size() ? ReadStatus::Eof : ReadStatus::Ok, {}};
    }

    struct Call {
        int64_t off;
        size_t len;
        const uint8_t* at;
    };
    Bytes data;
    std::vector<Call> calls;

private:
    int64_t sector;
    bool partialEnd;
    std::mutex m;
};

constexpr int64_t S = 4096;

TEST(WindowsSectorReader, RoundsAndCopies) {
    auto dev = std::make_shared<StrictDevice>(16 * S, S, false);
    SectorReader r(dev, int(S));
    struct Case {
        int64_t off;
        size_t len;
        int64_t devOff;
        size_t devLen;
    } cases[] = {
        {3, 10, 0, S},             // inside one sector
        {S - 6, 20, 0, 2 * S},     // across a sector boundary
        {5 * S, S, 5 * S, S},      // aligned, but the buffer below is not
        {7 * S + 1, 3 * S, 7 * S, 4 * S},
        {15 * S + 100, S - 100, 15 * S, S},  // up to the very end
    };
    for (const Case& c : cases) {
        dev->calls.clear();
        Bytes buf(c.len + 1);
        std::span<uint8_t> into(buf.data() + 1, c.len);  // never sector-aligned
        ReadResult got = r.ReadAt(into, c.off);
        EXPECT_EQ(got.st, ReadStatus::Ok) << c.off << ": " << got.msg;
        EXPECT_EQ(got.n, int64_t(c.len)) << c.off;
        EXPECT_TRUE(std::equal(into.begin(), into.end(), dev->data.begin() + c.off)) << c.off;
        ASSERT_EQ(dev->calls.size(), 1u) << c.off;
        EXPECT_EQ(dev->calls[0].off, c.devOff) << c.off;
        EXPECT_EQ(dev->calls[0].len, c.devLen) << c.off;
    }
}

TEST(WindowsSectorReader, FittingRequestGoesStraightThrough) {
    auto dev = std::make_shared<StrictDevice>(4 * S, S, false);
    SectorReader r(dev, int(S));
    auto* p = static_cast<uint8_t*>(::operator new[](2 * S, std::align_val_t(S)));
    ReadResult got = r.ReadAt(std::span<uint8_t>(p, 2 * S), S);
    EXPECT_EQ(got.n, 2 * S);
    ASSERT_EQ(dev->calls.size(), 1u);
    EXPECT_EQ(dev->calls[0].at, p) << "no copy for a request the device takes as it is";
    EXPECT_EQ(p[0], dev->data[S]);
    ::operator delete[](p, std::align_val_t(S));
}

TEST(WindowsSectorReader, DeviceErrorsPassThrough) {
    auto dev = std::make_shared<StrictDevice>(4 * S, S, false);
    SectorReader r(dev, int(S));
    Bytes buf(10);
    ReadResult past = r.ReadAt(buf, 4 * S + 3);
    EXPECT_EQ(past.n, 0);
    EXPECT_EQ(past.st, ReadStatus::Eof);
    // An odd sector size from the system is not trusted: 512 is used.
    SectorReader odd(dev, 520);
    ReadResult refused = odd.ReadAt(buf, 3);
    EXPECT_EQ(refused.st, ReadStatus::Error) << "the device's own 4096 still refuses 512-byte rounding";
    EXPECT_EQ(refused.msg, "The parameter is incorrect.");
}

// The whole engine path: a Disk over the reader over a 4096-byte-sector device
// whose size ends inside a sector.
TEST(WindowsSectorReader, EndOfDeviceThroughDisk) {
    const size_t size = 3 * S + 100;
    for (bool partialEnd : {true, false}) {
        auto dev = std::make_shared<StrictDevice>(size, S, partialEnd);
        Disk d(std::make_shared<SectorReader>(dev, int(S)), int64_t(size), int(S), "D:");
        Bytes all = d.read(0, size);
        ASSERT_EQ(all.size(), size);
        EXPECT_TRUE(std::equal(all.begin(), all.begin() + 3 * S, dev->data.begin()));
        Bytes tail = d.read(3 * S + 10, 50);
        if (partialEnd) {
            EXPECT_TRUE(std::equal(all.begin(), all.end(), dev->data.begin())) << "the last partial sector is read";
            EXPECT_TRUE(std::equal(tail.begin(), tail.end(), dev->data.begin() + 3 * S + 10));
            EXPECT_EQ(d.Bad.load(), 0);
        } else {
            // A device that cannot give a partial sector: that piece is unreadable, the rest is whole.
            EXPECT_EQ(Bytes(all.begin() + 3 * S, all.end()), Bytes(100, 0));
            EXPECT_EQ(tail, Bytes(50, 0));
            EXPECT_GE(d.Bad.load(), 1);
            ASSERT_FALSE(d.BadAt().empty());
            EXPECT_EQ(d.BadAt().front(), 3 * S) << "only the last, partial sector is unreadable";
        }
        for (const auto& c : dev->calls) {
            EXPECT_EQ(c.off % S, 0);
            EXPECT_EQ(int64_t(c.len) % S, 0) << "the device is never asked for a partial sector";
        }
    }
}

}  // namespace
}  // namespace qv::windows
