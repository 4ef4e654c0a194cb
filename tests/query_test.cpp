/*
 * Builds in-memory sessions from short entry lists and checks how Session::Query and filter
 * choose, sort, page and cache entries. It also checks how search text is folded and matched
 * against folder paths and folder display names, how Page and Row become JSON, and that natural
 * name order and the tree's folder order hold. The expected ID lists assume each entry's ID is its
 * position in the list given to sessionWith. Calls to filter are made under a shared lock on the
 * session's mu, while Query is called without one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/fs/desktop_ini.h"
#include "engine/query.h"
#include "engine/results_json.h"
#include "engine/selection.h"
#include "engine/session.h"
#include "engine/sort_key.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;
using namespace std::string_view_literals;

namespace {

// A compact test entry whose fields sessionWith copies into a FileEntry. By default it is deleted,
// graded QGood, from SrcNTFS, with size and time 0, so live entries must say del = false.
struct E {
    std::string name;
    std::string dir;
    bool del = true;
    int64_t size = 0;
    uint8_t q = QGood;
    uint8_t src = SrcNTFS;
    int64_t mtime = 0;
};

std::unique_ptr<Session> sessionWith(const std::vector<E>& es) {
    // A 4096-byte zero-filled memory disk backs the session; the entries hold only catalogue
    // fields.
    auto s = std::make_unique<Session>(memDisk(Bytes(4096)));
    for (const E& x : es) {
        FileEntry e;
        e.Name = x.name;
        e.Dir = x.dir;
        e.Deleted = x.del;
        e.Size = x.size;
        e.Q = x.q;
        e.Src = x.src;
        e.MTime = x.mtime;
        s->add(std::move(e));
    }
    return s;
}

// Reduces a page to its row IDs in row order, so that orders can be compared as lists.
std::vector<int32_t> ids(const Page& p) {
    std::vector<int32_t> out;
    for (const Row& r : p.Rows) out.push_back(r.ID);
    return out;
}

// The page's default request.
qv::Query pageDefault() {
    // Deleted entries only, every category (-1), subfolders included, sorted by name, 200 rows per
    // page.
    qv::Query q;
    q.DelOnly = true;
    q.Cat = -1;
    q.Sub = true;
    q.Sort = "name";
    q.Limit = 200;
    return q;
}

}  // namespace

TEST(QueryFilter, DefaultRequestPagesDeletedByFoldedName) {
    std::vector<E> es;
    for (int i = 0; i < 250; i++) {
        char name[32];
        // alternate case so that byte order and folded order differ
        std::snprintf(name, sizeof name, i % 2 ? "File%03d.txt" : "file%03d.txt", 249 - i);
        es.push_back({name, "\\D", true, 10});
    }
    // The live entry is left out by DelOnly, so Total is 250 and Size is 250 × 10 = 2500.
    es.push_back({"aaa-live.txt", "", false, 5});
    auto s = sessionWith(es);
    Page p = s->Query(pageDefault());
    EXPECT_EQ(p.Total, 250);
    EXPECT_EQ(p.Size, 2500);
    ASSERT_EQ(p.Rows.size(), 200u);
    for (size_t i = 0; i < p.Rows.size(); i++) {
        char want[32];
        std::snprintf(want, sizeof want, "file%03zu.txt", i);
        EXPECT_EQ(foldCase(p.Rows[i].Name), want) << i;
    }
    qv::Query next = pageDefault();
    // Offset 200 leaves the last 50 of the 250 matches, starting with file200.
    next.Offset = 200;
    Page p2 = s->Query(next);
    EXPECT_EQ(p2.Total, 250);
    ASSERT_EQ(p2.Rows.size(), 50u);
    EXPECT_EQ(foldCase(p2.Rows[0].Name), "file200.txt");
}

TEST(QueryFilter, FolderRules) {
    // IDs 0 to 4 in list order. Folder matching is case-sensitive and by whole component: \A takes
    // \A and \A\B but neither \AB nor \a.
    auto s = sessionWith({{"root.txt", ""}, {"a.txt", "\\A"}, {"b.txt", "\\A\\B"}, {"ab.txt", "\\AB"}, {"lower.txt", "\\a"}});
    struct Case {
        std::string dir;
        bool sub;
        std::vector<int32_t> want;
    } cases[] = {
        {"", false, {0}},
        {"", true, {0, 1, 2, 3, 4}},
        {"\\A", true, {1, 2}},  // not \AB, not \a
        {"\\A", false, {1}},
        {"\\A\\B", true, {2}},
        {"\\X", true, {}},
    };
    for (const Case& c : cases) {
        qv::Query q;
        q.Dir = c.dir;
        q.Sub = c.sub;
        q.Sort = "dir";  // ties in catalogue order
        std::shared_lock lk(s->mu);
        std::vector<int32_t> got;
        for (FileEntry* e : s->filter(q)) got.push_back(e->ID);
        EXPECT_EQ(got, c.want) << c.dir << " sub=" << c.sub;
    }
}

TEST(QueryFilter, CategoryGradeSizeSourceAndState) {
    auto s = sessionWith({
        {"a.jpg", "", true, 100, QGood, SrcNTFS},   // 0
        {"b.jpg", "", false, 100, QGood, SrcFAT},   // 1
        {"c.pdf", "", true, 50, QPoor, SrcRaw},     // 2
        {"d.mp3", "", true, 500, QFair, SrcExFAT},  // 3
        {"e.bin", "", true, 0, QNone, SrcRaw},      // 4
    });
    // Applies one edit to a default Query and returns the IDs filter keeps. The last check shows
    // the default Query keeps all five entries.
    auto run = [&](auto edit) {
        qv::Query q;
        edit(q);
        std::shared_lock lk(s->mu);
        std::vector<int32_t> got;
        for (FileEntry* e : s->filter(q)) got.push_back(e->ID);
        return got;
    };
    EXPECT_EQ(run([](qv::Query& q) { q.DelOnly = true; }), (std::vector<int32_t>{0, 2, 3, 4}));
    // DelOnly is unset here, so the live b.jpg is kept along with a.jpg.
    EXPECT_EQ(run([](qv::Query& q) { q.Cat = CatPhoto; }), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(run([](qv::Query& q) { q.Cat = CatOther; }), (std::vector<int32_t>{4}));
    // MinQ = QFair keeps the QGood and QFair entries and drops QPoor and QNone.
    EXPECT_EQ(run([](qv::Query& q) { q.MinQ = QFair; }), (std::vector<int32_t>{0, 1, 3}));
    // MinSize is inclusive, so both 100-byte entries stay.
    EXPECT_EQ(run([](qv::Query& q) { q.MinSize = 100; }), (std::vector<int32_t>{0, 1, 3}));
    EXPECT_EQ(run([](qv::Query& q) { q.Src = SrcRaw; }), (std::vector<int32_t>{2, 4}));
    EXPECT_EQ(run([](qv::Query& q) { q.Src = -1; }).size(), 5u);
}

TEST(QuerySearch, TextFoldingSlashesAndDesktopIniNames) {
    auto s = sessionWith({
        {"Report.DOCX", "\\Users\\me\\Documents"},  // 0
        {"plan.txt", "\\Work\\docs\\2023"},         // 1
        {"photo.jpg", "\\Users\\me\\Pictures"},     // 2
        {"readme.md", ""},                          // 3
    });
    // Display names for folders, which search matches as if they were the folder's own name.
    s->addDirAlias("\\Users\\me\\Documents", "문서");
    s->addDirAlias("\\Users\\me\\Pictures", "사진");
    struct Case {
        std::string text;
        std::vector<int32_t> want;
    } cases[] = {
        {"", {0, 1, 2, 3}},
        {"  REPORT ", {0}},
        {"docs/2023", {1}},
        {"docs\\2023", {1}},
        {"\\users\\me", {0, 2}},
        {"문서", {0}},               // the folder's display name
        {"me/문서/report", {0}},     // a path through the display name
        {"me\\사진\\photo.jpg", {2}},
        {"사진/report", {}},
        {"MENTS\\rep", {0}},  // across the folder/name boundary
        {"pictures\\", {2}},  // the folder part only
        {"zzz", {}},
    };
    for (const Case& c : cases) {
        qv::Query q;
        q.Search = c.text;
        std::shared_lock lk(s->mu);
        std::vector<int32_t> got;
        for (FileEntry* e : s->filter(q)) got.push_back(e->ID);
        EXPECT_EQ(got, c.want) << "search '" << c.text << "'";
    }
    // newSearchPlan trims and folds the text, and alt is the same text with slashes turned into
    // backslashes, so both separators match.
    searchPlan plan = newSearchPlan(" Me/Docs ", s->dirAlias);
    EXPECT_EQ(plan.text, "me/docs");
    EXPECT_EQ(plan.alt, "me\\docs");
    EXPECT_EQ(trimSpace("\xE3\x80\x80 x\xC2\xA0\t"), "x");  // ideographic and no-break spaces too
}

// Folding covers every script, the full-width forms and the extension.
TEST(QuerySearch, FoldsCaseInEveryScript) {
    auto s = sessionWith({
        {"İstanbul.jpg", ""},    // 0
        {"ＡＢＣ.jpg", ""},       // 1
        {"ΟΔΥΣΣΕΥΣ.txt", ""},    // 2
        {"ŁÓDŹ.PNG", ""},        // 3
        {"Ǆemal.txt", ""},       // 4
        {"𐐀deseret.txt", ""},    // 5
    });
    struct Case {
        std::string text;
        std::vector<int32_t> want;
    } cases[] = {
        {"istanbul", {0}}, {"ａｂｃ", {1}}, {"οδυσσευς", {2}}, {"οδυςςευς", {2}},
        {"łódź.png", {3}}, {"ǆemal", {4}}, {"𐐨DESERET", {5}},
    };
    for (const Case& c : cases) {
        qv::Query q;
        q.Search = c.text;
        std::shared_lock lk(s->mu);
        std::vector<int32_t> got;
        for (FileEntry* e : s->filter(q)) got.push_back(e->ID);
        EXPECT_EQ(got, c.want) << "search '" << c.text << "'";
    }
    // ExtOf folds the extension's case, including letters beyond ASCII.
    EXPECT_EQ(ExtOf("ŁÓDŹ.PNG"), "png");
    EXPECT_EQ(ExtOf("x.ÄÖ"), "äö");
}

TEST(QuerySort, KeysDirectionsAndTies) {
    auto s = sessionWith({
        {"b.txt", "\\Z", true, 30, QFair, SrcNTFS, 300},  // 0
        {"A.jpg", "\\Y", true, 10, QGood, SrcNTFS, 100},  // 1
        {"c.doc", "\\X", true, 30, QPoor, SrcNTFS, 200},  // 2
        {"a.JPG", "\\Y", true, 30, QGood, SrcNTFS, 100},  // 3: folds equal to A.jpg
    });
    struct Case {
        std::string key;
        bool desc;
        std::vector<int32_t> want;
    } cases[] = {
        {"name", false, {1, 3, 0, 2}},  // A.jpg and a.JPG fold equal: ID order
        {"name", true, {2, 0, 1, 3}},
        {"size", false, {1, 0, 2, 3}},
        {"size", true, {0, 2, 3, 1}},  // equal sizes keep ascending ID in both directions
        {"time", false, {1, 3, 2, 0}},
        {"q", true, {1, 3, 0, 2}},
        {"ext", false, {2, 1, 3, 0}},
        {"dir", false, {2, 1, 3, 0}},
        {"bogus", false, {1, 3, 0, 2}},  // any other key sorts by name
        {"", false, {1, 3, 0, 2}},
    };
    // For example, by name A.jpg (1) and a.JPG (3) fold equal, so ID order decides, then b.txt (0)
    // and c.doc (2). Descending reverses the keys but still puts 1 before 3. By ext, a.JPG folds
    // to jpg and ties with A.jpg.
    for (const Case& c : cases) {
        qv::Query q;
        q.Sort = c.key;
        q.Desc = c.desc;
        EXPECT_EQ(ids(s->Query(q)), c.want) << c.key << (c.desc ? " desc" : "");
    }
}

TEST(QueryCache, ReusedForOtherPagesAndStaleAfterAdd) {
    auto s = sessionWith({{"b.txt", ""}, {"a.txt", ""}, {"c.txt", ""}});
    qv::Query q = pageDefault();
    q.Limit = 2;
    // b, a, c sort to a (1) and b (0); with Limit 2 the page ends there. The cache then records a
    // valid order for a catalogue of 3.
    EXPECT_EQ(ids(s->Query(q)), (std::vector<int32_t>{1, 0}));
    EXPECT_TRUE(s->qcOK);
    EXPECT_EQ(s->qcN, 3u);
    // A rename does not change the catalogue size, so the next page still comes
    // from the cached order: proof that nothing was filtered or sorted again.
    s->File(2)->Name = "0.txt";
    q.Offset = 2;
    // The cached order a, b, c still puts ID 2 at offset 2, although its new name 0.txt would now
    // sort first.
    EXPECT_EQ(ids(s->Query(q)), (std::vector<int32_t>{2}));
    // Adding an entry makes the cache stale.
    FileEntry e;
    e.Name = "00.txt";
    e.Deleted = true;
    s->add(e);
    q.Offset = 0;
    // After the add the list is sorted again: 0.txt (2) and 00.txt (3) compare equal because
    // leading zeros do not count, so ID order decides.
    EXPECT_EQ(ids(s->Query(q)), (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(s->qcN, 4u);
    // A different filter replaces the cached result.
    q.Search = "b";
    Page p = s->Query(q);
    // Only b.txt matches, and the cache now holds the new query and its single match.
    EXPECT_EQ(p.Total, 1);
    EXPECT_EQ(s->qcKey.Search, "b");
    EXPECT_EQ(s->qcList.size(), 1u);
}

TEST(QueryPage, SelectionTotalsAndOffsets) {
    auto s = sessionWith({{"a.txt", "", true, 10}, {"b.txt", "", true, 20}, {"live.txt", "", false, 400}});
    s->Select({1, 2}, true);
    qv::Query q = pageDefault();
    Page p = s->Query(q);
    EXPECT_EQ(p.Total, 2);
    EXPECT_EQ(p.Size, 30);
    EXPECT_EQ(p.SelCount, 2);     // the live entry counts although the filter hides it
    // The selected IDs are 1 and 2, so SelSize is 20 + 400 = 420.
    EXPECT_EQ(p.SelSize, 420);
    ASSERT_EQ(p.Rows.size(), 2u);
    // Row 0 is a.txt, ID 0, which was not selected.
    EXPECT_FALSE(p.Rows[0].Sel);
    EXPECT_TRUE(p.Rows[1].Sel);

    q.Offset = 5;
    Page beyond = s->Query(q);
    EXPECT_TRUE(beyond.Rows.empty());
    EXPECT_EQ(beyond.Total, 2);
    EXPECT_EQ(beyond.Size, 30);
    q.Offset = -3;  // negative offsets start at the top
    EXPECT_EQ(s->Query(q).Rows.size(), 2u);

    // Keys come out in the order total, size, rows, selCount, selSize.
    json j = toJson(beyond);
    EXPECT_EQ(j.dump(), R"({"total":2,"size":30,"rows":[],"selCount":2,"selSize":420})");
}

TEST(QueryPage, RowJsonKeysAndNote) {
    auto s = sessionWith({{"a.jpg", "\\D", true, 7, QFair, SrcFAT, 1700000000}});
    s->File(0)->Note = "메모";
    Page p = s->Query(pageDefault());
    ASSERT_EQ(p.Rows.size(), 1u);
    EXPECT_EQ(toJson(p.Rows[0]).dump(),
              R"({"id":0,"n":"a.jpg","d":"\\D","s":7,"t":1700000000,"c":1,"e":"jpg","q":2,"x":true,"o":2,"note":"메모","sel":false})");
    s->File(0)->Note = "";
    // The note key is written only when the note is not empty.
    EXPECT_FALSE(toJson(s->Query(pageDefault()).Rows[0]).contains("note"));
}

TEST(QueryJson, MissingKeysKeepDefaults) {
    qv::Query q = queryFromJson(nlohmann::json::parse(R"({"delOnly":true,"sort":"size","limit":50,"dir":"\\A"})"));
    EXPECT_TRUE(q.DelOnly);
    // Cat -1 and Sub true come from the Query defaults, because the JSON does not give them.
    EXPECT_EQ(q.Cat, -1);
    EXPECT_TRUE(q.Sub);
    EXPECT_EQ(q.Sort, "size");
    EXPECT_EQ(q.Limit, 50);
    EXPECT_EQ(q.Dir, "\\A");
}

TEST(NaturalOrder, NamesSortCaseInsensitivelyWithNumbersByValue) {
    // each name sorts strictly before the next
    const std::vector<std::string> ascending = {
        "",  "-x",         "1",          "01a",       "2",         "9",         "10",        "100",
        "a", "a 1",        "a-",         "a2",        "A10",       "a10b",      "a:",        "IMG_9.JPG",
        "img_10.jpg",      "img_10.jpg2", "report 2023 v2", "Report 2023 v10", "spacer2", "Spacer10",
        "x" + std::string(200, '9'), "x1" + std::string(200, '0'), "ábc", "éclair", "Σίσυφος3", "σίσυφος20",
    };
    // Both directions are checked, so each neighbouring pair must compare with opposite signs. For
    // example, x followed by 200 nines is smaller than x1 followed by 200 zeros: 10^200 − 1 <
    // 10^200, although neither fits in 64 bits.
    for (size_t i = 0; i + 1 < ascending.size(); i++) {
        EXPECT_LT(naturalCompare(ascending[i], ascending[i + 1]), 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(naturalCompare(ascending[i + 1], ascending[i]), 0) << ascending[i + 1] << " > " << ascending[i];
    }
    // level: case, full-width letters and leading zeros do not matter
    const std::pair<std::string, std::string> level[] = {
        {"File7.TXT", "file7.txt"}, {"x09", "x9"}, {"ＡＢＣ", "ａｂｃ"}, {"ΣΑΣ", "σας"}, {"a000", "a0"}, {"İ", "i"},
    };
    // Each pair must compare as exactly equal.
    for (const auto& [a, b] : level) EXPECT_EQ(naturalCompare(a, b), 0) << a << " = " << b;
    EXPECT_EQ(naturalKey("a\0b"sv).find('\0'), std::string::npos);  // keys never hold a zero byte
}

// The order made once at the scan's end and the order of a query made on its
// own agree with each other and with a plain stable sort by the documented
// comparisons, in both directions, under every filter.
TEST(QuerySort, CatalogueOrderMatchesSortingEachQuery) {
    // The fixed seed 7 makes the 3000 entries the same on every run.
    std::mt19937 rng(7);
    const char* stems[] = {"IMG_", "img_", "Report ", "report", "x", "Ωmega", "ωMEGA", "spacer", "", "file 0"};
    const char* exts[] = {".jpg", ".JPG", ".txt", "", ".pdf"};
    const char* dirs[] = {"", "\\A", "\\A\\B", "\\a", "\\Set 2", "\\Set 10", "\\[RAW 검색]"};
    std::vector<E> es;
    for (int i = 0; i < 3000; i++) {
        unsigned r = rng();
        // Separate bits of r pick each field. The stem uses r % 10 and the number r % 40, or a
        // zero-padded 0 to 2 when r % 7 is 0. The extension, folder, deleted state (two in three),
        // size, grade 0 to 3, source 1 to 3 and time 0 to 19 use the higher bits.
        std::string n = std::string(stems[r % 10]) + (r % 7 ? std::to_string(r % 40) : std::string("0") + std::to_string(r % 3)) +
                        exts[(r >> 5) % 5];
        es.push_back({n, dirs[(r >> 9) % 7], (r >> 12) % 3 != 0, int64_t((r >> 14) % 50), uint8_t((r >> 20) % 4),
                      uint8_t(1 + (r >> 22) % 3), int64_t((r >> 24) % 20)});
    }
    auto plain = sessionWith(es), indexed = sessionWith(es);
    // Only this copy gets indexResults; both copies must agree with the stable sort.
    indexed->indexResults();
    using Less = std::function<bool(const FileEntry*, const FileEntry*)>;
    const std::vector<std::pair<std::string, Less>> keys = {
        {"name", [](auto* a, auto* b) { return naturalCompare(a->Name, b->Name) < 0; }},
        {"bogus", [](auto* a, auto* b) { return naturalCompare(a->Name, b->Name) < 0; }},
        {"dir", [](auto* a, auto* b) { return a->Dir.str() < b->Dir.str(); }},
        {"ext", [](auto* a, auto* b) { return a->Ext.str() < b->Ext.str(); }},
        {"size", [](auto* a, auto* b) { return a->Size < b->Size; }},
        {"time", [](auto* a, auto* b) { return a->MTime < b->MTime; }},
        {"q", [](auto* a, auto* b) { return a->Q < b->Q; }},
    };
    // matching entries by a stable sort, ties in ID order in both directions
    auto expected = [](Session& s, const qv::Query& q, const Less& less) {
        std::vector<FileEntry*> want;
        for (int32_t i = 0; i < int32_t(s.fileCount()); i++)
            if (match(q, *s.File(i), newSearchPlan(q.Search, {}))) want.push_back(s.File(i));
        // Descending swaps the comparison's arguments instead of reversing the result, so equal
        // keys keep ascending ID in both directions.
        std::stable_sort(want.begin(), want.end(), [&](auto* a, auto* b) { return q.Desc ? less(b, a) : less(a, b); });
        std::vector<int32_t> out;
        for (auto* e : want) out.push_back(e->ID);
        return out;
    };
    qv::Query everything, deleted = pageDefault(), search, folder;
    search.Search = "MEGA1";
    folder.Dir = "\\A";
    folder.MinQ = 2;
    for (const auto& [key, less] : keys)
        for (bool desc : {false, true})
            for (qv::Query q : {everything, deleted, search, folder}) {
                q.Sort = key;
                q.Desc = desc;
                // 1 << 20 is 1048576 rows, more than 3000, so one page holds every match.
                q.Limit = 1 << 20;
                std::vector<int32_t> want = expected(*plain, q, less);
                // Each combination must match more than ten entries, so the comparison is not
                // trivial.
                ASSERT_GT(want.size(), 10u) << key;
                EXPECT_EQ(ids(plain->Query(q)), want) << key << (desc ? " desc " : " ") << q.Search << q.Dir;
                EXPECT_EQ(ids(indexed->Query(q)), want) << key << (desc ? " desc " : " ") << q.Search << q.Dir;
            }
    // an entry added later leaves the made orders behind and is sorted in
    FileEntry late;
    late.Name = "img_0";
    late.Deleted = true;
    // The late entry gets ID 3000, equal to es.size(), which the last check looks for.
    indexed->add(late);
    qv::Query q = pageDefault();
    q.Search = "img_0";
    q.Limit = 1 << 20;
    std::vector<int32_t> got = ids(indexed->Query(q));
    EXPECT_EQ(got, expected(*indexed, q, keys[0].second));
    EXPECT_NE(std::find(got.begin(), got.end(), int32_t(es.size())), got.end());
}

TEST(TreeOrder, FolderNamesSortNaturallySpecialOnesLast) {
    auto s = sessionWith({{"f", "\\Set 10"}, {"f", "\\[RAW]"}, {"f", "\\set 1"}, {"f", "\\Set 2"}, {"f", "\\Álbum"}, {"f", "\\album 3"}});
    // buildTree must run before Tree.
    s->buildTree();
    std::vector<std::string> got;
    for (const TreeItem& t : s->Tree("", false)) got.push_back(t.Name);
    // The order is natural and case-insensitive, the accented Álbum comes after the plain letters,
    // and the bracketed name comes last.
    EXPECT_EQ(got, (std::vector<std::string>{"album 3", "set 1", "Set 2", "Set 10", "Álbum", "[RAW]"}));
}
