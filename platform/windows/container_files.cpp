// A container's files on Windows: opened with CreateFileW and checked, then
// handed to the libraries under their final path. Each file stays open here
// without sharing write or delete, so nothing can change, move or replace it
// before its library opens that same path.
#include "platform/containers/container_files.h"

#include <windows.h>

#include <cstring>

#include "engine/format.h"
#include "engine/lang/lang.h"
#include "engine/utf8_path.h"
#include "platform/windows/port/win_error.h"
#include "platform/windows/wide.h"

namespace qv {

namespace {

// The full path of an open file or folder, in the long-path form (\\?\C:\…); empty when it has none.
std::wstring finalPath(FileHandle::Native f) {
    std::wstring buf(512, L'\0');
    for (;;) {
        const DWORD n = ::GetFinalPathNameByHandleW(HANDLE(f), buf.data(), DWORD(buf.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.resize(n + 1);
    }
}

// A regular file opened for reading; with noFollow a link is opened as itself, and refused.
FileHandle openRegular(const std::wstring& path, const std::string& shown, bool noFollow, std::string& why) {
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        why = shown + ": " + std::strerror(errnoOf(::GetLastError()));
        return FileHandle();
    }
    FileHandle f{FileHandle::Native(h)};
    BY_HANDLE_FILE_INFORMATION bi{};
    if (!::GetFileInformationByHandle(h, &bi)) {
        why = shown + ": " + std::strerror(errnoOf(::GetLastError()));
        return FileHandle();
    }
    if (bi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        why = strf(L("%s: 링크는 따라가지 않습니다"), shown);
        return FileHandle();
    }
    if (::GetFileType(h) != FILE_TYPE_DISK || (bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        why = strf(L("%s: 일반 파일이 아닙니다"), shown);
        return FileHandle();
    }
    return f;
}

}  // namespace

FileHandle openContainerFile(const std::string& path, std::string& why) {
    return openRegular(toWide(path), path, false, why);
}

std::string ContainerFolder::open(const std::string& imagePath) {
    std::string dir = utf8String(utf8Path(imagePath).parent_path());
    if (dir.empty()) dir = ".";
    int err = 0;
    folder = port::openFolder(dir, err);
    return folder.ok() ? "" : dir + ": " + std::strerror(err);
}

FileHandle ContainerFolder::openBeside(const std::string& base, std::string& why) const {
    // A bare name only: no folder, and no stream of another file ("a.vhd:s").
    if (base.empty() || base.find_first_of("\\/:") != std::string::npos) {
        why = strf(L("%s: 일반 파일이 아닙니다"), base);
        return FileHandle();
    }
    std::wstring dir = finalPath(folder.get());
    if (dir.empty()) {
        why = base + ": " + std::strerror(errnoOf(::GetLastError()));
        return FileHandle();
    }
    if (dir.back() != L'\\') dir += L'\\';
    return openRegular(dir + toWide(base), base, true, why);
}

LibraryName libraryName(const FileHandle& f) { return finalPath(f.get()); }

}  // namespace qv
