// Shared pieces of the command-line front end.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "engine/disk.h"
#include "engine/session.h"

namespace qv::cli {

enum Exit { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

// An error that ends the command with exit code 1 and its text on stderr.
struct Failure {
    std::string msg;
};

std::shared_ptr<Disk> openSourceOrFail(const std::string& path);

// Ctrl-C raises this flag; long work polls it.
std::atomic<bool>& interrupted();
void installInterruptHandler();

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
    std::atomic<bool> done{false};
    bool tty;
    std::thread th;
};

std::string humanSize(int64_t bytes);

}  // namespace qv::cli
