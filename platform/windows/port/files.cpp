// The engine's file calls on Windows: HANDLEs opened with CreateFileW, every
// name converted from UTF-8 at this edge, reparse points (links, junctions)
// opened as themselves wherever a disk or another user may have planted one.
// A name "inside" a folder handle is resolved through the folder's final path.
#include <windows.h>
// after windows.h, which they need
#include <sddl.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/port.h"
#include "platform/windows/port/win_error.h"
#include "platform/windows/wide.h"

namespace qv {

int FileHandle::reset(Native h) {
    int e = 0;
    if (h_ != none && !::CloseHandle(HANDLE(h_))) e = errnoOf(::GetLastError());
    h_ = h;
    return e;
}

namespace port {

namespace {

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE hnd(Native f) { return HANDLE(f); }

// The full path of an open folder, in the long-path form (\\?\C:\…).
std::wstring folderPath(Native dir) {
    std::wstring buf(512, L'\0');
    for (;;) {
        DWORD n = ::GetFinalPathNameByHandleW(hnd(dir), buf.data(), DWORD(buf.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.resize(n + 1);
    }
}

// name inside dir, or name itself for cwd. Empty when the folder has no path.
std::wstring pathAt(Native dir, const std::string& name) {
    if (dir == cwd) return toWide(name);
    std::wstring base = folderPath(dir);
    if (base.empty()) return {};
    if (base.back() != L'\\') base += L'\\';
    return base + toWide(name);
}

FileHandle opened(HANDLE h, int& err) {
    if (h == INVALID_HANDLE_VALUE) {
        err = errnoOf(::GetLastError());
        return FileHandle();
    }
    return FileHandle(Native(h));
}

FileHandle create(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags, int& err,
                  SECURITY_ATTRIBUTES* security = nullptr) {
    if (path.empty()) {
        err = EBADF;
        return FileHandle();
    }
    return opened(::CreateFileW(path.c_str(), access, shareAll, security, disposition, flags, nullptr), err);
}

// Access for the user running the program alone: full control for that user,
// nothing inherited from the folder (a disk image holds everything on the disk,
// and a folder such as D:\ lets every user read what is made in it).
class OwnerOnlySecurity {
public:
    OwnerOnlySecurity() {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
            fail();
            return;
        }
        DWORD n = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &n);
        std::vector<unsigned char> user(n);
        LPWSTR sid = nullptr;
        const bool ok = n > 0 && ::GetTokenInformation(token, TokenUser, user.data(), n, &n) &&
                        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid);
        ::CloseHandle(token);
        if (!ok) {
            fail();
            return;
        }
        // P: protected from inheritance; one entry: file-all access for that user.
        const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
        ::LocalFree(sid);
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd_, nullptr)) {
            fail();
            return;
        }
        sa_.nLength = sizeof sa_;
        sa_.lpSecurityDescriptor = sd_;
        sa_.bInheritHandle = FALSE;
    }
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;
    ~OwnerOnlySecurity() {
        if (sd_) ::LocalFree(sd_);
    }
    // Nullptr, with err set, when the descriptor could not be made.
    SECURITY_ATTRIBUTES* attributes(int& err) {
        if (!sd_) err = errnoOf(error_);
        return sd_ ? &sa_ : nullptr;
    }

private:
    void fail() { error_ = ::GetLastError(); }
    PSECURITY_DESCRIPTOR sd_ = nullptr;
    SECURITY_ATTRIBUTES sa_{};
    DWORD error_ = ERROR_SUCCESS;
};

bool isReparse(DWORD attrs) { return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

PathInfo infoOf(Native f) {
    PathInfo i;
    BY_HANDLE_FILE_INFORMATION bi{};
    if (::GetFileInformationByHandle(hnd(f), &bi)) {
        if (isReparse(bi.dwFileAttributes)) i.kind = Kind::Link;
        else if (bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) i.kind = Kind::Folder;
        else i.kind = Kind::File;
        i.volume = bi.dwVolumeSerialNumber;
        i.id = (uint64_t(bi.nFileIndexHigh) << 32) | bi.nFileIndexLow;
        return i;
    }
    // A raw volume or disk answers no file information.
    switch (::GetFileType(hnd(f))) {
    case FILE_TYPE_DISK: i.kind = Kind::DiskDevice; break;
    case FILE_TYPE_CHAR:
    case FILE_TYPE_PIPE: i.kind = Kind::OtherDevice; break;
    default: break;
    }
    return i;
}

bool isDevicePath(const std::string& p) { return p.rfind("\\\\.\\", 0) == 0; }

// FILETIME counts 100 ns steps from 1601.
FILETIME fileTime(int64_t unixSeconds) {
    const uint64_t t = uint64_t(unixSeconds + 11644473600LL) * 10000000ULL;
    FILETIME ft;
    ft.dwLowDateTime = DWORD(t);
    ft.dwHighDateTime = DWORD(t >> 32);
    return ft;
}

}  // namespace

std::string errorText(int err) { return std::strerror(err); }

FileHandle openFolder(const std::string& path, int& err) {
    FileHandle f = create(toWide(path), GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, err);
    if (f.ok() && infoOf(f.get()).kind != Kind::Folder) {
        err = ENOTDIR;
        return FileHandle();
    }
    return f;
}

FileHandle openFolderAt(Native dir, const std::string& name, int& err) {
    FileHandle f = create(pathAt(dir, name), GENERIC_READ, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, err);
    if (!f.ok()) return f;
    const Kind k = infoOf(f.get()).kind;
    if (k != Kind::Folder) {
        err = k == Kind::Link ? ELOOP : ENOTDIR;
        return FileHandle();
    }
    return f;
}

int makeFolderAt(Native dir, const std::string& name) {
    const std::wstring p = pathAt(dir, name);
    if (p.empty()) return EBADF;
    return ::CreateDirectoryW(p.c_str(), nullptr) ? 0 : errnoOf(::GetLastError());
}

FileHandle createNewAt(Native dir, const std::string& name, Access access, int& err) {
    std::optional<OwnerOnlySecurity> ownerOnly;
    SECURITY_ATTRIBUTES* security = nullptr;
    if (access == Access::OwnerOnly) {
        ownerOnly.emplace();
        // An owner-only file that cannot be made so is not made at all.
        if (!(security = ownerOnly->attributes(err))) return FileHandle();
    }
    // CREATE_NEW fails on any existing name, a link included; the link itself
    // is never followed because of FILE_FLAG_OPEN_REPARSE_POINT.
    FileHandle f = create(pathAt(dir, name), GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, err, security);
    if (!f.ok()) return f;
    BY_HANDLE_FILE_INFORMATION bi{};
    if (!::GetFileInformationByHandle(hnd(f.get()), &bi)) {
        err = errnoOf(::GetLastError());
        return FileHandle();
    }
    if (isReparse(bi.dwFileAttributes) || (bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || bi.nNumberOfLinks != 1) {
        err = EEXIST;
        return FileHandle();
    }
    return f;
}

FileHandle createOrTruncate(const std::string& path, int& err) {
    return create(toWide(path), GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, err);
}

FileHandle openForWrite(const std::string& path, int& err) {
    FileHandle f = create(toWide(path), GENERIC_WRITE, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, err);
    if (f.ok() && !isDevicePath(path) && infoOf(f.get()).kind == Kind::Link) {
        err = ELOOP;
        return FileHandle();
    }
    return f;
}

std::optional<std::string> readSmallFile(const std::string& path, size_t max) {
    int err = 0;
    FileHandle f = create(toWide(path), GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, err);
    if (!f.ok() || ::GetFileType(hnd(f.get())) != FILE_TYPE_DISK || infoOf(f.get()).kind != Kind::File) return std::nullopt;
    std::string s(max, '\0');
    size_t got = 0;
    while (got < max) {
        DWORD n = 0;
        const DWORD want = DWORD(std::min<size_t>(max - got, 1u << 30));
        if (!::ReadFile(hnd(f.get()), s.data() + got, want, &n, nullptr) || n == 0) break;
        got += n;
    }
    s.resize(got);
    return s;
}

bool writeAll(Native f, const void* data, size_t n, int& err) {
    auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        DWORD w = 0;
        const DWORD want = DWORD(std::min<size_t>(n, 1u << 30));
        if (!::WriteFile(hnd(f), p, want, &w, nullptr)) {
            err = errnoOf(::GetLastError());
            return false;
        }
        p += w;
        n -= w;
    }
    return true;
}

int64_t readAt(Native f, void* p, size_t n, int64_t off) {
    // A positional read moves a synchronous handle's file pointer; put it back,
    // so that a later write lands where a POSIX pread would have left it.
    LARGE_INTEGER zero{}, here{};
    const bool keep = ::SetFilePointerEx(hnd(f), zero, &here, FILE_CURRENT);
    OVERLAPPED ov{};
    ov.Offset = DWORD(uint64_t(off));
    ov.OffsetHigh = DWORD(uint64_t(off) >> 32);
    DWORD got = 0;
    const DWORD want = DWORD(std::min<size_t>(n, 1u << 30));
    const bool ok = ::ReadFile(hnd(f), p, want, &got, &ov);
    const DWORD e = ::GetLastError();
    if (keep) ::SetFilePointerEx(hnd(f), here, nullptr, FILE_BEGIN);
    if (ok) return int64_t(got);
    if (e == ERROR_HANDLE_EOF) return 0;
    errno = errnoOf(e);
    return -1;
}

int64_t sizeOf(Native f) {
    LARGE_INTEGER s{};
    return ::GetFileSizeEx(hnd(f), &s) ? int64_t(s.QuadPart) : -1;
}

int sync(Native f) { return ::FlushFileBuffers(hnd(f)) ? 0 : errnoOf(::GetLastError()); }

int pathInfo(const std::string& path, PathInfo& info) {
    int err = 0;
    FileHandle f = create(toWide(path), FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, err);
    if (!f.ok()) return err;
    info = infoOf(f.get());
    if (isDevicePath(path) && info.kind == Kind::File) info.kind = Kind::DiskDevice;
    return 0;
}

int handleInfo(Native f, PathInfo& info) {
    info = infoOf(f);
    return 0;
}

bool existsAt(Native dir, const std::string& name) {
    const std::wstring p = pathAt(dir, name);
    return !p.empty() && ::GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int removeAt(Native dir, const std::string& name) {
    const std::wstring p = pathAt(dir, name);
    if (p.empty()) return EBADF;
    return ::DeleteFileW(p.c_str()) ? 0 : errnoOf(::GetLastError());
}

int renameNoReplace(Native dir, const std::string& from, const std::string& to) {
    const std::wstring a = pathAt(dir, from), b = pathAt(dir, to);
    if (a.empty() || b.empty()) return EBADF;
    // Without MOVEFILE_REPLACE_EXISTING a taken name is refused.
    return ::MoveFileExW(a.c_str(), b.c_str(), 0) ? 0 : errnoOf(::GetLastError());
}

int renameReplace(Native dir, const std::string& from, const std::string& to) {
    const std::wstring a = pathAt(dir, from), b = pathAt(dir, to);
    if (a.empty() || b.empty()) return EBADF;
    return ::MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : errnoOf(::GetLastError());
}

bool setFileTimes(Native f, int64_t unixSeconds) {
    const FILETIME ft = fileTime(unixSeconds);
    return ::SetFileTime(hnd(f), nullptr, &ft, &ft) != 0;
}

bool setPathTimes(const std::string& path, int64_t unixSeconds) {
    int err = 0;
    FileHandle f = create(toWide(path), FILE_WRITE_ATTRIBUTES, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, err);
    return f.ok() && setFileTimes(f.get(), unixSeconds);
}

int processId() { return int(::GetCurrentProcessId()); }

}  // namespace port
}  // namespace qv
