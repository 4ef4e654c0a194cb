#include <gtest/gtest.h>

#include <map>

#include "engine/carve/preformat.h"
#include "engine/session.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;

namespace {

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
        {"two clusters of 4 KiB", {rec(5000, {{100, 2}})}, 4096},
        {"fragments add up", {rec(35000, {{100, 3}, {400, 2}, {-1, 1}, {900, 3}})}, 4096},
        {"exactly full clusters", {rec(32768, {{10, 2}})}, 16384},
        {"one-cluster files tell nothing", {rec(100, {{10, 1}}), rec(3000, {{11, 1}})}, 8192},
        {"compressed and resident data are passed over",
         {rec(5000, {{100, 2}}, 0x0001), rec(5000, {{100, 2}}, 0, true)},
         8192},
        {"the most common answer wins",
         {rec(5000, {{1, 2}}), rec(9000, {{1, 3}}), rec(70000, {{1, 3}})},
         4096},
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
