// quorvex-open: the only part of Quorvex that ever runs as root, started
// through pkexec when udisks2 is not there. It opens one block device for
// reading and hands the descriptor back over its standard output, which must
// be a Unix socket; then it ends. It never writes, never starts anything.
//
//   quorvex-open /dev/sdb
//
// Exit codes: 0 handed over; 2 wrong arguments; 3 the path is refused (missing,
// a symlink on the way, not a block device); 4 the descriptor could not be sent.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

enum Exit { ExitOk = 0, ExitUsage = 2, ExitRefused = 3, ExitSend = 4 };

int fail(int code, const char* path, const char* why) {
    std::fprintf(stderr, "quorvex-open: %s%s%s\n", path ? path : "", path ? ": " : "", why);
    return code;
}

// Read-only, never following a symlink anywhere in the path (a link planted by
// the user must not steer root to another file), never blocking on a FIFO.
int openNoLinks(const char* path) {
    open_how how{};
    how.flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
    if (fd < 0 && errno == ENOSYS) fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    return int(fd);
}

// One byte of payload carries the descriptor as SCM_RIGHTS.
bool sendFd(int sock, int fd) {
    char byte = 'K';
    iovec iov{&byte, 1};
    alignas(cmsghdr) char ctrl[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = ctrl;
    msg.msg_controllen = sizeof ctrl;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    ssize_t n;
    do n = sendmsg(sock, &msg, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return fail(ExitUsage, nullptr, "takes exactly one argument: the absolute path of a block device");
    const char* path = argv[1];
    if (path[0] != '/') return fail(ExitUsage, path, "not an absolute path");
    int fd = openNoLinks(path);
    if (fd < 0) return fail(ExitRefused, path, errno == ELOOP ? "symbolic links are refused" : std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0) return fail(ExitRefused, path, std::strerror(errno));
    if (!S_ISBLK(st.st_mode)) return fail(ExitRefused, path, "not a block device");
    // Reads block again from here on; the flag only kept the open from hanging.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!sendFd(STDOUT_FILENO, fd)) return fail(ExitSend, path, "cannot hand the device over (standard output is not a socket)");
    return ExitOk;
}
