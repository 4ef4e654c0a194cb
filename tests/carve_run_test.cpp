// The deep scan as the scan driver runs it: real files made by the real tools
// carved back byte for byte from a raw image, named and filed in Korean and in
// English, the category gates, free-space-only search of an NTFS volume, the
// RAW fallback and the whole-disk search.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <set>

#include "engine/carve/carve.h"
#include "engine/lang/lang.h"
#include "engine/scan.h"
#include "engine/session.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;

namespace {

// One planted file of a media fixture's manifest.
struct planted {
    // One row of the manifest. `cat` indexes catKeys, `mtime` is 0 when the file has no date, and
    // `where` is read only by the NTFS test.
    std::string path;
    int64_t offset = 0;
    std::string ext;
    int cat = 0;
    int64_t size = 0;
    int64_t mtime = 0;
    std::string extra, where;
};

std::vector<planted> manifest(const std::string& image) {
    std::vector<planted> rows;
    for (std::vector<std::string>& f : manifestCells(image)) {
        // Padding to 9 cells lets a row with missing trailing cells read as empty strings instead
        // of indexing past the end. Cell 5 is never read.
        f.resize(9);
        // std::stoll and std::stoi throw on a cell that is not a number, which fails the test
        // instead of planting a zero.
        rows.push_back({f[0], std::stoll(f[1]), f[2], std::stoi(f[3]), std::stoll(f[4]), std::stoll(f[6]), f[7], f[8]});
    }
    return rows;
}

// The content of a found file, read through its runs.
Bytes content(Disk& d, const FileEntry& e) {
    Bytes out;
    for (const qv::Run& r : e.Runs) {
        // Runs may cover more than the file. Each piece is clipped to what is still missing of
        // e.Size, so the last cluster's slack is not compared.
        int64_t n = std::min<int64_t>(r.Len, e.Size - int64_t(out.size()));
        // The loop stops once Size bytes are collected, even if runs remain.
        if (n <= 0) break;
        Bytes piece(static_cast<size_t>(n));
        // A run with a negative offset is not read from the disk. Its piece is still appended, so
        // later runs keep their place.
        if (r.Off >= 0) d.ReadAt(piece, r.Off);
        out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
}

// These keys are looked up by the manifest's category number. Their order must therefore follow
// the numbering the carvers use for CatOther, CatPhoto and the rest.
const char* const catKeys[] = {"기타", "사진", "문서", "영상", "음악", "압축"};

// Folder and name the search must give each planted file, in manifest order
// (which is the order on the disk, so the per-extension counters follow it).
std::vector<std::pair<std::string, std::string>> expectedNames(const std::vector<planted>& rows) {
    // Counters are kept per extension, so each extension's numbering starts at 000001 on its own.
    std::map<std::string, int> count;
    std::vector<std::pair<std::string, std::string>> out;
    for (const planted& p : rows) {
        std::string c = L(catKeys[p.cat]);
        char num[16];
        std::snprintf(num, sizeof num, "%06d", ++count[p.ext]);
        std::string when;
        if (p.mtime) {
            std::string t = formatWall(p.mtime);  // YYYY-MM-DD HH:MM:SS
            // A time of "2023-04-15 09:30:12" becomes "20230415_093012_". A file without a date
            // gets no time part, as in "Photos_000001.png".
            when = t.substr(0, 4) + t.substr(5, 2) + t.substr(8, 2) + "_" + t.substr(11, 2) + t.substr(14, 2) +
                   t.substr(17, 2) + "_";
        }
        out.push_back({L("\\[RAW 검색]\\") + c + "\\" + p.ext, c + "_" + when + num + "." + p.ext});
    }
    return out;
}

std::map<int64_t, const FileEntry*> rawByStart(Session& s) {
    // The shared lock is held while the file list is read, so the walk does not race the session's
    // own writers.
    std::shared_lock lk(s.mu);
    std::map<int64_t, const FileEntry*> m;
    // Only carved entries are kept, keyed by their first byte. Two carves at the same start would
    // leave just one in the map.
    for (const FileEntry* e : s.Files)
        if (e->Src == SrcRaw) m[e->Start()] = e;
    return m;
}

bool logHas(Session& s, const std::string& text) {
    // A plain substring test, so a message may carry extra text around the one looked for.
    for (const auto& l : s.logLines())
        if (l.find(text) != std::string::npos) return true;
    return false;
}

ScanOpts deep() {
    ScanOpts o;
    o.Deep = true;
    return o;
}

}  // namespace

TEST(CarveFixture, EveryPlantedFileIsCarvedByteIdentical) {
    // The guard makes L() and the scan's log use Korean, so the names built by expectedNames match
    // the session's.
    LangGuard ko("ko");
    auto rows = manifest("carve.img");
    auto s = std::make_shared<Session>(openFixture("carve.img"));
    ASSERT_FALSE(s->Run(deep()));
    EXPECT_TRUE(logHas(*s, "파일시스템을 인식할 수 없음(RAW) → 전체 섹터 검색으로 진행"));
    auto found = rawByStart(*s);
    auto names = expectedNames(rows);
    // A count check on its own. The loop below only looks up planted offsets and would not notice
    // extra carves.
    EXPECT_EQ(found.size(), rows.size()) << "files carved that were not planted, or planted ones missed";
    for (size_t i = 0; i < rows.size(); i++) {
        const planted& p = rows[i];
        SCOPED_TRACE(p.path);
        auto it = found.find(p.offset);
        ASSERT_NE(it, found.end()) << "not carved at " << p.offset;
        const FileEntry& e = *it->second;
        EXPECT_EQ(e.Ext, p.ext);
        EXPECT_EQ(e.Cat, p.cat);
        EXPECT_EQ(e.Size, p.size);
        EXPECT_EQ(e.Dir.str(), names[i].first);
        EXPECT_EQ(e.Name, names[i].second);
        EXPECT_EQ(e.MTime, p.mtime);
        EXPECT_EQ(e.Extra.str(), p.extra);
        EXPECT_TRUE(e.Deleted);
        // MP3 frames and program streams without an end code end where their last frame or packet does
        EXPECT_EQ(e.Q, p.ext == "mp3" || p.ext == "mpg" ? QFair : QGood);
        Bytes want = originalBytes("carve.img", p.path);
        // The original is trimmed to the manifest size before the byte-for-byte comparison.
        want.resize(size_t(p.size));
        EXPECT_TRUE(content(*s->D, e) == want) << "content differs";
    }
}

TEST(CarveFixture, EnglishNamesThroughTheCommandLine) {
    auto rows = manifest("carve.img");
    // The JSON files array is compared in order with the manifest, so the CLI must list carved
    // files in disk order.
    CliResult r = runCli({"--lang", "en", "scan", "--deep", "--json", fixture("carve.img")});
    ASSERT_EQ(r.code, 0) << r.err;
    auto j = nlohmann::json::parse(r.out);
    std::vector<std::pair<std::string, std::string>> got;
    std::vector<int64_t> sizes;
    for (const auto& f : j["files"]) {
        got.push_back({f["d"].get<std::string>(), f["n"].get<std::string>()});
        sizes.push_back(f["s"].get<int64_t>());
    }
    // The guard is set only after the CLI run, so expectedNames translates the category and folder
    // into English, as the `--lang en` process did.
    LangGuard en("en");
    auto want = expectedNames(rows);
    EXPECT_EQ(got, want);
    ASSERT_EQ(sizes.size(), rows.size());
    for (size_t i = 0; i < rows.size(); i++) EXPECT_EQ(sizes[i], rows[i].size) << rows[i].path;
    EXPECT_EQ(want[0], (std::pair<std::string, std::string>{"\\[RAW search]\\Photos\\jpg",
                                                             "Photos_20230415_093012_000001.jpg"}));
}

TEST(CarveFixture, CategoryGates) {
    auto rows = manifest("carve.img");
    // Four separate scans run, each enabling just the listed categories.
    const std::vector<std::set<int>> gates = {{CatPhoto}, {CatDocument, CatArchive}, {CatVideo, CatMusic}, {CatOther}};
    for (const auto& on : gates) {
        ScanOpts o = deep();
        // Every category index is set explicitly, so a category left out of the gate is off rather
        // than at its default.
        for (int c = 0; c < numCats; c++) o.Cats[size_t(c)] = on.count(c) > 0;
        auto s = std::make_shared<Session>(openFixture("carve.img"));
        ASSERT_FALSE(s->Run(o));
        auto found = rawByStart(*s);
        for (const planted& p : rows) {
            SCOPED_TRACE(p.path + " with " + std::to_string(on.size()) + " categories from " + std::to_string(*on.begin()));
            auto it = found.find(p.offset);
            if (on.count(p.cat)) {
                ASSERT_NE(it, found.end());
                EXPECT_EQ(it->second->Size, p.size);
            } else {
                EXPECT_EQ(it, found.end());
            }
        }
        // anything else carved must be an enabled kind lying inside a planted
        // file that was not kept (a member of an unkept container)
        for (auto& [start, e] : found) {
            EXPECT_TRUE(on.count(e->Cat)) << e->Name;
            bool planted = false, inside = false;
            for (const auto& p : rows) {
                planted |= p.offset == start;
                // A carve may start strictly inside a planted file whose category is off, such as
                // a picture held in an archive that was not kept.
                inside |= !on.count(p.cat) && start > p.offset && start < p.offset + p.size;
            }
            EXPECT_TRUE(planted || inside) << e->Name << " at " << start;
        }
    }
}

TEST(CarveFixture, FreeOnlySearchesTheFreeClustersOfAnNtfsVolume) {
    LangGuard en("en");
    auto rows = manifest("carve-ntfs.img");
    ASSERT_EQ(rows.size(), 2u);
    const planted& used = rows[0].where == "used" ? rows[0] : rows[1];
    const planted& free = rows[0].where == "free" ? rows[0] : rows[1];
    ASSERT_EQ(used.where, "used");
    ASSERT_EQ(free.where, "free");

    auto probe = std::make_shared<Session>(openFixture("carve-ntfs.img"));
    // Probing the whole image as NTFS yields its free runs. A total below the disk size shows the
    // volume has used clusters that a free-only search must skip.
    VolScan v = probe->scanVol(0, probe->D->Size(), "NTFS", "");
    ASSERT_TRUE(v.ok);
    ASSERT_FALSE(v.free.empty());
    int64_t freeBytes = 0;
    for (const qv::Run& r : v.free) freeBytes += r.Len;
    ASSERT_LT(freeBytes, probe->D->Size());

    ScanOpts o = deep();
    o.FreeOnly = true;
    auto s = std::make_shared<Session>(openFixture("carve-ntfs.img"));
    ASSERT_FALSE(s->Run(o));
    // The message shows the free total in GB with one decimal, from the same sum computed above.
    EXPECT_TRUE(logHas(*s, strf(L("빈 공간 %.1fGB만 검색 (사용 중인 영역 제외)"), double(freeBytes) / 1e9)));
    auto found = rawByStart(*s);
    ASSERT_TRUE(found.count(free.offset));
    EXPECT_EQ(found[free.offset]->Size, free.size);
    // The PNG has no date, so its name carries only the category and the counter.
    EXPECT_EQ(found[free.offset]->Name, "Photos_000001.png");
    EXPECT_FALSE(found.count(used.offset)) << "a picture in used clusters was carved";
    for (auto& [start, e] : found) {
        bool inFree = false;
        // Every carve, not only the planted one, must start inside a free run.
        for (const qv::Run& r : v.free) inFree |= start >= r.Off && start < r.Off + r.Len;
        EXPECT_TRUE(inFree) << e->Name << " at " << start;
    }

    // the whole volume without the option
    auto whole = std::make_shared<Session>(openFixture("carve-ntfs.img"));
    ASSERT_FALSE(whole->Run(deep()));
    // Without FreeOnly, the free-space message must not appear.
    EXPECT_FALSE(logHas(*whole, "Searching free space only"));
    auto all = rawByStart(*whole);
    ASSERT_TRUE(all.count(used.offset));
    EXPECT_EQ(all[used.offset]->Name, "Photos_20230415_093012_000001.jpg");
    EXPECT_EQ(all[used.offset]->Extra.str(), "Canon EOS 80D");
    EXPECT_TRUE(all.count(free.offset));
}

TEST(CarveFixture, FreeOnlyOnFatSearchesTheWholeVolume) {
    LangGuard en("en");
    ScanOpts o = deep();
    o.FreeOnly = true;
    auto s = std::make_shared<Session>(openFixture("fat16.img"));
    ASSERT_FALSE(s->Run(o));
    // FreeOnly on FAT neither limits the search to free space nor falls back to RAW, going by the
    // absence of both log lines.
    EXPECT_FALSE(logHas(*s, "Searching free space only"));
    EXPECT_FALSE(logHas(*s, "RAW"));
}

namespace {

Bytes smallJpeg() {
    // The comment segment's length 0x012E covers its two length bytes and 300 filler bytes, so SOI
    // plus the segment ends at 2 + 0x130 = 306. An SOS segment, one entropy byte and EOI follow,
    // for 319 bytes in all. This puts the end of image past the first 256 bytes.
    Bytes j{0xFF, 0xD8, 0xFF, 0xFE, 0x01, 0x2E};
    j.resize(2 + 0x130, 'c');
    for (uint8_t b : {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 0x3F, 0, 0x11, 0xFF, 0xD9}) j.push_back(b);
    return j;
}

}  // namespace

TEST(CarveRun, RawVolumeIsSearchedEvenWithoutDeep) {
    LangGuard en("en");
    // A zeroed MiB with no recognisable file system, so the scan falls back to RAW.
    Bytes disk(1 << 20);
    Bytes j = smallJpeg();
    std::memcpy(&disk[65536], j.data(), j.size());
    auto s = std::make_shared<Session>(memDisk(disk));
    // Default options leave Deep off. The RAW fallback alone must still carve the picture.
    ASSERT_FALSE(s->Run({}));
    EXPECT_TRUE(logHas(*s, "File system not recognized (RAW) → searching all sectors"));
    auto found = rawByStart(*s);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.begin()->first, 65536);
}

TEST(CarveRun, VolumeAtABaseIsSearchedOnlyWithinItself) {
    Bytes disk(1 << 20);
    Bytes j = smallJpeg();
    // Copies are placed at 4096, 262144 and 600000 / 512 * 512 = 599552. The volume spans 131072
    // to 393216, so only the copy at 262144 lies within it.
    for (size_t at : {4096, 262144, 600000 / 512 * 512}) std::memcpy(&disk[at], j.data(), j.size());
    auto s = std::make_shared<Session>(memDisk(disk));
    ScanOpts o = deep();
    o.Base = 131072;
    o.Size = 262144;
    ASSERT_FALSE(s->Run(o));
    auto found = rawByStart(*s);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.begin()->first, 262144);
}

TEST(CarveRun, WholeDiskDeepScanSearchesTheWholeDisk) {
    // An MBR listing one partition with no known file system; a picture lies
    // outside it, another inside.
    Bytes disk(4 << 20);
    // The first partition entry is at byte 446. Its start sector (offset 8) and sector count
    // (offset 12) are both 2048, so the partition covers bytes 1 MiB to 2 MiB. The zeroed contents
    // give it no file system.
    disk[446 + 4] = 0x07;
    for (int k = 0; k < 4; k++) disk[446 + 8 + k] = uint8_t(2048 >> (8 * k));
    for (int k = 0; k < 4; k++) disk[446 + 12 + k] = uint8_t(2048 >> (8 * k));
    disk[510] = 0x55;
    disk[511] = 0xAA;
    Bytes j = smallJpeg();
    // One copy at 3 MiB lies outside the partition, the other at 1 MiB + 8192 inside it. Finding
    // both shows the deep whole-disk scan is not limited to the listed partition.
    std::memcpy(&disk[3 << 20], j.data(), j.size());
    std::memcpy(&disk[(1 << 20) + 8192], j.data(), j.size());
    ScanOpts o;
    o.Physical = true;
    auto quick = std::make_shared<Session>(memDisk(disk));
    // Without Deep, a physical-disk scan must carve nothing, not even inside the unrecognised
    // partition.
    ASSERT_FALSE(quick->Run(o));
    EXPECT_TRUE(rawByStart(*quick).empty());
    o.Deep = true;
    auto s = std::make_shared<Session>(memDisk(disk));
    ASSERT_FALSE(s->Run(o));
    auto found = rawByStart(*s);
    EXPECT_EQ(found.size(), 2u);
    EXPECT_TRUE(found.count(3 << 20));
    EXPECT_TRUE(found.count((1 << 20) + 8192));
}
