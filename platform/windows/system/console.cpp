/*
 * Sets up console programs on Windows. The constructor rebuilds argv from the wide command line in
 * storage the object owns, and a console control handler turns stop events into the flag given to
 * onConsoleStop.
 */
#include "platform/windows/system/console.h"

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/windows/wide.h"

namespace qv::windows {

ConsoleStart::ConsoleStart(int& argc, char**& argv) {
    ::SetConsoleOutputCP(CP_UTF8);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    int n = 0;
    LPWSTR* w = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    if (!w) return;  // keep what the C library gave
    for (int i = 0; i < n; i++) args_.push_back(fromWide(w[i]));
    ::LocalFree(w);
    // These pointers point into args_'s strings, so args_ must not change afterwards, and the
    // ConsoleStart object must outlive every use of argv.
    for (std::string& a : args_) ptrs_.push_back(a.data());
    ptrs_.push_back(nullptr);
    argc = n;
    argv = ptrs_.data();
}

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

namespace {
std::atomic<bool>* stopFlag = nullptr;

BOOL WINAPI onCtrl(DWORD kind) {
    switch (kind) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        if (stopFlag) stopFlag->store(true);
        return TRUE;
    default:
        return FALSE;
    }
}
}  // namespace

void onConsoleStop(std::atomic<bool>& flag) {
    stopFlag = &flag;
    ::SetConsoleCtrlHandler(onCtrl, TRUE);
}

}  // namespace qv::windows
