#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/fs/fat_orphans.h"
#include "engine/fs/fat_scan.h"
#include "engine/lang/lang.h"
#include "engine/output/content.h"
#include "engine/session.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;

namespace {

// 2023-04-15 09:30:12 as DOS date and time words, and as catalogue seconds.
constexpr uint16_t kDate = uint16_t((43 << 9) | (4 << 5) | 15);
constexpr uint16_t kTime = uint16_t((9 << 11) | (30 << 5) | 6);
constexpr int64_t kWall = 1681551012;

uint8_t checksum(const std::string& name11) {
    uint8_t sum = 0;
    for (char c : name11) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + uint8_t(c));
    return sum;
}

Bytes shortEntry(const std::string& name11, uint8_t attr, uint32_t first, uint32_t size) {
    Bytes e(32, 0);
    std::memcpy(e.data(), name11.data(), 11);
    e[11] = attr;
    put16(e, 14, kTime);
    put16(e, 16, kDate);
    put16(e, 18, kDate);
    put16(e, 22, kTime);
    put16(e, 24, kDate);
    put16(e, 26, first & 0xFFFF);
    put32(e, 28, size);
    return e;
}

// A long name's parts (last part first) and its short entry, all marked deleted.
Bytes deletedNamed(const std::u16string& name, const std::string& name11, uint8_t attr, uint32_t first,
                   uint32_t size) {
    std::vector<uint16_t> units(name.begin(), name.end());
    size_t parts = (units.size() + 12) / 13;
    if (units.size() % 13) {
        units.push_back(0);
        while (units.size() % 13) units.push_back(0xFFFF);
    }
    Bytes out;
    for (size_t p = parts; p-- > 0;) {
        Bytes e(32, 0);
        e[0] = 0xE5;
        e[11] = 0x0F;
        e[13] = checksum(name11);
        for (size_t k = 0; k < 13; k++) put16(e, lfnOffsets[k], units[p * 13 + k]);
        out.insert(out.end(), e.begin(), e.end());
    }
    Bytes s = shortEntry(name11, attr, first, size);
    s[0] = 0xE5;
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A FAT12 volume of 64 sectors of 512 bytes, one sector per cluster: boot
// sector, one FAT sector, one root sector, clusters 2..62 from sector 3.
struct SmallFat {
    Bytes b = Bytes(64 * 512, 0);
    SmallFat() {
        b[0] = 0xEB;
        b[1] = 0x3C;
        b[2] = 0x90;
        std::memcpy(&b[3], "MSWIN4.1", 8);
        put16(b, 11, 512);
        b[13] = 1;
        put16(b, 14, 1);
        b[16] = 1;
        put16(b, 17, 16);
        put16(b, 19, 64);
        b[21] = 0xF8;
        put16(b, 22, 1);
        b[510] = 0x55;
        b[511] = 0xAA;
        put16(b, 512, 0xFFF8);
        b[514] = 0xFF;
    }
    static size_t off(uint32_t c) { return size_t(3 + c - 2) * 512; }
    void root(const Bytes& e) { std::memcpy(&b[1024], e.data(), e.size()); }
    void clus(uint32_t c, const Bytes& d) { std::memcpy(&b[off(c)], d.data(), std::min<size_t>(d.size(), 512)); }
    Bytes dotPair(uint32_t self, uint32_t parent) {
        return join({shortEntry(".          ", 0x10, self, 0), shortEntry("..         ", 0x10, parent, 0)});
    }
    // Full folder cluster: entries, then deleted filler files up to the end (no end mark).
    Bytes full(Bytes d) {
        for (int i = 0; d.size() < 512; i++) {
            Bytes f = shortEntry("\xE5" "ILL" + std::to_string(10 + i) + "  TXT", 0x20, 0, 0);
            d.insert(d.end(), f.begin(), f.end());
        }
        return d;
    }
};

fatVol geometryOf(const Bytes& img) {
    fatVol v;
    EXPECT_TRUE(fatBoot(img, v));
    return v;
}

std::map<std::string, const FileEntry*> byPath(Session& s) {
    std::map<std::string, const FileEntry*> out;
    for (const FileEntry* e : s.Files) out[e->Dir.str() + "\\" + e->Name] = e;
    return out;
}

Bytes contentOf(Session& s, const FileEntry& e) {
    bytesW w;
    s.WriteFile(e, w, 0);
    return w.b;
}

}  // namespace

TEST(FatOrphans, LookAsDirTellsEntriesFromData) {
    SmallFat img;
    fatVol v = geometryOf(img.b);
    Bytes files = join({deletedNamed(u"Sunset over the harbour.jpg", "SUNSET~1JPG", 0x20, 20, 900),
                        shortEntry("KEEP    TXT", 0x20, 30, 10)});
    auto pad = [](Bytes d) {
        d.resize(512, 0);
        return d;
    };
    auto with = [&](size_t at, uint8_t byte) {
        Bytes d = pad(files);
        d[at] = byte;
        return d;
    };
    auto with16 = [&](size_t at, uint16_t word) {
        Bytes d = pad(files);
        put16(d, at, word);
        return d;
    };
    Bytes jpeg = pad({0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0xE4, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 0x2A});
    const size_t sfnAt = 96;  // the short entry after three long-name parts
    struct Case {
        const char* what;
        Bytes bytes;
        bool entries, dotPair, ended;
    } cases[] = {
        {"deleted long name and a live file, then the end mark", pad(files), true, false, true},
        {"full cluster, no end mark", img.full(files), true, false, false},
        {"first cluster of a folder", pad(join({img.dotPair(7, 0), files})), true, true, true},
        {"an empty folder's first cluster lists nothing", pad(img.dotPair(7, 0)), false, true, true},
        {"camera JPEG (Exif first)", jpeg, false, false, false},
        {"zeros", Bytes(512, 0), false, false, false},
        {"text", pad(Bytes(512, 'a')), false, false, false},
        {"lower-case short name", with(sfnAt + 1, 'u'), false, false, false},
        {"reserved attribute bit", with(sfnAt + 11, 0x60), false, false, false},
        {"start cluster past the volume", with(sfnAt + 26, 63), false, false, false},
        {"size larger than the volume", with(sfnAt + 31, 0x01), false, false, false},
        {"month 13", with16(sfnAt + 24, uint16_t((43 << 9) | (13 << 5) | 15)), false, false, false},
        {"hour 24", with16(sfnAt + 22, uint16_t(24 << 11)), false, false, false},
        {"long-name part with a start cluster", with(26, 5), false, false, false},
        {"control character in a long name", with(1, 0x07), false, false, false},
        {"a slot in use after the end mark", with(5 * 32, 'X'), false, false, false},
    };
    for (const Case& c : cases) {
        dirLook l = lookAsDir(c.bytes, v);
        EXPECT_EQ(l.entries, c.entries) << c.what;
        if (!c.entries) continue;
        EXPECT_EQ(l.dotPair, c.dotPair) << c.what;
        EXPECT_EQ(l.ended, c.ended) << c.what;
    }
    EXPECT_EQ(lookAsDir(pad(join({img.dotPair(7, 0), files})), v).self, 7u);
}

// Hand-built FAT12: deleted folder "Old Folder" (cluster 5) filled its
// cluster and went on in cluster 40; a long name is split between the two.
// "Other Folder" (cluster 10) is full too, so only the split name tells
// where cluster 40 belongs. Cluster 6, right after cluster 5, holds camera
// JPEG bytes. Cluster 50 is the first cluster of a folder whose entry is
// gone, with a subfolder at 52 named in it.
SmallFat orphanImage(bool openFolders) {
    SmallFat img;
    if (openFolders) {
        img.root(join({deletedNamed(u"Old Folder", "OLDFOL~1   ", 0x10, 5, 0),
                       deletedNamed(u"Other Folder", "OTHERF~1   ", 0x10, 10, 0)}));
    }
    img.clus(10, img.full(img.dotPair(10, 0)));
    Bytes split = deletedNamed(u"a long name split over two clusters.jpg", "ALONGN~1JPG", 0x20, 42, 700);
    EXPECT_EQ(split.size(), 4u * 32);
    Bytes first = img.full(img.dotPair(5, 0));
    std::memcpy(&first[15 * 32], split.data(), 32);  // the name's first slot ends the cluster
    img.clus(5, first);
    Bytes jpeg(512, 0x5A);
    const uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0xE4, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 0x2A};
    std::memcpy(jpeg.data(), head, sizeof head);
    std::memset(&jpeg[32], 0, 32);  // an "end mark" right after the first slot, as the weak test liked it
    img.clus(6, jpeg);
    img.clus(40, join({Bytes(split.begin() + 32, split.end()), shortEntry("\xE5" "ATER   TXT", 0x20, 44, 100)}));
    img.clus(42, Bytes(512, 'P'));
    img.clus(43, Bytes(512, 'Q'));
    img.clus(50, join({img.dotPair(50, 0), deletedNamed(u"Lake view.jpg", "LAKEVI~1JPG", 0x20, 54, 300),
                       deletedNamed(u"Best of", "BESTOF~1   ", 0x10, 52, 0)}));
    img.clus(52, join({img.dotPair(52, 50), deletedNamed(u"harbour at night.jpg", "HARBOU~1JPG", 0x20, 56, 300)}));
    return img;
}

TEST(FatOrphans, PlacesOrphanClusters) {
    SmallFat img = orphanImage(true);
    Session walkOnly(memDisk(img.b));
    ASSERT_FALSE(ScanFAT(walkOnly, 0, "", 0, OrphanSearch::Never));
    auto q = byPath(walkOnly);
    for (const auto& [path, e] : q)
        EXPECT_TRUE(path.rfind("\\Old Folder\\_ILL", 0) == 0 || path.rfind("\\Other Folder\\_ILL", 0) == 0)
            << "junk or misplaced: " << path;
    EXPECT_EQ(q.size(), 27u);  // the deleted fillers of the two folders

    Session s(memDisk(img.b));
    ASSERT_FALSE(ScanFAT(s, 0, "", 0, OrphanSearch::Always));
    auto d = byPath(s);
    const std::string lost = L("\\[위치 모름]");
    const std::vector<std::string> found{"\\Old Folder\\a long name split over two clusters.jpg",
                                         "\\Old Folder\\_ATER.TXT", lost + "\\Lake view.jpg",
                                         lost + "\\Best of\\harbour at night.jpg"};
    for (const std::string& p : found) {
        ASSERT_TRUE(d.count(p)) << p;
        EXPECT_TRUE(d[p]->Deleted) << p;
        EXPECT_EQ(d[p]->Src, SrcFAT) << p;
        EXPECT_EQ(d[p]->MTime, kWall) << p;
    }
    EXPECT_EQ(d.size(), q.size() + 4);
    const FileEntry& photo = *d["\\Old Folder\\a long name split over two clusters.jpg"];
    EXPECT_EQ(photo.Q, QGood);
    EXPECT_EQ(contentOf(s, photo), join({Bytes(512, 'P'), Bytes(188, 'Q')}));
}

// Two full deleted folders end with the first part of the same long name
// (like files get like short names, so one checksum), and two orphan
// clusters go on with the rest. Each belongs to the folder whose files start
// nearest to its own.
TEST(FatOrphans, LikeNamesGoToTheNearestFolder) {
    SmallFat img;
    img.root(join({deletedNamed(u"Trip A", "TRIPA~1    ", 0x10, 5, 0),
                   deletedNamed(u"Trip B", "TRIPB~1    ", 0x10, 30, 0)}));
    const std::u16string name = u"a long name split over two clusters.jpg";
    auto folder = [&](uint32_t self, uint32_t firstFile) {
        Bytes d = img.dotPair(self, 0);
        for (uint32_t k = 0; k < 3; k++) {
            Bytes f = shortEntry("\xE5" "ILE" + std::to_string(k) + "    TXT", 0x20, firstFile + k, 10);
            d.insert(d.end(), f.begin(), f.end());
        }
        d = img.full(d);
        Bytes split = deletedNamed(name, "ALONGN~1JPG", 0x20, 0, 0);
        std::memcpy(&d[15 * 32], split.data(), 32);
        img.clus(self, d);
    };
    auto rest = [&](uint32_t at, uint32_t start) {
        Bytes split = deletedNamed(name, "ALONGN~1JPG", 0x20, start, 100);
        Bytes more = shortEntry("\xE5" "ORE    TXT", 0x20, start + 1, 10);
        img.clus(at, join({Bytes(split.begin() + 32, split.end()), more}));
    };
    folder(5, 6);
    folder(30, 31);
    rest(45, 34);  // found first, but belongs to "Trip B"
    rest(20, 9);
    Session s(memDisk(img.b));
    ASSERT_FALSE(ScanFAT(s, 0, "", 0, OrphanSearch::Always));
    auto d = byPath(s);
    const std::string n = "a long name split over two clusters.jpg";
    ASSERT_TRUE(d.count("\\Trip A\\" + n));
    ASSERT_TRUE(d.count("\\Trip B\\" + n));
    EXPECT_EQ(d["\\Trip A\\" + n]->Runs.at(0).Off, int64_t(SmallFat::off(9)));
    EXPECT_EQ(d["\\Trip B\\" + n]->Runs.at(0).Off, int64_t(SmallFat::off(34)));

    // Files of both clusters as near to one folder as to the other: neither is told.
    rest(45, 18);
    rest(20, 18);
    Session tie(memDisk(img.b));
    ASSERT_FALSE(ScanFAT(tie, 0, "", 0, OrphanSearch::Always));
    auto t = byPath(tie);
    EXPECT_FALSE(t.count("\\Trip A\\" + n));
    EXPECT_FALSE(t.count("\\Trip B\\" + n));
    EXPECT_EQ(t.count(L("\\[위치 모름]") + "\\_ORE.TXT"), 1u);
}

TEST(FatOrphans, QuickScanSearchesOnlyWhenCheap) {
    struct Case {
        OrphanSearch mode;
        size_t open;
        int64_t free;
        bool want;
    } cases[] = {
        {OrphanSearch::Always, 0, int64_t(1) << 40, true},
        {OrphanSearch::Never, 3, 0, false},
        {OrphanSearch::WhenCheap, 1, quickOrphanBudget, true},
        {OrphanSearch::WhenCheap, 1, quickOrphanBudget + 1, false},
        {OrphanSearch::WhenCheap, 0, 4096, false},  // no folder is known to go on elsewhere
    };
    for (const Case& c : cases)
        EXPECT_EQ(orphanSearchWanted(c.mode, c.open, c.free), c.want) << int(c.mode) << " " << c.open << " " << c.free;

    // Through the scan driver: the folder whose entry is gone is found by the
    // deep scan; a quick scan, with no open folder, leaves it.
    const std::string lostPhoto = L("\\[위치 모름]") + "\\Lake view.jpg";
    for (bool deep : {false, true}) {
        Session s(memDisk(orphanImage(false).b));
        ScanOpts o;
        o.Deep = deep;
        ASSERT_FALSE(s.Run(o));
        EXPECT_EQ(byPath(s).count(lostPhoto), deep ? 1u : 0u) << deep;
    }
    // With an open folder on a small volume the quick scan searches as well.
    Session q(memDisk(orphanImage(true).b));
    ASSERT_FALSE(q.Run(ScanOpts{}));
    EXPECT_EQ(byPath(q).count("\\Old Folder\\a long name split over two clusters.jpg"), 1u);
}

// ---- the image made by mkfs.fat and mtools ----

namespace {

// The name a deleted entry is listed under: a name that fits 8.3 in capitals
// gets no long name from mtools and loses its first character.
std::string listedName(const std::string& name) {
    bool shortOnly = name.size() <= 12 && name.find_first_of("abcdefghijklmnopqrstuvwxyz ") == std::string::npos;
    return shortOnly ? "_" + name.substr(1) : name;
}

// Where the catalogue must list each manifest file: folders with "/" turned
// into "\", files whose folder lost its name under the lost-location folder.
std::map<std::string, const ManifestRow*> expectedPaths(const std::vector<ManifestRow>& rows, bool orphans) {
    std::map<std::string, const ManifestRow*> out;
    for (const ManifestRow& r : rows) {
        if (r.kind != "file") continue;
        if (!orphans && (r.hasTag("grown") || r.hasTag("straddle") || r.hasTag("lostdir"))) continue;
        std::string name = r.path.substr(r.path.rfind('/') + 1);
        std::string dir = r.path.find('/') == std::string::npos ? "" : "\\" + r.path.substr(0, r.path.rfind('/'));
        for (char& c : dir)
            if (c == '/') c = '\\';
        if (r.hasTag("lostdir")) dir = L("\\[위치 모름]");
        out[dir + "\\" + (r.state == "deleted" ? listedName(name) : name)] = &r;
    }
    return out;
}

}  // namespace

TEST(FatOrphans, GrownFolderOnRealVolume) {
    const std::string img = "fat32-orphans.img";
    std::vector<ManifestRow> rows = manifestRows(img);
    ASSERT_FALSE(rows.empty());
    for (bool orphans : {false, true}) {
        SCOPED_TRACE(orphans ? "with the orphan search" : "walk only");
        auto disk = openFixture(img);
        ASSERT_TRUE(disk);
        Session s(disk);
        ASSERT_FALSE(ScanFAT(s, 0, "", 0, orphans ? OrphanSearch::Always : OrphanSearch::Never));
        auto listed = byPath(s);
        auto want = expectedPaths(rows, orphans);
        // exactly the files written: no junk names, nothing twice, nothing missing
        std::set<std::string> got, expected;
        for (const auto& [p, e] : listed) got.insert(p);
        for (const auto& [p, r] : want) expected.insert(p);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(s.Files.size(), listed.size());
        for (const auto& [path, r] : want) {
            SCOPED_TRACE(path);
            if (!listed.count(path)) continue;
            const FileEntry& e = *listed[path];
            EXPECT_EQ(e.Deleted, r->state == "deleted");
            EXPECT_EQ(e.Size, r->size);
            EXPECT_EQ(e.MTime, kWall);
            EXPECT_EQ(e.Q, QGood);
            EXPECT_TRUE(contentOf(s, e) == originalBytes(img, r->path)) << "content differs";
        }
    }
}
