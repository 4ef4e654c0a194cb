/*
 * Checks the folder tree a Session builds from its file entries: file counts and byte sizes summed
 * into every ancestor up to the root, a second tree over deleted entries only, the order in which
 * Tree returns children, and that Run installs the trees whether the scan finishes, fails or is
 * stopped. Tree returns nothing until buildTree has run, and sessionWith fills a Session over a
 * blank 4096-byte memory disk.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/results_json.h"
#include "engine/session.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;

namespace {

// Each tuple is (directory, deleted, size). Every entry gets the name "f" because the tree groups
// entries by Dir alone.
std::unique_ptr<Session> sessionWith(const std::vector<std::tuple<std::string, bool, int64_t>>& es) {
    auto s = std::make_unique<Session>(memDisk(Bytes(4096)));
    for (const auto& [dir, del, size] : es) {
        FileEntry e;
        e.Name = "f";
        e.Dir = dir;
        e.Deleted = del;
        e.Size = size;
        s->add(std::move(e));
    }
    return s;
}

// Reduces tree items to their names so that child order can be compared as one vector.
std::vector<std::string> names(const std::vector<TreeItem>& items) {
    std::vector<std::string> out;
    for (const TreeItem& t : items) out.push_back(t.Name);
    return out;
}

}  // namespace

TEST(TreeBuild, CountsEveryLevelUpToTheRoot) {
    // Worked numbers: \A gets B (10) and C (20), so count 2, size 30 and two children; the root
    // adds the entry with an empty Dir (5), so count 3 and size 35.
    auto s = sessionWith({{"\\A\\B", true, 10}, {"\\A\\C", false, 20}, {"", true, 5}});
    EXPECT_TRUE(s->Tree("", false).empty());  // not built yet
    s->buildTree();
    std::vector<TreeItem> top = s->Tree("", false);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].Name, "A");
    EXPECT_EQ(top[0].Path, "\\A");
    EXPECT_EQ(top[0].Count, 2);
    EXPECT_EQ(top[0].Size, 30);
    EXPECT_EQ(top[0].Kids, 2);
    // The tree map is keyed by path with "" as the root; at() throws if a node is missing, which
    // fails the test.
    EXPECT_EQ(s->tree.at("")->count, 3);
    EXPECT_EQ(s->tree.at("")->size, 35);

    std::vector<TreeItem> kids = s->Tree("\\A", false);
    ASSERT_EQ(kids.size(), 2u);
    // The JSON form uses the short keys n, p, c, s and k for Name, Path, Count, Size and Kids; a
    // leaf reports k 0.
    EXPECT_EQ(toJson(kids).dump(), R"([{"n":"B","p":"\\A\\B","c":1,"s":10,"k":0},{"n":"C","p":"\\A\\C","c":1,"s":20,"k":0}])");
    EXPECT_TRUE(s->Tree("\\A\\B", false).empty());  // a leaf
    EXPECT_TRUE(s->Tree("\\Nope", false).empty());
    EXPECT_EQ(toJson(s->Tree("\\Nope", false)).dump(), "[]");

    // Deleted only: \A\C held only a live file.
    std::vector<TreeItem> del = s->Tree("\\A", true);
    ASSERT_EQ(del.size(), 1u);
    EXPECT_EQ(del[0].Name, "B");
    EXPECT_EQ(s->Tree("", true)[0].Count, 1);
    // The deleted-only root counts the two deleted entries (10 under \A\B and 5 at the root),
    // while \A counts 1 there.
    EXPECT_EQ(s->treeDel.at("")->count, 2);
}

TEST(TreeOrder, SpecialFoldersLastAndCaseIgnored) {
    auto s = sessionWith({
        {"\\[RAW 검색]\\jpg", true, 1},
        {"\\Banana", true, 1},
        {"\\[포맷 전 파일]", true, 1},
        {"\\apple", true, 1},
        {"\\Zed\\[위치 모름]", true, 1},
        {"\\Zed\\b", true, 1},
        {"\\Zed\\A", true, 1},
    });
    s->buildTree();
    // Plain names sort ignoring case (apple before Banana), and bracketed special folders follow
    // them, both at the top and inside \Zed.
    EXPECT_EQ(names(s->Tree("", false)), (std::vector<std::string>{"apple", "Banana", "Zed", "[RAW 검색]", "[포맷 전 파일]"}));
    EXPECT_EQ(names(s->Tree("\\Zed", true)), (std::vector<std::string>{"A", "b", "[위치 모름]"}));
}

TEST(TreeBuild, RunBuildsTreesOnEveryWayOut) {
    // A finished scan of a real volume.
    {
        auto s = std::make_shared<Session>(openFixture("ntfs.img"));
        // Run returns false when the scan succeeds and true when it ends in error, as the second
        // block expects.
        ASSERT_FALSE(s->Run(ScanOpts{}));
        std::vector<std::string> top = names(s->Tree("", true));
        EXPECT_NE(std::find(top.begin(), top.end(), "OldProject"), top.end());
        EXPECT_NE(std::find(top.begin(), top.end(), "Users"), top.end());
        EXPECT_EQ(names(s->Tree("\\OldProject", true)), (std::vector<std::string>{"docs", "src"}));
        // The root count equals fileCount, so every catalogued file lands somewhere in the tree.
        EXPECT_EQ(s->tree.at("")->count, int(s->fileCount()));
    }
    // A scan that ends with an error (a BitLocker volume) still installs trees.
    {
        Bytes boot(1 << 20);
        // A 1 MiB zeroed area with a volume signature at offset 3 makes Run fail, yet the root
        // node exists with count 0.
        std::memcpy(boot.data() + 3, "-FVE-FS-", 8);
        auto s = std::make_shared<Session>(memDisk(boot));
        EXPECT_TRUE(s->Run(ScanOpts{}));
        ASSERT_EQ(s->tree.count(""), 1u);
        EXPECT_EQ(s->tree.at("")->count, 0);
    }
    // A stopped scan has trees over what it found.
    {
        auto s = std::make_shared<Session>(openFixture("fat32.img"));
        // With Stop set before Run, the trees still match fileCount, however few files were
        // catalogued.
        s->Stop.store(true);
        s->Run(ScanOpts{});
        ASSERT_EQ(s->tree.count(""), 1u);
        EXPECT_EQ(s->tree.at("")->count, int(s->fileCount()));
    }
}
