// Helper programs and keeping the system awake on Windows.
#include "host/process.h"

#include <windows.h>

#include <string>
#include <thread>

#include "platform/windows/host/command_line.h"
#include "platform/windows/wide.h"

namespace qv {

std::wstring windows::quotedArgument(const std::wstring& a) {
    if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : a) {
        if (c == L'\\') {
            slashes++;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

std::string findProgram(const std::string& name) {
    const std::wstring w = toWide(name);
    wchar_t found[MAX_PATH * 4] = {};
    // SearchPathW tries the name as given, then with ".exe".
    DWORD n = ::SearchPathW(nullptr, w.c_str(), L".exe", DWORD(std::size(found)), found, nullptr);
    if (n == 0 || n >= std::size(found)) return "";
    const DWORD attr = ::GetFileAttributesW(found);
    if (attr == INVALID_FILE_ATTRIBUTES || (attr & FILE_ATTRIBUTE_DIRECTORY)) return "";
    return fromWide(found);
}

bool spawnDetached(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    const std::string path = findProgram(argv[0]);
    if (path.empty()) return false;
    std::wstring line;
    for (const std::string& a : argv) line += (line.empty() ? L"" : L" ") + windows::quotedArgument(toWide(a));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // No console of ours and no handles: its chatter stays out of our output.
    if (!::CreateProcessW(toWide(path).c_str(), line.data(), nullptr, nullptr, FALSE,
                          CREATE_NO_WINDOW | DETACHED_PROCESS, nullptr, nullptr, &si, &pi))
        return false;
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return true;
}

// The system stays awake while a thread has asked it to: a thread of the
// hold's own asks, and ends when the hold does, so the ask ends with it
// whichever thread ends the hold.
struct AwakeHold::Held {
    HANDLE release = nullptr;
    std::thread asker;
    bool asked = false;
};

AwakeHold::AwakeHold(const std::string&) : held(std::make_unique<Held>()) {
    held->release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!held->release) return;
    HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ready) return;
    Held* h = held.get();
    h->asker = std::thread([h, ready] {
        h->asked = ::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
        ::SetEvent(ready);
        ::WaitForSingleObject(h->release, INFINITE);
        ::SetThreadExecutionState(ES_CONTINUOUS);
    });
    ::WaitForSingleObject(ready, INFINITE);
    ::CloseHandle(ready);
}

AwakeHold::~AwakeHold() {
    if (held->release) ::SetEvent(held->release);
    if (held->asker.joinable()) held->asker.join();
    if (held->release) ::CloseHandle(held->release);
}

bool AwakeHold::active() const { return held->asked; }

}  // namespace qv
