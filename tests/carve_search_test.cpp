// The signature search driver: the sector walk, the dispatch gates, recording
// and naming, boot-sector candidates, and the window every carver reads through.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/carve/carve.h"
#include "engine/lang/lang.h"
#include "engine/session.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;

namespace {

void put(Bytes& b, size_t at, ByteView v) { std::memcpy(b.data() + at, v.data(), v.size()); }

// A JPEG of exactly total bytes (total >= 300): a comment segment that fills
// the space (and can carry other bytes at relative position 512), a start of
// scan with entropy data, and the end of image.
Bytes jpeg(size_t total, ByteView inner = {}) {
    Bytes j{0xFF, 0xD8};
    const size_t tail = 4 + 10 + 16 + 2;  // COM header, SOS segment, entropy bytes, EOI
    size_t com = total - 2 - tail;       // bytes of comment data
    j.insert(j.end(), {0xFF, 0xFE, uint8_t((com + 2) >> 8), uint8_t(com + 2)});
    Bytes data(com, 'c');
    if (!inner.empty()) std::memcpy(data.data() + (512 - 6), inner.data(), inner.size());
    j.insert(j.end(), data.begin(), data.end());
    j.insert(j.end(), {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 0x3F, 0});
    for (int i = 0; i < 16; i++) j.push_back(uint8_t(0x11 + i));
    j.insert(j.end(), {0xFF, 0xD9});
    EXPECT_EQ(j.size(), total);
    return j;
}

Bytes png() {
    Bytes p{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    auto chunk = [&](const char* type, size_t len) {
        p.insert(p.end(), {0, 0, uint8_t(len >> 8), uint8_t(len)});
        p.insert(p.end(), type, type + 4);
        p.insert(p.end(), len + 4, 0x42);
    };
    chunk("IHDR", 13);
    chunk("IDAT", 100);
    chunk("IEND", 0);
    return p;
}

// A 7z start header whose next header lies n bytes after it.
Bytes sevenZip(uint64_t offset, uint64_t size) {
    Bytes b(32);
    put(b, 0, Bytes{'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4});
    put64(b, 12, offset);
    put64(b, 20, size);
    return b;
}

Bytes bootSector(const char* oem8) {
    Bytes b(512);
    b[0] = 0xEB;
    b[1] = 0x52;
    b[2] = 0x90;
    std::memcpy(&b[3], oem8, 8);
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

// An NTFS boot sector of a volume of `sectors` 512-byte sectors.
Bytes ntfsBoot(uint64_t sectors) {
    Bytes b = bootSector("NTFS    ");
    b[11] = 0x00;
    b[12] = 0x02;  // 512 bytes per sector
    b[13] = 8;     // 8 sectors per cluster
    b[21] = 0xF8;
    put64(b, 40, sectors - 1);
    put64(b, 48, 4);
    put64(b, 56, 8);
    b[64] = 0xF6;  // 1 KiB records
    b[68] = 1;
    return b;
}

std::shared_ptr<Session> sessionOn(Bytes disk, int sector = 512) {
    return std::make_shared<Session>(memDisk(std::move(disk), sector));
}

std::vector<const FileEntry*> files(Session& s) {
    std::shared_lock lk(s.mu);
    return {s.Files.begin(), s.Files.end()};
}

}  // namespace

TEST(CarveSearch, CarvedFileIsJumpedOverSoItsThumbnailIsNotCarved) {
    Bytes thumb = jpeg(400);
    Bytes disk(64 * 1024);
    Bytes outer = jpeg(4000, thumb);
    put(disk, 4096, outer);
    auto s = sessionOn(disk);
    carve(*s, {{0, int64_t(disk.size())}}, nullptr, {});
    auto f = files(*s);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0]->Start(), 4096);
    EXPECT_EQ(f[0]->Size, 4000);
    // the run covers whole sectors
    EXPECT_EQ(f[0]->Runs, (std::vector<qv::Run>{{4096, 4096}}));
}

TEST(CarveSearch, FileKnownToTheFileSystemIsJumpedButNotAddedAgain) {
    Bytes disk(64 * 1024);
    put(disk, 8192, jpeg(4000, jpeg(400)));
    auto s = sessionOn(disk);
    FileEntry known;
    known.Name = "holiday.jpg";
    known.Runs = {{-1, 4096}, {8192, 4096}};  // a sparse run first: the start is the first located one
    s->add(known);
    carve(*s, {{0, int64_t(disk.size())}}, nullptr, {});
    EXPECT_EQ(files(*s).size(), 1u);  // neither the JPEG again nor its thumbnail
}

TEST(CarveSearch, NamesCountPerExtensionUnderTheCategoryFolder) {
    LangGuard ko("ko");
    Bytes disk(64 * 1024);
    for (size_t at : {0, 8192, 16384}) put(disk, at, jpeg(1000));
    put(disk, 24576, png());
    auto s = sessionOn(disk);
    carve(*s, {{0, int64_t(disk.size())}}, nullptr, {});
    auto f = files(*s);
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[2]->Name, "사진_000003.jpg");
    EXPECT_EQ(f[3]->Name, "사진_000001.png");
    EXPECT_EQ(f[3]->Dir.str(), "\\[RAW 검색]\\사진\\png");
    for (const FileEntry* e : f) {
        EXPECT_TRUE(e->Deleted);
        EXPECT_EQ(e->Src, SrcRaw);
        EXPECT_EQ(e->Cat, CatPhoto);
        EXPECT_EQ(e->Q, QGood);
    }
}

TEST(CarveSearch, EnglishFolderAndDatedName) {
    LangGuard en("en");
    // An APP1 Exif block with a capture date, inside an otherwise plain JPEG.
    Bytes tiff{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x32, 0, 2, 0, 0, 0, 20, 0, 0, 0, 26, 0, 0, 0, 0};
    const char* date = "2023:04:15 09:30:12";
    tiff.insert(tiff.end(), date, date + 20);
    Bytes app1{'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    Bytes j = jpeg(1000);
    Bytes seg{0xFF, 0xE1, uint8_t((app1.size() + 2) >> 8), uint8_t(app1.size() + 2)};
    seg.insert(seg.end(), app1.begin(), app1.end());
    j.insert(j.begin() + 2, seg.begin(), seg.end());
    Bytes disk(16 * 1024);
    put(disk, 512, j);
    auto s = sessionOn(disk);
    carve(*s, {{0, int64_t(disk.size())}}, nullptr, {});
    auto f = files(*s);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0]->Dir.str(), "\\[RAW search]\\Photos\\jpg");
    EXPECT_EQ(f[0]->Name, "Photos_20230415_093012_000001.jpg");
    EXPECT_EQ(formatWall(f[0]->MTime), "2023-04-15 09:30:12");
}

TEST(CarveSearch, PhotoGateClosedCarvesNoPicture) {
    Bytes disk(64 * 1024);
    put(disk, 0, jpeg(1000));
    put(disk, 4096, png());
    put(disk, 8192, sevenZip(100, 50));
    CarveOpts o;
    o.Cats[CatPhoto] = false;
    auto s = sessionOn(disk);
    carve(*s, {{0, int64_t(disk.size())}}, nullptr, o);
    auto f = files(*s);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0]->Ext, "7z");
}

TEST(CarveSearch, SevenZipStartHeader) {
    struct Case {
        const char* what;
        uint64_t off, size;
        int64_t want;  // 0: not carved
    } cases[] = {
        {"next header inside the source", 1000, 200, 1232},
        {"empty next header", 0, 0, 0},
        {"next header past the source", 60000, 10000, 0},
        {"ends exactly at the source end", 65536 - 4096 - 32 - 10, 10, 65536 - 4096},
        {"offset beyond the largest archive", 68719476704ULL, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes disk(65536);
        put(disk, 4096, sevenZip(c.off, c.size));
        auto s = sessionOn(disk);
        carve(*s, {{0, int64_t(disk.size())}}, nullptr, {});
        auto f = files(*s);
        if (c.want == 0) {
            EXPECT_TRUE(f.empty());
            continue;
        }
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0]->Size, c.want);
        EXPECT_EQ(f[0]->Cat, CatArchive);
        EXPECT_EQ(f[0]->Dir.str(), L("\\[RAW 검색]\\") + L("압축") + "\\7z");
    }
}

TEST(CarveSearch, BootSectorsBecomeCandidatesOnlyWhenAsked) {
    Bytes disk(64 * 1024);
    put(disk, 4096, ntfsBoot(2048));
    put(disk, 8192, bootSector("-FVE-FS-"));  // BitLocker
    put(disk, 12288, bootSector("MSDOS5.0"));  // no valid FAT geometry: not a file system
    auto s = sessionOn(disk);
    carver c = carve(*s, {{0, int64_t(disk.size())}}, nullptr, CarveOpts{{true, true, true, true, true, true}, true});
    ASSERT_EQ(c.cands.size(), 1u);
    EXPECT_EQ(c.cands[0].off, 4096);
    EXPECT_EQ(c.cands[0].fs, "NTFS");
    EXPECT_EQ(c.cands[0].size, 2048 * 512);
    EXPECT_EQ(c.cands[0].boot, Bytes(disk.begin() + 4096, disk.begin() + 4096 + 512));
    EXPECT_TRUE(files(*s).empty());

    carver quiet = carve(*s, {{0, int64_t(disk.size())}}, nullptr, {});
    EXPECT_TRUE(quiet.cands.empty());
}

TEST(CarveSearch, OnlyTheGivenRangesAreSearchedAndProgressCountsTheirBytes) {
    LangGuard en("en");
    Bytes disk(1 << 20);
    for (size_t at = 0; at < disk.size(); at += 65536) put(disk, at, jpeg(1000));
    auto s = sessionOn(disk);
    carve(*s, {{65536, 4096}, {262144, 65536 + 512}, {900000, 0}}, nullptr, {});
    std::vector<int64_t> starts;
    for (const FileEntry* e : files(*s)) starts.push_back(e->Start());
    EXPECT_EQ(starts, (std::vector<int64_t>{65536, 262144, 327680}));
    Progress p = s->Prog();
    EXPECT_EQ(p.Phase, "Searching all sectors");
    EXPECT_TRUE(p.Bytes);
    EXPECT_EQ(p.Total, 4096 + 65536 + 512);
    EXPECT_EQ(p.Done, p.Total);
}

TEST(CarveSearch, LastSectorOfARangeIsReadWholeWhenTheBlockEndsShort) {
    // The range ends 40 bytes into the JPEG's first sector; the header tests
    // still see the whole sector and the carver reads on past the range.
    Bytes disk(64 * 1024);
    put(disk, 8192, jpeg(1000));
    auto s = sessionOn(disk);
    carve(*s, {{0, 8192 + 40}}, nullptr, {});
    auto f = files(*s);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0]->Size, 1000);
}

TEST(CarveSearch, FourKiBSectorsAreTheStep) {
    Bytes disk(64 * 1024);
    put(disk, 512, jpeg(1000));  // not at a 4 KiB sector start: never looked at
    put(disk, 8192, jpeg(1000));
    auto s = sessionOn(disk, 4096);
    carve(*s, {{0, int64_t(disk.size())}}, nullptr, {});
    auto f = files(*s);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0]->Start(), 8192);
}

TEST(CarveSearch, AFileLongerThanABlockIsJumpedAcrossBlocks) {
    // A 9 MiB BMP (judged from its header alone) hides a JPEG at 5 MiB; the
    // JPEG right after the BMP's last sector is found.
    Bytes disk(12 << 20);
    const uint32_t bmpSize = (9 << 20) + 100;
    Bytes bmp{'B', 'M', uint8_t(bmpSize), uint8_t(bmpSize >> 8), uint8_t(bmpSize >> 16), uint8_t(bmpSize >> 24),
              0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 64, 0, 0, 0, 48, 0, 0, 0};
    put(disk, 0, bmp);
    put(disk, 5 << 20, jpeg(1000));
    put(disk, (9 << 20) + 512, jpeg(1000));
    auto s = sessionOn(disk);
    carve(*s, {{0, int64_t(disk.size())}}, nullptr, {});
    std::vector<int64_t> starts;
    for (const FileEntry* e : files(*s)) starts.push_back(e->Start());
    EXPECT_EQ(starts, (std::vector<int64_t>{0, (9 << 20) + 512}));
    EXPECT_EQ(s->Prog().Done, int64_t(disk.size()));
}

TEST(CarveSearch, StopEndsTheSearchBeforeTheNextBlock) {
    Bytes disk(1 << 20);
    put(disk, 0, jpeg(1000));
    auto s = sessionOn(disk);
    s->Stop = true;
    carve(*s, {{0, int64_t(disk.size())}}, nullptr, {});
    EXPECT_TRUE(files(*s).empty());
    EXPECT_EQ(s->Prog().Done, 0);
}

// ---- win ----

TEST(CarveWindow, AtRespectsMaximumSizeSourceEndAndBudget) {
    std::shared_ptr<MemReader> r;
    auto d = memDisk(Bytes(10000, 7), 512, &r);
    win w(*d, 1000, 5000, 3000, 1024);
    EXPECT_FALSE(w.at(-1, 4));
    EXPECT_FALSE(w.at(4990, 20));      // ends beyond the maximum size
    EXPECT_TRUE(w.at(4980, 20));       // ends on it
    win near(*d, 9000, 5000, 100000, 1024);
    EXPECT_FALSE(near.at(990, 20));    // beyond the source
    EXPECT_TRUE(near.at(990, 10));

    // reads of at least the read size; a cached range is served without reading
    size_t before = r->calls().size();
    EXPECT_TRUE(w.at(0, 16));
    EXPECT_TRUE(w.at(100, 16));
    EXPECT_EQ(w.bytesRead(), 1024 + 1024);  // 4980 above, then 0
    EXPECT_EQ(r->calls().size(), before + 1);
    // the budget counts every byte read: 2048 used, 1024 more would exceed 3000
    EXPECT_FALSE(w.at(2000, 16));
    EXPECT_TRUE(w.at(50, 16));  // still cached
}

TEST(CarveWindow, FindCrossesPieceBoundariesAndStopsAtTheSourceEnd) {
    Bytes data(3 << 20, 'x');
    const std::string pat = "%%EOF";
    const int64_t cross = (1 << 20) - 2;  // spans the first 1 MiB piece boundary
    std::memcpy(data.data() + cross, pat.data(), pat.size());
    std::memcpy(data.data() + data.size() - pat.size(), pat.data(), pat.size());
    auto d = memDisk(data);
    win w(*d, 0, int64_t(1) << 40, int64_t(1) << 40, 1 << 20);  // searched in 1 MiB pieces
    EXPECT_EQ(w.find2(pat, 0, int64_t(1) << 40), cross);
    EXPECT_EQ(w.find2(pat, cross + 1, int64_t(1) << 40), int64_t(data.size() - pat.size()));
    EXPECT_EQ(w.find2(pat, int64_t(data.size()) - 4, int64_t(1) << 40), -1);
    EXPECT_EQ(w.find2(pat, 0, cross + 4), -1);  // the occurrence does not fit before `to`
}

TEST(CarveWindow, MissingPatternOverASearchedStretchIsAnsweredWithoutReading) {
    std::shared_ptr<MemReader> r;
    Bytes data(4 << 20, 'x');
    std::memcpy(data.data() + 3000000, "END!", 4);
    auto d = memDisk(data, 512, &r);
    absentMemo memo;
    {
        win w(*d, 1000, 4 << 20, int64_t(1) << 40, 262144, &memo);
        EXPECT_EQ(w.find("%%EOF", 0, 2000000), -1);
        EXPECT_EQ(w.find("END!", 0, 4 << 20), 3000000 - 1000);
    }
    ASSERT_TRUE(memo.count("%%EOF"));
    EXPECT_EQ(memo["%%EOF"], (std::pair<int64_t, int64_t>{1000, 2001000}));
    EXPECT_EQ(memo["END!"], (std::pair<int64_t, int64_t>{1000, 3000000}));

    size_t before = r->calls().size();
    win later(*d, 5000, 4 << 20, int64_t(1) << 40, 262144, &memo);
    EXPECT_EQ(later.find("%%EOF", 0, 1000000), -1);
    EXPECT_EQ(later.find("END!", 100, 2000000), -1);
    EXPECT_EQ(r->calls().size(), before);
    // a search that starts inside the stretch and goes further extends it
    EXPECT_EQ(later.find("%%EOF", 0, 2500000), -1);
    EXPECT_EQ(memo["%%EOF"], (std::pair<int64_t, int64_t>{1000, 2505000}));
    // the occurrence itself is still found
    EXPECT_EQ(later.find("END!", 0, 4 << 20), 3000000 - 5000);
}
