/*
 * Tests the image copier and the image size probe, using in-memory disks and small files in a
 * temporary folder. CopyImage is given a stop flag and a progress counter. It returns an empty Err
 * on success. The copy tests cover the 4 MiB read pattern, refusing or replacing an existing file,
 * stopping part way, and unreadable sectors written as zeros with their report. The size tests
 * build VHD footers by hand. Some tests switch to ko for the localized text and leave it set.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/lang/lang.h"
#include "engine/output/image.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;
namespace fs = std::filesystem;

namespace {

// Neighbouring bytes differ by 13, and the i / 4096 term shifts each 4 KiB page, so a block
// written at the wrong offset shows. Byte 0 is 1, but byte 4096 is 2, because 4096 × 13 wraps to 0
// in a byte.
Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(i * 13 + i / 4096 + 1);
    return b;
}

// The probe gets only a descriptor, so the test opens the file read-only and closes it after. A
// failed open passes -1 on.
std::pair<int64_t, std::string> sizeOf(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    auto r = ImageSize(fd);
    ::close(fd);
    return r;
}

void writeFile(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

}  // namespace

// 10 MiB is read in blocks of at most 4 MiB: 4, 4 and then 2 MiB, the last at 8 MiB. Progress ends
// at the full byte count.
TEST(ImageCopy, BlocksProgressAndContent) {
    TempDir d;
    const Bytes src = pattern(10 << 20);
    std::shared_ptr<MemReader> r;
    auto disk = memDisk(src, 512, &r);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> progress{0};
    EXPECT_FALSE(CopyImage(*disk, d / "out.img", stop, progress));
    EXPECT_EQ(progress.load(), 10485760);
    auto calls = r->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].len, size_t(4 << 20));
    EXPECT_EQ(calls[1].len, size_t(4 << 20));
    EXPECT_EQ(calls[2].len, size_t(2 << 20));
    EXPECT_EQ(calls[2].off, int64_t(8 << 20));
    EXPECT_EQ(readBytes(d / "out.img"), src);

    // An existing, longer file is refused, and replaced when asked.
    writeFile(d / "old.img", Bytes(12 << 20, 0xEE));
    auto small = memDisk(pattern(5000));
    EXPECT_TRUE(CopyImage(*small, d / "old.img", stop, progress));
    EXPECT_EQ(fs::file_size(d / "old.img"), uintmax_t(12 << 20));
    // With the overwrite flag set, the 12 MiB file is cut down to the 5000 bytes copied rather
    // than written over in place.
    EXPECT_FALSE(CopyImage(*small, d / "old.img", stop, progress, true));
    EXPECT_EQ(readBytes(d / "old.img"), pattern(5000));

    // The target's folders must already exist, and the error names the target path.
    Err e = CopyImage(*small, d / "missing/dir/x.img", stop, progress);
    ASSERT_TRUE(e);
    EXPECT_NE(e->Error().find("missing/dir/x.img"), std::string::npos);
}

TEST(ImageCopy, BadSectorsBecomeZerosAndAreListed) {
    TempDir d;
    Bytes src = pattern(64 << 10);
    std::shared_ptr<MemReader> r;
    auto disk = memDisk(src, 512, &r);
    // failSector takes a byte offset. With 512-byte sectors, 1024 and 4096 are sectors 2 and 8,
    // and only those 512 bytes each become zeros.
    r->failSector(1024);
    r->failSector(4096);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> progress{0};
    ASSERT_FALSE(CopyImage(*disk, d / "bad.img", stop, progress));
    Bytes want = src;
    std::fill(want.begin() + 1024, want.begin() + 1536, 0);
    std::fill(want.begin() + 4096, want.begin() + 4608, 0);
    EXPECT_EQ(readBytes(d / "bad.img"), want);

    useLang("ko");
    // The report is CRLF text in the current language: a count line, a blank line, then one line
    // per sector with its number and byte offset.
    EXPECT_EQ(badReport(*disk), "읽을 수 없는 섹터: 2개 (0으로 채움)\r\n\r\n섹터 2 (위치 1024)\r\n섹터 8 (위치 4096)\r\n");
    useLang("en");
    EXPECT_EQ(badReport(*disk), "Unreadable sectors: 2 (filled with zeros)\r\n\r\nSector 2 (offset 1024)\r\nSector 8 (offset 4096)\r\n");
    // The list goes beside the image, named by appending .badsectors.txt to the full file name. It
    // holds the same text as badReport.
    std::string list = writeBadReport(*disk, d / "bad.img");
    EXPECT_EQ(list, d / "bad.img.badsectors.txt");
    Bytes text = readBytes(list);
    EXPECT_EQ(std::string(text.begin(), text.end()), badReport(*disk));
}

// The reader raises the flag during the first 4 MiB read, yet that block is still written and
// counted. The copy then ends before the second block, with the ko stop message.
TEST(ImageCopy, StopEndsBeforeTheNextBlock) {
    useLang("ko");
    TempDir d;
    // Raises the stop flag while the first block is read.
    class stopper : public RawReader {
    public:
        explicit stopper(std::atomic<bool>& f) : f(f) {}
        ReadResult ReadAt(std::span<uint8_t> buf, int64_t) override {
            f.store(true);
            std::fill(buf.begin(), buf.end(), uint8_t(7));
            return {int64_t(buf.size()), ReadStatus::Ok, {}};
        }
        std::atomic<bool>& f;
    };
    std::atomic<bool> stop{false};
    Disk disk(std::make_shared<stopper>(stop), 10 << 20, 512, "s");
    std::atomic<int64_t> progress{0};
    Err e = CopyImage(disk, d / "part.img", stop, progress);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Error(), "중지됨");
    EXPECT_EQ(progress.load(), int64_t(4 << 20));
    // the shorter copy is left under the working name only
    EXPECT_FALSE(fs::exists(d / "part.img"));
    EXPECT_EQ(fs::file_size(d / "part.img.part"), uintmax_t(4 << 20));
}

TEST(ImageSizeOf, RawAndVhdKinds) {
    useLang("ko");
    TempDir d;
    // Appends a 512-byte footer after the content bytes. The footer starts with the conectix
    // cookie and holds the disk type as a big-endian number in bytes 60 to 63; the types used here
    // fit in the last byte.
    auto vhd = [](size_t content, uint32_t type) {
        Bytes b(content + 512);
        std::memcpy(b.data() + content, "conectix", 8);
        b[content + 60] = uint8_t(type >> 24);
        b[content + 63] = uint8_t(type);
        return b;
    };
    writeFile(d / "raw", Bytes(1000000, 1));
    writeFile(d / "fixed.vhd", vhd(4096, 2));
    writeFile(d / "dynamic.vhd", vhd(4096, 3));
    writeFile(d / "diff.vhd", vhd(4096, 4));
    Bytes exact(512);
    std::memcpy(exact.data(), "conectix", 8);  // exactly one footer's worth: not examined
    exact[63] = 2;
    writeFile(d / "exact", exact);
    writeFile(d / "empty", {});
    // A fixed VHD reports its content size without the footer. Types 3 and 4 both report 0 with
    // the dynamic label.
    EXPECT_EQ(sizeOf(d / "raw"), (std::pair<int64_t, std::string>{1000000, "RAW 이미지"}));
    EXPECT_EQ(sizeOf(d / "fixed.vhd"), (std::pair<int64_t, std::string>{4096, "VHD(고정)"}));
    EXPECT_EQ(sizeOf(d / "dynamic.vhd"), (std::pair<int64_t, std::string>{0, "VHD(동적)"}));
    EXPECT_EQ(sizeOf(d / "diff.vhd"), (std::pair<int64_t, std::string>{0, "VHD(동적)"}));
    EXPECT_EQ(sizeOf(d / "exact"), (std::pair<int64_t, std::string>{512, "RAW 이미지"}));
    EXPECT_EQ(sizeOf(d / "empty"), (std::pair<int64_t, std::string>{0, "RAW 이미지"}));
    EXPECT_EQ(ImageSize(-1), (std::pair<int64_t, std::string>{0, ""}));
}
