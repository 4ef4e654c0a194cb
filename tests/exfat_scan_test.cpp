/*
 * Tests the exFAT scanner on small volumes built byte by byte in memory and on image fixtures.
 * entrySet and ExImg lay out directory entry sets, the FAT and the cluster heap of a 64 KiB
 * volume. scan runs ScanExFAT over that image through a memory disk and copies the catalogue into
 * Scanned, where entries are looked up by folder and name. The unit tests call exTime and
 * exfatVol's clusters and load directly. The fixture tests hand whole images to helpers declared
 * here and shared with the FAT tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/fs/exfat_scan.h"
#include "engine/lang/lang.h"
#include "engine/partitions.h"
#include "engine/session.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;

// Shared with fat_scan_test.cpp: checks a fixture's manifest against a scan.
namespace qv::fattest {
// Takes the source tag and modification time the catalogue should show; the whole-disk test below
// passes 0 for exFAT partitions and kWall for FAT ones.
void checkManifest(const std::string& img, Session& s, const std::string& prefix, const std::string& top, uint8_t src,
                   int64_t mtime);
std::shared_ptr<Session> scanFixture(const std::string& img);
}  // namespace qv::fattest

namespace {

// 2023-04-15 09:30:12 as an exFAT timestamp, and as catalogue seconds.
constexpr uint32_t kStamp = (43u << 25) | (4u << 21) | (15u << 16) | (9u << 11) | (30u << 5) | 6u;
// The seconds field 6 counts two-second units, so kStamp encodes 12 seconds; the year field 43
// counts years from 1980.
constexpr int64_t kWall = 1681551012;

// Overrides for entrySet that build deleted, folder or damaged sets; the defaults give a live set
// whose data is one contiguous run.
struct SetOpts {
    uint8_t type = 0x85;
    uint16_t attrs = 0x20;
    bool contiguous = true;
    int nameLen = -1;     // name length written in the stream extension (-1: the name's)
    int secondary = -1;   // secondary count written (-1: what the set holds)
    uint8_t streamType = 0;  // 0: the matching one
};

// A file directory entry set: file entry, stream extension, file-name entries.
Bytes entrySet(const std::u16string& name, uint32_t first, uint64_t len, SetOpts o = {}) {
    // Any type other than 0x85 writes the not-in-use forms of the stream (0x40) and name (0x41)
    // entries too, so the whole set reads as deleted.
    bool inUse = o.type == 0x85;
    // Each name entry holds 15 UTF-16 units, so this rounds up: 8 units need one entry and a set
    // of 3 x 32 = 96 bytes, while 16 units need two entries.
    size_t names = (name.size() + 14) / 15;
    Bytes b((2 + names) * 32, 0);
    b[0] = o.type;
    b[1] = uint8_t(o.secondary >= 0 ? o.secondary : int(1 + names));
    put16(b, 4, o.attrs);
    put32(b, 8, kStamp);
    put32(b, 12, kStamp);
    b[32] = o.streamType ? o.streamType : inUse ? 0xC0 : 0x40;
    // Bit 0 is always set; bit 1 marks the data as one contiguous run with no FAT chain to follow.
    b[33] = uint8_t(0x01 | (o.contiguous ? 0x02 : 0));
    b[35] = uint8_t(o.nameLen >= 0 ? o.nameLen : int(name.size()));
    // The same length goes into both length fields of the stream extension, at offsets 8 and 24,
    // with the first cluster at offset 20.
    put64(b, 32 + 8, len);
    put32(b, 32 + 20, first);
    put64(b, 32 + 24, len);
    for (size_t i = 0; i < name.size(); i++) {
        size_t e = 64 + (i / 15) * 32;
        b[e] = inUse ? 0xC1 : 0x41;
        put16(b, e + 2 + (i % 15) * 2, name[i]);
    }
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An exFAT volume of 128 sectors of 512 bytes with 512-byte clusters: boot
// sector, FAT in sector 1, cluster heap from sector 2 (cluster c at byte
// c x 512), 126 clusters, root at cluster 2.
struct ExImg {
    // 128 sectors make a 64 KiB image; the 126 clusters are the sectors left after the boot sector
    // and the FAT sector.
    Bytes b = Bytes(128 * 512, 0);
    ExImg() {
        b[0] = 0xEB;
        b[1] = 0x76;
        b[2] = 0x90;
        std::memcpy(&b[3], "EXFAT   ", 8);
        put32(b, 80, 1);   // FAT offset, sectors
        put32(b, 84, 1);   // FAT length
        put32(b, 88, 2);   // cluster heap offset
        put32(b, 92, 126);  // cluster count
        put32(b, 96, 2);   // root cluster
        // Byte 108 is the bytes-per-sector shift and byte 109 the sectors-per-cluster shift, the
        // two the boot test overwrites; 9 and 0 give 512-byte clusters.
        b[108] = 9;
        b[109] = 0;
        b[510] = 0x55;
        b[511] = 0xAA;
    }
    void fat(uint32_t c, uint32_t v) { put32(b, 512 + c * 4, v); }
    // Links each cluster to the next and ends the last with 0xFFFFFFFF: chain({2, 3, 5}) writes 3
    // at entry 2, 5 at entry 3 and the end mark at entry 5.
    void chain(std::initializer_list<uint32_t> cl) {
        std::vector<uint32_t> v(cl);
        for (size_t i = 0; i < v.size(); i++) fat(v[i], i + 1 < v.size() ? v[i + 1] : 0xFFFFFFFF);
    }
    // Cluster 2 is the first heap cluster and the heap starts at sector 2, so cluster c begins at
    // c x 512 with nothing to subtract.
    static int64_t off(uint32_t c) { return int64_t(c) * 512; }
    // Writes bytes over consecutive clusters starting at c.
    void at(uint32_t c, const Bytes& data) { std::memcpy(&b[size_t(off(c))], data.data(), data.size()); }
};

struct Scanned {
    Err err;
    std::vector<FileEntry> files;
    std::shared_ptr<Session> s;
    // Returns the first entry whose folder and name both match exactly, or nullptr; tests use a
    // null result to check that a set was rejected.
    const FileEntry* find(const std::string& dir, const std::string& name) const {
        for (const FileEntry& f : files)
            if (f.Dir.str() == dir && f.Name == name) return &f;
        return nullptr;
    }
};

// Files are copied out even when the scan returns an error, so callers check err and files
// separately; the session is kept in r as well.
Scanned scan(const Bytes& img) {
    Scanned r;
    r.s = std::make_shared<Session>(memDisk(img));
    r.err = ScanExFAT(*r.s, 0, "");
    for (const FileEntry* f : r.s->Files) r.files.push_back(*f);
    return r;
}

}  // namespace

TEST(ExFatTimes, Timestamps) {
    // Builds a stamp from calendar fields; the last field is in two-second units, as in kStamp.
    auto stamp = [](uint32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t s2) {
        return ((y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5) | s2;
    };
    struct Case {
        uint32_t v;
        int64_t want;
    } cases[] = {
        {kStamp, kWall},
        {stamp(1980, 1, 1, 0, 0, 0), 315532800},
        {0, 0},
        {stamp(2023, 4, 15, 24, 0, 0), 0},            // hour 24
        {stamp(2023, 13, 15, 9, 0, 0), 0},            // month 13
        {stamp(2023, 4, 0, 9, 0, 0), 0},              // day 0
        {stamp(2023, 4, 15, 9, 61, 0), kWall - 30 * 60 - 12 + 61 * 60},  // minute 61 rolls into 10:01
        {stamp(2023, 4, 15, 9, 59, 31), kWall - 30 * 60 - 12 + 59 * 60 + 62},  // second 62 rolls too
    };
    // Hour 24, month 13 and day 0 give 0, while minute 61 and second field 31 roll over: 09:00:00
    // plus 61 minutes is 10:01:00, and 09:59:00 plus 62 seconds is 10:00:02.
    for (const Case& c : cases) EXPECT_EQ(exTime(c.v), c.want) << std::hex << c.v;
}

TEST(ExFatBoot, RefusesBadSectorsAndShifts) {
    struct Case {
        int bpsShift, spcShift;
        bool sig;
        std::string err;  // empty: accepted
        int64_t cs;
    } cases[] = {
        {9, 0, false, "exFAT 부트 섹터가 올바르지 않습니다", 0},
        {13, 0, true, "exFAT 정보가 올바르지 않습니다", 0},
        {8, 0, true, "exFAT 정보가 올바르지 않습니다", 0},
        {12, 14, true, "exFAT 정보가 올바르지 않습니다", 0},
        {9, 8, true, "", 128 * 1024},
        {12, 13, true, "", 32 << 20},
    };
    // Cluster size is 2 to the power of the two shifts added: 9 + 8 = 17 gives 128 KiB and 12 + 13
    // = 25 gives 32 MiB; a sector shift of 8 or 13, and a sum of 26, are refused.
    for (const Case& c : cases) {
        ExImg img;
        img.b[108] = uint8_t(c.bpsShift);
        img.b[109] = uint8_t(c.spcShift);
        if (!c.sig) img.b[3] = 'N';
        Scanned r = scan(img.b);
        SCOPED_TRACE(std::to_string(c.bpsShift) + "/" + std::to_string(c.spcShift));
        if (c.err.empty()) {
            EXPECT_FALSE(r.err);
            EXPECT_EQ(r.s->VolInfo[L("클러스터")], strf(L("%d바이트"), c.cs));
            EXPECT_EQ(r.s->VolInfo[L("파일시스템")], "exFAT");
        } else {
            ASSERT_TRUE(r.err);
            EXPECT_EQ(r.err->Error(), L(c.err));
        }
        // No case lists a file, whether the volume is accepted or not.
        EXPECT_TRUE(r.files.empty());
    }
}

// The third argument selects the contiguous layout and the fourth marks the file as deleted, which
// lets a chain shorter than the size fall back to consecutive clusters.
TEST(ExFatClusters, ContiguousChainsAndFallBack) {
    exfatVol v;
    v.cs = 4096;
    v.count = 1000;
    // The table has count + 2 entries because cluster numbers start at 2, so valid clusters run up
    // to 1001 and a run from 999 stops there.
    v.table.assign(1002, 0);
    v.table[100] = 500;  // ignored by the contiguous layout
    EXPECT_EQ(v.clusters(100, 10000, true, false), (std::vector<uint32_t>{100, 101, 102}));

    v.table[200] = 205;
    v.table[205] = 210;
    v.table[210] = 0xFFFFFFFF;
    EXPECT_EQ(v.clusters(200, 3 * 4096, false, true), (std::vector<uint32_t>{200, 205, 210}));
    EXPECT_EQ(v.clusters(200, 2 * 4096, false, true), (std::vector<uint32_t>{200, 205}));
    // A chain shorter than the size: a deleted file is laid out contiguously instead, a live one keeps it.
    EXPECT_EQ(v.clusters(200, 4 * 4096, false, true), (std::vector<uint32_t>{200, 201, 202, 203}));
    EXPECT_EQ(v.clusters(200, 4 * 4096, false, false), (std::vector<uint32_t>{200, 205, 210}));

    v.table[300] = 301;
    v.table[301] = 300;  // loop
    // The walk stops at a cluster it has already visited, so the loop yields each of its clusters
    // once.
    EXPECT_EQ(v.clusters(300, 5 * 4096, false, false), (std::vector<uint32_t>{300, 301}));
    v.table[400] = 0xFFFFFFF7;  // bad-cluster mark ends the chain
    EXPECT_EQ(v.clusters(400, 2 * 4096, false, false), (std::vector<uint32_t>{400}));

    EXPECT_TRUE(v.clusters(0, 4096, false, true).empty());
    EXPECT_TRUE(v.clusters(1002, 4096, true, true).empty());
    EXPECT_TRUE(v.clusters(100, 0, true, true).empty());
    EXPECT_EQ(v.clusters(999, 10 * 4096, true, true), (std::vector<uint32_t>{999, 1000, 1001}));
    // A damaged length of 2^64 - 1 bytes: no overflow, the valid range bounds it.
    EXPECT_EQ(v.clusters(1000, UINT64_MAX, true, true).size(), 2u);
}

TEST(ExFatScan, EntrySetsGradesAndDeletedFolders) {
    ExImg img;
    // The root spans clusters 2, 3 and 5, which is why the root bytes are split below: at() writes
    // the first 1024 bytes over clusters 2 and 3, and the rest goes to cluster 5.
    img.chain({2, 3, 5});  // root over three clusters, not in a row
    img.chain({4});        // bitmap
    img.chain({7, 8, 7});  // a folder whose chain loops
    // allocation bitmap: bit c-2 for cluster c
    std::vector<uint32_t> used = {2, 3, 4, 5, 7, 8, 10, 11, 22, 31, 32, 40};
    Bytes bitmap(16, 0);
    // Cluster 22, for example, sets bit 20, which is bit 4 of byte 2.
    for (uint32_t c : used) bitmap[(c - 2) / 8] |= uint8_t(1 << ((c - 2) % 8));
    img.at(4, bitmap);

    Bytes bm(32, 0);
    // An allocation bitmap entry pointing at cluster 4 with 16 bytes; the scanner grades deleted
    // files against this in-use map.
    bm[0] = 0x81;
    put32(bm, 20, 4);
    put64(bm, 24, 16);
    SetOpts del;
    del.type = 0x05;
    SetOpts folder;
    folder.attrs = 0x10;
    SetOpts delFolder = folder;
    delFolder.type = 0x05;
    SetOpts loopFolder = folder;
    loopFolder.contiguous = false;
    SetOpts longLen;
    longLen.nameLen = 20;
    SetOpts sec1, sec19, wrongStream, noName;
    sec1.secondary = 1;
    sec19.secondary = 19;
    wrongStream.streamType = 0x40;
    noName.nameLen = 0;

    Bytes root = cat({
        bm,
        entrySet(u"라이브 파일.txt", 10, 700, {}),
        entrySet(u"one used.bin", 20, 2048, del),    // 20..23, 22 in use
        entrySet(u"two used.bin", 30, 2048, del),    // 30..33, 31 and 32 in use
        entrySet(u"first used.bin", 40, 2048, del),  // 40..43, only 40 in use
        entrySet(u"free.bin", 50, 2048, del),
        entrySet(u"empty.bin", 0, 0, del),
        entrySet(u"no start.bin", 0, 100, del),
        entrySet(u"abcdefghijklmno", 60, 10, longLen),  // the length says twenty units; one name entry
        entrySet(u"bad1.txt", 61, 10, sec1),
        entrySet(u"bad19.txt", 61, 10, sec19),
        entrySet(u"badstream.txt", 61, 10, wrongStream),
        entrySet(u"noname.txt", 61, 10, noName),
        entrySet(u"a/b\\c.txt", 61, 10),
        entrySet(u"Old", 6, 512, delFolder),
        entrySet(u"Loop", 7, 1024, loopFolder),
    });
    // The root chain has three clusters, so all the sets must fit in 1536 bytes.
    ASSERT_LE(root.size(), 3u * 512);
    img.at(2, Bytes(root.begin(), root.begin() + std::min<size_t>(root.size(), 1024)));
    if (root.size() > 1024) img.at(5, Bytes(root.begin() + 1024, root.end()));
    img.at(6, entrySet(u"inner.txt", 70, 10));  // live set in a deleted folder
    img.at(7, cat({entrySet(u"Self", 7, 1024, loopFolder), entrySet(u"in loop.txt", 71, 10)}));

    Scanned r = scan(img.b);
    ASSERT_FALSE(r.err);
    auto get = [&](const std::string& dir, const std::string& name) {
        const FileEntry* f = r.find(dir, name);
        EXPECT_TRUE(f) << dir << "\\" << name;
        return f ? *f : FileEntry{};
    };
    FileEntry live = get("", "라이브 파일.txt");
    EXPECT_FALSE(live.Deleted);
    EXPECT_EQ(live.Q, QGood);
    EXPECT_EQ(live.Src, SrcExFAT);
    EXPECT_EQ(live.MTime, kWall);
    EXPECT_EQ(live.CTime, kWall);
    // 700 bytes round up to two 512-byte clusters, giving one 1024-byte run at cluster 10.
    EXPECT_EQ(live.Runs, (std::vector<qv::Run>{{ExImg::off(10), 1024}}));

    struct Grade {
        const char* name;
        uint8_t q;
        std::string note;
    } grades[] = {
        {"one used.bin", QFair, "일부 영역을 다른 파일이 사용 중"},
        {"two used.bin", QPoor, "대부분 다른 파일로 덮어씀"},
        {"first used.bin", QPoor, "대부분 다른 파일로 덮어씀"},
        {"free.bin", QGood, ""},
        {"empty.bin", QGood, ""},
        {"no start.bin", QPoor, "시작 위치 정보 없음"},
    };
    // Each deleted 2048-byte file spans four clusters: one in use grades fair, two in use or the
    // first one in use grades poor, and none in use grades good.
    for (const Grade& g : grades) {
        FileEntry f = get("", g.name);
        EXPECT_TRUE(f.Deleted) << g.name;
        EXPECT_EQ(f.Q, g.q) << g.name;
        EXPECT_EQ(f.Note.str(), g.note.empty() ? "" : L(g.note)) << g.name;
    }
    EXPECT_EQ(get("", "free.bin").Runs, (std::vector<qv::Run>{{ExImg::off(50), 2048}}));

    // A name length of 20 over one 15-unit entry still lists the 15 stored units, and slashes in a
    // name are listed as underscores.
    EXPECT_TRUE(r.find("", "abcdefghijklmno"));
    EXPECT_TRUE(r.find("", "a_b_c.txt"));
    // Secondary counts of 1 and 19, a wrong stream type and a zero name length each drop the whole
    // set.
    for (const char* n : {"bad1.txt", "bad19.txt", "badstream.txt", "noname.txt"}) EXPECT_FALSE(r.find("", n)) << n;

    // A live set inside the deleted folder Old is listed as deleted; the Loop folder's chain and
    // its Self entry both lead back to cluster 7, yet the scan ends and lists what that folder
    // holds.
    FileEntry inner = get("\\Old", "inner.txt");
    EXPECT_TRUE(inner.Deleted);
    EXPECT_TRUE(r.find("\\Loop", "in loop.txt"));
    EXPECT_EQ(r.files.size(), 11u);
}

TEST(ExFatScan, NoBitmapAndBoundedClusterCount) {
    // Without an allocation bitmap a deleted file counts nothing as in use.
    ExImg img;
    img.chain({2});
    SetOpts del;
    del.type = 0x05;
    img.at(2, entrySet(u"x.bin", 20, 1024, del));
    Scanned r = scan(img.b);
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0].Q, QGood);

    // A cluster count of 2^32 - 1 on a 64 KiB source: the table holds what fits.
    put32(img.b, 92, 0xFFFFFFFF);
    Session s(memDisk(img.b));
    exfatVol v;
    v.s = &s;
    v.cs = 512;
    v.fatOff = 512;
    v.heapOff = 1024;
    v.count = 0xFFFFFFFF;
    // The count 0xFFFFFFFF is cut to what the source holds: (65536 - 1024) / 512 = 126 clusters,
    // in a table of 126 + 2 entries.
    v.load(int64_t(img.b.size()));
    EXPECT_EQ(v.count, 126u);
    EXPECT_EQ(v.table.size(), 128u);
    Scanned big = scan(img.b);
    EXPECT_FALSE(big.err);
    EXPECT_EQ(big.files.size(), 1u);
}

TEST(ExFatFixture, ListsEveryFileOfARealVolume) {
    // Passes the source tag SrcExFAT and an expected modification time of 0 to the shared manifest
    // check.
    auto s = qv::fattest::scanFixture("exfat.img");
    ASSERT_TRUE(s);
    qv::fattest::checkManifest("exfat.img", *s, "", "", SrcExFAT, 0);
}

TEST(ExFatFixture, WholeDiskListsFatAndExFatPartitions) {
    auto s = qv::fattest::scanFixture("mbr.img");
    ASSERT_TRUE(s);
    // The manifest numbers partitions as the table does (logical ones from 5).
    const std::map<std::string, std::string> prefix{{"FAT", "p1/"}, {"FAT32", "p5/"}, {"exFAT", "p6/"}};
    int seen = 0;
    // Partitions whose file system is not in the prefix map are skipped; all three mapped ones
    // must appear, each checked under a top folder built like the catalogue's partition folder
    // name.
    for (const Part& p : s->Parts) {
        auto it = prefix.find(p.FS);
        if (it == prefix.end()) continue;
        std::string top = strf(L("\\파티션%d"), p.Index) + (p.Label.empty() ? "" : " " + p.Label) + " (" + p.FS + ")";
        SCOPED_TRACE(top);
        bool ex = p.FS == "exFAT";
        qv::fattest::checkManifest("mbr.img", *s, it->second, top, ex ? SrcExFAT : SrcFAT, ex ? 0 : kWall);
        seen++;
    }
    EXPECT_EQ(seen, 3);
}
