// Scans an image the way quorvex-cli does and reports what the catalogue
// costs: heap bytes held after the scan (the reader's record tables are
// released by then) per catalogue entry, and the scan time. The heap is
// counted on every thread: the scan's helper threads allocate too, and the C
// library's own figure (mallinfo2) sees its main arena only.
//   ntfs_catalogue IMAGE
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "engine/session.h"
#include "platform/linux/file_reader.h"

using namespace qv;

namespace {
// Bytes of every live allocation, with the allocator's header of each.
std::atomic<size_t> live{0};

void* counted(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    live.fetch_add(malloc_usable_size(p) + sizeof(size_t), std::memory_order_relaxed);
    return p;
}
void* countedAligned(size_t n, std::align_val_t a) {
    void* p = std::aligned_alloc(size_t(a), (n + size_t(a) - 1) / size_t(a) * size_t(a));
    if (!p) throw std::bad_alloc();
    live.fetch_add(malloc_usable_size(p) + sizeof(size_t), std::memory_order_relaxed);
    return p;
}
void uncounted(void* p) noexcept {
    if (!p) return;
    live.fetch_sub(malloc_usable_size(p) + sizeof(size_t), std::memory_order_relaxed);
    std::free(p);
}

size_t heapInUse() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}
}  // namespace

void* operator new(size_t n) { return counted(n); }
void* operator new[](size_t n) { return counted(n); }
void* operator new(size_t n, std::align_val_t a) { return countedAligned(n, a); }
void* operator new[](size_t n, std::align_val_t a) { return countedAligned(n, a); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    try {
        return counted(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    try {
        return counted(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { uncounted(p); }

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
    size_t before = live.load(), mainBefore = heapInUse();
    auto s = std::make_shared<Session>(disk);
    s->orderAtEnd = false;  // as quorvex-cli scans
    auto t0 = std::chrono::steady_clock::now();
    Err e = s->Run(ScanOpts{});
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (e) {
        std::fprintf(stderr, "%s\n", e->Error().c_str());
        return 1;
    }
    size_t after = live.load(), mainAfter = heapInUse();
    size_t n = s->fileCount(), deleted = 0;
    for (const FileEntry* f : s->Files) deleted += f->Deleted;
    std::printf("entries             %zu (%zu deleted)\n", n, deleted);
    std::printf("scan time           %.2f s\n", secs);
    std::printf("catalogue heap      %.1f MB\n", double(after - before) / 1e6);
    std::printf("bytes per entry     %.1f\n", n ? double(after - before) / double(n) : 0.0);
    std::printf("main arena only     %.1f bytes per entry\n", n ? (double(mainAfter) - double(mainBefore)) / double(n) : 0.0);
    return 0;
}
