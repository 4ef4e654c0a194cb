/*
 * Implements the image command. Before copying, it refuses an output that is the source itself,
 * lies on the source's volume or disk, or is rejected by the image-target check. It then copies
 * the source into the output file while a background thread reports progress and watches for
 * Ctrl-C. ImageProgress runs that thread for exactly the lifetime of the copy call: it reads the
 * byte counter the copy advances and sets the stop flag the copy reads. Afterwards the command
 * prints where the image went, how much was copied and how long it took, plus the count of
 * unreadable sectors and a saved report of them.
 */
#include "cli/image_cmd.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "cli/common.h"
#include "cli/recover_cmd.h"
#include "engine/format.h"
#include "engine/lang/lang.h"
#include "engine/output/image.h"

namespace qv::cli {

namespace {

// Shows the copy on stderr (when it is a terminal) and turns Ctrl-C into a stop.
class ImageProgress {
public:
    // The thread is started in the constructor body, after every member it reads is set. It holds
    // only references, so the disk, the counter and the stop flag must outlive this object.
    ImageProgress(Disk& d, const std::atomic<int64_t>& done, std::atomic<bool>& stop)
        : d(d), done(done), stop(stop), tty(stderrIsTerminal()) {
        th = std::thread([this] { loop(); });
    }
    // Setting end before the join makes the loop exit within one 200 ms sleep. The final escape
    // sequence erases the progress line so later output starts on a clean line.
    ~ImageProgress() {
        end.store(true);
        th.join();
        if (tty) std::fprintf(stderr, "\r\033[K");
    }

private:
    void loop() {
        using namespace std::chrono_literals;
        while (!end.load()) {
            // Ctrl-C is only turned into the stop flag, and the copy decides when it notices it.
            // Nothing here clears the flag, so one interrupt stops the copy for good.
            if (interrupted().load()) stop.store(true);
            if (tty) {
                // Example: 512 MiB done of a 2 GiB source gives 25.0%. A zero-size source shows
                // 100% instead of dividing by zero.
                double pct = d.Size() > 0 ? 100.0 * double(done.load()) / double(d.Size()) : 100.0;
                std::string line = strf("%s %.1f%% · %.1f MB/s", L("이미지 만드는 중…"), pct, d.Speed());
                if (d.Bad.load() > 0) line += strf(" · %s %d", L("배드섹터"), d.Bad.load());
                std::fprintf(stderr, "\r\033[K%s", line.c_str());
                std::fflush(stderr);
            }
            std::this_thread::sleep_for(200ms);
        }
    }
    Disk& d;
    const std::atomic<int64_t>& done;
    std::atomic<bool>& stop;
    bool tty;
    std::atomic<bool> end{false};
    std::thread th;
};

}  // namespace

void addImageOptions(CLI::App& cmd, ImageArgs& a) {
    cmd.add_option("SOURCE", a.source, "Disk image file or block device to copy (for example /dev/sdb)")->required();
    cmd.add_option("OUT", a.out, "Image file to write (a new file on another drive than the source)")->required();
    cmd.add_flag("--force", a.force, "Allow OUT to be an existing file (replaced) or a block device (overwritten); never a link");
}

int imageCommand(const ImageArgs& a) {
    checkSource(a.source);
    const std::string refused = L("원본 드라이브에는 이미지를 저장할 수 없습니다");
#ifdef _WIN32
    // Overwriting the source itself would destroy what is being rescued.
    port::PathInfo si, oi;
    // Same volume and same file id means OUT names the source itself, reached through another
    // path.
    if (port::pathInfo(a.source, si) == 0 && port::pathInfo(a.out, oi) == 0 && si.volume == oi.volume && si.id == oi.id)
        throw Failure{refused};
    DestConflict c = destConflict(identifySource(a.source, false), a.out);
    if (c.sameVol || c.sameDisk) throw Failure{refused};
    // Taken before the target check, so that a link refused by it gets no hint about --force.
    const bool link = port::pathInfo(a.out, oi) == 0 && oi.kind == port::Kind::Link;
#else
    struct stat ss {}, ds {};
    // Overwriting the source itself would destroy what is being rescued.
    if (::stat(a.source.c_str(), &ss) == 0 && ::lstat(a.out.c_str(), &ds) == 0 && ss.st_dev == ds.st_dev && ss.st_ino == ds.st_ino)
        throw Failure{refused};
    DestConflict c = destConflict(identifySource(a.source, false), a.out);
    if (c.sameVol || c.sameDisk) throw Failure{refused};
    struct stat os {};
    const bool link = ::lstat(a.out.c_str(), &os) == 0 && S_ISLNK(os.st_mode);
#endif
    if (Err e = CheckImageTarget(a.out, a.force))
        throw Failure{link ? e->Error() : e->Error() + "\n" + L("덮어쓰려면 --force를 붙이세요")};

    auto disk = openSourceOrFail(a.source);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> done{0};
    auto t0 = std::chrono::steady_clock::now();
    Err err;
    {
        // The progress object lives only in this block, so its destructor stops and joins the
        // thread, and clears the line, before anything is printed.
        ImageProgress progress(*disk, done, stop);
        err = CopyImage(*disk, a.out, stop, done, a.force);
    }
    // A failure after Ctrl-C exits with the stopped code; any other failure exits with the failed
    // code.
    if (err) throw Failure{err->Error(), stop.load() ? int(ExitStopped) : int(ExitFailed)};
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%s: %s\n", L("저장 위치").c_str(), a.out.c_str());
    std::printf("%s: %s (%lld)\n", L("저장한 용량").c_str(), humanSize(done.load()).c_str(), (long long)done.load());
    std::printf("%s: %.1f s\n", L("경과 시간").c_str(), secs);
    if (disk->Bad.load() > 0) {
        std::printf("%s: %lld\n", L("읽기 오류 섹터").c_str(), (long long)disk->Bad.load());
        // The returned text, when not empty, tells where the list of unreadable sectors was
        // written.
        std::string list = writeBadReport(*disk, a.out, a.force);
        if (!list.empty()) std::printf("%s%s\n", L("저장했습니다: ").c_str(), list.c_str());
    }
    return ExitOk;
}

}  // namespace qv::cli
