/*
 * Tests Session selection and reporting over a catalogue filled by hand with add: selecting by ID
 * or by Query, the SelTotals of count and bytes each call returns, Summary counts and their JSON,
 * the disk's bad-sector count, and the LiveDeleted list. The entry helper sets only the fields
 * these filters read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lang/lang.h"
#include "engine/results_json.h"
#include "engine/selection.h"
#include "engine/session.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;

namespace {

FileEntry entry(std::string name, bool del, int64_t size, uint8_t q = QGood, uint8_t src = SrcNTFS, std::string dir = "") {
    FileEntry e;
    e.Name = std::move(name);
    e.Deleted = del;
    e.Size = size;
    e.Q = q;
    e.Src = src;
    e.Dir = std::move(dir);
    return e;
}

std::vector<int32_t> idsOf(const std::vector<FileEntry*>& v) {
    std::vector<int32_t> out;
    for (const FileEntry* e : v) out.push_back(e->ID);
    return out;
}

}  // namespace

TEST(SelectionIds, TotalsBoundsAndRepeats) {
    Session s(memDisk(Bytes(4096)));
    for (int i = 0; i < 10; i++) s.add(entry("f" + std::to_string(i), true, 100 + i));
    // Sizes are 100 + ID, so IDs 7, 3 and 5 total 107 + 103 + 105 = 315; each call returns the
    // totals after its own change.
    EXPECT_EQ(s.Select({7, 3, 5}, true), (SelTotals{3, 315}));
    EXPECT_EQ(s.Select({-1, 10}, true), (SelTotals{3, 315}));  // outside the catalogue: nothing changes
    EXPECT_EQ(s.Select({3, 3}, true), (SelTotals{3, 315}));    // counted once
    EXPECT_EQ(s.Select({9}, false), (SelTotals{3, 315}));      // deselecting an unselected ID is harmless
    // Selected lists entries in ID order, not the order they were picked.
    EXPECT_EQ(idsOf(s.Selected()), (std::vector<int32_t>{3, 5, 7}));
    // Dropping 5 removes its 105 bytes: 315 - 105 = 210.
    EXPECT_EQ(s.Select({5}, false), (SelTotals{2, 210}));
    ASSERT_NE(s.File(9), nullptr);
    EXPECT_EQ(s.File(9)->Name, "f9");
    EXPECT_EQ(s.File(10), nullptr);
    EXPECT_EQ(s.File(-1), nullptr);
    s.ClearSel();
    EXPECT_TRUE(s.Selected().empty());
    EXPECT_EQ(s.Select({}, true), (SelTotals{0, 0}));
}

TEST(SelectionQuery, MatchingEntriesLiveOnesToo) {
    Session s(memDisk(Bytes(4096)));
    s.add(entry("a.jpg", true, 10));   // 0
    s.add(entry("b.jpg", false, 20));  // 1
    s.add(entry("c.pdf", true, 40));   // 2
    s.add(entry("d.png", false, 80, QGood, SrcNTFS, "\\P"));  // 3
    qv::Query q;
    q.DelOnly = false;
    q.Cat = CatPhoto;
    q.Sort = "size";
    q.Desc = true;
    q.Offset = 2;  // sort, offset and limit play no part
    q.Limit = 1;
    // CatPhoto takes the jpg and png entries 0, 1 and 3, live ones included since DelOnly is
    // false: 10 + 20 + 80 = 110.
    EXPECT_EQ(s.SelectQuery(q, true), (SelTotals{3, 110}));
    EXPECT_EQ(s.Select({2}, true), (SelTotals{4, 150}));
    q.Dir = "\\P";
    // With the folder filter only entry 3 matches, so deselecting takes its 80 bytes off 150.
    EXPECT_EQ(s.SelectQuery(q, false), (SelTotals{3, 70}));
    EXPECT_EQ(idsOf(s.Selected()), (std::vector<int32_t>{0, 1, 2}));
    // the totals follow the catalogue when it grows
    s.add(entry("e.jpg", true, 1000));
    qv::Query all;
    all.DelOnly = true;
    // The deleted-only query adds just the new entry 4, whose 1000 bytes join the 70 already
    // selected; Query reports the same selection size.
    EXPECT_EQ(s.SelectQuery(all, true), (SelTotals{4, 1070}));
    EXPECT_EQ(s.Query(all).SelSize, 1070);
}

TEST(SelectionSummary, CountsAndJson) {
    useLang("en");
    Session s(memDisk(Bytes(4096)));
    s.add(entry("live.jpg", false, 1, QGood, SrcNTFS));   // live grade 3: not in byQ
    s.add(entry("x.pdf", true, 10, QPoor, SrcFAT));
    s.add(entry("y.mp3", true, 20, QNone, SrcRaw));      // deleted, never graded: byQ[0]
    s.add(entry("z.zip", true, 30, QGood, SrcExFAT));
    // Total, ByCat and BySrc count the live entry too; Deleted, DelByCat, ByQ and DelSize (10 + 20
    // + 30) count the three deleted ones only.
    Summary sum = s.Summary();
    EXPECT_EQ(sum.Total, 4);
    EXPECT_EQ(sum.Deleted, 3);
    EXPECT_EQ(sum.ByCat, (std::array<int, 6>{0, 1, 1, 0, 1, 1}));
    EXPECT_EQ(sum.DelByCat, (std::array<int, 6>{0, 0, 1, 0, 1, 1}));
    EXPECT_EQ(sum.ByQ, (std::array<int, 4>{1, 1, 0, 1}));
    EXPECT_EQ(sum.DelSize, 60);
    EXPECT_EQ(sum.BySrc, (std::array<int, numSrc>{0, 1, 1, 1, 0, 1, 0}));
    // Empty Parts and log are written as null and empty VolInfo as {}, rather than being left out.
    EXPECT_EQ(toJson(sum).dump(),
              R"({"total":4,"deleted":3,"byCat":[0,1,1,0,1,1],"delByCat":[0,0,1,0,1,1],"byQ":[1,1,0,1],"delSize":60,)"
              R"("bySrc":[0,1,1,1,0,1,0],"parts":null,"info":{},"log":null,"bad":0})");

    s.logLine("hello");
    s.VolInfo["File system"] = "NTFS";
    Part p;
    p.Index = 1;
    p.FS = "NTFS";
    s.Parts.push_back(p);
    json j = toJson(s.Summary());
    ASSERT_EQ(j["log"].size(), 1u);
    EXPECT_NE(j["log"][0].get<std::string>().find("hello"), std::string::npos);
    EXPECT_EQ(j["info"]["File system"], "NTFS");
    ASSERT_EQ(j["parts"].size(), 1u);
    EXPECT_EQ(j["parts"][0]["fs"], "NTFS");
}

TEST(SelectionSummary, BadSectorsFromTheDisk) {
    std::shared_ptr<MemReader> r;
    auto d = memDisk(Bytes(8192), 512, &r);
    // MemReader fails any read overlapping the sector at byte 1024, so the 4096-byte read at 0
    // fails; a Bad of 1 expects that one sector recorded, not all eight of the read.
    r->failSector(1024);
    Session s(d);
    d->read(0, 4096);
    EXPECT_EQ(s.Summary().Bad, 1);
}

TEST(SelectionLive, NewestFirstLimitsAndFilters) {
    Session s(memDisk(Bytes(4096)));
    // Names alternate .txt and .jpg; each ID divisible by 7 stays live, so 100 of the 700 are live
    // and 600 deleted.
    for (int i = 0; i < 700; i++) s.add(entry("f" + std::to_string(i) + (i % 2 ? ".jpg" : ".txt"), i % 7 != 0, 1));
    int deleted = 700 - 100;
    // Rows are capped at 500 and a limit of zero or below falls back to 100, while Total counts
    // every match whatever the limit.
    struct Case {
        int limit;
        size_t rows;
    } cases[] = {{1000, 500}, {0, 100}, {-5, 100}, {1, 1}, {500, 500}};
    for (const Case& c : cases) {
        LiveDelPage p = s.LiveDeleted("", -1, c.limit);
        EXPECT_EQ(p.Total, deleted) << c.limit;
        EXPECT_EQ(p.Rows.size(), c.rows) << c.limit;
    }
    LiveDelPage p = s.LiveDeleted("", -1, 3);
    ASSERT_EQ(p.Rows.size(), 3u);
    EXPECT_EQ(p.Rows[0].ID, 699);
    EXPECT_EQ(p.Rows[1].ID, 698);
    EXPECT_EQ(p.Rows[2].ID, 697);

    // The filter is trimmed and matched without regard to case; only jpg names are photos, giving
    // 69 and the odd 691 to 699, less the live 693, newest first.
    LiveDelPage photos = s.LiveDeleted("  F69", CatPhoto, 100);
    std::vector<int32_t> got;
    for (const RecentFile& r : photos.Rows) got.push_back(r.ID);
    EXPECT_EQ(got, (std::vector<int32_t>{699, 697, 695, 691, 69}));  // f693 is live (a multiple of 7)
    EXPECT_EQ(photos.Total, int(got.size()));
    // No match gives a zero total and an empty rows array, not null.
    EXPECT_EQ(toJson(s.LiveDeleted("nothing", -1, 10)).dump(), R"({"total":0,"rows":[]})");
}
