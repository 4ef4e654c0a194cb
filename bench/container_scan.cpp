// container_scan IMAGE HANDLES [THREADS] — opens IMAGE with at most HANDLES library handles
// (containers only; 1 = every read serialised on one handle) and prints the time of either the
// deep scan (no THREADS) or a read of the whole source by THREADS threads taking 1 MiB blocks
// in turn. container_bench.sh uses it to measure what the handle pool costs or saves.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "engine/session.h"
#include "platform/containers/open_image.h"

namespace {

double parallelRead(qv::RawReader& r, int64_t size, int threads) {
    constexpr int64_t block = 1 << 20;
    std::atomic<int64_t> next{0};
    std::atomic<int> errors{0};
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&] {
            qv::Bytes buf(block);
            for (int64_t off; (off = next.fetch_add(block)) < size;) {
                auto span = std::span<uint8_t>(buf).first(size_t(std::min(block, size - off)));
                if (r.ReadAt(span, off).n != int64_t(span.size())) errors++;
            }
        });
    for (auto& th : pool) th.join();
    if (errors) std::fprintf(stderr, "container_scan: %d blocks failed\n", errors.load());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: container_scan IMAGE HANDLES [THREADS]\n");
        return 2;
    }
    std::string err;
    std::optional<qv::ImageSource> s = qv::openImageSource(argv[1], err, std::stoi(argv[2]));
    if (!s) {
        std::fprintf(stderr, "container_scan: %s\n", err.c_str());
        return 1;
    }
    if (argc == 4) {
        double secs = parallelRead(*s->reader, s->size, std::stoi(argv[3]));
        std::printf("%.3f\n", secs);
        return 0;
    }
    auto d = std::make_shared<qv::Disk>(s->reader, s->size, s->sector, argv[1]);
    auto session = std::make_shared<qv::Session>(d);
    qv::ScanOpts o;
    o.Deep = true;
    auto t0 = std::chrono::steady_clock::now();
    if (auto e = session->Run(o)) {
        std::fprintf(stderr, "container_scan: %s\n", e->Error().c_str());
        return 1;
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::shared_lock lk(session->mu);
    std::printf("%.3f %zu\n", secs, session->Files.size());
    return 0;
}
