// Shared pieces of the command-line front end.
#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/disk.h"
#include "engine/session.h"

namespace qv::cli {

// 130 is what shells report for a program ended by Ctrl-C (128 + SIGINT).
enum Exit { ExitOk = 0, ExitFailed = 1, ExitUsage = 2, ExitStopped = 130 };

// An error that ends the command with its text on stderr and the exit code
// (1 unless the cause is the command line itself).
struct Failure {
    std::string msg;
    int code = ExitFailed;
};

// Refuses, with the cause in the message, a source that cannot be scanned:
// missing, a folder, an empty file, a character device such as /dev/null.
void checkSource(const std::string& path);
// checkSource, then opens the source; a device without a medium is refused too.
std::shared_ptr<Disk> openSourceOrFail(const std::string& path);

// Ctrl-C raises this flag; long work polls it.
std::atomic<bool>& interrupted();
void installInterruptHandler();
// Whether progress lines can be drawn (standard error is a terminal).
bool stderrIsTerminal();

// Shows a live progress line on stderr while work runs (only when stderr is a
// terminal) and forwards Ctrl-C to the session's stop flag.
class ProgressLine {
public:
    explicit ProgressLine(std::shared_ptr<Session> s);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

private:
    void loop();
    std::shared_ptr<Session> s;
    // The loop sleeps on cv between lines: the end of a scan wakes it at once
    // instead of waiting out the pause.
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool tty;
    std::thread th;
};

std::string humanSize(int64_t bytes);

}  // namespace qv::cli
