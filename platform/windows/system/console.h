// The console programs' start on Windows: arguments as UTF-8 (the ANSI code page
// would lose every name outside it), UTF-8 console output, and standard output and
// error in binary mode so that JSON and CSV carry no "\r\n" of the C library's own.
#pragma once
#include <atomic>
#include <string>
#include <vector>

namespace qv::windows {

class ConsoleStart {
public:
    // Replaces argc/argv with the UTF-8 form of the wide command line.
    ConsoleStart(int& argc, char**& argv);

private:
    std::vector<std::string> args_;
    std::vector<char*> ptrs_;
};

bool stderrIsTerminal();
// Ctrl-C, Ctrl-Break and the console closing set flag (the work then stops as after SIGINT).
void onConsoleStop(std::atomic<bool>& flag);

}  // namespace qv::windows
