// The host's system calls on Windows.
#include "host/system.h"

#include <windows.h>
// after windows.h, which they need
#include <bcrypt.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "platform/windows/host/shell_start.h"
#include "platform/windows/system/console.h"

namespace qv {

namespace {

// Set by the console's Ctrl-C, Ctrl-Break, close, log-off and shut-down.
HANDLE stopEvent = nullptr;
// Set once main has cleaned up, so a closing console waits for it.
HANDLE endedEvent = nullptr;

BOOL WINAPI onConsoleEvent(DWORD kind) {
    if (!stopEvent) return FALSE;
    ::SetEvent(stopEvent);
    // The system ends the process when this returns from these three: give
    // main a moment to close the source and remove the start file first.
    if (kind == CTRL_CLOSE_EVENT || kind == CTRL_LOGOFF_EVENT || kind == CTRL_SHUTDOWN_EVENT)
        ::WaitForSingleObject(endedEvent, 4000);
    return TRUE;
}

void signalEnded() {
    if (endedEvent) ::SetEvent(endedEvent);
}

}  // namespace

bool runningAsAdmin() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION e{};
    DWORD got = 0;
    const bool ok = ::GetTokenInformation(token, TokenElevation, &e, sizeof e, &got) && got == sizeof e;
    ::CloseHandle(token);
    return ok && e.TokenIsElevated != 0;
}

// Raw volumes and disks open for administrators only; there is no helper
// that asks for the rights later (the program asks for them at its start).
bool devicesReachable() { return runningAsAdmin(); }

bool helpersRunAsAdmin() { return false; }

bool randomBytes(void* p, size_t n) {
    auto* b = static_cast<unsigned char*>(p);
    while (n > 0) {
        const ULONG part = ULONG(n > 0x10000000 ? 0x10000000 : n);
        if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, b, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
        b += part;
        n -= part;
    }
    return true;
}

// Started by the user's desktop shell; when this program is elevated and that
// shell cannot be reached, nothing is started with our rights.
bool showFolder(const std::string& path) {
    if (windows::openAsDesktopUser(path)) return true;
    return !runningAsAdmin() && windows::openHere(path);
}

bool desktopPresent() {
    HWINSTA ws = ::GetProcessWindowStation();
    USEROBJECTFLAGS f{};
    DWORD got = 0;
    if (!ws || !::GetUserObjectInformationW(ws, UOI_FLAGS, &f, sizeof f, &got)) return false;
    return (f.dwFlags & WSF_VISIBLE) != 0;
}

bool openInBrowser(const std::string& file) { return showFolder(file); }

void programArguments(int& argc, char**& argv) {
    // Kept for the whole run: main's argv points into it.
    static windows::ConsoleStart start(argc, argv);
}

void holdStopRequests() {
    stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    endedEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    std::atexit(signalEnded);
}

void waitForStopRequest() {
    if (stopEvent) ::WaitForSingleObject(stopEvent, INFINITE);
}

}  // namespace qv
