/*
 * Implements the scan command and the scan options that recover shares with it. Options are parsed
 * into ScanArgs and checked (category lists, offsets, the CSV target), then turned into ScanOpts.
 * runScan opens the source and runs a Session while a progress line is shown. The finished session
 * is written as CSV, as one streamed JSON object, or as text tables of partitions, volume facts,
 * log and files. A hint to try --deep follows when a quick scan found nothing deleted. The
 * session's file list is read under its shared lock.
 */
#include "cli/scan_cmd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <vector>

#include "cli/common.h"
#include "cli/text.h"
#include "engine/format.h"
#include "engine/lang/lang.h"
#include "engine/output/list_export.h"
#include "engine/records_json.h"
#include "engine/results_json.h"
#include "engine/two_cores.h"

namespace qv::cli {

namespace fs = std::filesystem;

// The index is the category number (0 other, 1 photo, 2 document, 3 video, 4 music, 5 archive),
// which is the number the options accept.
const char* const catNames[numCats] = {"other", "photo", "document", "video", "music", "archive"};

namespace {

const char* const catChoices = "photo, document, video, music, archive, other (or 1, 2, 3, 4, 5, 0)";

// The category a single word names, -1 when none.
int catOf(const std::string& word) {
    for (int c = 0; c < numCats; c++)
        if (word == catNames[c] || word == catNames[c] + std::string("s") || word == std::to_string(c)) return c;
    return -1;
}

std::vector<std::string> splitList(const std::string& list) {
    std::vector<std::string> out;
    std::string item;
    std::stringstream in(list);
    while (std::getline(in, item, ','))
        if (!item.empty()) out.push_back(item);
    return out;
}

// A whole decimal number, or nothing (so "-5", "1e3" and "12abc" are told apart).
std::optional<long long> wholeNumber(const std::string& v) {
    long long n = 0;
    // from_chars takes no "+" or spaces, and the whole string must be used. So "12abc" and "1e3"
    // fail, while "-5" parses and is left for the caller's range check. Overflow also fails.
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    return n;
}

}  // namespace

std::optional<std::array<bool, numCats>> parseCats(const std::string& list) {
    std::array<bool, numCats> cats{};
    std::vector<std::string> words = splitList(list);
    // A list without words, such as an empty string or only commas, names no category.
    if (words.empty()) return std::nullopt;
    for (const std::string& w : words) {
        int c = catOf(w);
        if (c < 0) return std::nullopt;
        cats[size_t(c)] = true;
    }
    return cats;
}

std::string catsProblem(const std::string& list) {
    std::vector<std::string> words = splitList(list);
    if (words.empty()) return std::string("no category given; choose from ") + catChoices;
    for (const std::string& w : words)
        if (catOf(w) < 0) return "unknown category '" + w + "'; choose from " + catChoices + ", in lower case";
    return "";
}

void addScanOptions(CLI::App& cmd, ScanArgs& a) {
    cmd.add_option("SOURCE", a.source, "Disk image file or block device (for example disk.img or /dev/sdb)")
        ->required();
    cmd.add_flag("--whole-disk", a.wholeDisk, "Treat the source as a whole disk even if its partition table is empty or damaged");
    auto* base = cmd.add_option("--base", a.base, "Byte offset of a volume inside the source")->check([](const std::string& v) {
        auto n = wholeNumber(v);
        return n && *n >= 0 ? std::string() : "a byte offset of 0 or more is expected, not '" + v + "'";
    });
    auto* size = cmd.add_option("--size", a.size, "Byte length of that volume")->check([](const std::string& v) {
        auto n = wholeNumber(v);
        return n && *n > 0 ? std::string() : "a length in bytes greater than 0 is expected, not '" + v + "'";
    });
    base->needs(size);
    size->needs(base);
    base->excludes("--whole-disk");
    cmd.add_flag("--deep", a.deep, "Deep scan: also search every sector for file signatures");
    cmd.add_option("--cats", a.cats,
                   "File kinds the deep scan looks for, comma-separated: photo,document,video,music,archive,other "
                   "(or 1,2,3,4,5,0); default all")
        ->check(catsProblem);
    cmd.add_flag("--free-only", a.freeOnly, "Deep scan of an NTFS or ext2/3/4 volume: search only clusters or blocks the volume marks free");
}

ScanOpts scanOpts(const ScanArgs& a, int64_t sourceSize) {
    ScanOpts o;
    o.Physical = a.wholeDisk;
    o.Base = a.base;
    // The length is clipped to what the source holds past base: base 1,000 and size 10,000 on a
    // 5,000-byte source gives 4,000. 0 means no window was asked for.
    o.Size = a.size > 0 ? std::min(a.size, sourceSize - a.base) : 0;
    o.Deep = a.deep;
    // catsProblem already accepted the list at parse time, so parseCats yields a value here.
    if (!a.cats.empty()) o.Cats = *parseCats(a.cats);
    o.FreeOnly = a.freeOnly;
    return o;
}

ScanRun runScan(const ScanArgs& a) {
    auto disk = openSourceOrFail(a.source);
    // Checked after opening, when the size is known. base 0 on an empty source also fails.
    if (a.base >= disk->Size())
        throw Failure{"--base " + std::to_string(a.base) + " lies beyond the end of the source (" + std::to_string(disk->Size()) + " bytes)"};
    ScanRun r;
    r.s = std::make_shared<Session>(disk);
    // The command line lists the results once: no order is made ahead for later queries.
    r.s->orderAtEnd = false;
    ScanOpts o = scanOpts(a, disk->Size());
    auto t0 = std::chrono::steady_clock::now();
    Err err;
    {
        // The progress line lives only while Run runs and is gone before the time is taken.
        ProgressLine progress(r.s);
        err = r.s->Run(o);
    }
    r.secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // A stop by Ctrl-C or by the session is not an error: the partial results are returned with
    // stopped set.
    r.stopped = interrupted().load() || r.s->Stop.load();
    if (err) throw Failure{err->Error()};
    return r;
}

void writeScanJson(const ScanRun& r, std::FILE* out, bool deletedOnly) {
    Session& s = *r.s;
    // Scripts iterate lists: empty ones are [] rather than null.
    json head = toJson(s.Summary());
    for (const char* k : {"parts", "log"})
        if (head[k].is_null()) head[k] = json::array();
    head["stopped"] = r.stopped;
    // Streamed row by row: a catalogue of millions of entries never becomes
    // one document in memory.
    std::string text = dumpJson(head);
    // Dropping the last character, the closing brace, leaves the object open for the files key.
    text.pop_back();  // the closing brace; the files follow
    std::fputs(text.c_str(), out);
    std::fputs(",\n\"files\":[", out);
    std::shared_lock lk(s.mu);
    // Rows go out in pieces, one write each, not one per stdio buffer of a few
    // kilobytes; each piece is formatted as two halves on two cores. Every row
    // is put after ",\n": the very first one's comma is left out.
    constexpr size_t half = 4096;  // rows
    const std::vector<FileEntry*>& files = s.Files;
    std::array<std::string, 2> pieces;
    // Formats rows from..end into to, skipping live entries when deletedOnly, so a piece can end
    // up empty.
    auto format = [&](std::string& to, size_t from, size_t end) {
        to.clear();
        for (size_t i = from; i < end; i++) {
            const FileEntry& e = *files[i];
            if (deletedOnly && !e.Deleted) continue;
            to += ",\n";
            appendRowJson(to, e);
        }
    };
    bool first = true;
    // Example: with 10,000 files, the first round formats rows 0–4095 and 4096–8191; the second
    // round formats 8192–9999 and an empty second half.
    for (size_t i = 0; i < files.size(); i += 2 * half) {
        size_t mid = std::min(files.size(), i + half), end = std::min(files.size(), i + 2 * half);
        onTwoCores([&] { format(pieces[0], i, mid); }, [&] { format(pieces[1], mid, end); });
        for (const std::string& t : pieces) {
            if (t.empty()) continue;
            // Only the first non-empty piece loses its leading comma. Empty pieces are skipped, so
            // a fully filtered block never uses up that skip.
            size_t skip = first ? 1 : 0;
            std::fwrite(t.data() + skip, 1, t.size() - skip, out);
            first = false;
        }
    }
    // With no rows this still closes a valid empty array.
    std::fputs("\n]}\n", out);
}

namespace {

void printParts(const Session& s) {
    if (s.Parts.empty()) return;
    std::vector<std::vector<std::string>> rows{{"#", L("위치"), L("크기"), L("분류"), L("파일시스템"), L("이름")}};
    for (const Part& p : s.Parts) {
        std::string label = p.Label;
        // A lost partition gets a bracketed note, alone or after its label.
        if (p.Lost) label += (label.empty() ? "[" : " [") + L("찾은 파티션") + "]";
        rows.push_back({std::to_string(p.Index), std::to_string(p.Off), humanSize(p.Size), p.Type, p.FS.empty() ? "-" : p.FS, label});
    }
    std::printf("\n%s\n", L("파티션").c_str());
    // The first three columns (number, position, size) are right-aligned.
    printTable(rows, {true, true, true, false, false, false});
}

const char* const gradeKeys[] = {"-", "나쁨", "보통", "좋음"};

// In the order of the exported list: by name, naturally, whatever the folder.
void printFiles(Session& s, bool deletedOnly) {
    // Grade 0 is shown as "-". The column widens to the widest translated label so it lines up in
    // every language.
    std::string grades[4];
    int gradeW = displayWidth(L("복구 가능성"));
    for (int q = 0; q < 4; q++) {
        grades[q] = q == 0 ? "-" : L(gradeKeys[q]);
        gradeW = std::max(gradeW, displayWidth(grades[q]));
    }
    const std::string idH = L("번호"), sizeH = L("크기"), timeH = L("수정 날짜"), pathH = L("경로");
    int idW = std::max(7, displayWidth(idH)), sizeW = std::max(12, displayWidth(sizeH));
    int timeW = std::max(displayWidth(formatWall(0)), displayWidth(timeH));
    // The time column fits the widest time among all entries, not only the ones printed.
    for (const FileEntry* e : s.Files) timeW = std::max(timeW, displayWidth(formatWall(e->MTime)));
    std::printf("%s D %s %s  %s  %s\n", padLeft(idH, idW).c_str(), padRight(L("복구 가능성"), gradeW).c_str(),
                padLeft(sizeH, sizeW).c_str(), padRight(timeH, timeW).c_str(), pathH.c_str());
    // Rows follow the session's by-name order of positions into Files; printScan holds the shared
    // lock for this.
    std::shared_ptr<const entryOrder> byName = s.filesInOrder(sortKey::name);
    for (uint32_t id : byName->pos) {
        const FileEntry* e = s.Files[id];
        if (deletedOnly && !e->Deleted) continue;
        // Folder and name are joined with a backslash whatever the platform.
        std::string path = e->Dir.str() + "\\" + e->Name;
        std::printf("%s %s %s %s  %s  %s%s%s\n", padLeft(std::to_string(e->ID), idW).c_str(), e->Deleted ? "D" : " ",
                    padRight(grades[e->Q & 3], gradeW).c_str(), padLeft(std::to_string(e->Size), sizeW).c_str(),
                    padRight(formatWall(e->MTime), timeW).c_str(), path.c_str(), e->Note.empty() ? "" : "  # ",
                    e->Note.str().c_str());
    }
    std::printf("%s\n", fillVars(L("D = 삭제된 파일 · 복구 가능성: {a}, {b}, {c} · - = 확인하지 않음"),
                                 {{"a", grades[3]}, {"b", grades[2]}, {"c", grades[1]}})
                            .c_str());
}

}  // namespace

void printScan(const ScanRun& r, bool deletedOnly) {
    Session& s = *r.s;
    std::string style;
    // The partitioning style is printed first and skipped in the later list of volume facts;
    // scanGuidance takes its presence to mean a whole-disk scan.
    if (auto it = s.VolInfo.find(L("파티션 방식")); it != s.VolInfo.end()) style = it->second;
    if (!style.empty()) std::printf("%s: %s\n", L("파티션 방식").c_str(), style.c_str());
    printParts(s);
    if (!s.VolInfo.empty()) {
        std::printf("\n");
        for (const auto& [k, v] : s.VolInfo)
            if (k != L("파티션 방식")) std::printf("%s: %s\n", k.c_str(), v.c_str());
    }
    auto log = s.logLines();
    if (!log.empty()) {
        std::printf("\n%s\n", L("작업 기록").c_str());
        for (const auto& l : log) std::printf("  %s\n", l.c_str());
    }
    // The lock is held for the rest of the print, covering both the listing and the totals.
    std::shared_lock lk(s.mu);
    std::printf("\n");
    printFiles(s, deletedOnly);
    int64_t bytes = 0;
    int deleted = 0;
    for (const FileEntry* e : s.Files) {
        bytes += e->Size;
        deleted += e->Deleted;
    }
    std::printf("\n%s %zu · %s %d · %s %s · %s %lld · %s %.1f s\n", L("찾은 파일").c_str(), s.Files.size(), L("삭제됨").c_str(),
                deleted, L("크기").c_str(), humanSize(bytes).c_str(), L("배드섹터").c_str(), (long long)s.D->Bad.load(),
                L("경과 시간").c_str(), r.secs);
}

std::string scanGuidance(const ScanRun& r, const ScanArgs& a) {
    Session& s = *r.s;
    // No hint after a stop or a deep scan, since --deep is what the hint would suggest.
    if (r.stopped || a.deep) return "";
    // A volume nobody could read was searched sector by sector already.
    const std::string raw = L("파일시스템을 인식할 수 없음(RAW) → 전체 섹터 검색으로 진행");
    // No hint either when the log shows the scan already fell back to a full sector search.
    for (const std::string& l : s.logLines())
        if (l.find(raw) != std::string::npos) return "";
    std::shared_lock lk(s.mu);
    bool wholeDisk = s.VolInfo.count(L("파티션 방식")) > 0;
    // A whole-disk scan with no files at all suggests --deep for lost partitions too. Otherwise
    // the hint appears only when no entry is deleted.
    if (wholeDisk && s.Files.empty()) return L("디스크의 파티션에서 파일을 찾지 못했습니다. --deep 옵션으로 모든 섹터와 잃어버린 파티션을 검색해 보세요.");
    for (const FileEntry* e : s.Files)
        if (e->Deleted) return "";
    return L("빠른 스캔에서 삭제된 파일을 찾지 못했습니다. --deep 옵션으로 모든 섹터를 검색해 보세요.");
}

void checkCsvTarget(const std::string& path) {
    // Empty means no CSV and "-" means standard output; neither needs a file check.
    if (path.empty() || path == "-") return;
    std::error_code ec;
    fs::path p(path);
    if (fs::is_directory(p, ec)) throw Failure{"--csv " + path + " is a folder; give a file name such as list.csv", ExitUsage};
    fs::path parent = p.has_parent_path() ? p.parent_path() : fs::path(".");
    if (!fs::is_directory(parent, ec)) throw Failure{"--csv " + path + ": the folder " + parent.string() + " does not exist", ExitUsage};
    bool exists = fs::exists(p, ec);
    // An existing file must itself be writable, while a new one needs a writable folder.
    if (::access(exists ? path.c_str() : parent.string().c_str(), W_OK) != 0)
        throw Failure{"--csv " + path + " cannot be written: " + std::strerror(errno), ExitUsage};
}

int scanCommand(const ScanArgs& a) {
    if (a.json && a.csv == "-") throw Failure{"--json and --csv - both write to standard output; give --csv a file name", ExitUsage};
    // Checked before the scan, so a bad path fails quickly.
    checkCsvTarget(a.csv);
    ScanRun r = runScan(a);
    bool csvOut = a.csv == "-";
    if (!a.csv.empty()) {
        std::string csv = ListExportCsv(*r.s);
        // With --csv - the CSV alone goes to stdout; the text listing is left out below.
        if (csvOut) std::fwrite(csv.data(), 1, csv.size(), stdout);
        else if (Err e = writeTextFile(a.csv, csv)) throw Failure{e->Error()};
    }
    if (a.json) writeScanJson(r, stdout, a.deletedOnly);
    else if (!csvOut) printScan(r, a.deletedOnly);
    // Text readers see the notes in the listing; scripts keep stdout clean.
    std::FILE* notes = a.json || csvOut ? stderr : stdout;
    if (std::string g = scanGuidance(r, a); !g.empty()) std::fprintf(notes, "\n%s\n", g.c_str());
    if (r.stopped) {
        std::fprintf(notes, "\n%s\n", L("중지됨 — 지금까지 찾은 것만 표시합니다 (목록이 완전하지 않음)").c_str());
        // A stopped scan has still printed its partial results; the exit code and the note tell
        // scripts they are incomplete.
        return ExitStopped;
    }
    return ExitOk;
}

}  // namespace qv::cli
