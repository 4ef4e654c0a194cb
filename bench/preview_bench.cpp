// preview_bench thumbs PICTURE... | ranges MP4 — figures for the preview routes.
//   thumbs: each picture's thumbnail made cold (fresh cache) through serveThumb,
//           best and median of 7 (wall) and median CPU time of the process
//           (both threads of a split decoding); then a grid of 60 thumbnails (the pictures in
//           turn, distinct ids, cold cache) made by 2 workers, as the page
//           server's workers would.
//   ranges: 50 random single-range requests over HTTP on the file seen as a
//           found file in 8 fragments; bytes read from the source against bytes
//           asked, and the process's peak resident memory.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "engine/session.h"
#include "platform/linux/file_reader.h"
#include "host/jpeg_dc.h"
#include "host/preview.h"
#include "host/thumbs.h"

using namespace qv;
using Clock = std::chrono::steady_clock;

namespace {

// Counts the bytes every read asks of the file.
class CountingReader : public RawReader {
public:
    explicit CountingReader(std::shared_ptr<RawReader> r) : r(std::move(r)) {}
    ReadResult ReadAt(std::span<uint8_t> buf, int64_t off) override {
        bytes += int64_t(buf.size());
        return r->ReadAt(buf, off);
    }
    std::atomic<int64_t> bytes{0};

private:
    std::shared_ptr<RawReader> r;
};

struct Opened {
    std::shared_ptr<CountingReader> reader;
    std::shared_ptr<Session> s;
    int64_t size = 0;
    uint64_t gen = 0;  // the thumbnail cache tells sessions apart by it
};

Opened openFile(const std::string& path) {
    static uint64_t generations = 0;
    std::string err;
    auto fr = FileReader::open(path, err);
    if (!fr) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), err.c_str());
        std::exit(1);
    }
    Opened o;
    o.size = fr->size();
    o.reader = std::make_shared<CountingReader>(fr);
    o.s = std::make_shared<Session>(std::make_shared<Disk>(o.reader, o.size, 512, path));
    o.gen = ++generations;
    return o;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of the whole process (all threads), in ms: with other work on the
// machine it says more than the wall time does.
double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

std::string loadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

long peakKiB() {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// The 1/8-scale DC decoder alone on a picture, one thread against the split
// the thumbnails use: best of 7 each.
void dcDecoderFigures(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (JpegDcSplit split : {JpegDcSplit::Never, JpegDcSplit::Auto}) {
        double best = 1e9, cpuBest = 1e9;
        JpegDcReport rep;
        bool ok = true;
        for (int round = 0; round < 7; round++) {
            JpegDcOptions o;
            o.split = split;
            auto t0 = Clock::now();
            double c0 = cpuMs();
            ok = decodeJpegDc(b, o, &rep).has_value() && ok;
            best = std::min(best, ms(Clock::now() - t0));
            cpuBest = std::min(cpuBest, cpuMs() - c0);
        }
        std::printf("  DC decoder, %s: best %.1f ms (cpu %.1f ms)%s%s\n",
                    split == JpegDcSplit::Never ? "one thread" : "as for thumbnails", best, cpuBest,
                    rep.split ? (rep.synchronised ? ", split, synchronised" : ", split, not synchronised") : "",
                    ok ? "" : ", NOT DECODED");
    }
}

int thumbs(const std::vector<std::string>& paths) {
    std::printf("load average %s\n", loadAverage().c_str());
    std::printf("%-30s %10s %10s %10s %10s %8s\n", "picture", "bytes", "best ms", "median ms", "cpu ms", "thumb B");
    std::vector<Opened> files;
    for (const std::string& p : paths) {
        Opened o = openFile(p);
        FileEntry e;
        e.Name = "x.jpg";
        e.Size = o.size;
        e.Runs = {{0, o.size}};
        o.s->add(e);
        std::vector<double> t, cpu;
        size_t thumbBytes = 0;
        for (int round = 0; round < 7; round++) {
            auto cache = makeThumbCache();
            httplib::Response res;
            auto t0 = Clock::now();
            double c0 = cpuMs();
            serveThumb(*cache, o.gen, o.s, *o.s->File(0), res);
            t.push_back(ms(Clock::now() - t0));
            cpu.push_back(cpuMs() - c0);
            if (res.status != 200) std::printf("  %s: status %d\n", p.c_str(), res.status);
            thumbBytes = res.body.size();
        }
        std::sort(t.begin(), t.end());
        std::sort(cpu.begin(), cpu.end());
        std::string name = p.substr(p.rfind('/') + 1);
        std::printf("%-30s %10lld %10.1f %10.1f %10.1f %8zu\n", name.c_str(), (long long)o.size, t.front(),
                    t[t.size() / 2], cpu[cpu.size() / 2], thumbBytes);
        files.push_back(o);
        if (o.size > (1 << 20)) dcDecoderFigures(p);
    }
    // the grid: 60 distinct entries over the pictures in turn, two workers
    std::vector<std::pair<const Opened*, int>> cells;
    for (int i = 0; i < 60; i++) {
        Opened& o = files[size_t(i) % files.size()];
        FileEntry e = *o.s->File(0);
        cells.push_back({&o, o.s->add(e)->ID});
    }
    auto cache = makeThumbCache();
    std::atomic<size_t> next{0};
    std::atomic<int> failed{0};
    auto t0 = Clock::now();
    double c0 = cpuMs();
    auto work = [&] {
        for (size_t i; (i = next++) < cells.size();) {
            httplib::Response res;
            const Opened& o = *cells[i].first;
            serveThumb(*cache, o.gen, o.s, *o.s->File(cells[i].second), res);
            if (res.status != 200) failed++;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    std::printf("grid of 60 (2 workers, cold cache): %.0f ms (cpu %.0f ms), %d failed, peak memory %ld KiB\n",
                ms(Clock::now() - t0), cpuMs() - c0, failed.load(), peakKiB());
    std::printf("load average %s\n", loadAverage().c_str());
    return 0;
}

int ranges(const std::string& path) {
    Opened o = openFile(path);
    // eight fragments stored in reverse order on the source
    const int64_t piece = (o.size + 7) / 8;
    FileEntry e;
    e.Name = "clip.mp4";
    e.Size = o.size;
    for (int k = 0; k < 8; k++) {
        int64_t off = int64_t(k) * piece, len = std::min(piece, o.size - off);
        if (len > 0) e.Runs.push_back({off, len});
    }
    o.s->add(e);
    httplib::Server svr;
    svr.Get(R"(/file/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        serveFile(o.s, *o.s->File(std::stoi(req.matches[1])), req, res);
    });
    int port = svr.bind_to_any_port("127.0.0.1");
    std::thread th([&] { svr.listen_after_bind(); });
    httplib::Client cli("127.0.0.1", port);
    std::mt19937_64 rng(42);
    long before = peakKiB();
    int64_t asked = 0, got = 0;
    o.reader->bytes = 0;
    auto t0 = Clock::now();
    for (int i = 0; i < 50; i++) {
        int64_t len = 4096 + int64_t(rng() % (2 << 20));  // 4 KiB to 2 MiB, as players ask
        int64_t from = int64_t(rng() % uint64_t(o.size - len));
        auto r = cli.Get("/file/0", {{"Range", "bytes=" + std::to_string(from) + "-" + std::to_string(from + len - 1)}});
        if (!r || r->status != 206) {
            std::printf("request %d failed\n", i);
            continue;
        }
        asked += len;
        got += int64_t(r->body.size());
        if (std::getenv("QV_BENCH_TRACE"))
            std::printf("  %lld+%lld: read so far %lld, asked so far %lld\n", (long long)from, (long long)len,
                        (long long)o.reader->bytes.load(), (long long)asked);
    }
    double took = ms(Clock::now() - t0);
    svr.stop();
    th.join();
    std::printf("file %lld bytes in 8 fragments; 50 range requests in %.0f ms\n", (long long)o.size, took);
    std::printf("asked %lld bytes, answered %lld, read from the source %lld (%.2fx the asked)\n", (long long)asked,
                (long long)got, (long long)o.reader->bytes.load(), double(o.reader->bytes.load()) / double(asked));
    std::printf("peak resident memory: %ld KiB before the requests, %ld KiB after\n", before, peakKiB());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "thumbs") return thumbs({args.begin() + 1, args.end()});
    if (args.size() == 2 && args[0] == "ranges") return ranges(args[1]);
    std::fprintf(stderr, "usage: preview_bench thumbs PICTURE... | ranges FILE\n");
    return 2;
}
