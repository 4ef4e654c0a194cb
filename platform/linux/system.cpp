// The host's system calls on Linux.
#include "host/system.h"

#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "host/process.h"

namespace qv {

namespace {

sigset_t stopSignals() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    sigaddset(&s, SIGTERM);
    return s;
}

}  // namespace

bool runningAsAdmin() { return ::geteuid() == 0; }

bool helpersRunAsAdmin() { return runningAsAdmin(); }

void programArguments(int&, char**&) {}

bool randomBytes(void* p, size_t n) {
    auto* b = static_cast<unsigned char*>(p);
    size_t got = 0;
    while (got < n) {
        ssize_t r = getrandom(b + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += size_t(r);
    }
    return true;
}

bool showFolder(const std::string& path) {
    // Absolute: a name starting with "-" never reads as an option.
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    return !ec && spawnDetached({"xdg-open", p.string()});
}

bool desktopPresent() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

bool openInBrowser(const std::string& file) { return spawnDetached({"xdg-open", file}); }

void holdStopRequests() {
    // Every thread started from here on leaves SIGINT and SIGTERM to sigwait
    // in waitForStopRequest. A shell starts background jobs with SIGINT
    // ignored, and an ignored signal never reaches sigwait; take the default
    // action back first.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    const sigset_t s = stopSignals();
    pthread_sigmask(SIG_BLOCK, &s, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

void waitForStopRequest() {
    const sigset_t s = stopSignals();
    int sig = 0;
    sigwait(&s, &sig);
}

}  // namespace qv
