/*
 * Tests the header check of deleted files. HeadOK decides from a file's extension and first bytes
 * whether a known signature is present. Session::verify reads candidates' headers and downgrades
 * to QPoor, with an overwrite note, those that no longer match. Rig puts a Session over a
 * MemReader so tests can plant bytes at sector offsets and count device reads. Other tests fix
 * forward-only reading, the verifyMax cap, the phase on a stopped session, and that Run always
 * ends with the check.
 */
#include <gtest/gtest.h>

#include "engine/lang/lang.h"
#include "engine/session.h"
#include "engine/verify.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;

namespace {

// Copies a view's bytes, including NULs the view carries.
Bytes b(std::string_view s) { return Bytes(s.begin(), s.end()); }

// known tells whether the extension has a rule, and ok whether the head matches it; an extension
// without a rule gives false for both.
TEST(HeadOK, RulesByExtension) {
    using namespace std::string_view_literals;
    struct Case {
        const char* ext;
        std::string_view head;
        bool known, ok;
    } cases[] = {
        {"jpg", "\xFF\xD8\xFF\xE0"sv, true, true},
        {"jpeg", "\x00\x00\x00\x00"sv, true, false},
        {"png", "\x89PNG\r\n"sv, true, true},
        {"gif", "GIF89a"sv, true, true},
        {"pdf", "%PDF-1.7"sv, true, true},
        {"docx", "PK\x03\x04"sv, true, true},
        {"docx", "PK\x05\x06"sv, true, false},  // only a zip may be an empty archive
        {"zip", "PK\x05\x06"sv, true, true},
        {"hwp", "\xD0\xCF\x11\xE0"sv, true, true},
        {"webp", "RIFF"sv, true, true},
        {"tif", "MM\x00*"sv, true, true},
        {"cr2", "MM\x00*"sv, true, false},  // little-endian only
        {"exe", "MZ"sv, true, true},
        {"mp4", "\x00\x00\x00\x20" "ftypisom"sv, true, true},
        {"heic", "\x00\x00\x00\x18" "mdat...."sv, true, true},
        {"mov", "\x00\x00\x00\x20" "ftyp"sv, true, false},  // shorter than 12 bytes
        {"mp4", "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01"sv, true, false},
        {"mp3", "ID3\x03"sv, true, true},
        {"mp3", "\xFF\xFB\x90"sv, true, true},
        {"mp3", "\xFF\x0B\x90"sv, true, false},
        {"mp3", "\xFF\xFB"sv, true, false},  // fewer than 3 bytes
        {"txt", "anything"sv, false, false},
        {"JPG", "\xFF\xD8\xFF"sv, false, false},  // extensions are compared as stored
        {"png", "\x89PN"sv, true, false},          // shorter than the pattern
    };
    for (const Case& c : cases) {
        HeadResult r = HeadOK(c.ext, b(c.head));
        EXPECT_EQ(r.known, c.known) << c.ext << " " << testing::PrintToString(c.head);
        EXPECT_EQ(r.ok, c.ok) << c.ext << " " << testing::PrintToString(c.head);
    }
}

// reader is declared before s, so it already exists when memDisk stores the reader through it
// during s's construction.
struct Rig {
    std::shared_ptr<MemReader> reader;
    Session s;
    explicit Rig(Bytes disk) : s(memDisk(std::move(disk), 512, &reader)) {}
    // Makes an NTFS entry with one 4096-byte run at off, or no runs when off is negative. It
    // returns the pointer from Session::add, which tests then modify.
    FileEntry* add(const std::string& name, uint8_t q, int64_t off, int64_t size = 1000, bool deleted = true) {
        FileEntry e;
        e.Name = name;
        e.Size = size;
        e.Deleted = deleted;
        e.Q = q;
        e.Src = SrcNTFS;
        if (off >= 0) e.Runs = {{off, 4096}};
        return s.add(e);
    }
};

TEST(Verify, DowngradesDeletedFilesWhoseHeaderIsGone) {
    Bytes disk(64 * 512);
    // Writes at the start of a 512-byte sector. Sector 0 stays zeros, so entries at offset 0 see a
    // blank header.
    auto put = [&](int sector, std::string_view s) { std::copy(s.begin(), s.end(), disk.begin() + sector * 512); };
    put(1, "\xFF\xD8\xFF\xE0");
    put(2, std::string_view("\x00\x00\x00\x20" "ftypisom", 12));
    put(3, "\xFF\xD8\xFF\xE0\x00\x10JFIF");
    put(4, "RIFF....WEBP");
    Rig r(disk);
    const std::string over = L("파일 앞부분이 다른 내용으로 바뀜(덮어씀)");
    struct Want {
        FileEntry* e;
        uint8_t q;
        std::string note;
    };
    // The run points at the zeros of sector 5, yet the compressed entry keeps QGood.
    FileEntry* compressed = r.add("c.docx", QGood, 5 * 512);
    compressed->Comp = 65536;
    // Entries with no run are checked from Res: GIF89a passes, while GIF00a drops from QFair to
    // QPoor.
    FileEntry* resOk = r.add("r.gif", QGood, -1, 6);
    resOk->Res = b("GIF89a");
    FileEntry* resBad = r.add("r2.gif", QFair, -1, 6);
    resBad->Res = b("GIF00a");
    FileEntry* holes = r.add("h.png", QGood, -1);
    // A run at offset -1 gives no readable header, so the entry is downgraded.
    holes->Runs = {{-1, 4096}};
    FileEntry* raw = r.add("raw.jpg", QGood, 0);
    // An entry found by the raw search keeps its grade over the zeroed sector 0.
    raw->Src = SrcRaw;
    FileEntry* poor = r.add("p.jpg", QPoor, 0);
    // An entry already graded QPoor keeps both its grade and its own note.
    poor->Note = "kept";
    Want wants[] = {
        {r.add("zeroed.jpg", QGood, 0), QPoor, over},
        {r.add("ok.jpg", QGood, 512), QGood, ""},
        {r.add("fair.mp4", QFair, 1024), QFair, ""},
        {r.add("now-jpeg.mp4", QGood, 1536), QPoor, over},
        {r.add("a.webp", QGood, 2048), QGood, ""},
        {r.add("notes.txt", QGood, 0), QGood, ""},              // no rule for txt
        {r.add("live.jpg", QGood, 0, 1000, false), QGood, ""},  // live files are not checked
        {r.add("empty.jpg", QGood, 0, 0), QGood, ""},
        {r.add("beyond.jpg", QGood, 64 * 512), QPoor, over},  // reads past the end come back as zeros
        {r.add("nothing.jpg", QGood, -1), QPoor, over},       // no location at all
        {compressed, QGood, ""},
        {resOk, QGood, ""},
        {resBad, QPoor, over},
        {holes, QPoor, over},
        {raw, QGood, ""},
        {poor, QPoor, "kept"},
    };
    r.s.verify();
    for (const Want& w : wants) {
        EXPECT_EQ(w.e->Q, w.q) << w.e->Name;
        // Downgraded entries carry the overwrite note, and entries that pass keep an empty note.
        EXPECT_EQ(w.e->Note.str(), w.note) << w.e->Name;
    }
    Progress p = r.s.Prog();
    EXPECT_EQ(p.Phase, L("복구 가능성 확인 중"));
    EXPECT_EQ(p.Total, 11);  // the entries above that are deleted, graded 2 or 3, not empty and have a rule
}

TEST(Verify, ReadsInOneForwardSweep) {
    Rig r(Bytes(64 * 512));
    // Entries are added in descending offset order (10240 down to 1024), so ascending reads show
    // that verify sorts them; ten entries must cost exactly ten reads.
    for (int i = 10; i > 0; i--) r.add("f" + std::to_string(i) + ".jpg", QGood, i * 1024);
    size_t before = r.reader->calls().size();
    r.s.verify();
    auto calls = r.reader->calls();
    ASSERT_EQ(calls.size() - before, 10u);
    for (size_t i = before + 1; i < calls.size(); i++) EXPECT_LT(calls[i - 1].off, calls[i].off);
}

TEST(Verify, ChecksAtMostTheLimitInCatalogueOrder) {
    struct Case {
        int verifyMax;
        int entries, checked;
    } cases[] = {{0, 60000, 50000}, {3, 10, 3}};
    for (const Case& c : cases) {
        Rig r(Bytes(512));
        r.s.verifyMax = c.verifyMax;
        for (int i = 0; i < c.entries; i++) {
            FileEntry* e = r.add("x.jpg", QGood, -1, 4);
            e->Res = b("nope");
        }
        r.s.verify();
        for (int i = 0; i < c.entries; i++) ASSERT_EQ(r.s.Files[size_t(i)]->Q, i < c.checked ? QPoor : QGood) << i;
    }
}

TEST(Verify, StoppedScanSetsThePhaseAndChangesNothing) {
    Rig r(Bytes(4096));
    FileEntry* e = r.add("zeroed.jpg", QGood, 0);
    // With Stop set, verify still reports its phase and counts the one candidate in Total, but
    // grades nothing.
    r.s.Stop = true;
    r.s.verify();
    EXPECT_EQ(e->Q, QGood);
    Progress p = r.s.Prog();
    EXPECT_EQ(p.Phase, L("복구 가능성 확인 중"));
    EXPECT_EQ(p.Total, 1);
}

// Run ends with the check on both ways through the driver, stopped or not.
TEST(Verify, RunEndsWithTheCheck) {
    struct Case {
        const char* img;
        bool stop;
    } cases[] = {{"ntfs.img", false}, {"ntfs.img", true}, {"ntfs-gpt2.img", false}, {"ntfs-gpt2.img", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.img) + (c.stop ? " stopped" : ""));
        auto d = openFixture(c.img);
        ASSERT_TRUE(d);
        Session s(d);
        s.Stop = c.stop;
        // Run returns false in all four cases. A stopped scan catalogues no files here but still
        // reaches the verify phase.
        EXPECT_FALSE(s.Run({}));
        Progress p = s.Prog();
        EXPECT_EQ(p.Phase, L("복구 가능성 확인 중"));
        if (c.stop) {
            EXPECT_EQ(s.fileCount(), 0u);
        } else {
            EXPECT_GT(p.Total, 0);
        }
    }
}

}  // namespace
