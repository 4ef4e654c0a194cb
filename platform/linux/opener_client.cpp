/*
 * Starts the privileged opener, usually through pkexec, with one end of a socket pair as its
 * standard output, and takes back the open block device descriptor it sends there. command decides
 * the program and its prefix. openForReading checks the path, starts the child with spawn, reads
 * with receiveFd, collects the status with waitExit and turns the outcome into a HandOverResult
 * through answer. The descriptor is accepted only when it is the same block device the path named
 * when first checked.
 */
#include "platform/linux/opener_client.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace qv::opener {
namespace {

// The opener's exit codes (opener/quorvex_open.cpp) and pkexec's own.
constexpr int exitUsage = 2, exitRefused = 3, exitSend = 4;
constexpr int pkexecDismissed = 126, pkexecNotAuthorized = 127;

HandOverResult answer(HandOver o, std::string detail) {
    HandOverResult r;
    r.outcome = o;
    r.detail = std::move(detail);
    return r;
}

std::string besideProgram() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? "" : (self.parent_path() / "quorvex-open").string();
}

bool executable(const std::string& p) { return !p.empty() && access(p.c_str(), X_OK) == 0; }

pid_t spawn(const std::vector<std::string>& argv, int stdoutFd) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The copy dup2 puts on standard output has no close-on-exec flag, so the child keeps the
    // socket while the SOCK_CLOEXEC original closes at exec.
    posix_spawn_file_actions_adddup2(&fa, stdoutFd, STDOUT_FILENO);
    pid_t pid = -1;
    // argv[0] is run by the path as given; posix_spawn does no PATH search.
    int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// One byte with the descriptor attached; none when the child ends without sending.
UniqueFd receiveFd(int sock) {
    char byte = 0;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char ctrl[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = ctrl;
    msg.msg_controllen = sizeof ctrl;
    ssize_t n;
    // MSG_CMSG_CLOEXEC marks the received descriptor close-on-exec. The read returns 0 once every
    // writing end is closed, which is how a child that exits without sending is noticed.
    do n = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    if (n != 1) return UniqueFd();
    UniqueFd got;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        // Only SCM_RIGHTS messages large enough for one int are taken; with several, the last one
        // is kept.
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(sizeof(int))) continue;
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
        got = UniqueFd(fd);
    }
    // A cut control message may have dropped descriptors; never use a partial handover.
    if (msg.msg_flags & MSG_CTRUNC) got.reset();
    return got;
}

int waitExit(pid_t pid) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0)
        if (errno != EINTR) return -1;
    // A child ended by a signal gives -1, which falls to the generic failure text.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

std::vector<std::string> command() {
    // A set QV_OPENER replaces both pkexec and the installed opener; when it is not executable the
    // result is empty rather than a fallback.
    if (const char* own = std::getenv("QV_OPENER"); own && *own) {
        if (!executable(own)) return {};
        return {own};
    }
    std::string opener = QV_OPENER_PATH;
    // Falls back to the opener beside the running executable, found through /proc/self/exe.
    if (!executable(opener)) opener = besideProgram();
    // pkexec's own place, never a PATH lookup: it decides who runs as root.
    std::string pkexec;
    for (const char* p : {"/usr/bin/pkexec", "/bin/pkexec"})
        if (pkexec.empty() && executable(p)) pkexec = p;
    if (!executable(opener) || pkexec.empty()) return {};
    return {pkexec, opener};
}

HandOverResult openForReading(const std::string& path, const std::vector<std::string>& cmd) {
    if (cmd.empty()) return answer(HandOver::Unavailable, "no pkexec or no quorvex-open");
    struct stat want {};
    // The device number recorded here is what the handed-back descriptor must match later.
    if (::stat(path.c_str(), &want) != 0 || !S_ISBLK(want.st_mode)) return answer(HandOver::Unavailable, "not a block device");
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return answer(HandOver::Unavailable, std::strerror(errno));
    UniqueFd ours(sv[0]), theirs(sv[1]);
    std::vector<std::string> argv = cmd;
    argv.push_back(path);
    pid_t pid = spawn(argv, theirs.get());
    if (pid < 0) return answer(HandOver::Unavailable, "cannot start " + argv[0]);
    theirs.reset();  // so the read below ends when the child does
    UniqueFd fd = receiveFd(ours.get());
    const int code = waitExit(pid);
    if (code == pkexecDismissed || code == pkexecNotAuthorized) return answer(HandOver::Refused, "not authorized");
    if (code != 0 || !fd) {
        const char* why = code == exitUsage     ? "bad arguments"
                          : code == exitRefused ? "refused the path"
                          : code == exitSend    ? "could not hand the device over"
                                                : "ended without a device";
        return answer(HandOver::Failed, "quorvex-open " + std::string(why) + " (" + path + ")");
    }
    struct stat got {};
    // Comparing st_rdev keeps a descriptor for a different device, or for a non-device, from being
    // accepted under this path's name.
    if (fstat(fd.get(), &got) != 0 || !S_ISBLK(got.st_mode) || got.st_rdev != want.st_rdev)
        return answer(HandOver::Failed, "quorvex-open handed back something other than " + path);
    HandOverResult ok = answer(HandOver::Opened, "");
    ok.fd = std::move(fd);
    return ok;
}

}  // namespace qv::opener
