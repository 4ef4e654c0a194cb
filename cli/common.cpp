/*
 * Opens and vets scan sources, watches for Ctrl-C and draws progress for the command-line front
 * end. openSourceOrFail first runs checkSource's stat tests. It then opens a block device through
 * openDevice, or a file through openSourceFile, and turns each refusal into a Failure. The SIGINT
 * and SIGTERM handlers and ProgressLine share the one flag from interrupted(), which
 * ProgressLine's thread copies into the session's Stop flag every 200 ms.
 */
#include "cli/common.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "engine/format.h"
#include "engine/lang/lang.h"
#ifdef _WIN32
#include "platform/windows/system/console.h"
#else
#include "platform/linux/device_access.h"
#include "platform/linux/file_reader.h"
#endif

namespace qv::cli {

#ifndef _WIN32

void checkSource(const std::string& path) {
    const std::string hint = " Give a disk image file (disk.img) or a block device (/dev/sdb); 'quorvex-cli devices' lists the devices.";
    // An empty path is the only refusal here that exits with ExitUsage; every other one keeps the
    // default ExitFailed.
    if (path.empty()) throw Failure{"no source given." + hint, ExitUsage};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) throw Failure{"source not found: " + path + "." + hint};
        throw Failure{"cannot open the source " + path + ": " + std::strerror(errno)};
    }
    if (S_ISDIR(st.st_mode)) throw Failure{path + " is a folder, not a disk image or device." + hint};
    if (S_ISCHR(st.st_mode)) throw Failure{path + " is a character device, not a disk image or block device." + hint};
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) throw Failure{path + " is not a disk image file or block device." + hint};
    // The zero-size test covers only regular files, since stat reports no usable size for a block
    // device; that case is caught after opening.
    if (S_ISREG(st.st_mode) && st.st_size == 0) throw Failure{path + " is empty (0 bytes): there is nothing to read in it."};
}

namespace {

bool isBlockDevice(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

// A device this user may not open is asked of udisks2 or the opener (a
// password prompt from the terminal's polkit agent), like the window does.
std::shared_ptr<Disk> openBlockDevice(const std::string& path) {
    DeviceOpen dev = openDevice(path);
    if (dev.permission)
        throw Failure{"reading " + path + " needs an administrator's permission. Try again and enter the password when "
                      "asked, or run it with sudo: sudo quorvex-cli ..."};
    if (!dev.reader) throw Failure{"cannot open the source " + dev.why};
    // The disk takes its size and sector size from the reader, and its name from the path's last
    // part, so /dev/sdb is named sdb.
    return std::make_shared<Disk>(dev.reader, dev.reader->size(), dev.reader->sectorSize(),
                                  std::filesystem::path(path).filename().string());
}

}  // namespace

std::shared_ptr<Disk> openSourceOrFail(const std::string& path) {
    checkSource(path);
    std::string err;
    // err is filled only by openSourceFile; openBlockDevice throws its own Failure.
    auto d = isBlockDevice(path) ? openBlockDevice(path) : openSourceFile(path, err);
    if (!d) throw Failure{err};
    if (d->Size() <= 0) throw Failure{path + " has a size of 0 bytes (no medium in the drive?): there is nothing to read."};
    return d;
}
#endif

std::atomic<bool>& interrupted() {
    // A function-local static gives one flag for the whole process, created on first call.
    static std::atomic<bool> flag{false};
    return flag;
}

#ifdef _WIN32
void installInterruptHandler() { windows::onConsoleStop(interrupted()); }

bool stderrIsTerminal() { return windows::stderrIsTerminal(); }
#else
namespace {
void onSigint(int) { interrupted().store(true); }
}  // namespace

void installInterruptHandler() {
    struct sigaction sa {};
    sa.sa_handler = onSigint;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool stderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }
#endif

std::string humanSize(int64_t b) {
    const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    double v = double(b);
    int u = 0;
    // Divides by 1024 up to TB, the last unit: 1536 gives "1.5 KB", and anything under 1024,
    // negatives too, prints as whole bytes.
    while (v >= 1024 && u < 4) {
        v /= 1024;
        u++;
    }
    char buf[32];
    if (u == 0) std::snprintf(buf, sizeof buf, "%lld B", (long long)b);
    else std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
    return buf;
}

ProgressLine::ProgressLine(std::shared_ptr<Session> session)
    : s(std::move(session)), tty(stderrIsTerminal()) {
    th = std::thread([this] { loop(); });
}

ProgressLine::~ProgressLine() {
    {
        std::lock_guard lk(mu);
        // done is set under mu, so the loop cannot miss it between its test and its wait.
        done = true;
    }
    cv.notify_all();
    // Joining first keeps the loop from drawing after the line is erased; \r\033[K returns to the
    // line start and clears it.
    th.join();
    if (tty) std::fprintf(stderr, "\r\033[K");
}

void ProgressLine::loop() {
    using namespace std::chrono_literals;
    std::unique_lock lk(mu);
    while (!done) {
        // This runs on every pass even without a terminal, so Ctrl-C reaches the session within
        // about 200 ms either way.
        if (interrupted().load()) s->Stop.store(true);
        if (tty) {
            Progress p = s->Prog();
            // The percentage appears only when the total is known: 50 done of 200 gives 25.0%.
            std::string pct = p.Total > 0 ? strf("%.1f%%", 100.0 * double(p.Done) / double(p.Total)) : "";
            std::string line = p.Phase.empty() ? L("준비 중") : p.Phase;
            if (!pct.empty()) line += " " + pct;
            line += strf(" · %.1f MB/s · %s %d · %s %d", p.Speed, L("찾은 파일"), p.Found, L("삭제됨"), p.DelFound);
            if (p.Bad > 0) line += strf(" · %s %d", L("배드섹터"), p.Bad);
            std::fprintf(stderr, "\r\033[K%s", line.c_str());
            std::fflush(stderr);
        }
        // mu is released while waiting, and the predicate ends the wait at once when the
        // destructor sets done.
        cv.wait_for(lk, 200ms, [this] { return done; });
    }
}

}  // namespace qv::cli
