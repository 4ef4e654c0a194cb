// Starting helper programs without a shell and without waiting for them.
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace qv {

// Starts argv[0] (looked up in PATH) with the given arguments, never through a
// shell, and returns at once; the child is reaped in the background. False
// when it could not be started.
bool spawnDetached(const std::vector<std::string>& argv);

// Full path of a program found in PATH, "" when none.
std::string findProgram(const std::string& name);

// Asks the system not to sleep while the object lives: best effort (through
// systemd-inhibit on Linux, SetThreadExecutionState on Windows); nothing at
// all when the system offers no way. Never fails. May end on another thread
// than the one that made it.
class AwakeHold {
public:
    explicit AwakeHold(const std::string& why);
    ~AwakeHold();
    AwakeHold(const AwakeHold&) = delete;
    AwakeHold& operator=(const AwakeHold&) = delete;
    bool active() const;

private:
    struct Held;  // what each system keeps for the hold
    std::unique_ptr<Held> held;
};

}  // namespace qv
