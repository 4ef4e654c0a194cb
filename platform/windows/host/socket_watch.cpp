// The page server's sockets on Windows. Windows gives a process no list of its
// own sockets the way /proc/self/fd does on Linux, so the process's handles are
// walked: their values are multiples of 4, handed out lowest first, so the walk
// ends after as many as GetProcessHandleCount says are open (wine answers 0
// there) or a long run of free values. A connection is known by its peer's
// address and port, which every duplicate of it shares.
#include "host/socket_watch.h"

#include <winsock2.h>
#include <windows.h>

namespace qv::sockets {
namespace {

// Free handle values in a row after which no more open handles are looked for.
constexpr uintptr_t gapSlots = 1024;

// The peer of a connected TCP socket on 127.0.0.1:port, packed as address and port; 0 for any other handle.
uint64_t peerOn(SOCKET s, int port) {
    sockaddr_in local{}, peer{};
    int n = sizeof local;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &n) != 0 || local.sin_family != AF_INET ||
        ::ntohs(local.sin_port) != port)
        return 0;
    n = sizeof peer;
    if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &n) != 0 || peer.sin_family != AF_INET) return 0;
    return (uint64_t(peer.sin_addr.s_addr) << 16) | ::ntohs(peer.sin_port);
}

}  // namespace

std::vector<Accepted> acceptedOn(int port) {
    std::vector<Accepted> out;
    DWORD count = 0;
    if (!::GetProcessHandleCount(::GetCurrentProcess(), &count)) count = 0;
    DWORD seen = 0;
    uintptr_t lastOpen = 0;
    for (uintptr_t v = 4; (count == 0 || seen < count) && v <= lastOpen + 4 * gapSlots; v += 4) {
        DWORD flags = 0;
        if (!::GetHandleInformation(HANDLE(v), &flags)) continue;
        seen++;
        lastOpen = v;
        if (const uint64_t peer = peerOn(SOCKET(v), port)) out.push_back(Accepted{Native(v), peer});
    }
    return out;
}

Native duplicate(Native s) {
    WSAPROTOCOL_INFOW info{};
    if (::WSADuplicateSocketW(SOCKET(s), ::GetCurrentProcessId(), &info) != 0) return none;
    const SOCKET dup = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0, 0);
    if (dup == INVALID_SOCKET) return none;
    // Not handed on to the programs this one starts.
    ::SetHandleInformation(HANDLE(dup), HANDLE_FLAG_INHERIT, 0);
    return Native(dup);
}

// Shutting down the duplicate ends the worker's wait for the rest of the request.
void shutDown(Native s) { ::shutdown(SOCKET(s), SD_BOTH); }

void close(Native s) { ::closesocket(SOCKET(s)); }

}  // namespace qv::sockets
