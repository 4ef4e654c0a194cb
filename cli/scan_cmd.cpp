#include "cli/scan_cmd.h"

#include <cstdio>
#include <optional>
#include <sstream>

#include "cli/common.h"
#include "engine/lang/lang.h"
#include "engine/output/list_export.h"
#include "engine/records_json.h"
#include "engine/results_json.h"

namespace qv::cli {

void addScanOptions(CLI::App& cmd, ScanArgs& a) {
    cmd.add_option("SOURCE", a.source, "Disk image file or block device (for example disk.img or /dev/sdb)")
        ->required();
    cmd.add_flag("--whole-disk", a.wholeDisk, "Treat the source as a whole disk even if its partition table is empty or damaged");
    auto* base = cmd.add_option("--base", a.base, "Byte offset of a volume inside the source")->check(CLI::NonNegativeNumber);
    auto* size = cmd.add_option("--size", a.size, "Byte length of that volume")->check(CLI::PositiveNumber);
    base->needs(size);
    size->needs(base);
    base->excludes("--whole-disk");
    cmd.add_flag("--deep", a.deep, "Deep scan: also search every sector for file signatures");
    cmd.add_option("--cats", a.cats,
                   "File kinds the deep scan looks for, comma-separated: photo,document,video,music,archive,other "
                   "(or 1,2,3,4,5,0); default all")
        ->check([](const std::string& v) { return parseCats(v) ? std::string() : "unknown category in --cats: " + v; });
    cmd.add_flag("--free-only", a.freeOnly, "Deep scan of an NTFS volume: search only clusters the volume marks free");
}

std::optional<std::array<bool, numCats>> parseCats(const std::string& list) {
    static const char* names[numCats] = {"other", "photo", "document", "video", "music", "archive"};
    std::array<bool, numCats> cats{};
    std::string item;
    std::stringstream in(list);
    bool any = false;
    while (std::getline(in, item, ',')) {
        if (item.empty()) continue;
        int found = -1;
        for (int c = 0; c < numCats; c++)
            if (item == names[c] || item == names[c] + std::string("s") || item == std::to_string(c)) found = c;
        if (found < 0) return std::nullopt;
        cats[size_t(found)] = true;
        any = true;
    }
    if (!any) return std::nullopt;
    return cats;
}

ScanOpts scanOpts(const ScanArgs& a, int64_t sourceSize) {
    ScanOpts o;
    o.Physical = a.wholeDisk;
    o.Base = a.base;
    o.Size = a.size > 0 ? std::min(a.size, sourceSize - a.base) : 0;
    o.Deep = a.deep;
    if (!a.cats.empty()) o.Cats = *parseCats(a.cats);
    o.FreeOnly = a.freeOnly;
    return o;
}

std::shared_ptr<Session> runScan(const ScanArgs& a) {
    auto disk = openSourceOrFail(a.source);
    if (a.base >= disk->Size()) throw Failure{"--base " + std::to_string(a.base) + " lies beyond the end of the source (" + std::to_string(disk->Size()) + " bytes)"};
    auto s = std::make_shared<Session>(disk);
    ScanOpts o = scanOpts(a, disk->Size());
    Err err;
    {
        ProgressLine progress(s);
        err = s->Run(o);
    }
    if (err) throw Failure{err->Error()};
    return s;
}

void writeScanJson(Session& s, std::FILE* out) {
    // Streamed row by row: a catalogue of millions of entries never becomes
    // one document in memory.
    std::string head = dumpJson(toJson(s.Summary()));
    head.pop_back();  // the closing brace; the files follow
    std::fputs(head.c_str(), out);
    std::fputs(head.size() > 1 ? ",\n\"files\":[" : "\"files\":[", out);
    std::shared_lock lk(s.mu);
    const char* sep = "\n";
    std::string line;
    for (const FileEntry* e : s.Files) {
        line = sep;
        appendRowJson(line, *e);
        std::fwrite(line.data(), 1, line.size(), out);
        sep = ",\n";
    }
    std::fputs("\n]}\n", out);
}

void printScan(Session& s) {
    std::string style;
    if (auto it = s.VolInfo.find(L("파티션 방식")); it != s.VolInfo.end()) style = it->second;
    if (!style.empty()) std::printf("%s: %s\n", L("파티션 방식").c_str(), style.c_str());
    if (!s.Parts.empty()) {
        std::printf("\n%s\n", L("파티션").c_str());
        for (const Part& p : s.Parts) {
            std::printf("  %2d  %14lld  %10s  %-12s %-8s %s%s\n", p.Index, (long long)p.Off, humanSize(p.Size).c_str(),
                        p.Type.c_str(), p.FS.empty() ? "-" : p.FS.c_str(), p.Label.c_str(),
                        p.Lost ? (" [" + L("찾은 파티션") + "]").c_str() : "");
        }
    }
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
    std::shared_lock lk(s.mu);
    std::printf("\n%s: %zu\n", L("찾은 파일").c_str(), s.Files.size());
    const char* grades[] = {"-", "나쁨", "보통", "좋음"};
    for (const FileEntry* e : s.Files) {
        std::string path = e->Dir.str() + "\\" + e->Name;
        std::printf("%7d %s %-6s %12lld  %-19s  %s%s%s\n", e->ID, e->Deleted ? "D" : " ",
                    L(grades[e->Q & 3]).c_str(), (long long)e->Size, formatWall(e->MTime).c_str(), path.c_str(),
                    e->Note.empty() ? "" : "  # ", e->Note.str().c_str());
    }
    if (s.D->Bad.load() > 0) std::printf("\n%s: %lld\n", L("읽기 오류 섹터").c_str(), (long long)s.D->Bad.load());
}

int scanCommand(const ScanArgs& a) {
    auto s = runScan(a);
    if (!a.csv.empty())
        if (Err e = writeTextFile(a.csv, ListExportCsv(*s))) throw Failure{e->Error()};
    if (a.json) writeScanJson(*s, stdout);
    else printScan(*s);
    return ExitOk;
}

}  // namespace qv::cli
