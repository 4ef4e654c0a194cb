// What the host asks of the operating system beyond devices (host/devices.h),
// helper programs (host/process.h), the start file (host/start_file.h), the
// pool's sockets (host/socket_watch.h) and the window (host/window.h).
// Implemented by each system in platform/<system>/system.cpp.
#pragma once
#include <cstddef>
#include <string>

#include "engine/bytes.h"

namespace qv {

// The program runs with every right (root on Linux, an elevated administrator
// on Windows): then no desktop helper is started on the user's behalf.
bool runningAsAdmin();

// Whether a browser or file manager started for the user would get this
// program's full rights: as root on Linux. On Windows they are started by the
// user's desktop shell, with the user's ordinary rights.
bool helpersRunAsAdmin();

// True when disks can be opened at all: with rights of our own, or through a
// helper that asks the user for them.
bool devicesReachable();

// Fills n bytes from the system's random source; false when there is none.
bool randomBytes(void* p, size_t n);

// Legacy Korean (CP949) to UTF-8; false on a byte sequence CP949 does not
// define. A double-byte character cut at the end (by a read limit) is left out.
bool fromCP949(ByteView b, std::string& out);

// Shows the folder path in the user's file manager, not waiting for it.
bool showFolder(const std::string& path);

// A desktop the program can open a browser on (a display on Linux).
bool desktopPresent();
// Opens a local file (the start file) in the user's default browser, not waiting.
bool openInBrowser(const std::string& file);

// The program's arguments as UTF-8: as given on Linux; on Windows made from
// the wide command line (argv comes in the ANSI code page there).
void programArguments(int& argc, char**& argv);

// The requests to stop the program: Ctrl-C and SIGTERM on Linux; Ctrl-C and
// the console closing on Windows. holdStopRequests is called once, early,
// before any thread starts; waitForStopRequest then returns at the first one.
void holdStopRequests();
void waitForStopRequest();

}  // namespace qv
