// The start file on Windows: an HTML file in a folder of our own under the
// user's temporary folder, which only the user (and administrators) can read,
// so the tokened address is on no command line.
#include "host/start_file.h"

#include <windows.h>

#include <string>

#include "host/system.h"
#include "platform/windows/wide.h"

namespace qv {
namespace {

std::string forwardingPage(const std::string& address) {
    // The address is ours: digits, letters and the few signs of a URL.
    return "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
           "<meta http-equiv=\"refresh\" content=\"0;url=" + address + "\"><title>Quorvex</title></head>"
           "<body><a href=\"" + address + "\">Quorvex</a></body></html>\n";
}

std::wstring tempFolder(const char* tmpDir) {
    if (tmpDir && *tmpDir) {
        std::wstring t = toWide(tmpDir);
        if (t.size() >= 3 && t[1] == L':' && (t[2] == L'\\' || t[2] == L'/')) return t;
    }
    wchar_t buf[MAX_PATH + 1] = {};
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
    if (n == 0 || n > MAX_PATH) return L"";
    return buf;
}

std::wstring withSlash(std::wstring s) {
    if (!s.empty() && s.back() != L'\\' && s.back() != L'/') s += L'\\';
    return s;
}

// 16 random hex digits: names nobody can guess ahead of us.
std::wstring randomName() {
    unsigned char b[8] = {};
    if (!randomBytes(b, sizeof b)) return L"";
    static const wchar_t* hex = L"0123456789abcdef";
    std::wstring s;
    for (unsigned char c : b) {
        s += hex[c >> 4];
        s += hex[c & 15];
    }
    return s;
}

}  // namespace

// XDG_RUNTIME_DIR is a Linux folder; Windows has none of its kind.
std::string runtimeFolder(const char*) { return ""; }

StartFile::StartFile(const std::string& address, const char*, const char* tmpDir) {
    const std::wstring base = tempFolder(tmpDir);
    const std::wstring rnd = randomName();
    if (base.empty() || rnd.empty()) return;
    // A new folder (never an existing one, which someone else could own); it
    // inherits the user's temporary folder's rights, closed to other users.
    const std::wstring folder = withSlash(base) + L"quorvex-" + rnd;
    if (!::CreateDirectoryW(folder.c_str(), nullptr)) return;
    ownFolder = fromWide(folder);
    const std::wstring path = folder + L"\\quorvex-start.html";
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        remove();
        return;
    }
    file = fromWide(path);
    const std::string text = forwardingPage(address);
    DWORD put = 0;
    bool ok = ::WriteFile(h, text.data(), DWORD(text.size()), &put, nullptr) && put == text.size();
    ok = ::CloseHandle(h) && ok;
    if (!ok) remove();
}

StartFile::~StartFile() { remove(); }

void StartFile::remove() {
    if (!file.empty()) ::DeleteFileW(toWide(file).c_str());
    if (!ownFolder.empty()) ::RemoveDirectoryW(toWide(ownFolder).c_str());
    file.clear();
    ownFolder.clear();
}

}  // namespace qv
