/*
 * Runs the built command-line program end to end against disk-image fixtures and checks what
 * `recover` and `image` leave behind: one dated output folder, a recovery list with a byte-order
 * mark, the saved files, the exit codes and the messages. Local helpers parse that list, find the
 * single folder a run created, map a manifest path to the location the scan reports it at, start
 * the program with stderr captured for the Ctrl-C test, and find the block device under a folder.
 * Most tests run the program through runCli, then hold the list rows against the fixture's
 * manifest, the scan's JSON or the `.orig` copies of the original files. Tests that need a
 * block-backed temporary folder or a loop device skip themselves when none is available.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "engine/lang/lang.h"
#include "engine/output/list_export.h"
#include "engine/session.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using Record = std::vector<std::string>;

// The recovery list: byte-order mark, comma-separated records ended by "\n",
// fields quoted with doubled quotes.
std::vector<Record> parseList(const std::string& text) {
    // The mark is checked but parsing still starts at index 3, so a list without it loses its
    // first three bytes as well as failing here.
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u) << "byte-order mark";
    std::vector<Record> out;
    Record rec;
    std::string field;
    bool quoted = false, any = false;
    for (size_t i = 3; i < text.size(); i++) {
        char c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote is one literal quote and i++ skips its partner: "a""b"
            // gives a"b, while a lone quote ends the quoted part.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                i++;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rec.push_back(field);
            field.clear();
        } else if (c == '\n') {
            // A record is closed only by "\n"; a "\r" before it would stay at the end of the last
            // field.
            rec.push_back(field);
            out.push_back(rec);
            rec.clear();
            field.clear();
        } else {
            field += c;
        }
        // Set for every byte after the mark, so this only checks that the text is longer than the
        // mark.
        any = true;
    }
    EXPECT_TRUE(any);
    // Anything left in rec or field means the final record had no line feed and was dropped from
    // out.
    EXPECT_TRUE(rec.empty() && field.empty()) << "the last record ends with a line feed";
    return out;
}

// The single dated folder a recover run made under out.
fs::path savedFolder(const fs::path& out) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(out)) found.push_back(e.path());
    // A recover run must create exactly one entry under out; when none exists, out itself is
    // returned so the later checks fail with messages instead of indexing an empty vector.
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? out : found[0];
}

// Where the scan lists a deleted file: recycled items under their original
// folders, FAT entries without a long name with their first character lost.
std::vector<std::string> listedAs(const std::string& path) {
    // Prefixes that are swapped for the folder the item came from; the rest of the path is kept,
    // so bin + "$RDEF456/beach.jpg" becomes "Users/me/Pictures/Holiday/beach.jpg".
    static const std::string bin = "$Recycle.Bin/S-1-5-21-1004336348-1177238915-682003330-1001/";
    static const std::vector<std::pair<std::string, std::string>> restored = {
        {bin + "$RABC123.docx", "Users/me/Documents/report-2022.docx"},
        {bin + "$RDEF456", "Users/me/Pictures/Holiday"},
    };
    std::string p = path;
    for (const auto& [from, to] : restored)
        if (p.rfind(from, 0) == 0) p = to + p.substr(from.size());
    // The scan shows locations rooted with a backslash and using backslash separators, so the
    // manifest path is put in that form.
    std::string win = "\\" + p;
    std::replace(win.begin(), win.end(), '/', '\\');
    size_t cut = win.rfind('\\');
    // Two candidates: the full name and the same path with the first character of its last part
    // replaced by "_", e.g. "\Photos\IMG_0002.JPG" also yields "\Photos\_MG_0002.JPG".
    return {win, win.substr(0, cut + 1) + "_" + win.substr(cut + 2)};
}

// A started child and the file its stderr goes to; the caller must waitpid the pid and remove the
// file.
struct Spawned {
    pid_t pid;
    std::string errPath;
};

Spawned spawnCli(const std::vector<std::string>& args) {
    // The name depends only on the test process id, so every spawn from one test run writes to the
    // same file.
    std::string errPath = (fs::temp_directory_path() / ("qvcli-spawn-" + std::to_string(getpid()))).string();
    pid_t pid = fork();
    if (pid == 0) {
        // In the child, stderr goes to the file so the parent can read the messages after exit,
        // and stdout is thrown away.
        FILE* e = freopen(errPath.c_str(), "w", stderr);
        FILE* o = freopen("/dev/null", "w", stdout);
        (void)e;
        (void)o;
        // execv needs writable char pointers, so the arguments and the program path are copied
        // into owned strings first.
        std::vector<std::string> copy = args;
        std::string cli = QV_CLI;
        std::vector<char*> argv{cli.data()};
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(cli.c_str(), argv.data());
        // Reached only if execv fails; _exit ends the child at once with 127 without running the
        // test framework's exit handlers inherited from the parent.
        _exit(127);
    }
    // The parent returns at once, while the child may still be starting.
    return {pid, errPath};
}

// The block device behind the file system that holds path, or "".
std::string blockDeviceOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "";
    // The kernel lists each block device under /sys/dev/block/MAJOR:MINOR, and its uevent file
    // holds a DEVNAME line; file systems without such an entry leave the stream closed and "" is
    // returned.
    std::ifstream ue("/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)) + "/uevent");
    std::string line;
    while (std::getline(ue, line))
        if (line.rfind("DEVNAME=", 0) == 0) {
            std::string dev = "/dev/" + line.substr(8);
            struct stat ds {};
            // The name is accepted only when that node is a block device whose device number
            // equals the file system's, so a missing or mismatched node gives "".
            if (::stat(dev.c_str(), &ds) == 0 && S_ISBLK(ds.st_mode) && ds.st_rdev == st.st_dev) return dev;
        }
    return "";
}

}  // namespace

// The fixtures and the temporary folder share one file system here: an image
// file as the source never blocks a destination whose volume is known.
TEST(CliRecover, RestoresDeletedFilesOfRealVolumes) {
    // Each fixture is scanned for its deleted count, then recovered with Korean messages and
    // checked against its manifest.
    for (std::string img : {"ntfs.img", "fat32.img", "exfat.img"}) {
        SCOPED_TRACE(img);
        TempDir out;
        CliResult scan = runCli({"scan", fixture(img), "--json"});
        ASSERT_EQ(scan.code, 0) << scan.err;
        // The list must have exactly this many data rows, one per deleted entry.
        int deleted = json::parse(scan.out)["deleted"].get<int>();

        CliResult r = runCli({"--lang", "ko", "recover", fixture(img), "--out", out.str()});
        ASSERT_EQ(r.code, 0) << r.err;
        fs::path dest = savedFolder(out.p);
        EXPECT_EQ(dest.filename().string().rfind("복구_", 0), 0u);
        // The part after the prefix is the 15-character stamp "%Y%m%d_%H%M%S": 8 date digits, "_"
        // and 6 time digits.
        EXPECT_EQ(dest.filename().string().size(), std::string("복구_").size() + 15);
        EXPECT_NE(r.out.find("저장했습니다: " + (dest / "복구목록.csv").string()), std::string::npos) << r.out;

        std::vector<Record> rows = parseList(readText(dest / "복구목록.csv"));
        ASSERT_FALSE(rows.empty());
        // The header row has six columns in Korean; it is then removed so only file rows are left.
        EXPECT_EQ(rows[0], (Record{"원래 위치", "저장 위치", "크기", "수정 날짜", "결과", "비고"}));
        rows.erase(rows.begin());
        EXPECT_EQ(int(rows.size()), deleted);
        std::map<std::string, Record> byOrig;
        int ok = 0, partial = 0;
        for (const Record& rec : rows) {
            ASSERT_EQ(rec.size(), 6u);
            byOrig[rec[0]] = rec;
            // The saved file's size must equal the size column for every row, partial ones
            // included.
            EXPECT_EQ(int64_t(fs::file_size(dest / rec[1])), std::stoll(rec[2])) << rec[0];
            // The result column must hold one of the two grades, complete or possibly damaged;
            // anything else, a failure included, fails the test.
            if (rec[4] == "완료") ok++;
            else if (rec[4] == "일부 손상 가능") partial++;
            else ADD_FAILURE() << rec[0] << ": " << rec[4];
        }
        // The printed summary must repeat the counts taken from the list and show zero failures.
        EXPECT_NE(r.out.find("정상 저장 " + std::to_string(ok) + "개 · 일부 손상 가능 " + std::to_string(partial) + "개 · 실패 0개"),
                  std::string::npos)
            << r.out;

        int identical = 0;
        // The manifest lists every entry the fixture was built with, so each deleted file is
        // looked up in the list by where the scan should report it.
        for (const ManifestRow& m : manifestRows(img)) {
            if (m.kind != "file" || m.state != "deleted") continue;
            const Record* rec = nullptr;
            // Both candidate names are tried; if both are present, the short-name form, tried
            // last, wins.
            for (const std::string& name : listedAs(m.path))
                if (byOrig.count(name)) rec = &byOrig[name];
            ASSERT_NE(rec, nullptr) << m.path;
            // saved under its folder: the saved path is the listed location with "/" separators
            std::string folder = (*rec)[0].substr(1);
            std::replace(folder.begin(), folder.end(), '\\', '/');
            EXPECT_EQ((*rec)[1], folder) << m.path;
            bool reused = m.hasTag("reused");
            // Contents are expected back only when the clusters were not reused and, on FAT and
            // exFAT, the file was not fragmented.
            bool guessed = img != "ntfs.img" && m.hasTag("fragmented");  // FAT and exFAT forget deleted chains
            if (reused || guessed) {
                // content not expected back; a poor grade makes it partial, with the scan's note
                if ((*rec)[4] == "일부 손상 가능") {
                    EXPECT_FALSE((*rec)[5].empty()) << m.path;
                }
                continue;
            }
            // Every other deleted file must come back byte for byte.
            EXPECT_EQ(readText(dest / (*rec)[1]), readText(fixture(img + ".orig/" + m.path))) << m.path;
            // A correct file graded below complete still has to carry a note.
            if ((*rec)[4] != "완료") {
                EXPECT_FALSE((*rec)[5].empty()) << m.path;
            }
            identical++;
        }
        // At least five byte-for-byte matches per fixture, so a run that skips every comparison
        // does not pass.
        EXPECT_GE(identical, 5);
    }
}

// --all also saves entries that were never deleted, which covers NTFS compressed, sparse and
// fragmented files read back against their originals.
TEST(CliRecover, AllEntriesIncludingCompressedSparseAndFragmented) {
    TempDir out;
    CliResult r = runCli({"recover", fixture("ntfs.img"), "--all", "--out", out.str()});
    ASSERT_EQ(r.code, 0) << r.err;
    fs::path dest = savedFolder(out.p);
    for (const char* p : {"Compressed/comp.txt", "sparse.bin", "large.bin", "Frag/frag_a.bin", "Frag/frag_b.bin", "tiny.txt",
                          "Docs/2023/Q1/Reports/q1.txt", "Users/me/Pictures/Trip 2023/IMG_0004.jpg"})
        EXPECT_EQ(readText(dest / p), readText(fixture(std::string("ntfs.img.orig/") + p))) << p;
}

TEST(CliRecover, NarrowingOptionsAndLayouts) {
    struct Case {
        std::vector<std::string> opts;
        std::set<std::string> want;  // saved paths relative to the dated folder (besides the list)
    } cases[] = {
        {{"--cat", "photo", "--dir", "/Users/me/Pictures"},
         {"Users/me/Pictures/Trip 2023/IMG_0003.jpg", "Users/me/Pictures/Old/IMG_0100.jpg", "Users/me/Pictures/Old/IMG_0101.jpg",
          "Users/me/Pictures/Holiday/beach.jpg", "Users/me/Pictures/Holiday/2019/sunset.jpg"}},
        {{"--search", "OLDPROJECT/src"}, {"OldProject/src/main.c", "OldProject/src/lib/util.o"}},
        {{"--dir", "\\Users\\me\\Pictures\\Old", "--by-category"}, {"Photos/IMG_0100.jpg", "Photos/IMG_0101.jpg"}},
        {{"--all", "--search", "report", "--cat", "2", "--by-category"},
         {"Documents/report.docx", "Documents/report-2022.docx", "Documents/q1.txt"}},
        {{"--search", "spacer_1", "--min-q", "3"}, {}},  // spacer_1 and its kin are graded poor
    };
    // An empty want set means the run must be refused; the --by-category cases expect category
    // folders such as Photos and Documents in place of the original tree, and the "--cat 2" case
    // expects a number to pick a category as the name does.
    for (const Case& c : cases) {
        TempDir out;
        std::vector<std::string> args{"--lang", "en", "recover", fixture("ntfs.img"), "--out", out.str()};
        args.insert(args.end(), c.opts.begin(), c.opts.end());
        CliResult r = runCli(args);
        std::string what;
        for (const auto& o : c.opts) what += o + " ";
        // The refusal names the options exactly as joined in what, trailing space included, and
        // leaves out empty.
        if (c.want.empty()) {
            EXPECT_EQ(r.code, 1) << what;
            EXPECT_NE(r.err.find("nothing to recover: no deleted entry matches " + what), std::string::npos) << what << r.err;
            EXPECT_TRUE(fs::is_empty(out.p)) << what;
            continue;
        }
        ASSERT_EQ(r.code, 0) << what << r.err;
        fs::path dest = savedFolder(out.p);
        std::set<std::string> got;
        for (const auto& e : fs::recursive_directory_iterator(dest))
            if (e.is_regular_file()) got.insert(fs::relative(e.path(), dest).generic_string());
        // The recovery list must be present once; it is removed so only recovered files are
        // compared.
        EXPECT_EQ(got.erase("RecoveryList.csv"), 1u) << what;
        EXPECT_EQ(got, c.want) << what;
    }
}

TEST(CliRecover, SetTimeRestoresModificationTimes) {
    TempDir out;
    CliResult r = runCli({"--lang", "en", "recover", fixture("ntfs.img"), "--out", out.str(), "--search", "deleted_big", "--set-time"});
    ASSERT_EQ(r.code, 0) << r.err;
    fs::path dest = savedFolder(out.p);
    std::vector<Record> rows = parseList(readText(dest / "RecoveryList.csv"));
    ASSERT_EQ(rows.size(), 2u);
    std::tm tm{};
    // The modified column has minute precision, "%Y-%m-%d %H:%M".
    ASSERT_NE(strptime(rows[1][3].c_str(), "%Y-%m-%d %H:%M", &tm), nullptr) << rows[1][3];
    // -1 lets mktime decide whether daylight saving applies at that date.
    tm.tm_isdst = -1;
    std::time_t minute = std::mktime(&tm);  // the stored wall-clock time, taken in the local zone
    struct stat st {};
    ASSERT_EQ(::stat((dest / "deleted_big.bin").c_str(), &st), 0);
    // The restored time lies within that minute: at or after its start and under 60 seconds later.
    EXPECT_GE(st.st_mtime, minute);
    EXPECT_LT(st.st_mtime, minute + 60);
}

TEST(CliRecover, RefusesTheSourceVolume) {
    TempDir out;
    // The block device holding the temporary folder is used as the source, so the output folder
    // sits on the source drive.
    std::string dev = blockDeviceOf(out.p);
    if (dev.empty()) GTEST_SKIP() << "the temporary folder is not on a block device";
    auto t0 = std::chrono::steady_clock::now();
    CliResult r = runCli({"--lang", "en", "recover", dev, "--out", out.str()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("You cannot save to the source drive"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(out.p));
    // refused before any scan of the device
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));

    // The image command must refuse the same drive and leave no image file behind.
    CliResult img = runCli({"--lang", "en", "image", dev, (out.p / "disk.img").string()});
    EXPECT_EQ(img.code, 1);
    EXPECT_NE(img.err.find("The image cannot be saved on the source drive"), std::string::npos) << img.err;
    EXPECT_FALSE(fs::exists(out.p / "disk.img"));
}

TEST(CliRecover, ImageCopiesRefusesItselfAndStopsOnCtrlC) {
    TempDir out;
    std::string copy = (out.p / "copy.img").string();
    CliResult r = runCli({"--lang", "en", "image", fixture("fat16.img"), copy});
    ASSERT_EQ(r.code, 0) << r.err;
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing both whole images.
    EXPECT_TRUE(readText(copy) == readText(fixture("fat16.img")));
    EXPECT_NE(r.out.find("Saved to: " + copy), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(copy + ".badsectors.txt"));  // nothing unreadable, no list

    // Imaging a file onto itself would truncate the source.
    uintmax_t before = fs::file_size(copy);
    // Source and destination are the same file.
    CliResult self = runCli({"--lang", "en", "image", copy, copy});
    EXPECT_EQ(self.code, 1);
    EXPECT_NE(self.err.find("The image cannot be saved on the source drive"), std::string::npos) << self.err;
    // An unchanged size shows the source was not truncated by the refused run.
    EXPECT_EQ(fs::file_size(copy), before);

    // A large sparse source, imaged to nowhere, stopped by Ctrl-C.
    std::string big = (out.p / "big.img").string();
    {
        std::ofstream f(big);
    }
    // 64 << 30 bytes, a 64 GiB file made by resizing an empty one, so it is all zeros and takes no
    // time to create.
    fs::resize_file(big, uintmax_t(64) << 30);
    // --force is given because /dev/null already exists, and existing destinations are refused
    // without it.
    Spawned p = spawnCli({"--lang", "ko", "image", big, "/dev/null", "--force"});
    // Under load the program may take longer than any fixed delay to start:
    // interrupt it once it catches SIGINT (a stop before imaging begins ends it too).
    EXPECT_TRUE(waitCatchesSignal(p.pid, SIGINT, std::chrono::seconds(30)));
    ::kill(p.pid, SIGINT);
    // The test waits for the child to exit, so the stderr file is complete before it is read.
    int status = 0;
    ::waitpid(p.pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // 130 is 128 plus SIGINT's number 2; WIFEXITED shows the program exited on its own rather than
    // being killed by the signal.
    EXPECT_EQ(WEXITSTATUS(status), 130);
    std::string err = readText(p.errPath);
    fs::remove(p.errPath);
    // The stop message comes in Korean because of --lang ko.
    EXPECT_NE(err.find("중지됨"), std::string::npos) << err;
}

// OUT must be new unless --force: with SOURCE and OUT swapped, a user would
// otherwise overwrite the file or disk being rescued.
TEST(CliRecover, ImageRefusesExistingFilesAndBlockDevicesWithoutForce) {
    TempDir out;
    const std::string src = fixture("fat12.img");
    const std::string old = (out.p / "old.img").string();
    {
        std::ofstream f(old);
        f << "keep me";
    }
    // Without --force an existing file is refused with a message naming it and pointing to
    // --force, and neither the file nor a ".part" file is touched.
    CliResult r = runCli({"--lang", "en", "image", src, old});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("The image is not saved over an existing file: " + old), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    EXPECT_EQ(readText(old), "keep me");
    EXPECT_FALSE(fs::exists(old + ".part"));

    // With --force the same run replaces the file with an exact copy of the source.
    r = runCli({"--lang", "en", "image", src, old, "--force"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(readText(old) == readText(src));
    EXPECT_FALSE(fs::exists(old + ".part"));

    // A block device: a loop device over a scratch file stands in for a disk.
    const std::string back = (out.p / "disk.bin").string();
    {
        std::ofstream f(back);
    }
    // A 1 MiB backing file of zeros, so any write to the device would show in it.
    fs::resize_file(back, 1 << 20);
    // losetup -f --show attaches the first free loop device and prints its path; without the
    // needed rights the test is skipped.
    CliResult lo = runCommand({"losetup", "-f", "--show", back});
    std::string dev = lo.out.substr(0, lo.out.find('\n'));
    if (lo.code != 0 || dev.empty()) GTEST_SKIP() << "no loop device: " << lo.err;
    r = runCli({"--lang", "en", "image", src, dev});
    // The device is detached before any check, so a failed expectation cannot leave it attached.
    runCommand({"losetup", "-d", dev});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("The image is not saved onto a disk device: " + dev), std::string::npos) << r.err;
    // The backing file still holds only zeros: nothing was written to the device.
    EXPECT_EQ(readBytes(back), Bytes(1 << 20, 0));
}

TEST(CliRecover, ScanJsonSummaryAndCsvExport) {
    TempDir out;
    std::string csv = (out.p / "list.csv").string();
    CliResult r = runCli({"--lang", "en", "scan", fixture("fat32.img"), "--json", "--csv", csv});
    ASSERT_EQ(r.code, 0) << r.err;
    auto j = nlohmann::ordered_json::parse(r.out);  // keeps the key order
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // The top-level keys must appear in exactly this order.
    EXPECT_EQ(keys, (std::vector<std::string>{"total", "deleted", "byCat", "delByCat", "byQ", "delSize", "bySrc", "parts", "info",
                                              "log", "bad", "stopped", "files"}));
    // Without --deleted-only every found entry is in files, so total equals its length.
    EXPECT_EQ(j["total"].get<size_t>(), j["files"].size());
    EXPECT_EQ(j["parts"], json::array());  // a single volume: an empty list, never null
    EXPECT_EQ(j["log"], json::array());
    int deleted = 0;
    int64_t delSize = 0;
    // "x" marks a deleted entry and "s" is its size; their count and sum must match the summary
    // fields.
    for (const auto& f : j["files"])
        if (f["x"].get<bool>()) {
            deleted++;
            delSize += f["s"].get<int64_t>();
        }
    EXPECT_EQ(j["deleted"], deleted);
    EXPECT_EQ(j["delSize"], delSize);
    // bySrc is indexed by the source kind, and on a FAT volume every entry is found through FAT.
    EXPECT_EQ(j["bySrc"][size_t(SrcFAT)], j["total"]);

    // The command line writes the same text the engine makes.
    useLang("en");
    auto s = std::make_shared<Session>(openFixture("fat32.img"));
    // Run must return a false value for the comparison to go ahead.
    ASSERT_FALSE(s->Run(ScanOpts{}));
    EXPECT_EQ(readText(csv), ListExportCsv(*s));
    // The exported list starts with a byte-order mark and an English header ended by "\r\n".
    EXPECT_EQ(readText(csv).rfind("\xEF\xBB\xBF" "Folder,Name,Size,Modified,Type,Status,Found by,Note\r\n", 0), 0u);

    // "-": the list alone on standard output
    CliResult piped = runCli({"--lang", "en", "scan", fixture("fat32.img"), "--csv", "-"});
    ASSERT_EQ(piped.code, 0) << piped.err;
    // With "-" the list alone goes to standard output, byte for byte the same as the file.
    EXPECT_EQ(piped.out, readText(csv));
}

// Every --out problem is reported before the scan starts: the source given
// here does not exist, so a message about it would mean the scan came first.
TEST(CliRecover, RefusesABadOutBeforeScanning) {
    TempDir tmp;
    std::string file = tmp / "file.txt";
    // A plain file given as --out must be refused, and its content kept.
    std::ofstream(file) << "x";
    struct Case {
        std::string out;
        int code;
        std::string err;
    } cases[] = {
        {"", 2, "--out: a folder is expected"},
        {file, 1, "--out " + file + " is a file, not a folder"},
        {file + "/sub", 1, "cannot be made: " + file + " is a file"},
        {"/proc/quorvex-out", 1, "is not writable"},
    };
    // The source does not exist, so a "source not found" message would show the scan came before
    // the --out check; an empty --out is a usage error (exit 2), the others exit 1.
    for (const Case& c : cases) {
        CliResult r = runCli({"--lang", "en", "recover", "/nonexistent/disk.img", "--out", c.out});
        EXPECT_EQ(r.code, c.code) << c.out << ": " << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.out << ": " << r.err;
        EXPECT_EQ(r.err.find("source not found"), std::string::npos) << r.err;
        // Nothing is written to stdout when --out is refused.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    EXPECT_EQ(readText(file), "x");

    // A folder that does not exist yet is made, and the files land in it.
    std::string fresh = tmp / "new/inner";
    // Missing parent folders of --out are created, two levels here.
    CliResult made = runCli({"--lang", "en", "recover", fixture("fat16.img"), "--out", fresh});
    ASSERT_EQ(made.code, 0) << made.err;
    fs::path dest = savedFolder(fresh);
    EXPECT_TRUE(fs::exists(dest / "RecoveryList.csv"));
    EXPECT_NE(made.out.find("Saved to: " + dest.string()), std::string::npos) << made.out;
    // A successful run writes nothing to stderr.
    EXPECT_TRUE(made.err.empty()) << made.err;
}

// The dated folder names have one-second steps; taken names get " (2)".
TEST(CliRecover, SavesInTheSameSecondGetTheirOwnFolders) {
    TempDir out;
    std::set<std::string> taken;
    std::time_t now = std::time(nullptr);
    // Folders for every second from one second ago to 59 seconds ahead are made, so whichever
    // second the run takes within that span, its plain name is already there.
    for (int s = -1; s < 60; s++) {
        std::time_t t = now + s;
        std::tm tm{};
        localtime_r(&t, &tm);
        char name[64];
        // The same 15-character stamp format as the program's English folder names.
        std::strftime(name, sizeof name, "Recovered_%Y%m%d_%H%M%S", &tm);
        fs::create_directory(out.p / name);
        taken.insert(name);
    }
    CliResult r = runCli({"--lang", "en", "recover", fixture("fat16.img"), "--out", out.str()});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> fresh;
    for (const auto& e : fs::directory_iterator(out.p))
        if (!taken.count(e.path().filename().string())) fresh.push_back(e.path().filename().string());
    ASSERT_EQ(fresh.size(), 1u);
    std::string name = fresh[0];
    ASSERT_GT(name.size(), 4u);
    // The new name is a taken name followed by " (2)".
    EXPECT_EQ(name.substr(name.size() - 4), " (2)") << name;
    EXPECT_TRUE(taken.count(name.substr(0, name.size() - 4))) << name;
    EXPECT_TRUE(fs::exists(out.p / name / "RecoveryList.csv"));
}

// On a whole disk the folders sit under their partition's folder; --dir
// finds one without it when only one partition has it, in any case.
TEST(CliRecover, DirWithOrWithoutPartitionFolder) {
    struct Case {
        std::string dir;
        std::set<std::string> want;  // saved files (a deleted short name loses its first letter); empty = refused
        std::string err;
    } cases[] = {
        {"PICTURES", {"Partition 2 (NTFS)/Pictures/IMG_0102.jpg"}, ""},
        {"/partition 3 (fat32)/photos/", {"Partition 3 (FAT32)/Photos/_MG_0002.JPG"}, ""},
        {"\\Partition 1 (FAT)\\Photos", {"Partition 1 (FAT)/Photos/_MG_0002.JPG"}, ""},
        {"/photos", {}, "--dir /photos matches 2 folders"},
        {"/nothere", {}, "no such folder"},
    };
    // --dir is matched in any letter case, with either separator and with or without leading and
    // trailing ones; a path without the partition folder is accepted only when one partition has
    // it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        TempDir out;
        CliResult r = runCli({"--lang", "en", "recover", fixture("mbr.img"), "--out", out.str(), "--dir", c.dir});
        // A refused --dir exits 1 and leaves out empty.
        if (c.want.empty()) {
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
            EXPECT_TRUE(fs::is_empty(out.p));
            continue;
        }
        ASSERT_EQ(r.code, 0) << r.err;
        fs::path dest = savedFolder(out.p);
        std::set<std::string> got;
        for (const auto& e : fs::recursive_directory_iterator(dest))
            if (e.is_regular_file() && e.path().filename() != "RecoveryList.csv") got.insert(fs::relative(e.path(), dest).generic_string());
        EXPECT_EQ(got, c.want);
    }
    // The ambiguous case must list each matching folder in backslash form so the user can pick
    // one.
    CliResult amb = runCli({"--lang", "en", "recover", fixture("mbr.img"), "--out", "/tmp", "--dir", "photos"});
    EXPECT_NE(amb.err.find("\\Partition 1 (FAT)\\Photos"), std::string::npos) << amb.err;
    EXPECT_NE(amb.err.find("\\Partition 3 (FAT32)\\Photos"), std::string::npos) << amb.err;
}
