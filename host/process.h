// Starting helper programs without a shell and without waiting for them.
#pragma once
#include <string>
#include <vector>

namespace qv {

// Starts argv[0] (looked up in PATH) with the given arguments, never through a
// shell, and returns at once; the child is reaped in the background. False
// when it could not be started.
bool spawnDetached(const std::vector<std::string>& argv);

// Full path of a program found in PATH, "" when none.
std::string findProgram(const std::string& name);

// Asks the system not to sleep while the object lives: best effort through
// systemd-inhibit when it exists; nothing at all when it does not. Never fails.
class AwakeHold {
public:
    explicit AwakeHold(const std::string& why);
    ~AwakeHold();
    AwakeHold(const AwakeHold&) = delete;
    AwakeHold& operator=(const AwakeHold&) = delete;
    bool active() const { return pid > 0; }

private:
    int pid = -1;
    int pipeFd = -1;  // the inhibitor's stdin; closing it ends the hold
};

}  // namespace qv
