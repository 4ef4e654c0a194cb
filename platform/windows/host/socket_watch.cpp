// The page server's sockets on Windows. There is no /proc/self/fd, but the
// system lists the handles a process holds: those of the same object type and
// access as a socket of our own making are asked for their addresses, and the
// connected ones on our port are the server's connections. A connection is
// known by its peer's address, which every duplicate of it shares.
#include "host/socket_watch.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace qv::sockets {
namespace {

// The handle lists of ntdll (winternl.h names the calls but not these records).
constexpr ULONG processHandleInformation = 51;          // Windows 8 and later
constexpr ULONG systemExtendedHandleInformation = 64;  // every process's handles (wine has only this one)
constexpr LONG infoLengthMismatch = LONG(0xC0000004);

struct ProcessHandleEntry {
    HANDLE handle;
    ULONG_PTR handleCount, pointerCount;
    ULONG grantedAccess, objectTypeIndex, handleAttributes, reserved;
};
struct SystemHandleEntry {
    PVOID object;
    ULONG_PTR processId;
    ULONG_PTR handle;
    ULONG grantedAccess;
    USHORT creatorBackTraceIndex, objectTypeIndex;
    ULONG handleAttributes, reserved;
};

struct Handle {
    HANDLE value;
    ULONG type;
    ULONG access;
};

using QueryProcess = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
using QuerySystem = LONG(NTAPI*)(ULONG, PVOID, ULONG, PULONG);

// Calls query with a buffer grown until the list fits; nullopt when the call
// is not there or refuses.
template <class Query>
std::optional<std::vector<unsigned char>> fetch(Query query) {
    std::vector<unsigned char> buf(64 * 1024);
    for (int tries = 0; tries < 8; tries++) {
        ULONG need = 0;
        LONG st = query(buf.data(), ULONG(buf.size()), &need);
        if (st == 0) return buf;
        if (st != infoLengthMismatch) return std::nullopt;
        buf.resize(std::max<size_t>(buf.size() * 2, size_t(need) + 4096));
    }
    return std::nullopt;
}

std::vector<Handle> ownHandles() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return {};
    auto qp = reinterpret_cast<QueryProcess>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationProcess")));
    auto qs = reinterpret_cast<QuerySystem>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
    std::vector<Handle> out;
    if (qp) {
        auto buf = fetch([&](void* p, ULONG n, PULONG need) {
            return qp(GetCurrentProcess(), processHandleInformation, p, n, need);
        });
        if (buf) {
            ULONG_PTR count = 0;
            std::memcpy(&count, buf->data(), sizeof count);
            const size_t head = 2 * sizeof(ULONG_PTR);
            count = std::min<ULONG_PTR>(count, (buf->size() - head) / sizeof(ProcessHandleEntry));
            for (ULONG_PTR i = 0; i < count; i++) {
                ProcessHandleEntry e;
                std::memcpy(&e, buf->data() + head + i * sizeof e, sizeof e);
                out.push_back(Handle{e.handle, e.objectTypeIndex, e.grantedAccess});
            }
            return out;
        }
    }
    if (!qs) return out;
    auto buf = fetch([&](void* p, ULONG n, PULONG need) { return qs(systemExtendedHandleInformation, p, n, need); });
    if (!buf) return out;
    ULONG_PTR count = 0;
    std::memcpy(&count, buf->data(), sizeof count);
    const size_t head = 2 * sizeof(ULONG_PTR);
    count = std::min<ULONG_PTR>(count, (buf->size() - head) / sizeof(SystemHandleEntry));
    const ULONG_PTR self = GetCurrentProcessId();
    for (ULONG_PTR i = 0; i < count; i++) {
        SystemHandleEntry e;
        std::memcpy(&e, buf->data() + head + i * sizeof e, sizeof e);
        if (e.processId == self) out.push_back(Handle{reinterpret_cast<HANDLE>(e.handle), e.objectTypeIndex, e.grantedAccess});
    }
    return out;
}

// The object type and access a socket's handle has here, learnt once from a
// socket made for the purpose; only handles like it are asked for addresses,
// so no request reaches a file or pipe of the program.
std::optional<Handle> socketKind() {
    static std::once_flag once;
    static std::optional<Handle> kind;
    std::call_once(once, [] {
        SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (probe == INVALID_SOCKET) return;
        for (const Handle& h : ownHandles())
            if (h.value == reinterpret_cast<HANDLE>(probe)) kind = h;
        ::closesocket(probe);
    });
    return kind;
}

uint16_t portOf(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    return 0;
}

// The peer's address and port in one number: both ends of a loopback
// connection are on this machine, and no two open connections share a peer.
uint64_t peerIdentity(const sockaddr_storage& a) {
    uint64_t addr = 0;
    if (a.ss_family == AF_INET) addr = ntohl(reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr);
    if (a.ss_family == AF_INET6) {
        const auto& b = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
        for (int i = 0; i < 16; i++) addr = addr * 131 + b.s6_addr[i];
    }
    return (addr << 16) ^ portOf(a) ^ (uint64_t(a.ss_family) << 60);
}

}  // namespace

std::vector<Accepted> acceptedOn(int port) {
    std::vector<Accepted> out;
    std::optional<Handle> kind = socketKind();
    if (!kind) return out;
    for (const Handle& h : ownHandles()) {
        if (h.type != kind->type || h.access != kind->access) continue;
        SOCKET s = reinterpret_cast<SOCKET>(h.value);
        sockaddr_storage local{}, peer{};
        int n = sizeof local;
        if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &n) != 0 || portOf(local) != port) continue;
        n = sizeof peer;
        if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &n) != 0) continue;  // the listener
        out.push_back(Accepted{Native(s), peerIdentity(peer)});
    }
    return out;
}

// A descriptor of its own for the same socket: closing it leaves the server's
// one open, and shutting it down ends the connection for both.
Native duplicate(Native s) {
    WSAPROTOCOL_INFOW info{};
    if (::WSADuplicateSocketW(SOCKET(s), GetCurrentProcessId(), &info) != 0) return none;
    SOCKET dup = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0, WSA_FLAG_OVERLAPPED);
    return dup == INVALID_SOCKET ? none : Native(dup);
}

void shutDown(Native s) { ::shutdown(SOCKET(s), SD_BOTH); }

void close(Native s) { ::closesocket(SOCKET(s)); }

}  // namespace qv::sockets
