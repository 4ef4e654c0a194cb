#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "engine/carve/carve.h"
#include "engine/carve/preformat.h"
#include "engine/fs/ntfs_scan.h"
#include "engine/lang/lang.h"
#include "engine/output/content.h"
#include "engine/session.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;
using nlohmann::json;

namespace {

// A 1 KiB file record with no attributes, its update sequence applied as on disk.
Bytes record(uint32_t num, uint16_t seq, uint64_t base, bool goodFixup = true) {
    Bytes b(1024);
    std::copy_n("FILE", 4, b.begin());
    put16(b, 4, 0x30);
    put16(b, 6, 3);
    put16(b, 0x10, seq);
    put16(b, 0x14, 0x38);
    put16(b, 0x16, 0x0001);
    put32(b, 0x18, 0x40);
    put32(b, 0x1C, 1024);
    put32(b, 0x20, uint32_t(base));
    put32(b, 0x2C, num);
    put32(b, 0x38, 0xFFFFFFFF);
    put16(b, 0x30, 0x0007);                           // update sequence number
    for (size_t i : {510u, 1022u}) {
        put16(b, 0x30 + 2 * (i / 512 + 1), le16(b, i));  // saved words
        put16(b, i, goodFixup ? 0x0007 : 0x0008);
    }
    return b;
}

// The files of a manifest, folders left out.
std::vector<ManifestRow> manifestFiles(const std::string& img) {
    std::vector<ManifestRow> rows = manifestRows(img);
    std::erase_if(rows, [](const ManifestRow& r) { return r.kind != "file"; });
    EXPECT_FALSE(rows.empty()) << img;
    return rows;
}

const FileEntry* findEntry(Session& s, const std::string& dir, const std::string& name) {
    for (const FileEntry* e : s.Files)
        if (e->Dir.str() == dir && e->Name == name) return e;
    return nullptr;
}

Bytes content(Session& s, const FileEntry& e) {
    bytesW w;
    s.WriteFile(e, w, 0);
    return w.b;
}

FileEntry entry(const char* name, uint8_t src, std::vector<qv::Run> runs, bool deleted = true) {
    FileEntry e;
    e.Name = name;
    e.Src = src;
    e.Runs = std::move(runs);
    e.Size = 100;
    e.Deleted = deleted;
    return e;
}

}  // namespace

TEST(PreFormat, OldRecordRules) {
    const int64_t MiB = 1 << 20;
    Bytes disk(MiB);
    Bytes shortOne = record(35, 1, 0);
    std::copy(shortOne.begin(), shortOne.end(), disk.begin() + 40960);
    Session s(memDisk(disk));
    carver c;
    c.s = &s;
    c.ntfs = std::make_shared<ntfsVol>();
    c.ntfs->g.rec = 1024;
    c.mftSet = {{4096, 8192}, {-1, 4096}, {65536, 4096}};

    EXPECT_TRUE(c.inCurMFT(4096));
    EXPECT_TRUE(c.inCurMFT(12287));
    EXPECT_FALSE(c.inCurMFT(12288));
    EXPECT_TRUE(c.inCurMFT(65536 + 1024));
    EXPECT_FALSE(c.inCurMFT(2048));

    c.oldRec(20480, record(30, 1, 0));                // kept
    c.oldRec(24576, record(30, 2, 0));                // same number met later: the first stays
    c.oldRec(4096 + 1024, record(31, 1, 0));          // inside the current MFT
    c.oldRec(65536, record(36, 1, 0));                // inside its second extent
    c.oldRec(28672, record(5, 1, 0));                 // a metadata file
    c.oldRec(28672, record(23, 1, 0));
    c.oldRec(32768, record(32, 1, 40));               // extension record of record 40
    c.oldRec(32768, record(33, 1, 33));               // names itself: a base record
    c.oldRec(36864, record(34, 1, 0, false));         // torn write: fixup fails
    c.oldRec(40960, ByteView(shortOne).first(512));   // only one sector handed over: the rest is read
    std::set<uint32_t> kept;
    for (const auto& [num, r] : c.old) kept.insert(num);
    EXPECT_EQ(kept, (std::set<uint32_t>{30, 33, 35}));
    EXPECT_EQ(c.old.at(30).seq, 1);

    // no volume, or nothing kept: nothing to add
    carver none;
    none.s = &s;
    EXPECT_EQ(none.finishOld(s), 0);
    carver empty = c;
    empty.old.clear();
    EXPECT_EQ(empty.finishOld(s), 0);
    EXPECT_EQ(s.fileCount(), 0u);
}

// Files that were in use before the format are lost files now: listed as
// deleted even when only deleted files are wanted, and judged against what
// the new file system has taken since.
TEST(PreFormat, FinishOldListsEveryOldFileAsDeleted) {
    LangGuard en("en");
    Session s(memDisk(Bytes(1 << 20)));
    s.skipLive = true;
    carver c;
    c.s = &s;
    c.ntfs = std::make_shared<ntfsVol>();
    c.ntfs->g.cs = 4096;
    c.ntfs->g.bps = 512;
    c.ntfs->g.totSec = 2048;
    c.ntfs->g.rec = 1024;
    c.ntfs->bitmap = Bytes(32);
    c.ntfs->bitmap[1] = 0b00001100;  // clusters 10 and 11 belong to the new file system
    auto rec = [](uint32_t num, uint16_t flags, uint64_t parent, const char* name, int64_t lcn) {
        mftRec r;
        r.num = num;
        r.seq = 1;
        r.flags = flags;
        r.names.push_back(fnAttr{parent, name, 1, 0, 0, 5000});
        if (lcn >= 0) {
            dataExt d;
            d.runs = {{lcn, 2}};
            d.size = 5000;
            r.data.push_back(d);
            r.hasData = true;
        }
        return r;
    };
    c.old[30] = rec(30, 0x0001, 5, "reused.txt", 10);
    c.old[31] = rec(31, 0x0001, 32 | (uint64_t(1) << 48), "kept.txt", 20);
    c.old[32] = rec(32, 0x0003, 5, "Folder", -1);
    c.old[33] = rec(33, 0x0000, 5, "deleted-before.txt", 30);
    ASSERT_EQ(c.finishOld(s), 3);

    const FileEntry* reused = findEntry(s, "\\[Before format]", "reused.txt");
    const FileEntry* kept = findEntry(s, "\\[Before format]\\Folder", "kept.txt");
    const FileEntry* before = findEntry(s, "\\[Before format]", "deleted-before.txt");
    ASSERT_TRUE(reused && kept && before);
    for (const FileEntry* e : {reused, kept, before}) {
        EXPECT_TRUE(e->Deleted) << e->Name;
        EXPECT_EQ(e->Src, SrcPreFormat);
    }
    EXPECT_EQ(reused->Q, QPoor);
    EXPECT_EQ(reused->Note.str(), "Mostly overwritten by other files");
    EXPECT_EQ(kept->Q, QGood);
    EXPECT_EQ(kept->Note.str(), "File from before format (name and folder kept)");
    EXPECT_EQ(kept->Runs, (std::vector<qv::Run>{{20 * 4096, 2 * 4096}}));
    EXPECT_EQ(before->Q, QGood);
    EXPECT_EQ(before->Note.str(), "");  // already deleted when the volume was formatted
    EXPECT_EQ(s.Prog().DelFound, 3);
    EXPECT_TRUE(c.old.empty());
}

TEST(PreFormat, OldClusterSizeFromSizesAndRuns) {
    auto rec = [](int64_t size, std::vector<lrun> runs, uint16_t flags = 0, bool resident = false) {
        mftRec r;
        dataExt d;
        d.size = size;
        d.runs = std::move(runs);
        d.flags = flags;
        d.resident = resident;
        r.data.push_back(d);
        return r;
    };
    struct Case {
        const char* what;
        std::vector<mftRec> recs;
        int64_t want;
    } cases[] = {
        // the current size (8192) stays unless several files clearly agree on another
        {"one file does not decide", {rec(5000, {{100, 2}})}, 8192},
        {"three files of two 4 KiB clusters", {rec(5000, {{100, 2}}), rec(6000, {{7, 2}}), rec(8000, {{9, 2}})}, 4096},
        {"fragments add up",
         {rec(35000, {{100, 3}, {400, 2}, {-1, 1}, {900, 3}}), rec(35000, {{1, 9}}), rec(35000, {{2, 4}, {8, 5}})},
         4096},
        {"exactly full clusters", {rec(32768, {{10, 2}}), rec(32768, {{20, 2}}), rec(49152, {{30, 3}})}, 16384},
        {"one-cluster files tell nothing", {rec(100, {{10, 1}}), rec(3000, {{11, 1}}), rec(4000, {{12, 1}})}, 8192},
        {"compressed and resident data are passed over",
         {rec(5000, {{100, 2}}, 0x0001), rec(5000, {{100, 2}}, 0x0001), rec(5000, {{100, 2}}, 0x0001),
          rec(5000, {{100, 2}}, 0, true)},
         8192},
        {"a clear majority wins",
         {rec(5000, {{1, 2}}), rec(5000, {{1, 2}}), rec(9000, {{1, 3}}), rec(70000, {{1, 3}})},
         4096},
        {"no clear majority keeps the current size",
         {rec(5000, {{1, 2}}), rec(5000, {{1, 2}}), rec(9000, {{1, 3}}), rec(70000, {{1, 3}}), rec(70000, {{1, 3}}),
          rec(90000, {{1, 3}})},
         8192},
        {"no records", {}, 8192},
    };
    for (const Case& c : cases) {
        std::map<uint32_t, mftRec> m;
        uint32_t n = 24;
        for (const mftRec& r : c.recs) m[n++] = r;
        EXPECT_EQ(oldClusterSize(m, 8192), c.want) << c.what;
    }
}

TEST(PreFormat, RegridBitmap) {
    // 8 clusters of 8 KiB: 1 and 6 in use
    Bytes bm{0b01000010};
    // as 4 KiB clusters: each splits in two
    EXPECT_EQ(regridBitmap(bm, 8192, 4096), (Bytes{0b00001100, 0b00110000}));
    // as 16 KiB clusters: in use when either half was
    EXPECT_EQ(regridBitmap(bm, 8192, 16384), (Bytes{0b00001001}));
    // a cluster reaching past the old bitmap counts as in use
    EXPECT_EQ(regridBitmap(Bytes{0x00}, 8192, 16384), (Bytes{0x00}));
    EXPECT_EQ(regridBitmap(Bytes{0x00}, 8192, 131072), (Bytes{0x01}));
}

TEST(PreFormat, DedupeRawRenumbers) {
    Session s(memDisk(Bytes(65536)));
    s.add(entry("fs.jpg", SrcNTFS, {{4096, 4096}}, false));
    s.add(entry("raw-dup.jpg", SrcRaw, {{4096, 4096}}));
    s.add(entry("raw-own.jpg", SrcRaw, {{8192, 4096}}));
    s.add(entry("old.jpg", SrcPreFormat, {{-1, 4096}, {12288, 4096}}));
    s.add(entry("raw-old.jpg", SrcRaw, {{12288, 4096}}));
    s.add(entry("holes.bin", SrcNTFS, {{-1, 8192}}));
    s.add(entry("raw-nowhere.bin", SrcRaw, {}));
    s.add(entry("raw-at-hole.jpg", SrcRaw, {{0, 4096}}));
    dedupeRaw(s);
    std::vector<std::string> names;
    for (size_t i = 0; i < s.Files.size(); i++) {
        EXPECT_EQ(s.Files[i]->ID, int32_t(i));
        names.push_back(s.Files[i]->Name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"fs.jpg", "raw-own.jpg", "old.jpg", "holes.bin", "raw-nowhere.bin",
                                               "raw-at-hole.jpg"}));
    Progress p = s.Prog();
    EXPECT_EQ(p.Found, 6);
    EXPECT_EQ(p.DelFound, 5);
    EXPECT_EQ(p.ByCat[CatPhoto], 4);
    EXPECT_EQ(p.DelByCat[CatPhoto], 3);
    for (const RecentFile& r : p.RecentDel) EXPECT_TRUE(r.Name != "raw-dup.jpg" && r.Name != "raw-old.jpg") << r.Name;
    EXPECT_EQ(p.RecentDel.size(), 5u);
    EXPECT_EQ(s.File(2)->Name, "old.jpg");
}

// A volume filled with 4 KiB clusters and formatted again with 8 KiB ones:
// the old files come back under their names and folders.
TEST(PreFormat, ReformattedVolume) {
    LangGuard en("en");
    auto s = std::make_shared<Session>(openFixture("ntfs-reformat.img"));
    ScanOpts o;
    o.Deep = true;
    ASSERT_FALSE(s->Run(o));
    auto rows = manifestFiles("ntfs-reformat.img");
    auto log = s->logLines();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) {
        return l.find(strf("Found %d pre-format file records", rows.size())) != std::string::npos;
    }));
    int intact = 0;
    for (const ManifestRow& r : rows) {
        std::string dir = "\\[Before format]\\" + r.path;
        std::replace(dir.begin(), dir.end(), '/', '\\');
        std::string name = dir.substr(dir.rfind('\\') + 1);
        dir.resize(dir.rfind('\\'));
        const FileEntry* e = findEntry(*s, dir, name);
        ASSERT_NE(e, nullptr) << r.path;
        EXPECT_TRUE(e->Deleted) << r.path;
        EXPECT_EQ(e->Src, SrcPreFormat);
        if (r.tags.find("overwritten") != std::string::npos) {
            EXPECT_NE(e->Q, QGood) << r.path;
            EXPECT_NE(e->Note.str(), "File from before format (name and folder kept)") << r.path;
            continue;
        }
        EXPECT_EQ(e->Q, QGood) << r.path;
        // the note tells of files in use at the format, not of those deleted before it
        EXPECT_EQ(e->Note.str(), r.state == "live" ? "File from before format (name and folder kept)" : "") << r.path;
        EXPECT_EQ(content(*s, *e), originalBytes("ntfs-reformat.img", r.path)) << r.path;
        intact++;
    }
    EXPECT_GE(intact, 6);
    // the carved copies of the old documents went with the duplicate removal
    std::set<int64_t> old;
    for (const FileEntry* e : s->Files)
        if (e->Src == SrcPreFormat) old.insert(e->Start());
    for (const FileEntry* e : s->Files)
        if (e->Src == SrcRaw) {
            EXPECT_FALSE(old.count(e->Start())) << e->Name;
        }
    Progress p = s->Prog();
    EXPECT_EQ(p.DelFound, int(s->Files.size()));
}

// Real photos on a volume of 16 KiB clusters formatted again with 4 KiB ones:
// the search carves them, and the old records describe the same files.
TEST(PreFormat, CarvedPhotosGiveWayToOldRecords) {
    LangGuard en("en");
    auto s = std::make_shared<Session>(openFixture("ntfs-reformat-photos.img"));
    const int64_t size = s->D->Size();
    VolScan vs = s->scanVol(0, size, "NTFS", "");
    ASSERT_TRUE(vs.ok);
    ASSERT_EQ(vs.vol->g.cs, 4096);
    carver c = carve(*s, {{0, size}}, vs.vol, CarveOpts{});
    std::map<int64_t, std::string> carved;
    for (const FileEntry* e : s->Files)
        if (e->Src == SrcRaw && e->Ext == "jpg") carved[e->Start()] = e->Name;
    auto rows = manifestFiles("ntfs-reformat-photos.img");
    ASSERT_EQ(c.finishOld(*s), int(rows.size()));

    int dups = 0;
    for (const ManifestRow& r : rows) {
        std::string dir = "\\[Before format]\\" + r.path;
        std::replace(dir.begin(), dir.end(), '/', '\\');
        std::string name = dir.substr(dir.rfind('\\') + 1);
        dir.resize(dir.rfind('\\'));
        const FileEntry* e = findEntry(*s, dir, name);
        ASSERT_NE(e, nullptr) << r.path;
        // read with the old cluster size, not the current one
        EXPECT_EQ(content(*s, *e), originalBytes("ntfs-reformat-photos.img", r.path)) << r.path;
        if (name.ends_with(".jpg")) dups += carved.count(e->Start()) > 0;
    }
    EXPECT_EQ(dups, 4) << "every old photo was carved too";

    const size_t before = s->fileCount();
    dedupeRaw(*s);
    EXPECT_EQ(s->fileCount(), before - 4);
    for (size_t i = 0; i < s->Files.size(); i++) {
        EXPECT_EQ(s->Files[i]->ID, int32_t(i));
        if (s->Files[i]->Src == SrcRaw) {
            EXPECT_FALSE(carved.count(s->Files[i]->Start())) << s->Files[i]->Name;
        }
    }
    EXPECT_EQ(s->Prog().Found, int(s->Files.size()));
}

TEST(PreFormat, NoOldRecordsOutsideNTFS) {
    auto s = std::make_shared<Session>(openFixture("fat32.img"));
    ScanOpts o;
    o.Deep = true;
    ASSERT_FALSE(s->Run(o));
    ASSERT_FALSE(s->Files.empty());
    for (const FileEntry* e : s->Files) EXPECT_NE(e->Src, SrcPreFormat) << e->Name;
}

TEST(PreFormat, CliListsOldFiles) {
    CliResult r = runCli({"--lang", "en", "scan", fixture("ntfs-reformat.img"), "--deep", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    json j = json::parse(r.out);
    std::map<std::string, json> byPath;
    int id = 0;
    for (const auto& f : j["files"]) {
        EXPECT_EQ(f["id"], id++);
        byPath[std::string(f["d"]) + "\\" + std::string(f["n"])] = f;
    }
    const json& f = byPath["\\[Before format]\\Old\\Photos\\IMG_1002.jpg"];
    ASSERT_FALSE(f.is_null()) << r.out.substr(0, 2000);
    EXPECT_EQ(f["o"], int(SrcPreFormat));
    EXPECT_EQ(f["x"], true);
    EXPECT_EQ(f["q"], int(QGood));
    EXPECT_EQ(f["note"], "File from before format (name and folder kept)");
    EXPECT_EQ(f["s"], 40000);
    EXPECT_TRUE(byPath.count("\\[Before format]\\Old\\Docs\\notes.txt"));
}
