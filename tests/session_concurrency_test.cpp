// Results that other threads read while the scan changes them: grades set by
// the recoverability check and entry numbers changed by the duplicate removal.
#include "engine/carve/preformat.h"
#include "engine/selection.h"
#include "engine/session.h"
#include "tests/support/test_support.h"

namespace qv {
namespace {

FileEntry entry(const std::string& name, uint8_t src, int64_t off) {
    FileEntry e;
    e.Name = name;
    e.Size = 100;
    e.Deleted = true;
    e.Src = src;
    e.Q = QGood;
    e.Runs = {Run{off, 100}};
    return e;
}

// A JPEG head at 8192; zeros (an overwritten start) at 4096.
std::shared_ptr<Disk> pictureDisk() {
    Bytes data(64 << 10);
    data[8192] = 0xFF;
    data[8193] = 0xD8;
    data[8194] = 0xFF;
    return test::memDisk(data);
}

TEST(SessionConcurrency, QueryCachedBeforeTheCheckSeesItsGrades) {
    Session s(pictureDisk());
    s.add(entry("overwritten.jpg", SrcNTFS, 4096));
    s.add(entry("intact.jpg", SrcNTFS, 8192));
    Query good;
    good.MinQ = QGood;
    ASSERT_EQ(s.Query(good).Total, 2);  // cached with both still graded good

    s.verify();

    Page p = s.Query(good);
    ASSERT_EQ(p.Total, 1);
    EXPECT_EQ(p.Rows[0].Name, "intact.jpg");
    Query all;
    all.Sort = "q";
    Page byQ = s.Query(all);
    ASSERT_EQ(byQ.Rows.size(), 2u);
    EXPECT_EQ(byQ.Rows[0].Name, "overwritten.jpg");
    EXPECT_EQ(byQ.Rows[0].Q, QPoor);
    EXPECT_FALSE(byQ.Rows[0].Note.empty());
}

TEST(SessionConcurrency, SelectionFollowsEntriesRenumberedByDuplicateRemoval) {
    Session s(pictureDisk());
    s.add(entry("named.jpg", SrcNTFS, 8192));
    s.add(entry("carved-dup.jpg", SrcRaw, 8192));  // the same file found again by its signature
    s.add(entry("carved-only.jpg", SrcRaw, 16384));
    s.add(entry("after.jpg", SrcNTFS, 20480));
    s.Select({0, 1, 2, 3}, false);
    s.Select({2, 3}, true);

    dedupeRaw(s);

    std::vector<std::string> names;
    for (const FileEntry* e : s.Selected()) names.push_back(e->Name);
    EXPECT_EQ(names, (std::vector<std::string>{"carved-only.jpg", "after.jpg"}));
    Page p = s.Query(Query{});
    EXPECT_EQ(p.SelCount, 2);
    EXPECT_EQ(p.SelSize, 200);
    for (const Row& r : p.Rows) EXPECT_EQ(r.Sel, r.Name != "named.jpg") << r.Name;
}

TEST(SessionConcurrency, DroppedSelectedDuplicateLeavesTheSelection) {
    Session s(pictureDisk());
    s.add(entry("named.jpg", SrcNTFS, 8192));
    s.add(entry("carved-dup.jpg", SrcRaw, 8192));
    s.Select({1}, true);
    dedupeRaw(s);
    EXPECT_TRUE(s.Selected().empty());
    EXPECT_EQ(s.Query(Query{}).SelCount, 0);
}

}  // namespace
}  // namespace qv
