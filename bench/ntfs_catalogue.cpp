// Scans an image the way quorvex-cli does and reports what the catalogue
// costs: heap bytes held after the scan (the reader's record tables are
// released by then) per catalogue entry, and the scan time.
//   ntfs_catalogue IMAGE
#include <malloc.h>

#include <chrono>
#include <cstdio>

#include "engine/session.h"
#include "platform/linux/file_reader.h"

using namespace qv;

namespace {
size_t heapInUse() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s IMAGE\n", argv[0]);
        return 2;
    }
    std::string err;
    auto disk = openSourceFile(argv[1], err);
    if (!disk) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    size_t before = heapInUse();
    auto s = std::make_shared<Session>(disk);
    s->orderAtEnd = false;  // as quorvex-cli scans
    auto t0 = std::chrono::steady_clock::now();
    Err e = s->Run(ScanOpts{});
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (e) {
        std::fprintf(stderr, "%s\n", e->Error().c_str());
        return 1;
    }
    size_t after = heapInUse();
    size_t n = s->fileCount(), deleted = 0;
    for (const FileEntry* f : s->Files) deleted += f->Deleted;
    std::printf("entries             %zu (%zu deleted)\n", n, deleted);
    std::printf("scan time           %.2f s\n", secs);
    std::printf("catalogue heap      %.1f MB\n", double(after - before) / 1e6);
    std::printf("bytes per entry     %.1f\n", n ? double(after - before) / double(n) : 0.0);
    return 0;
}
