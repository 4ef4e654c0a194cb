// Results and saving at scale: a synthetic catalogue of 2,000,000 entries in
// 20,000 folders for the queries, the selection, the folder trees and the
// summary; then Save against cp of the same bytes on the same disk.
//
//   results_bench [entries] [save MiB] [work folder]
//
// The catalogue is finished the way a scan finishes it (folder trees, then the
// name order) before the page's first query, and both steps are timed.
// Goals: first query < 300 ms, re-sort and search < 150 ms, folder trees
// < 50 ms, cached page < 2 ms, save >= 0.8 x cp. Wall and CPU time are both
// printed: on a loaded machine CPU time is the steadier figure.
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/output/save.h"
#include "engine/selection.h"
#include "engine/session.h"
#include "platform/linux/file_reader.h"

using namespace qv;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class NullReader : public RawReader {
public:
    ReadResult ReadAt(std::span<uint8_t> buf, int64_t) override { return {int64_t(buf.size()), ReadStatus::Ok, {}}; }
};

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double cpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Instructions this thread (and threads it starts) retires in user space: a
// figure that other work on a shared machine does not move. -1 when the
// kernel does not allow counting.
class instrCounter {
public:
    instrCounter() {
        perf_event_attr a{};
        a.type = PERF_TYPE_HARDWARE;
        a.size = sizeof a;
        a.config = PERF_COUNT_HW_INSTRUCTIONS;
        a.exclude_kernel = 1;
        a.exclude_hv = 1;
        a.inherit = 1;
        fd = int(syscall(SYS_perf_event_open, &a, 0, -1, -1, 0));
    }
    ~instrCounter() {
        if (fd >= 0) close(fd);
    }
    long long read() const {
        long long v = -1;
        if (fd < 0 || ::read(fd, &v, sizeof v) != sizeof v) return -1;
        return v;
    }

private:
    int fd = -1;
};

const instrCounter& counter() {
    static instrCounter c;
    return c;
}

// Wall time, CPU time and instructions: the machine is shared, so CPU time
// and instructions show the cost when other work slows the wall clock down.
struct Took {
    double wall = 0;
    double cpu = 0;
    double minstr = -1;  // millions of instructions
    long faults = 0;     // minor page faults: fresh memory costs more than the work on it
};

long minorFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

template <typename F>
Took timeIt(F&& f) {
    long long i0 = counter().read();
    const long f0 = minorFaults();
    double c0 = cpuMs();
    auto t0 = Clock::now();
    f();
    Took t{msSince(t0), cpuMs() - c0};
    t.faults = minorFaults() - f0;
    long long i1 = counter().read();
    if (i0 >= 0 && i1 >= 0) t.minstr = double(i1 - i0) / 1e6;
    return t;
}

template <typename F>
double timeMs(F&& f) {
    return timeIt(f).wall;
}

// Median of n runs.
template <typename F>
Took median(int n, F&& f) {
    std::vector<Took> v;
    for (int i = 0; i < n; i++) v.push_back(timeIt(f));
    std::sort(v.begin(), v.end(), [](const Took& a, const Took& b) { return a.wall < b.wall; });
    return v[v.size() / 2];
}

// before: the figure of the build before the sort orders were made once per
// scan (measured on a quiet machine), 0 when there is none.
void report(const char* what, Took t, double goalMs, double before = 0) {
    std::printf("%-36s %9.2f ms wall %9.2f ms cpu", what, t.wall, t.cpu);
    if (t.minstr >= 0) std::printf(" %8.1f M instr", t.minstr);
    std::printf(" %6ld faults", t.faults);
    if (goalMs > 0) std::printf("   goal < %4.0f ms: %-6s", goalMs, t.wall < goalMs ? "met" : "MISSED");
    if (before > 0) std::printf("   (was %.0f ms)", before);
    std::printf("\n");
}

void printLoad() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    if (in >> a >> b >> c) std::printf("machine load (1, 5, 15 min)       %s %s %s on %ld cores\n", a.c_str(), b.c_str(), c.c_str(), sysconf(_SC_NPROCESSORS_ONLN));
}

void catalogue(Session& s, int entries, int folders) {
    std::mt19937 rng(42);
    const char* stems[] = {"IMG_", "img_", "DSC", "Report ", "report-", "Scan", "song", "Video ", "archive", "Notes"};
    const char* exts[] = {".jpg", ".JPG", ".png", ".docx", ".pdf", ".mp3", ".mp4", ".zip", ".txt", ".bin"};
    std::vector<std::string> dirs(static_cast<size_t>(folders));
    for (int f = 0; f < folders; f++)
        dirs[size_t(f)] = "\\Users\\u" + std::to_string(f % 20) + "\\Album " + std::to_string(f / 200) + "\\Set " + std::to_string(f);
    for (int f = 0; f < folders; f += 97) s.addDirAlias(dirs[size_t(f)], "Photos " + std::to_string(f));
    const int perFolder = entries / folders;
    for (int i = 0; i < entries; i++) {
        FileEntry e;
        unsigned r = rng();
        e.Name = std::string(stems[r % 10]) + std::to_string(r % 1000000) + exts[(r >> 8) % 10];
        e.Dir = dirs[size_t(i / perFolder) % dirs.size()];
        e.Size = 1000 + int64_t(r % 5000000);
        e.MTime = 1600000000 + int64_t(r % 100000000);
        e.Deleted = (r >> 4) % 3 != 0;
        e.Src = SrcNTFS;
        e.Q = uint8_t(1 + (r >> 12) % 3);
        e.Runs.push_back({int64_t(i) * 4096, 4096});
        s.add(std::move(e));
    }
}

// Runs cp and returns its wall time, or a negative value when it failed.
double cpMs(const std::string& from, const std::string& to) {
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execlp("cp", "cp", from.c_str(), to.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    double ms = msSince(t0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
    counter();  // counts the threads started from here on too
    const int entries = argc > 1 ? std::atoi(argv[1]) : 2000000;
    const int saveMiB = argc > 2 ? std::atoi(argv[2]) : 256;
    const fs::path work = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path() / ("qv-results-bench-" + std::to_string(getpid()));
    const int folders = 20000;

    auto disk = std::make_shared<Disk>(std::make_shared<NullReader>(), int64_t(1) << 44, 512, "bench");
    Session s(disk);
    double buildMs = timeMs([&] { catalogue(s, entries, folders); });
    std::printf("catalogue                          %d entries in %d folders (built in %.0f ms)\n", entries, folders, buildMs);
    printLoad();
    std::printf("\n");

    qv::Query q;
    q.DelOnly = true;
    q.Sort = "name";
    q.Limit = 200;
    Page first;
    // the scan's last steps
    report("scan end: buildTree", timeIt([&] { s.buildTree(); }), 50, 154);
    std::printf("%-34s %10zu folders\n", "", s.tree.size());
    report("scan end: name order (indexResults)", timeIt([&] { s.indexResults(); }), 0);
    report("first query (deleted, by name)", timeIt([&] { first = s.Query(q); }), 300, 1199);
    std::printf("%-34s %10d rows of %d\n", "", int(first.Rows.size()), first.Total);
    int page = 1;
    Took cached = median(101, [&] {
        q.Offset = 200 * (page++ % 1000);
        s.Query(q);
    });
    report("cached next page (median of 101)", cached, 2);
    q.Offset = 0;
    q.Sort = "size";
    q.Desc = true;
    report("re-sort by size, descending", timeIt([&] { s.Query(q); }), 150, 424);
    q.Desc = false;
    report("re-sort by size again, ascending", timeIt([&] { s.Query(q); }), 150);
    q.Sort = "name";
    q.Desc = true;
    report("re-sort by name, descending", timeIt([&] { s.Query(q); }), 150);
    qv::Query search;
    search.Search = "report";
    search.Sort = "name";
    Page found;
    report("search query (\"report\", all)", timeIt([&] { found = s.Query(search); }), 150, 462);
    std::printf("%-34s %10d matches\n", "", found.Total);
    qv::Query alias = search;
    alias.Search = "photos 9/set";
    report("search through a folder alias path", timeIt([&] { found = s.Query(alias); }), 150);
    qv::Query all;
    all.DelOnly = false;
    SelTotals sel;
    report("SelectQuery of everything", timeIt([&] { sel = s.SelectQuery(all, true); }), 0, 410);
    std::printf("%-34s %10d selected\n", "", sel.Count);
    q.Sort = "name";
    q.Desc = false;
    q.Offset = 400;
    report("page with 2M selected (cached)", median(21, [&] { s.Query(q); }), 2);
    report("Tree of one folder (100 subfolders)", median(21, [&] { s.Tree("\\Users\\u0", false); }), 2);
    report("Summary", timeIt([&] { s.Summary(); }), 0);
    report("LiveDeleted (search, 100 rows)", timeIt([&] { s.LiveDeleted("img_", -1, 100); }), 0);

    // Save against cp of the same bytes, on the same disk.
    if (saveMiB <= 0) return 0;
    std::error_code ec;
    fs::create_directories(work, ec);
    const std::string src = (work / "source.img").string();
    {
        std::vector<char> block(1 << 20);
        std::mt19937 rng(1);
        std::ofstream out(src, std::ios::binary);
        for (int i = 0; i < saveMiB; i++) {
            for (char& c : block) c = char(rng());
            out.write(block.data(), std::streamsize(block.size()));
        }
    }
    std::string err;
    auto img = openSourceFile(src, err);
    if (!img) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    Session sv(img);
    const int64_t fileBytes = 8 << 20;
    for (int64_t off = 0; off + fileBytes <= img->Size(); off += fileBytes) {
        FileEntry e;
        e.Name = "part" + std::to_string(off / fileBytes) + ".bin";
        e.Dir = "\\saved";
        e.Size = fileBytes;
        e.Deleted = true;
        e.Q = QGood;
        e.Runs.push_back({off, fileBytes});
        sv.add(std::move(e));
    }
    std::vector<FileEntry*> files;
    {
        std::shared_lock lk(sv.mu);
        files = sv.Files;
    }
    cpMs(src, (work / "warm.img").string());  // both runs read from a warm cache
    fs::remove(work / "warm.img", ec);
    double bestSave = 1e18, bestCp = 1e18;
    for (int round = 0; round < 3; round++) {
        fs::path dest = work / ("save" + std::to_string(round));
        SaveResult r;
        std::atomic<bool> stop{false};
        bestSave = std::min(bestSave, timeMs([&] { sv.Save(files, dest.string(), SaveOpts{true, false}, r, stop); }));
        if (r.OK != int(files.size())) std::fprintf(stderr, "save: %d of %zu files whole\n", r.OK, files.size());
        fs::remove_all(dest, ec);
        std::string to = (work / "cp.img").string();
        double c = cpMs(src, to);
        if (c > 0) bestCp = std::min(bestCp, c);
        fs::remove(to, ec);
    }
    double mb = double(saveMiB) * 1048576 / 1e6;
    std::printf("\n%-34s %10.1f MB/s (%d files of 8 MiB, best of 3)\n", "Save", mb / (bestSave / 1000), int(files.size()));
    std::printf("%-34s %10.1f MB/s (one file, best of 3)\n", "cp", mb / (bestCp / 1000));
    double ratio = bestCp / bestSave;
    std::printf("%-34s %10.2f x cp   (goal >= 0.8: %s)\n", "Save throughput", ratio, ratio >= 0.8 ? "met" : "MISSED");
    fs::remove_all(work, ec);
    return 0;
}
