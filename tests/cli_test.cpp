/*
 * Runs the built command-line program as a child process and checks its argument handling, exit
 * codes, messages and the shapes of its text and JSON output for `scan` and `devices`, plus the
 * display-width helpers used to line up columns. runCliInterrupted starts the program with stdout
 * and stderr in files and sends Ctrl-C once it catches SIGINT; endlessSource, wipedFat16 and
 * emptiedTableDisk build sources in a temporary folder. Expected values come either from literal
 * strings or from a second run of the program with --json, which the text output is then checked
 * against.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "cli/text.h"
#include "engine/lang/lang.h"
#include "engine/sort_key.h"
#include "tests/support/test_support.h"
#include "version.h"

using namespace qv::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs quorvex-cli and sends it Ctrl-C (SIGINT) once it listens for it; the
// sources used take far longer to scan than the program takes to get there.
CliResult runCliInterrupted(const std::vector<std::string>& args) {
    // The output files live in a TempDir that is deleted on return, after both have been read.
    TempDir dir;
    std::string outPath = dir / "out", errPath = dir / "err";
    pid_t pid = fork();
    if (pid == 0) {
        FILE* o = freopen(outPath.c_str(), "w", stdout);
        FILE* e = freopen(errPath.c_str(), "w", stderr);
        (void)o;
        (void)e;
        std::vector<std::string> copy = args;
        std::string cli = QV_CLI;
        std::vector<char*> argv{cli.data()};
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(cli.c_str(), argv.data());
        _exit(127);
    }
    // SIGINT sent before the program installs its handler would kill it by the default action, so
    // the test waits up to 60 seconds for it to catch the signal.
    EXPECT_TRUE(waitCatchesSignal(pid, SIGINT, std::chrono::seconds(60))) << "the program never listened for Ctrl-C";
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A normal exit gives its code; death by a signal gives 128 plus the signal number, the
    // shell's convention.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), readText(outPath), readText(errPath)};
}

// A large all-zero source: no file system, so every sector is searched and
// the scan runs until it is stopped.
std::string endlessSource(const TempDir& dir) {
    std::string big = dir / "big.img";
    std::ofstream(big).close();
    // 64 << 30 bytes of zeros made by resizing an empty file, so nothing is written to disk.
    fs::resize_file(big, uintmax_t(64) << 30);
    return big;
}

}  // namespace

// Code 0 is success, 2 a fault in the command line and 1 a source that cannot be scanned; out and
// err are substrings that must appear.
TEST(CliUsage, ArgumentsPlacementsErrorsAndExitCodes) {
    TempDir tmp;
    const std::string img = fixture("fat16.img");
    std::string empty = tmp / "empty.img";
    std::ofstream(empty).close();
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;  // part of stdout
        std::string err;  // part of stderr
    } cases[] = {
        // options where people put them
        {{"scan", "--lang", "en", img, "--json"}, 0, "\"total\":", ""},
        {{"scan", img, "--lang", "en", "--json"}, 0, "\"total\":", ""},
        {{"--lang", "en", "scan", "--json", img}, 0, "\"total\":", ""},
        {{"scan", "--json", img, "--lang=de"}, 0, "\"Dateisystem\"", ""},
        {{"scan", img, "--help"}, 0, "--deleted-only", ""},
        {{"--help", "scan"}, 0, "--deleted-only", ""},
        {{"--version"}, 0, "quorvex-cli " QV_VERSION "\n", ""},
        {{"recover", img, "--out", tmp.str(), "--version"}, 0, "quorvex-cli " QV_VERSION "\n", ""},
        {{"devices", "--json", "--lang", "en"}, 0, "\"disks\":", ""},
        // the command line at fault: exit 2, with the cause
        {{}, 2, "", "subcommand"},
        {{"scan"}, 2, "", "SOURCE"},
        {{"--lang", "xx", "scan", img}, 2, "", "ko en ja zh-CN"},
        {{"scan", img, "--base", "512"}, 2, "", "--size"},
        {{"scan", img, "--base", "0", "--size", "-5"}, 2, "", "greater than 0"},
        {{"scan", img, "--base", "-1", "--size", "512"}, 2, "", "0 or more"},
        {{"scan", img, "--cats", "photo,bogus"}, 2, "", "'bogus'; choose from photo, document, video, music, archive, other"},
        {{"recover", img, "--out", tmp.str(), "--cat", "Photo"}, 2, "", "'Photo'; choose from photo"},
        {{"recover", img, "--out", tmp.str(), "--cat", "photo,music"}, 2, "", "one category only"},
        {{"recover", img}, 2, "", "--out"},
        {{"recover", img, "--out", ""}, 2, "", "--out"},
        {{"scan", img, "--csv", ""}, 2, "", "--csv"},
        {{"scan", img, "--json", "--csv", "-"}, 2, "", "both write to standard output"},
        {{"scan", img, "--csv", "/nonexistent/list.csv"}, 2, "", "/nonexistent does not exist"},
        {{"scan", img, "--csv", tmp.str()}, 2, "", "is a folder"},
        // sources that cannot be scanned: exit 1, naming the cause
        {{"scan", "/nonexistent/disk.img"}, 1, "", "source not found: /nonexistent/disk.img"},
        {{"scan", empty}, 1, "", empty + " is empty (0 bytes)"},
        {{"scan", tmp.str()}, 1, "", tmp.str() + " is a folder"},
        {{"scan", "/dev/null"}, 1, "", "/dev/null is a character device"},
        {{"image", "/nonexistent/disk.img", tmp / "copy.img"}, 1, "", "source not found: /nonexistent/disk.img"},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const auto& a : c.args) what += a + " ";
        CliResult r = runCli(c.args);
        EXPECT_EQ(r.code, c.code) << what << "\n" << r.err;
        EXPECT_TRUE(has(r.out, c.out)) << what << "\n" << r.out.substr(0, 500);
        EXPECT_TRUE(has(r.err, c.err)) << what << "\n" << r.err;
        // On any failure stdout stays empty and stderr holds under 400 bytes.
        if (c.code != 0) {
            EXPECT_TRUE(r.out.empty()) << what;
            EXPECT_LT(r.err.size(), 400u) << what << ": a message, not a dump: " << r.err;
        }
    }
    // The failed image run left no copy behind.
    EXPECT_FALSE(fs::exists(tmp / "copy.img"));
}

TEST(CliDevices, JsonAndTextShapes) {
    CliResult j = runCli({"devices", "--json"});
    ASSERT_EQ(j.code, 0) << j.err;
    json list = json::parse(j.out);
    ASSERT_TRUE(list["disks"].is_array());
    ASSERT_TRUE(list["vols"].is_array());
    for (const json& d : list["disks"]) {
        // Every disk entry carries these four keys, with parts as an array.
        for (const char* k : {"num", "size", "style", "parts"}) EXPECT_TRUE(d.contains(k)) << k << " " << d.dump();
        EXPECT_TRUE(d["parts"].is_array()) << d.dump();
    }

    CliResult t = runCli({"devices", "--lang", "en"});
    ASSERT_EQ(t.code, 0) << t.err;
    EXPECT_TRUE(has(t.out, "Disks\n")) << t.out;
    EXPECT_TRUE(has(t.out, "Mounted volumes\n")) << t.out;
    // Each mounted volume's "letter" from the JSON run must appear in the text listing.
    for (const json& v : list["vols"]) EXPECT_TRUE(has(t.out, v["letter"].get<std::string>())) << t.out;
    // With neither disks nor volumes, the text says so.
    if (list["disks"].empty() && list["vols"].empty()) {
        EXPECT_TRUE(has(t.out, "No devices found")) << t.out;
    }
}

TEST(CliText, DisplayWidth) {
    using qv::cli::displayWidth;
    // Wide characters such as Hangul and kana count 2 each and a combining accent counts 0, so
    // "Tô" plus U+0301 plus "t" is 3; each invalid byte counts 1, so "\xFF\xFE" "ab" is 4.
    std::pair<const char*, int> cases[] = {
        {"abc", 3},       {"좋음", 4},          {"東京タワー", 10}, {"Хорошо", 6},        {"Tốt", 3},
        {"Tô\xCC\x81t", 3}, {"Gut und schön", 13}, {"", 0},           {"\xFF\xFE" "ab", 4},  // bad bytes count one each
    };
    for (auto [text, width] : cases) EXPECT_EQ(displayWidth(text), width) << text;
    // Padding goes by display width: "좋음" is 4 wide, so 2 spaces bring it to 6.
    EXPECT_EQ(qv::cli::padRight("좋음", 6), "좋음  ");
    EXPECT_EQ(qv::cli::padLeft("Gut", 5), "  Gut");
}

// The listing's columns line up whatever the language of the grades and
// headers: every row's path starts in the header's path column.
TEST(CliScan, TextListingAlignedWithHeaderLegendAndSummary) {
    for (const char* lang : {"ko", "vi", "ru", "de", "en", "ja"}) {
        SCOPED_TRACE(lang);
        // The JSON run supplies the counts the summary line must show.
        CliResult j = runCli({"scan", fixture("fat16.img"), "--json", "--lang", lang});
        ASSERT_EQ(j.code, 0) << j.err;
        json sum = json::parse(j.out);
        CliResult r = runCli({"scan", fixture("fat16.img"), "--lang", lang});
        ASSERT_EQ(r.code, 0) << r.err;
        // The test process uses the same language as the program, so L() gives the same translated
        // words it printed.
        LangGuard guard(lang);
        std::istringstream in(r.out);
        std::string line, header;
        int pathCol = -1, rows = 0;
        bool legend = false, summary = false;
        while (std::getline(in, line)) {
            // The header is the first line ending in the translated path heading; pathCol is the
            // display width of everything before it.
            if (pathCol < 0 && line.size() > qv::L("경로").size() &&
                line.compare(line.size() - qv::L("경로").size(), std::string::npos, qv::L("경로")) == 0) {
                header = line;
                pathCol = qv::cli::displayWidth(line.substr(0, line.size() - qv::L("경로").size()));
                continue;
            }
            // Before the legend, each line holding a backslash is a file row, and its path must
            // start at pathCol.
            if (pathCol >= 0 && !legend && line.find('\\') != std::string::npos && line.rfind("D = ", 0) != 0) {
                EXPECT_EQ(qv::cli::displayWidth(line.substr(0, line.find('\\'))), pathCol) << header << "\n" << line;
                rows++;
            }
            // The legend line starts with "D = " and must include the translated grade word.
            if (line.rfind("D = ", 0) == 0) legend = line.find(qv::L("좋음")) != std::string::npos;
            // The summary must show the JSON run's total and deleted counts and zero bad sectors.
            if (line.rfind(qv::L("찾은 파일") + " ", 0) == 0) {
                summary = true;
                EXPECT_TRUE(has(line, qv::L("찾은 파일") + " " + std::to_string(sum["total"].get<int>()))) << line;
                EXPECT_TRUE(has(line, qv::L("삭제됨") + " " + std::to_string(sum["deleted"].get<int>()))) << line;
                EXPECT_TRUE(has(line, qv::L("배드섹터") + " 0")) << line;
            }
        }
        EXPECT_GE(pathCol, 0) << r.out;
        // Exactly one row per found file.
        EXPECT_EQ(rows, sum["total"].get<int>());
        EXPECT_TRUE(legend) << r.out;
        EXPECT_TRUE(summary) << r.out;
    }
}

// The text listing lists files in the order of the exported list: by name,
// case-insensitively, numbers by value.
TEST(CliScan, TextListingInTheOrderOfTheCsv) {
    TempDir dir;
    std::string csvPath = dir / "list.csv";
    CliResult r = runCli({"scan", fixture("fat16.img"), "--lang", "en", "--csv", csvPath});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> listed, exported;
    std::istringstream in(r.out);
    std::string line;
    bool inList = false;
    while (std::getline(in, line)) {
        // The listing ends where the legend starts.
        if (line.rfind("D = ", 0) == 0) break;
        if (!inList) {
            // Rows begin after the header line, which ends in "Path".
            inList = line.size() >= 4 && line.compare(line.size() - 4, 4, "Path") == 0;
            continue;
        }
        // The path starts at the first backslash; a trailing "  # " note is cut and the last part
        // kept as the name.
        std::string path = line.substr(line.find('\\'));
        path = path.substr(0, path.find("  # "));
        listed.push_back(path.substr(path.rfind('\\') + 1));
    }
    // second field of each row: the name, quoted with backslash escapes
    std::istringstream csv(readText(csvPath));
    // The header line is skipped.
    std::getline(csv, line);  // header
    while (std::getline(csv, line)) {
        size_t at = 0;
        std::string field;
        // Reads the first two quoted fields, copying the character after each backslash as is, so
        // "a\"b" gives a"b; every field is taken to be quoted.
        for (int f = 0; f < 2; f++) {
            field.clear();
            at = line.find('"', at) + 1;
            for (; line[at] != '"'; at++) field += line[at] == '\\' ? line[++at] : line[at];
            at++;
        }
        exported.push_back(field);
    }
    ASSERT_GT(listed.size(), 5u) << r.out;
    EXPECT_EQ(listed, exported);
    // Neighbouring names must also be in naturalCompare order.
    for (size_t i = 1; i < listed.size(); i++) EXPECT_LE(qv::naturalCompare(listed[i - 1], listed[i]), 0) << listed[i - 1] << " / " << listed[i];
}

TEST(CliScan, DeletedOnlyListsDeletedEntries) {
    CliResult r = runCli({"scan", fixture("fat16.img"), "--json", "--deleted-only"});
    ASSERT_EQ(r.code, 0) << r.err;
    json j = json::parse(r.out);
    ASSERT_GT(j["deleted"].get<int>(), 0);
    // The fixture has live entries too, so deleted must be below total.
    EXPECT_LT(j["deleted"], j["total"]);
    // With --deleted-only, files lists only deleted entries while deleted keeps its full count.
    EXPECT_EQ(j["files"].size(), j["deleted"].get<size_t>());
    for (const json& f : j["files"]) EXPECT_TRUE(f["x"].get<bool>()) << f.dump();
}

TEST(CliScan, JsonOfMbrDisk) {
    CliResult r = runCli({"--lang", "en", "scan", fixture("mbr.img"), "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Progress lines go to stderr only on a terminal, so a captured run must leave it empty.
    EXPECT_TRUE(r.err.empty()) << "no progress line when stderr is not a terminal: " << r.err;
    json j = json::parse(r.out);
    for (const char* k : {"parts", "info", "log", "bad", "files"}) EXPECT_TRUE(j.contains(k)) << k;
    // The four partitions appear in table order, numbered from 1.
    ASSERT_EQ(j["parts"].size(), 4u);
    const char* fs[] = {"FAT", "NTFS", "FAT32", "exFAT"};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(j["parts"][i]["fs"], fs[i]);
        EXPECT_EQ(j["parts"][i]["index"], i + 1);
    }
    // The partition type is a "0x"-prefixed hex string.
    EXPECT_EQ(j["parts"][1]["type"], "0x07");
    EXPECT_EQ(j["info"]["Partition style"], "MBR");
    EXPECT_EQ(j["bad"], 0);
    ASSERT_FALSE(j["files"].empty());
    // File ids run from 0 without gaps.
    int id = 0;
    for (const auto& f : j["files"]) {
        EXPECT_EQ(f["id"], id++);
        for (const char* k : {"n", "d", "s", "t", "c", "e", "q", "x", "o"}) ASSERT_TRUE(f.contains(k)) << k;
    }
    // every partition's files sit under its own top folder
    std::set<std::string> tops;
    for (const auto& f : j["files"]) {
        std::string d = f["d"];
        // The top folder is everything up to the second backslash.
        tops.insert(d.substr(0, d.find('\\', 1)));
    }
    EXPECT_TRUE(tops.count("\\Partition 2 (NTFS)")) << r.out.substr(0, 2000);
    EXPECT_TRUE(tops.count("\\Partition 3 (FAT32)"));
    EXPECT_TRUE(tops.count("\\Partition 4 (exFAT)"));
}

TEST(CliScan, TextOfGptDiskNamesPartitions) {
    CliResult r = runCli({"--lang", "en", "scan", fixture("gpt.img")});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* s : {"Partition style: GPT", "QV FAT16", "QV NTFS", "QV exFAT", "Linux data 한글", "Basic data"})
        EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out.substr(0, 1500);
}

TEST(CliScan, WindowOfTheSourceIsOneVolume) {
    // the exFAT partition of mbr.img, scanned on its own
    CliResult r = runCli({"--lang", "en", "scan", fixture("mbr.img"), "--base", std::to_string(333824LL * 512), "--size",
                          std::to_string(64LL << 20), "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    json j = json::parse(r.out);
    EXPECT_TRUE(j["parts"].empty());
    ASSERT_FALSE(j["files"].empty());
    for (const auto& f : j["files"]) EXPECT_EQ(std::string(f["d"]).rfind("\\Partition", 0), std::string::npos);
    EXPECT_EQ(j["info"]["File system"], "exFAT");
}

TEST(CliScan, VhdImages) {
    auto dir = std::filesystem::temp_directory_path() / ("qv-vhd-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The footer layout is the VHD one: an eight-byte cookie and, at offset 60, the disk type as a
    // big-endian 32-bit number.
    auto write = [&](const std::string& name, uint32_t diskType) {
        std::string body = readText(fixture("fat16.img"));
        std::string footer(512, '\0');
        footer.replace(0, 8, "conectix");
        // i = 0 takes bits 24 to 31, so type 2 becomes bytes 00 00 00 02.
        for (int i = 0; i < 4; i++) footer[size_t(60 + i)] = char(diskType >> (8 * (3 - i)));
        std::ofstream((dir / name).string(), std::ios::binary) << body << footer;
        return (dir / name).string();
    };
    // A fixed VHD is the raw volume followed by its footer, so the FAT16 volume inside is scanned.
    CliResult fixed = runCli({"--lang", "en", "scan", write("fixed.vhd", 2), "--json"});
    EXPECT_EQ(fixed.code, 0) << fixed.err;
    EXPECT_EQ(json::parse(fixed.out)["info"]["File system"], "FAT16");
    // a dynamic footer on a raw body: libvhdi finds no dynamic-disk header behind it
    CliResult dynamic = runCli({"--lang", "en", "scan", write("dynamic.vhd", 3)});
    EXPECT_EQ(dynamic.code, 1);
    EXPECT_NE(dynamic.err.find("Cannot open the VHD (dynamic) image (dynamic.vhd): "), std::string::npos) << dynamic.err;
    // Every check above is an EXPECT, so this cleanup is always reached.
    std::filesystem::remove_all(dir);
}

namespace {

// fat16.img with its file allocation tables and root folder zeroed, as a
// wipe of the metadata leaves a volume: the boot sector still reads as FAT,
// but no entry is left for the quick scan.
std::string wipedFat16(const TempDir& dir) {
    qv::Bytes img = readBytes(fixture("fat16.img"));
    auto le16 = [&](size_t at) { return size_t(img[at]) | size_t(img[at + 1]) << 8; };
    // Little-endian boot sector fields: bytes per sector at 11, reserved sectors at 14, FAT count
    // at 16, root entries at 17 and sectors per FAT at 22.
    size_t sector = le16(11), reserved = le16(14), fats = img[16], rootEntries = le16(17), fatSectors = le16(22);
    // Zeroes from the first FAT to the end of the fixed root folder, 32 bytes per entry; for
    // example 512-byte sectors, 4 reserved, 2 FATs of 32 sectors and 512 entries give 2048 to
    // 51200.
    size_t from = reserved * sector, to = from + fats * fatSectors * sector + rootEntries * 32;
    std::fill(img.begin() + long(from), img.begin() + long(to), 0);
    std::string path = dir / "wiped.img";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(img.data()), long(img.size()));
    return path;
}

// A disk whose partition table was emptied: sector 0 of mbr-empty.img (an
// MBR with its signature and no entry, written by sfdisk), fat16.img's volume
// still at 1 MiB.
std::string emptiedTableDisk(const TempDir& dir) {
    std::string path = dir / "lost.img";
    std::string mbr = readText(fixture("mbr-empty.img")).substr(0, 512);
    std::string vol = readText(fixture("fat16.img"));
    std::ofstream f(path, std::ios::binary);
    // The layout is a 512-byte table sector, zeros up to 1 MiB, the volume, then 1 MiB of zeros
    // after it.
    f << mbr << std::string((1 << 20) - 512, '\0') << vol << std::string(1 << 20, '\0');
    return path;
}

}  // namespace

TEST(CliScan, GuidanceWhenAQuickScanFindsLittle) {
    TempDir dir;
    const std::string tryDeep = "The quick scan found no deleted files. Try --deep to search every sector.";
    const std::string diskDeep = "No files were found on the disk's partitions. Try --deep to search every sector and find lost partitions.";
    struct Case {
        std::vector<std::string> args;
        std::string hint;  // "" = none
    } cases[] = {
        {{fixture("ntfs-reformat.img")}, tryDeep},
        {{wipedFat16(dir)}, tryDeep},
        {{fixture("mbr-empty.img")}, diskDeep},
        {{fixture("fat16.img")}, ""},
        {{fixture("ntfs-reformat.img"), "--deep"}, ""},
    };
    // A case with an empty hint must print neither hint; otherwise its own hint must appear.
    for (const Case& c : cases) {
        std::vector<std::string> args{"--lang", "en", "scan"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The trace names the source and notes --deep when it was given.
        SCOPED_TRACE(args[3] + (c.args.size() > 1 ? " --deep" : ""));
        CliResult text = runCli(args);
        ASSERT_EQ(text.code, 0) << text.err;
        EXPECT_EQ(has(text.out, tryDeep) || has(text.out, diskDeep), !c.hint.empty()) << text.out;
        if (!c.hint.empty()) {
            EXPECT_TRUE(has(text.out, c.hint)) << text.out;
        }
        // scripts: stdout stays one JSON object, the hint goes to stderr
        args.push_back("--json");
        CliResult j = runCli(args);
        ASSERT_EQ(j.code, 0) << j.err;
        EXPECT_NO_THROW(json::parse(j.out));
        EXPECT_EQ(has(j.err, "Try --deep"), !c.hint.empty()) << j.err;
    }
}

// A table signature with no usable entry and no boot sector is a whole disk
// whose partitions were lost, not a RAW volume: the deep scan finds them
// without --whole-disk.
TEST(CliScan, LostPartitionsOfAnEmptiedTableFoundWithoutWholeDisk) {
    TempDir dir;
    std::string disk = emptiedTableDisk(dir);
    CliResult r = runCli({"--lang", "en", "scan", disk, "--deep", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    json j = json::parse(r.out);
    EXPECT_EQ(j["info"]["Partition style"], "MBR");
    // One partition, marked lost, at 1 MiB, where emptiedTableDisk put the volume.
    ASSERT_EQ(j["parts"].size(), 1u) << j["parts"].dump();
    EXPECT_EQ(j["parts"][0]["lost"], true);
    EXPECT_EQ(j["parts"][0]["off"], 1 << 20);

    // the lost volume's files, all under the found partition's folder
    json vol = json::parse(runCli({"scan", fixture("fat16.img"), "--json"}).out);
    std::multiset<std::string> want, got;
    // Multisets, because the same name can occur in several folders.
    for (const json& f : vol["files"]) want.insert(f["n"].get<std::string>());
    const std::string top = "\\[Found partition 1] (FAT)";
    for (const json& f : j["files"])
        if (f["d"].get<std::string>().rfind(top, 0) == 0) got.insert(f["n"].get<std::string>());
    EXPECT_EQ(got, want);

    // Without --deep the disk is recognised as whole-disk with zero partitions, and the hint
    // points to --deep.
    CliResult quick = runCli({"--lang", "en", "scan", disk});
    ASSERT_EQ(quick.code, 0) << quick.err;
    EXPECT_TRUE(has(quick.out, "Recognized as a whole-disk image (MBR, 0 partitions)")) << quick.out;
    EXPECT_TRUE(has(quick.out, "Try --deep to search every sector and find lost partitions")) << quick.out;
}

TEST(CliScan, StoppedScanExitsWith130AndNeverLooksComplete) {
    TempDir dir;
    std::string big = endlessSource(dir);
    CliResult j = runCliInterrupted({"--lang", "en", "scan", big, "--json"});
    EXPECT_EQ(j.code, 130) << j.err;
    // Even when stopped, a JSON object is printed with "stopped" true, and stderr warns the list
    // is incomplete.
    EXPECT_EQ(json::parse(j.out)["stopped"], true);
    EXPECT_TRUE(has(j.err, "the list is incomplete")) << j.err;

    // The text form says the listing stopped and is incomplete, and also exits with 130.
    CliResult t = runCliInterrupted({"--lang", "en", "scan", big});
    EXPECT_EQ(t.code, 130) << t.err;
    EXPECT_TRUE(has(t.out, "Stopped — showing only what was found so far (the list is incomplete)")) << t.out;

    // A scan that finishes reports "stopped" as false.
    CliResult done = runCli({"scan", fixture("fat16.img"), "--json"});
    EXPECT_EQ(json::parse(done.out)["stopped"], false);

    // recover saves nothing from a scan that did not finish
    TempDir out;
    // An interrupted recover exits with 130 and saves nothing, not even the dated folder.
    CliResult rec = runCliInterrupted({"--lang", "en", "recover", big, "--out", out.str()});
    EXPECT_EQ(rec.code, 130) << rec.err;
    EXPECT_TRUE(fs::is_empty(out.p));
}
