// The page server's sockets on Linux: found through /proc/self/fd.
#include "host/socket_watch.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace qv::sockets {
namespace {

// Only IPv4 and IPv6 sockets have a port; anything else, or a failed call, gives 0.
uint16_t localPort(int fd) {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    return 0;
}

// A listening socket has no peer, so this keeps only accepted or connected sockets.
bool connected(int fd) {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    return getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0;
}

}  // namespace

std::vector<Accepted> acceptedOn(int port) {
    std::vector<Accepted> out;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return out;
    const int self = dirfd(d);
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        long fd = std::strtol(e->d_name, &end, 10);
        // Skips . and .., anything not wholly a number, and the descriptor of the directory stream
        // itself.
        if (end == e->d_name || *end != '\0' || fd == self) continue;
        struct stat st {};
        if (fstat(int(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        if (localPort(int(fd)) != port || !connected(int(fd))) continue;
        // The descriptor is the process's own, not a copy, paired with the socket's inode.
        out.push_back(Accepted{Native(fd), uint64_t(st.st_ino)});
    }
    closedir(d);
    return out;
}

Native duplicate(Native s) {
    // F_DUPFD_CLOEXEC gives the lowest free descriptor with close-on-exec set; failure yields
    // none.
    int dup = ::fcntl(int(s), F_DUPFD_CLOEXEC, 0);
    return dup < 0 ? none : Native(dup);
}

// shutdown acts on the socket itself, so it ends the connection for every descriptor that shares
// it.
void shutDown(Native s) { ::shutdown(int(s), SHUT_RDWR); }

void close(Native s) { ::close(int(s)); }

}  // namespace qv::sockets
