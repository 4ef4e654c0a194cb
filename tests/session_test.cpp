/*
 * Tests what Session does as entries arrive and what the catalogue keeps for each. add numbers
 * entries from 0, derives a lowercase extension and a category, shares folder and extension
 * strings between entries, and keeps progress counters and a newest-first list of deleted entries
 * that recountProgLocked can rebuild under mu. Further tests cover phase progress, FILETIME
 * conversion to local wall time, log timestamps, RunList storage and resident bytes kept in a
 * byteArena.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <regex>

#include "engine/session.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;

namespace {

std::unique_ptr<Session> newSession() { return std::make_unique<Session>(memDisk(Bytes(4096))); }

FileEntry entry(std::string name, bool deleted, std::string dir = "") {
    FileEntry e;
    e.Name = std::move(name);
    e.Dir = std::move(dir);
    e.Deleted = deleted;
    return e;
}

}  // namespace

TEST(SessionExt, ExtOfTable) {
    std::pair<const char*, const char*> cases[] = {
        {"photo.JPG", "jpg"}, {"archive.tar.gz", "gz"}, {"README", ""},        {"name.", ""},
        {"x.abcdefg", "abcdefg"}, {"x.abcdefgh", ""},   {".bashrc", "bashrc"}, {"사진.Jpeg", "jpeg"},
    };
    // ExtOf takes the text after the last dot, lowercased; no dot, a trailing dot or more than
    // seven characters give empty, and a leading dot still counts.
    for (auto [name, ext] : cases) EXPECT_EQ(ExtOf(name), ext) << name;
}

TEST(SessionAdd, NumbersDerivesAndCounts) {
    auto s = newSession();
    FileEntry* a = s->add(entry("a.JPG", false, "\\DCIM"));
    FileEntry pdf = entry("doc", true);
    pdf.Ext = "PDF";  // a reader's own extension is kept, and the lookup is case-sensitive
    FileEntry* b = s->add(pdf);
    FileEntry* c = s->add(entry("song.mp3", true, "\\DCIM"));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->ID, 0);
    EXPECT_EQ(b->ID, 1);
    EXPECT_EQ(c->ID, 2);
    EXPECT_EQ(a->Ext, "jpg");
    EXPECT_EQ(a->Cat, CatPhoto);
    EXPECT_EQ(b->Ext, "PDF");
    EXPECT_EQ(b->Cat, CatOther);
    EXPECT_EQ(c->Cat, CatMusic);
    EXPECT_TRUE(a->Dir.sameBuffer(c->Dir));  // one folder string shared by its entries

    // Found and ByCat count every entry, DelFound and DelByCat only deleted ones, and RecentDel
    // lists deleted entries newest first.
    Progress p = s->Prog();
    EXPECT_EQ(p.Found, 3);
    EXPECT_EQ(p.DelFound, 2);
    EXPECT_EQ(p.ByCat[CatPhoto], 1);
    EXPECT_EQ(p.ByCat[CatOther], 1);
    EXPECT_EQ(p.DelByCat[CatMusic], 1);
    ASSERT_EQ(p.RecentDel.size(), 2u);
    EXPECT_EQ(p.RecentDel[0].Name, "song.mp3");
}

// Readers hand in one folder buffer for a run of entries; a folder met again
// later, or in another buffer, must still get its own number and text.
TEST(SessionAdd, FoldersAndExtensionsSharedAcrossEntries) {
    auto s = newSession();
    // aAgain has the text of a in a buffer of its own, and the later uses of \A come after \B, so
    // neither the buffer nor the previous entry alone can identify the folder.
    SharedStr a("\\A"), b("\\B"), aAgain(std::string("\\A"));
    const SharedStr dirs[] = {a, a, b, a, aAgain, b};
    const char* names[] = {"1.JPG", "2.jpg", "3.jpg", "4.txt", "5.Jpg", "6"};
    for (size_t i = 0; i < std::size(dirs); i++) {
        FileEntry e = entry(names[i], false);
        e.Dir = dirs[i];
        ASSERT_TRUE(s->add(std::move(e)));
    }
    // facts, Files and folderText are read under a shared lock on mu.
    std::shared_lock lk(s->mu);
    std::vector<std::string> folderOf;
    for (const entryFacts& f : s->facts) folderOf.push_back(s->folderText(f.dir));
    EXPECT_EQ(folderOf, (std::vector<std::string>{"\\A", "\\A", "\\B", "\\A", "\\A", "\\B"}));
    // The same text gets one folder number even from another buffer, and entry 4's Dir is switched
    // to the buffer first kept for \A.
    EXPECT_EQ(s->facts[0].dir, s->facts[4].dir);
    EXPECT_TRUE(s->Files[4]->Dir.sameBuffer(s->Files[0]->Dir));
    EXPECT_EQ(s->Files[4]->Ext, "jpg");
    EXPECT_TRUE(s->Files[4]->Ext.sameBuffer(s->Files[0]->Ext));  // one buffer per extension
    EXPECT_TRUE(s->Files[5]->Ext.empty());
    // txt falls under CatDocument; "6" has no dot and so no extension.
    EXPECT_EQ(s->Files[3]->Cat, CatDocument);
}

TEST(SessionAdd, SkipLiveDropsLiveEntries) {
    auto s = newSession();
    // With skipLive set, add returns null for live entries and leaves them out of the catalogue
    // and the counts.
    s->skipLive = true;
    EXPECT_EQ(s->add(entry("live.txt", false)), nullptr);
    EXPECT_NE(s->add(entry("gone.txt", true)), nullptr);
    Progress p = s->Prog();
    EXPECT_EQ(s->fileCount(), 1u);
    EXPECT_EQ(p.Found, 1);
    EXPECT_EQ(p.ByCat[CatDocument], 1);
}

TEST(SessionProgress, RecentListKeepsNewestHundred) {
    auto s = newSession();
    for (int i = 1; i <= 150; i++) s->add(entry("f" + std::to_string(i) + ".txt", true));
    Progress p = s->Prog();
    // 150 deleted entries leave only the last 100, f150 down to f51.
    ASSERT_EQ(p.RecentDel.size(), 100u);
    EXPECT_EQ(p.RecentDel.front().Name, "f150.txt");
    EXPECT_EQ(p.RecentDel.back().Name, "f51.txt");

    // a recount over the catalogue gives the same counts and list
    {
        // mu is held for writing while Files changes and the counts are rebuilt from the whole
        // catalogue; with f150 live, the list runs f149 down to f50, still 100 long.
        std::unique_lock lk(s->mu);
        s->Files[149]->Deleted = false;
        s->recountProgLocked();
    }
    p = s->Prog();
    EXPECT_EQ(p.Found, 150);
    EXPECT_EQ(p.DelFound, 149);
    EXPECT_EQ(p.RecentDel.front().Name, "f149.txt");
    EXPECT_EQ(p.RecentDel.size(), 100u);
}

TEST(SessionProgress, PhaseClearsBytes) {
    auto s = newSession();
    // setPhase starts a new phase: the done count returns to 0 and the Bytes flag is cleared, so
    // each phase must set it again.
    s->setPhase("a", 10);
    s->setBytes(true);
    s->setDone(4);
    Progress p = s->Prog();
    EXPECT_TRUE(p.Bytes);
    EXPECT_EQ(p.Done, 4);
    s->setPhase("b", 0);
    p = s->Prog();
    EXPECT_FALSE(p.Bytes);
    EXPECT_EQ(p.Done, 0);
    EXPECT_EQ(p.Phase, "b");
}

TEST(SessionTimes, FiletimeAndLocalWall) {
    // A POSIX zone string: Windows' C library knows no zone names.
    TimeZone tz("KST-9");
    // KST-9 is POSIX syntax for nine hours ahead of UTC. ft turns Unix seconds into FILETIME:
    // 100-ns ticks, plus the tick count from 1601 to 1970.
    auto ft = [](int64_t unix) { return uint64_t(unix) * 10000000ULL + 116444736000000000ULL; };
    EXPECT_EQ(filetime(0), 0);
    // Times far from the present, such as 1975 and 2101, come back as 0 like a zero FILETIME.
    EXPECT_EQ(filetime(ft(157766400)), 0);    // 1975
    EXPECT_EQ(filetime(ft(4133980800)), 0);   // 2101
    // The result is local wall-clock seconds, the UTC time plus the zone's nine hours, not a true
    // Unix time.
    EXPECT_EQ(filetime(ft(1717243200)), 1717243200 + 9 * 3600);  // 2024-06-01 12:00 UTC shown as 21:00
    EXPECT_EQ(filetime(1000), 0);             // before 1970
    // formatWall prints the shifted seconds without applying the zone again, so 12:00 UTC reads
    // 21:00.
    EXPECT_EQ(formatWall(filetime(ft(1717243200))), "2024-06-01 21:00:00");
}

TEST(SessionLog, LinesStartWithLocalTime) {
    auto s = newSession();
    s->logf("%s found %d", "x", 3);
    auto lines = s->logLines();
    ASSERT_EQ(lines.size(), 1u);
    // Each line is an HH:MM:SS local time, a space, then the printf-style text.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9] x found 3"))) << lines[0];
}

TEST(FileEntryRuns, StartAndFragments) {
    FileEntry e;
    EXPECT_EQ(e.Start(), -1);
    EXPECT_EQ(e.Frags(), 0);
    e.Runs = {{-1, 4096}, {8192, 4096}, {-1, 512}, {12288, 100}, {50000, 10}};
    // Start skips holes, which have offset -1, and gives the first real offset; with no runs it
    // gives -1.
    EXPECT_EQ(e.Start(), 8192);
    // Fragments compare each real run with the end of the previous real one: 8192 + 4096 = 12288
    // continues, 12288 + 100 = 12388 is not 50000, so two.
    EXPECT_EQ(e.Frags(), 2);  // the hole does not break 8192..12288
}

// One run lives inside the list, more on the heap; a run at the offset the
// list uses as its own mark must still come back as it went in.
TEST(FileEntryRuns, ListsKeepWhatWasAddedThroughCopiesMovesAndReuse) {
    const std::vector<std::vector<qv::Run>> cases{
        {},
        {{4096, 512}},
        {{-1, 4096}},
        {{INT64_MIN, 7}},
        {{INT64_MIN, 0}},
        {{0, 1}, {INT64_MIN, 2}},
        {{4096, 512}, {-1, 4096}, {8192, 1}, {12288, 100}, {50000, 10}},
    };
    // Each case is checked on a list built by push_back and one built from the vector, then
    // through a copy, a move, clear and reuse.
    for (const std::vector<qv::Run>& runs : cases) {
        SCOPED_TRACE(::testing::PrintToString(runs));
        RunList pushed;
        for (const qv::Run& r : runs) pushed.push_back(r);
        RunList built(runs);
        for (const RunList* l : {&pushed, &built}) {
            ASSERT_EQ(l->size(), runs.size());
            EXPECT_EQ(l->empty(), runs.empty());
            EXPECT_TRUE(std::equal(l->begin(), l->end(), runs.begin(), runs.end()));
        }
        RunList copy = pushed;
        RunList moved = std::move(pushed);
        EXPECT_EQ(copy, runs);
        EXPECT_EQ(moved, runs);
        EXPECT_TRUE(pushed.empty());  // NOLINT: a moved-from list is empty and usable
        pushed.push_back({1, 2});
        EXPECT_EQ(pushed, (std::vector<qv::Run>{{1, 2}}));
        copy.clear();
        EXPECT_TRUE(copy.empty());
        copy.push_back({3, 4});
        copy.push_back({5, 6});
        EXPECT_EQ(copy, (std::vector<qv::Run>{{3, 4}, {5, 6}}));
        EXPECT_EQ(moved, runs);  // the copy shared nothing
        if (!runs.empty()) {
            // back() is a writable reference into the moved list's storage.
            moved.back().Len += 1;
            EXPECT_EQ(moved.back().Len, runs.back().Len + 1);
            EXPECT_EQ(moved.at(runs.size() - 1).Off, runs.back().Off);
        }
        EXPECT_THROW(moved.at(runs.size()), std::out_of_range);
    }
}

TEST(FileEntryResident, BytesKeptOnceAndCopiedWhole) {
    ResBytes none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(ResBytes(Bytes{}).size(), 0u);
    Bytes content{'G', 'I', 'F', '8', '9', 'a', 0, 0xFF};
    ResBytes r = content;
    // c is taken before r is reassigned and must keep all eight bytes, the zeros and 0xFF
    // included.
    ResBytes c = r;
    r = Bytes{'x'};
    EXPECT_EQ(Bytes(c.begin(), c.end()), content);
    EXPECT_EQ(Bytes(r.begin(), r.end()), Bytes{'x'});
    ByteView v = c;
    EXPECT_EQ(v.size(), content.size());
    EXPECT_EQ(v[7], 0xFF);
}

// The catalogue keeps resident content in an arena: the bytes stay whole
// however many are kept, and a copy taken out of the catalogue owns its own.
TEST(FileEntryResident, ArenaKeepsBytesAndCopiesOwnTheirs) {
    byteArena arena;
    EXPECT_TRUE(arena.keep({}).empty());
    std::vector<Bytes> contents;
    // Sizes cycle 0..96, so many small entries share blocks, and each 97th is empty; empty ones
    // are not checked for inArena.
    for (size_t i = 0; i < 3000; i++) contents.push_back(Bytes(i % 97, uint8_t(i)));
    contents.push_back(Bytes(40000, 0xAB));  // larger than a quarter block: a block of its own
    contents.push_back(Bytes(200000, 0xCD));
    contents.push_back(Bytes{1, 2, 3});       // small ones still go after the large
    std::vector<ResBytes> kept;
    for (const Bytes& b : contents) kept.push_back(arena.keep(b));
    for (size_t i = 0; i < contents.size(); i++) {
        ASSERT_EQ(kept[i].empty(), contents[i].empty()) << i;
        ASSERT_EQ(Bytes(kept[i].begin(), kept[i].end()), contents[i]) << i;
        if (!contents[i].empty()) EXPECT_TRUE(kept[i].inArena()) << i;
    }
    ResBytes copy = kept[5];
    EXPECT_FALSE(copy.inArena());
    EXPECT_EQ(Bytes(copy.begin(), copy.end()), contents[5]);

    auto s = newSession();
    FileEntry owned = entry("a.bin", false);
    owned.Res = Bytes{'x', 'y'};
    // add moves an entry's own Res into the catalogue's arena; the two-argument form hands the
    // resident bytes in separately.
    FileEntry* a = s->add(std::move(owned));
    FileEntry* b = s->add(entry("b.bin", false), Bytes{'z', 0, 'z'});
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->Res.inArena());
    EXPECT_EQ(Bytes(a->Res.begin(), a->Res.end()), (Bytes{'x', 'y'}));
    EXPECT_TRUE(b->Res.inArena());
    EXPECT_EQ(Bytes(b->Res.begin(), b->Res.end()), (Bytes{'z', 0, 'z'}));
    // Copying an entry out of the catalogue gives it bytes of its own, off the arena.
    FileEntry out = *b;
    EXPECT_FALSE(out.Res.inArena());
    EXPECT_EQ(Bytes(out.Res.begin(), out.Res.end()), (Bytes{'z', 0, 'z'}));
}
