#include "host/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

extern char** environ;

namespace qv {
namespace {

// Waits for the child on a detached thread so it never stays a zombie.
void reapLater(pid_t pid) {
    std::thread([pid] {
        int st = 0;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

pid_t spawnWith(const std::string& path, const std::vector<std::string>& argv, int stdinFd) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdinFd >= 0)
        posix_spawn_file_actions_adddup2(&fa, stdinFd, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // The helper's chatter must not mix into our stdout (the page address).
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

}  // namespace

std::string findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
    const char* p = std::getenv("PATH");
    std::string path = p ? p : "/usr/local/bin:/usr/bin:/bin";
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find(':', i);
        if (j == std::string::npos) j = path.size();
        std::string dir = path.substr(i, j - i);
        if (!dir.empty()) {
            std::string full = dir + "/" + name;
            struct stat st {};
            if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) return full;
        }
        i = j + 1;
    }
    return "";
}

bool spawnDetached(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    std::string path = findProgram(argv[0]);
    if (path.empty()) return false;
    pid_t pid = spawnWith(path, argv, -1);
    if (pid <= 0) return false;
    reapLater(pid);
    return true;
}

struct AwakeHold::Held {
    int pid = -1;
    int pipeFd = -1;  // the inhibitor's stdin; closing it ends the hold
};

AwakeHold::AwakeHold(const std::string& why) : held(std::make_unique<Held>()) {
    std::string inhibit = findProgram("systemd-inhibit");
    std::string cat = findProgram("cat");
    if (inhibit.empty() || cat.empty()) return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // The inhibitor runs `cat` on our pipe: it holds the lock until we close
    // our end, and it cannot outlive us (the pipe closes when we exit).
    held->pid = spawnWith(inhibit, {inhibit, "--what=sleep:idle", "--who=Quorvex", "--why=" + why, "--mode=block", cat},
                          fds[0]);
    close(fds[0]);
    if (held->pid <= 0) {
        close(fds[1]);
        held->pid = -1;
        return;
    }
    held->pipeFd = fds[1];
}

AwakeHold::~AwakeHold() {
    if (held->pipeFd >= 0) close(held->pipeFd);
    if (held->pid > 0) reapLater(held->pid);
}

bool AwakeHold::active() const { return held->pid > 0; }

}  // namespace qv
