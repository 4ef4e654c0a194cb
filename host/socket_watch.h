// What the page server's pool needs to know of its sockets from the system:
// the httplib listener hands the pool a job, not the socket, so the pool finds
// the connection it was given among the process's own sockets.
#pragma once
#include <cstdint>
#include <vector>

namespace qv::sockets {

// A socket as the system holds it: a descriptor on Linux, a SOCKET on Windows.
using Native = std::intptr_t;
constexpr Native none = -1;

struct Accepted {
    Native socket = none;
    uint64_t identity = 0;  // the same for every duplicate of one connection (the inode on Linux)
};

// The connected sockets open in this process whose local port is port.
std::vector<Accepted> acceptedOn(int port);
// A duplicate the caller owns (closed with close), none on failure.
Native duplicate(Native s);
// Shuts both directions down, so a worker blocked reading it returns at once.
void shutDown(Native s);
void close(Native s);

}  // namespace qv::sockets
