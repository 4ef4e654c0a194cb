// Measures the memory one catalogue entry costs: adds a million entries the
// way a file-system reader does (a folder string shared by the folder's files,
// one extent each) and reports heap bytes per entry.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "engine/session.h"

using namespace qv;

namespace {

size_t heapInUse() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

// In-memory reader so the Session has a Disk; nothing is read.
class NullReader : public RawReader {
public:
    ReadResult ReadAt(std::span<uint8_t> buf, int64_t) override { return {int64_t(buf.size()), ReadStatus::Ok, {}}; }
};

}  // namespace

int main(int argc, char** argv) {
    const int entries = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int folders = entries / 100;
    auto disk = std::make_shared<Disk>(std::make_shared<NullReader>(), int64_t(1) << 40, 512, "bench");
    Session s(disk);
    size_t before = heapInUse();
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < entries; i++) {
        int f = i % folders;
        FileEntry e;
        e.Name = "IMG_" + std::to_string(100000 + i) + ".jpg";  // 14 bytes: typical camera name
        e.Dir = "\\Users\\me\\Pictures\\Album " + std::to_string(f);
        e.Size = 1000 + i;
        e.MTime = 1700000000 + i;
        e.Deleted = i % 3 == 0;
        e.Src = SrcNTFS;
        e.Q = QGood;
        e.Runs.push_back({int64_t(i) * 4096, 4096});
        s.add(std::move(e));
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    size_t after = heapInUse();
    std::printf("entries            %d in %d folders\n", entries, folders);
    std::printf("sizeof(FileEntry)  %zu bytes\n", sizeof(FileEntry));
    std::printf("heap per entry     %.1f bytes (catalogue, shared folders, one extent each)\n",
                double(after - before) / entries);
    std::printf("add rate           %.2f M entries/s\n", entries / secs / 1e6);
    return 0;
}
