// Times the FAT reader on an image with and without the search of free
// clusters for orphan folder entries, and optionally a whole deep scan.
//   fat_orphans_scan IMAGE [--deep]
// Prints, per mode, the best wall time of three runs, the entries listed
// and, for the search, the free bytes it read and the rate.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/fs/fat_boot.h"
#include "engine/fs/fat_scan.h"
#include "engine/session.h"
#include "platform/linux/file_reader.h"

using namespace qv;

namespace {

struct Timed {
    double secs = 1e30;
    size_t entries = 0;
    size_t unplaced = 0;   // listed under the lost-location folder
    size_t misplaced = 0;  // the bench volume's names say their folder: "... place 011.jpg" in "\\Folder 011"
};

bool misplaced(const FileEntry& f) {
    size_t at = f.Name.rfind(" place ");
    const std::string& dir = f.Dir.str();
    if (at == std::string::npos || dir.rfind("\\[", 0) == 0) return false;
    std::string num = f.Name.substr(at + 7, 3);
    return dir.size() < 3 || dir.substr(dir.size() - 3) != num;
}

Timed bestOf3(const std::shared_ptr<Disk>& disk, bool orphans) {
    Timed best;
    for (int i = 0; i < 3; i++) {
        Session s(disk);
        auto t0 = std::chrono::steady_clock::now();
        Err e = ScanFAT(s, 0, "", 0, orphans ? OrphanSearch::Always : OrphanSearch::Never);
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (e) {
            std::fprintf(stderr, "%s\n", e->Error().c_str());
            std::exit(1);
        }
        size_t unplaced = 0, wrong = 0;
        for (const FileEntry* f : s.Files) {
            unplaced += f->Dir.str().rfind("\\[", 0) == 0;
            wrong += misplaced(*f);
        }
        if (secs < best.secs) best = {secs, s.fileCount(), unplaced, wrong};
    }
    return best;
}

// Bytes of the clusters the search reads: free in the FAT (walked folders are
// allocated, so this is the search's whole input).
int64_t freeBytes(const std::shared_ptr<Disk>& disk) {
    Session s(disk);
    fatVol v;
    if (!fatBoot(disk->read(0, 512), v)) return 0;
    v.s = &s;
    v.load(disk->Size());
    int64_t n = 0;
    for (uint32_t c = 2; c < v.table.size(); c++) n += v.table[c] == 0 ? v.cs : 0;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--deep") != 0)) {
        std::fprintf(stderr, "usage: %s IMAGE [--deep]\n", argv[0]);
        return 2;
    }
    std::string err;
    auto disk = openSourceFile(argv[1], err);
    if (!disk) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    int64_t freeB = freeBytes(disk);
    Timed walk = bestOf3(disk, false);
    Timed search = bestOf3(disk, true);
    double extra = search.secs - walk.secs;
    std::printf("free space read      %.2f GB\n", double(freeB) / 1e9);
    std::printf("walk only            %.3f s, %zu entries\n", walk.secs, walk.entries);
    std::printf("walk + orphans       %.3f s, %zu entries (%zu more; %zu of them in the lost-location folder, "
                "%zu in a wrong folder)\n",
                search.secs, search.entries, search.entries - walk.entries, search.unplaced, search.misplaced);
    std::printf("orphan search        %.3f s, %.0f MB/s of free space\n", extra,
                extra > 0 ? double(freeB) / 1e6 / extra : 0.0);
    if (argc == 3) {
        Session s(disk);
        ScanOpts o;
        o.Deep = true;
        auto t0 = std::chrono::steady_clock::now();
        s.Run(o);
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("deep scan (Run)      %.2f s, %zu entries\n", secs, s.fileCount());
    }
    return 0;
}
