// carve_dump IMAGE — runs the deep scan over IMAGE and prints one line per
// carved file: "offset<TAB>size<TAB>ext<TAB>name". carve_bench.sh uses it to
// check which planted files came back byte-identical (the command line prints
// no offsets).
#include <chrono>
#include <cstdio>
#include <string>

#include "engine/session.h"
#include "platform/linux/file_reader.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: carve_dump IMAGE\n");
        return 2;
    }
    std::string err;
    auto d = qv::openSourceFile(argv[1], err);
    if (!d) {
        std::fprintf(stderr, "carve_dump: %s\n", err.c_str());
        return 1;
    }
    auto s = std::make_shared<qv::Session>(d);
    qv::ScanOpts o;
    o.Deep = true;
    auto t0 = std::chrono::steady_clock::now();
    if (auto e = s->Run(o)) {
        std::fprintf(stderr, "carve_dump: %s\n", e->Error().c_str());
        return 1;
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::shared_lock lk(s->mu);
    for (const qv::FileEntry* e : s->Files) {
        if (e->Src != qv::SrcRaw) continue;
        std::printf("%lld\t%lld\t%s\t%s\n", (long long)e->Start(), (long long)e->Size, e->Ext.str().c_str(), e->Name.c_str());
    }
    std::fprintf(stderr, "carve_dump: %zu files in %.2f s\n", s->Files.size(), secs);
    return 0;
}
