/*
 * Checks how found entries are saved to a folder. It covers name cleaning with safeComp, free-name
 * numbering with uniquePath and CSV cell quoting, then runs whole Save calls over an in-memory
 * disk whose sectors hold known letters, so each output's bytes show which sectors were read. Save
 * fills a SaveResult with counts, byte and category sums, errors and the path of a recovery list,
 * which the tests read back. ListExportCsv builds list text for the whole catalogue. Tests call
 * useLang first wherever translated text is compared.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/lang/lang.h"
#include "engine/output/csv.h"
#include "engine/output/list_export.h"
#include "engine/output/save.h"
#include "engine/results_json.h"
#include "engine/session.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;
namespace fs = std::filesystem;

namespace {

// Creates or truncates the file and writes text, either to take a name so that uniquePath and Save
// must choose another, or to put a file where Save needs a folder.
void touch(const std::string& path, const std::string& text = "") {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// A source of 1 MiB whose sector k holds the byte 'A' + k % 26.
Bytes letters() {
    Bytes b(1 << 20);
    // Each 512-byte sector repeats one letter, so offset 1024 (sector 2) reads 'C' and offset 8192
    // (sector 16) reads 'Q'.
    for (size_t i = 0; i < b.size(); i++) b[i] = uint8_t('A' + (i / 512) % 26);
    return b;
}

// Builds a deleted entry graded good, with one run from off; a runLen shorter than size leaves the
// end of the file with no extent.
FileEntry file(std::string name, std::string dir, int64_t off, int64_t size, int64_t runLen = -1) {
    FileEntry e;
    e.Name = std::move(name);
    e.Dir = std::move(dir);
    e.Size = size;
    e.Deleted = true;
    e.Q = QGood;
    e.Runs = {{off, runLen < 0 ? size : runLen}};
    return e;
}

// Returns the pointer list by value under the shared lock, so Save gets its own vector.
std::vector<FileEntry*> all(Session& s) {
    std::shared_lock lk(s.mu);
    return s.Files;
}

// 2024-01-31 14:25:00 as stored wall-clock seconds.
constexpr int64_t wall20240131 = 1706711100;

}  // namespace

TEST(SaveNames, SafeComp) {
    // 245 name bytes plus ".jpeg" make 250, over the 200-byte cap, so the name is cut to 195 to
    // keep the extension.
    std::string longName(245, 'n');
    std::string longExt = "." + std::string(16, 'e');  // 17 bytes with the dot
    // Grows to 252 bytes (84 three-byte characters).
    std::string korean;
    while (korean.size() < 250) korean += "가";  // 3 bytes each
    struct Case {
        std::string in, want;
    } cases[] = {
        {"aux", "_aux"},
        {"LPT3.log", "_LPT3.log"},
        {"con.txt", "_con.txt"},
        {"Com9", "_Com9"},
        {"COM0.txt", "COM0.txt"},
        {"lpt10", "lpt10"},
        {"a:b?.txt", "a_b_.txt"},
        {"<>\"/\\|*", "_______"},
        {"tab\there\x01", "tab_here_"},
        {"...", "_"},
        {" . .", "_"},
        {"", "_"},
        {"..", "_"},
        {"name. ", "name"},
        {"bad\xFFutf8", "bad\xEF\xBF\xBDutf8"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is three invalid bytes
        {"사진.jpg", "사진.jpg"},
        {longName + ".jpeg", std::string(195, 'n') + ".jpeg"},
        {longName + longExt, (longName + longExt).substr(0, 200)},
        // never cut inside a character: 66 whole characters (198 bytes) before ".txt" would not fit
        {korean + ".txt", korean.substr(0, 195) + ".txt"},
    };
    // Device names get a leading '_' only as the exact base names (COM0 and lpt10 pass), forbidden
    // and control characters become '_', trailing dots and spaces go, names of only dots and
    // spaces become "_", and each invalid UTF-8 byte becomes U+FFFD.
    for (const Case& c : cases) EXPECT_EQ(safeComp(c.in), c.want) << "'" << c.in << "'";
    // Pins the cap at exactly 200 bytes.
    EXPECT_EQ(safeComp(longName + ".jpeg").size(), 200u);
}

TEST(SaveNames, UniquePathNumbersFreeNames) {
    TempDir d;
    // A free path is returned unchanged; a taken one gets " (n)" before the extension, counting up
    // from 2 to the first free number.
    EXPECT_EQ(*uniquePath(d / "x.jpg"), d / "x.jpg");
    touch(d / "x.jpg");
    EXPECT_EQ(*uniquePath(d / "x.jpg"), d / "x (2).jpg");
    touch(d / "x (2).jpg");
    EXPECT_EQ(*uniquePath(d / "x.jpg"), d / "x (3).jpg");
    touch(d / "noext");
    EXPECT_EQ(*uniquePath(d / "noext"), d / "noext (2)");
    fs::create_directory(d / "dir.v");
    touch(d / "dir.v/a");
    // The dot in the folder "dir.v" is not taken for an extension, so the number goes at the end
    // of "a".
    EXPECT_EQ(*uniquePath(d / "dir.v/a"), d / "dir.v/a (2)");
    // a dangling link counts as taken: the test does not follow links
    fs::create_symlink(d / "nowhere", d / "link.txt");
    EXPECT_EQ(*uniquePath(d / "link.txt"), d / "link (2).txt");
}

TEST(SaveNames, EveryNumberTakenFailsWithoutOverwriting) {
    TempDir d;
    touch(d / "x.bin", "original");
    // Takes every numbered name from 2 to 99999 with plain open calls.
    for (int n = 2; n < 100000; n++) {
        std::string p = strf("%s (%d).bin", d / "x", n);
        int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // With no free number uniquePath returns an empty result instead of a taken path.
    EXPECT_FALSE(uniquePath(d / "x.bin"));

    Session s(memDisk(letters()));
    s.add(file("x.bin", "", 0, 100));
    SaveResult r;
    std::atomic<bool> stop{false};
    // Save must count the entry as failed, leave the original text in place and write nothing into
    // the last numbered file.
    s.Save(all(s), d.p.string(), SaveOpts{true, false}, r, stop);
    EXPECT_EQ(r.Fail, 1);
    EXPECT_EQ(r.OK, 0);
    EXPECT_EQ(readText(d / "x.bin"), "original");
    EXPECT_EQ(readText(d / "x (99999).bin"), "");
}

TEST(SaveCsv, RecordQuoting) {
    struct Case {
        std::vector<std::string> in;
        std::string want;
    } cases[] = {
        {{"a", "", "c"}, "a,,c\n"},
        {{"x,y"}, "\"x,y\"\n"},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\"\n"},
        {{"two\nlines", "cr\rhere"}, "\"two\nlines\",\"cr\rhere\"\n"},
        {{" lead", "trail "}, "\" lead\",trail \n"},
        // Formula starts are kept as text by a leading '.
        {{"\ttab"}, "\"'\ttab\"\n"},
        {{"=1+2", "+1", "-1", "@A1", "\rx"}, "\"'=1+2\",\"'+1\",\"'-1\",\"'@A1\",\"'\rx\"\n"},
        {{"=\"a\",b"}, "\"'=\"\"a\"\",b\"\n"},
        {{"a=1", "1-2"}, "a=1,1-2\n"},
        {{"\xE3\x80\x80wide"}, "\"\xE3\x80\x80wide\"\n"},  // an ideographic space counts as white space
        {{"\\."}, "\"\\.\"\n"},
        {{"\\.x", "\\"}, "\\.x,\\\n"},
        {{"\\Users\\me\\a.txt"}, "\\Users\\me\\a.txt\n"},
    };
    // Only a leading space forces quotes ("trail " stays bare); a tab, CR, = + - or @ at the start
    // gets a ' inside quotes, while = or - later in a cell changes nothing.
    for (const Case& c : cases) EXPECT_EQ(csvRecord(c.in), c.want);
    EXPECT_EQ(formatWall(wall20240131, "%Y-%m-%d %H:%M"), "2024-01-31 14:25");
    // Zero and negative times give empty text, not a date.
    EXPECT_EQ(formatWall(0, "%Y-%m-%d %H:%M"), "");
    EXPECT_EQ(formatWall(-5, "%Y-%m-%d %H:%M"), "");
}

TEST(SaveRun, RecoveryListTextAndNumberedNames) {
    useLang("ko");
    TempDir d;
    // Takes the translated list name, so the list must go to "복구목록 (2).csv" and the older one must
    // stay.
    touch(d / "복구목록.csv", "older list");
    Session s(memDisk(letters()));
    FileEntry a = file("x.jpg", "\\DCIM", 0, 600);
    a.MTime = wall20240131;
    s.add(a);
    // Both entries land in DCIM, so the second x.jpg is numbered, while the list's first column
    // keeps the folder text as stored, doubled separator included.
    s.add(file("x.jpg", "\\DCIM\\", 1024, 100));  // the same folder written with a trailing separator
    FileEntry odd = file("a,\"b\".txt", "", 2048, 10);
    odd.Note = "첫 줄\n둘째 줄";
    s.add(odd);
    s.add(file(" lead.txt", "\\Sub Dir", 4096, 5));
    SaveResult r;
    std::atomic<bool> stop{false};
    s.Save(all(s), d.p.string(), SaveOpts{true, false}, r, stop);

    EXPECT_EQ(r.OK, 4);
    EXPECT_EQ(r.List, d / "복구목록 (2).csv");
    EXPECT_EQ(readText(d / "복구목록.csv"), "older list");
    // Offset 0 and 600 bytes: all of sector 0 ('A') and 88 bytes of sector 1 ('B').
    EXPECT_EQ(readText(d / "DCIM/x.jpg"), std::string(512, 'A') + std::string(88, 'B'));
    EXPECT_EQ(readText(d / "DCIM/x (2).jpg"), std::string(100, 'C'));
    EXPECT_EQ(readText(d / "a,_b_.txt"), std::string(10, 'E'));
    EXPECT_EQ(readText(d / "Sub Dir/ lead.txt"), std::string(5, 'I'));
    // The list starts with a UTF-8 byte order mark; the modified date appears only for the entry
    // with MTime set, and the two-line note stays one quoted cell.
    std::string want =
        "\xEF\xBB\xBF"
        "원래 위치,저장 위치,크기,수정 날짜,결과,비고\n"
        "\\DCIM\\x.jpg,DCIM/x.jpg,600,2024-01-31 14:25,완료,\n"
        "\\DCIM\\\\x.jpg,DCIM/x (2).jpg,100,,완료,\n"
        "\"\\a,\"\"b\"\".txt\",\"a,_b_.txt\",10,,완료,\"첫 줄\n둘째 줄\"\n"
        "\\Sub Dir\\ lead.txt,Sub Dir/ lead.txt,5,,완료,\n";
    EXPECT_EQ(readText(r.List), want);
}

TEST(SaveRun, PartialAndFailedAccounting) {
    useLang("en");
    TempDir d;
    std::shared_ptr<MemReader> reader;
    auto disk = memDisk(letters(), 512, &reader);
    // With 512-byte sectors this fails sector 17, the middle one of bad.mp3's three sectors at
    // 8192.
    reader->failSector(8192 + 512);
    Session s(disk);
    s.add(file("whole.txt", "\\ok", 0, 1000));                     // 0: ok
    s.add(file("short.pdf", "\\ok", 2048, 1500, 1000));            // 1: extents end early
    FileEntry poor = file("poor.jpg", "\\ok", 4096, 700);          // 2: read fine, graded poor
    poor.Q = QPoor;
    poor.Note = "Mostly overwritten by other files";
    s.add(poor);
    s.add(file("bad.mp3", "\\ok", 8192, 1536));                    // 3: one unreadable sector
    fs::create_directories(d.p);
    // A plain file named "blocked" means the folder for nowhere.zip cannot be made.
    touch(d / "blocked", "a file where a folder should go");
    s.add(file("nowhere.zip", "\\blocked\\deeper", 0, 77));        // 4: cannot be created
    SaveResult r;
    std::atomic<bool> stop{false};
    s.Save(all(s), d.p.string(), SaveOpts{true, false}, r, stop);

    EXPECT_EQ(r.Total, 5);
    EXPECT_EQ(r.Done, 5);
    EXPECT_EQ(r.OK, 1);
    EXPECT_EQ(r.Partial, 3);
    EXPECT_EQ(r.Fail, 1);
    // Partial files count at full size; the failed 77 bytes are left out.
    EXPECT_EQ(r.Bytes, 1000 + 1500 + 700 + 1536);
    // Category counts and sizes cover only the four saved files: 1+2+1 files and 700+2500+1536
    // bytes.
    EXPECT_EQ(r.ByCat, (std::array<int, 6>{0, 1, 2, 0, 1, 0}));
    EXPECT_EQ(r.BySize, (std::array<int64_t, 6>{0, 700, 2500, 0, 1536, 0}));
    EXPECT_EQ(r.Cur, "");
    EXPECT_GT(r.Secs, 0);
    ASSERT_EQ(r.Errors.size(), 1u);
    EXPECT_EQ(r.Errors[0].rfind("nowhere.zip: open ", 0), 0u) << r.Errors[0];

    std::string shortOut = readText(d / "ok/short.pdf");
    // The run covers sector 4 ('E') and 488 bytes of sector 5 ('F'); the 500 bytes past it are
    // zeros.
    EXPECT_EQ(shortOut, std::string(512, 'E') + std::string(488, 'F') + std::string(500, '\0'));
    std::string badOut = readText(d / "ok/bad.mp3");
    // Sectors 16 and 18 read 'Q' and 'S'; the failed sector 17 is written as zeros.
    EXPECT_EQ(badOut, std::string(512, 'Q') + std::string(512, '\0') + std::string(512, 'S'));
    // The failed entry must leave no folder behind.
    EXPECT_FALSE(fs::exists(d / "blocked/deeper"));

    std::stringstream list(readText(r.List));
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(list, line)) lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "\xEF\xBB\xBFOriginal location,Saved to,Size,Modified,Result,Notes");
    EXPECT_EQ(lines[1], "\\ok\\whole.txt,ok/whole.txt,1000,,Done,");
    // A partial file gets "May be damaged" and a note telling why; a poor grade uses the entry's
    // own note.
    EXPECT_EQ(lines[2], "\\ok\\short.pdf,ok/short.pdf,1500,,May be damaged,End of file location missing (filled with zeros)");
    EXPECT_EQ(lines[3], "\\ok\\poor.jpg,ok/poor.jpg,700,,May be damaged,Mostly overwritten by other files");
    EXPECT_EQ(lines[4], "\\ok\\bad.mp3,ok/bad.mp3,1536,,May be damaged,Contains unreadable sectors");
    // a failed file keeps its size and shows the error as its note
    EXPECT_EQ(lines[5].rfind("\\blocked\\deeper\\nowhere.zip,blocked/deeper/nowhere.zip,77,,Failed,open ", 0), 0u) << lines[5];

    json j = toJson(r);
    EXPECT_EQ(j["partial"], 3);
    EXPECT_EQ(j["bySize"][2], 2500);
    // The JSON keys are lower case, and the list path is not among them.
    for (const char* k : {"dest", "total", "done", "ok", "partial", "fail", "bytes", "byCat", "bySize", "cur", "errors", "secs", "stopped"})
        EXPECT_TRUE(j.contains(k)) << k;
    EXPECT_FALSE(j.contains("List"));
}

TEST(SaveRun, StopDuringALargeFile) {
    useLang("ko");
    // Raises both stop flags once the reader gets past 2 MiB.
    class stopAt : public RawReader {
    public:
        // Every read returns 'z' bytes and succeeds; past 2 MiB it also raises each flag it was
        // given.
        ReadResult ReadAt(std::span<uint8_t> buf, int64_t off) override {
            if (off >= (2 << 20) && flags) {
                for (std::atomic<bool>* f : *flags) f->store(true);
            }
            std::fill(buf.begin(), buf.end(), uint8_t('z'));
            return {int64_t(buf.size()), ReadStatus::Ok, {}};
        }
        std::vector<std::atomic<bool>*>* flags = nullptr;
    };
    auto reader = std::make_shared<stopAt>();
    auto disk = std::make_shared<Disk>(reader, int64_t(64) << 20, 512, "stop");
    Session s(disk);
    std::atomic<bool> stop{false};
    // Raises both the caller's stop flag and the session's own, so the test holds whichever one
    // Save checks.
    std::vector<std::atomic<bool>*> flags{&stop, &s.Stop};
    reader->flags = &flags;
    s.add(file("first.bin", "", 0, 1000));
    // At 8 MiB this file reaches the 2 MiB point, so the stop comes in the middle of it.
    s.add(file("big.bin", "", 0, 8 << 20));
    s.add(file("after.bin", "", 0, 10));
    TempDir d;
    SaveResult r;
    s.Save(all(s), d.p.string(), SaveOpts{true, false}, r, stop);
    EXPECT_EQ(r.OK, 1);
    EXPECT_EQ(r.Fail, 1);
    // after.bin never starts, so only two entries are done and after.bin is missing from the list.
    EXPECT_EQ(r.Done, 2);
    ASSERT_EQ(r.Errors.size(), 1u);
    EXPECT_EQ(r.Errors[0], "big.bin: 중지됨");
    EXPECT_TRUE(fs::exists(d / "first.bin"));
    // A file stopped midway is not left on disk; it counts as failed with the translated "stopped"
    // note.
    EXPECT_FALSE(fs::exists(d / "big.bin"));
    EXPECT_FALSE(fs::exists(d / "after.bin"));
    std::string list = readText(r.List);
    EXPECT_NE(list.find("\\big.bin,big.bin,8388608,,실패,중지됨\n"), std::string::npos) << list;
    EXPECT_EQ(list.find("after.bin"), std::string::npos);
    EXPECT_TRUE(r.Stopped);
    EXPECT_EQ(r.Writing, "");
}

TEST(SaveRun, CategoryFoldersAndHostileNames) {
    useLang("en");
    TempDir d;
    Session s(memDisk(letters()));
    s.add(file("a.jpg", "\\x", 0, 10));
    s.add(file("b.mp4", "\\y", 0, 10));
    s.add(file("c.unknown", "", 0, 10));
    SaveResult r;
    std::atomic<bool> stop{false};
    // With the first option off, files go to category folders by extension, and an unknown
    // extension goes to Other.
    s.Save(all(s), (d.p / "cats").string(), SaveOpts{false, false}, r, stop);
    EXPECT_EQ(r.OK, 3);
    EXPECT_FALSE(r.Stopped);
    EXPECT_TRUE(fs::exists(d / "cats/Photos/a.jpg"));
    EXPECT_TRUE(fs::exists(d / "cats/Videos/b.mp4"));
    EXPECT_TRUE(fs::exists(d / "cats/Other/c.unknown"));

    // Found names must never lead outside the destination.
    Session h(memDisk(letters()));
    // ".." folder parts become "_", and slashes inside a name become '_'.
    h.add(file("../../escape.txt", "\\..\\..\\up", 0, 3));
    // Empty folder parts are dropped, so this file lands at the destination root as "_etc_passwd".
    h.add(file("/etc/passwd", "\\\\", 0, 3));
    // Folder "." and name ".." both become "_"; the folder "_/_" already exists, so the file is
    // numbered "_ (2)".
    h.add(file("..", "\\.", 0, 3));
    SaveResult hr;
    fs::path dest = d.p / "keep" / "dest";
    h.Save(all(h), dest.string(), SaveOpts{true, false}, hr, stop);
    EXPECT_EQ(hr.OK, 3);
    std::vector<std::string> found;
    // Walks "keep" rather than dest, so a file that left dest but stayed inside keep would appear
    // as a "../" path.
    for (const auto& e : fs::recursive_directory_iterator(d.p / "keep"))
        if (e.is_regular_file()) found.push_back(fs::relative(e.path(), dest).generic_string());
    std::sort(found.begin(), found.end());
    // "." and ".." become "_"; the folder "_/_" made for the first file pushes the last one to "_/_ (2)"
    EXPECT_EQ(found, (std::vector<std::string>{"RecoveryList.csv", "_/_ (2)", "_/_/up/.._.._escape.txt", "_etc_passwd"}));
}

TEST(SaveRun, ModificationTimes) {
    // Stored times are wall-clock seconds, so in Seoul (UTC+9) the file's time must be nine hours
    // earlier.
    TimeZone tz("Asia/Seoul");
    TempDir d;
    Session s(memDisk(letters()));
    FileEntry a = file("timed.txt", "", 0, 10);
    a.MTime = wall20240131;
    s.add(a);
    FileEntry none = file("untimed.txt", "", 0, 10);
    s.add(none);
    std::atomic<bool> stop{false};
    std::time_t before = std::time(nullptr);
    SaveResult r;
    // The second option turns on setting file times; the run after it has it off.
    s.Save(all(s), (d.p / "on").string(), SaveOpts{true, true}, r, stop);
    SaveResult off;
    s.Save(all(s), (d.p / "off").string(), SaveOpts{true, false}, off, stop);
    struct stat st {};
    ASSERT_EQ(::stat((d / "on/timed.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, wall20240131 - 9 * 3600);  // 14:25 in Seoul
    EXPECT_EQ(st.st_atime, wall20240131 - 9 * 3600);
    ASSERT_EQ(::stat((d / "on/untimed.txt").c_str(), &st), 0);
    // An entry with no time keeps the time of writing.
    EXPECT_GE(st.st_mtime, before);
    ASSERT_EQ(::stat((d / "off/timed.txt").c_str(), &st), 0);
    EXPECT_GE(st.st_mtime, before);
}

TEST(SaveRun, ErrorListKeepsTheFirstFifty) {
    TempDir d;
    // A plain file named "wall" blocks the folder for every entry, so all 51 fail.
    touch(d / "wall");
    Session s(memDisk(letters()));
    for (int i = 0; i < 51; i++) s.add(file("f" + std::to_string(i), "\\wall", 0, 1));
    SaveResult r;
    std::atomic<bool> stop{false};
    s.Save(all(s), d.p.string(), SaveOpts{true, false}, r, stop);
    EXPECT_EQ(r.Fail, 51);
    // Only the first 50 errors are kept, in save order, so the last one kept is f49.
    ASSERT_EQ(r.Errors.size(), 50u);
    EXPECT_EQ(r.Errors[49].rfind("f49: ", 0), 0u);
    EXPECT_EQ(r.Bytes, 0);
}

TEST(SaveListExport, ExactText) {
    Session s(memDisk(Bytes(4096)));
    useLang("ko");
    // An empty catalogue gives the BOM and the header alone; this list ends its lines with CRLF.
    EXPECT_EQ(ListExportCsv(s), "\xEF\xBB\xBF폴더,이름,크기,수정 날짜,분류,상태,찾은 방법,비고\r\n");

    FileEntry a;
    a.Name = "say \"hi\".jpg";
    a.Dir = "\\DCIM\\100";
    a.Size = 1234;
    a.MTime = wall20240131;
    a.Deleted = true;
    a.Q = QGood;
    a.Src = SrcNTFS;
    a.Note = "line1\nline2";
    s.add(a);
    FileEntry b;
    b.Name = "b\x01\x7f\xff\xC2\xA0\xE2\x80\x8B\xEE\x80\x80\xF0\x9F\x98\x80.txt";
    b.Src = SrcNone;
    s.add(b);
    FileEntry c;
    c.Name = "사진.raw";
    c.Deleted = true;
    c.Q = QPoor;
    c.Src = SrcRaw;
    s.add(c);
    std::string want =
        "\xEF\xBB\xBF폴더,이름,크기,수정 날짜,분류,상태,찾은 방법,비고\r\n"
        "\"\",\"b\\x01\\x7f\\xff\\u00a0\\u200b\\ue000\xF0\x9F\x98\x80.txt\",0,,문서,정상/,,\"\"\r\n"
        "\"\\DCIM\\100\",\"say \"\"hi\"\".jpg\",1234,2024-01-31 14:25,사진,삭제됨/좋음,NTFS,\"line1\\nline2\"\r\n"
        "\"\",\"사진.raw\",0,,사진,삭제됨/나쁨,RAW 검색,\"\"\r\n";
    EXPECT_EQ(ListExportCsv(s), want);

    useLang("en");
    std::string en = ListExportCsv(s);
    EXPECT_EQ(en.rfind("\xEF\xBB\xBF" "Folder,Name,Size,Modified,Type,Status,Found by,Note\r\n", 0), 0u);
    EXPECT_NE(en.find(",Photos,Deleted/Good,NTFS,"), std::string::npos);
    EXPECT_NE(en.find(",Documents,Normal/,,"), std::string::npos);
    EXPECT_NE(en.find(",Photos,Deleted/Poor,RAW search,"), std::string::npos);
    // C control characters map to their letter escapes, and characters above the Basic
    // Multilingual Plane that are escaped use an eight-digit \U form.
    EXPECT_EQ(visibleText("\a\b\f\t\v\r"), "\\a\\b\\f\\t\\v\\r");
    EXPECT_EQ(visibleText("\xF4\x8F\xBF\xBF"), "\\U0010ffff");
}

// A name a disk supplies must stay one cell and never become a formula in a
// spreadsheet: quotes are doubled (a backslash would let `",` split the
// cell), and a leading = + - @ is kept as text by a leading '.
TEST(SaveListExport, HostileNamesStayOneTextCell) {
    Session s(memDisk(Bytes(4096)));
    useLang("en");
    // Each name needs a different guard: a leading = + - or @, or an embedded "," that must not
    // end the cell.
    const char* names[] = {"=HYPERLINK(\"http://x\",\"y\").txt", "+1.txt", "-2.txt", "@SUM(A1).txt", "a\",\"=1.txt"};
    for (const char* n : names) {
        FileEntry e;
        e.Name = n;
        // The note gets the same ' prefix as the names.
        e.Note = "=cmd|' /C calc'!A0";
        s.add(e);
    }
    std::string csv = ListExportCsv(s);
    for (const char* want : {"\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\").txt\"", "\"'+1.txt\"", "\"'-2.txt\"",
                             "\"'@SUM(A1).txt\"", "\"a\"\",\"\"=1.txt\""})
        EXPECT_NE(csv.find(std::string("\"\",") + want + ",0,,"), std::string::npos) << want << "\n" << csv;
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = csv.find(what); at != std::string::npos; at = csv.find(what, at + 1)) n++;
        return n;
    };
    // One CRLF for the header and one for each name proves that no name opened a new row.
    EXPECT_EQ(count("\r\n"), 1 + std::size(names)) << csv;  // no name split its line
    EXPECT_EQ(count(",\"'=cmd|' /C calc'!A0\"\r\n"), std::size(names)) << csv;
}
