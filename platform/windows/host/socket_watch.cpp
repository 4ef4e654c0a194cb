// The page server's sockets on Windows. A process cannot list its own sockets
// here the way /proc/self/fd lets Linux do: no accepted connection is found,
// so the pool watches none, and each connection keeps the server's per-read
// timeout alone.
#include "host/socket_watch.h"

#include <winsock2.h>

namespace qv::sockets {

std::vector<Accepted> acceptedOn(int) { return {}; }

Native duplicate(Native) { return none; }

void shutDown(Native s) { ::shutdown(SOCKET(s), SD_BOTH); }

void close(Native s) { ::closesocket(SOCKET(s)); }

}  // namespace qv::sockets
