// quorvex: the desktop program. Serves the page on the loopback interface
// behind a token drawn at every start and answers the page's commands.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/lang/lang.h"
#include "engine/utf8_path.h"
#include "host/command_thread.h"
#include "host/commands.h"
#include "host/server.h"
#include "host/start_file.h"
#include "host/system_dialogs.h"
#include "host/system.h"
#include "version.h"
#ifdef QV_WINDOW
#include "host/window.h"
#endif

namespace {

struct Options {
#ifdef QV_WINDOW
    bool browser = false;  // a window when a display can be reached
#else
    bool browser = true;
#endif
    int port = 0;
    std::string demo;
    bool help = false;
    bool version = false;
};

const char* kUsage =
    "Usage: quorvex [--browser] [--port N] [--demo IMAGE]\n"
    "       quorvex --help | --version\n"
    "\n"
    "Starts Quorvex and prints the address of its page on 127.0.0.1.\n"
    "  --browser       browser mode: open the printed address in a web browser\n"
    "  --port N        listen on 127.0.0.1:N instead of a port chosen by the system\n"
    "                  (handy over SSH: ssh -L N:127.0.0.1:N host)\n"
    "  --demo IMAGE    offer IMAGE as the demo disk on the start screen\n"
    "  --help          this text\n"
    "  --version       print the version and exit\n"
    "Set QV_LOG=1 to log one line per command on stderr.\n";

// Returns false with a message on stderr when the arguments do not parse.
bool parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--browser") {
            o.browser = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if ((a == "--port" || a == "--demo") && i + 1 < argc) {
            std::string v = argv[++i];
            if (a == "--demo") {
                o.demo = v;
                continue;
            }
            char* end = nullptr;
            long p = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || p < 1 || p > 65535) {
                std::fprintf(stderr, "quorvex: --port needs a number from 1 to 65535\n");
                return false;
            }
            o.port = int(p);
        } else {
            std::fprintf(stderr, "quorvex: unknown option %s\n%s", a.c_str(), kUsage);
            return false;
        }
    }
    return true;
}

std::string demoPath(const std::string& given) {
    if (given.empty()) return "";
    std::error_code ec;
    // Through UTF-8 paths: a Windows narrow path would read a Hangul folder in the ANSI code page.
    std::filesystem::path p = std::filesystem::absolute(qv::utf8Path(given), ec);
    if (ec || !std::filesystem::is_regular_file(p, ec)) {
        std::fprintf(stderr, "quorvex: demo image %s not found; starting without it\n", given.c_str());
        return "";
    }
    return qv::utf8String(p);
}

// The start file is removed once the page has been opened through it, or
// after a while when no browser ever came, or at the end of the program.
class PageOpened {
public:
    void signal() {
        std::lock_guard lk(mu);
        done = true;
        cv.notify_all();
    }
    void end() { signal(); }
    void waitThenRemove(qv::StartFile& f) {
        std::unique_lock lk(mu);
        cv.wait_for(lk, std::chrono::minutes(2), [this] { return done; });
        f.remove();
    }

private:
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
};

}  // namespace

int main(int argc, char** argv) {
    qv::programArguments(argc, argv);
    Options opt;
    if (!parseOptions(argc, argv, opt)) return 2;
    if (opt.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (opt.version) {
        std::puts("quorvex " QV_VERSION);
        return 0;
    }
    qv::loadSavedLang();

    // Before any thread starts: the stop requests wait for the end of main.
    qv::holdStopRequests();

    std::string token;
    try {
        token = qv::makeToken();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvex: %s\n", e.what());
        return 1;
    }
    qv::HostOptions ho;
    ho.browser = opt.browser;
    ho.demoImage = demoPath(opt.demo);
    ho.token = token;
    const char* log = std::getenv("QV_LOG");
    ho.log = log && std::strcmp(log, "1") == 0;
#ifdef QV_WINDOW
    if (!opt.browser) {
        if (qv::window::openDisplay(&argc, &argv)) return qv::window::run(ho, opt.port);
        std::fprintf(stderr, "quorvex: no display to open a window on; serving in browser mode\n");
        ho.browser = true;
    }
#endif

    // The system's dialogs, where it has them, for the page opened through the start file below.
    std::shared_ptr<qv::Dialogs> dialogs = qv::browserSystemDialogs();
    ho.systemDialogs = dialogs != nullptr;
    if (!dialogs) dialogs = std::make_shared<qv::BrowserDialogs>();
    qv::Host host(dialogs, ho);
    qv::CommandThread commands(host);
    qv::PageServer server(host, &commands, token);
    PageOpened opened;
    server.onFirstTokenUse([&opened] { opened.signal(); });
    std::string err;
    if (server.start(opt.port, err) < 0) {
        std::fprintf(stderr, "%s%s\n", qv::L("내부 화면 서버를 열 수 없습니다: ").c_str(), err.c_str());
        return 1;
    }
    std::printf("Open this address in a browser: %s\n", server.address().c_str());
    std::fflush(stdout);
    // A browser must not run with every right; then the user opens the printed address.
    std::unique_ptr<qv::StartFile> start;
    std::thread tidy;
    if (qv::desktopPresent() && !qv::helpersRunAsAdmin()) {
        // "d=1": this page is in the browser the program opened on this desktop, where
        // the system's dialogs show; a page opened from elsewhere keeps the path field.
        const std::string own = server.address() + (ho.systemDialogs ? "&d=1" : "");
        start = std::make_unique<qv::StartFile>(own, std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"));
        if (!start->path().empty() && qv::openInBrowser(start->path()))
            tidy = std::thread([&] { opened.waitThenRemove(*start); });
        else
            start->remove();
    }

    qv::waitForStopRequest();
    opened.end();
    if (tidy.joinable()) tidy.join();
    start.reset();
    // A task stuck on a failing disk must not keep the program alive: it is
    // asked to stop, and given up (its unfinished file removed) after a moment.
    if (!host.stopForExit(qv::exitGrace)) std::_Exit(0);
    server.stop();
    host.closeSource();
    return 0;
}
