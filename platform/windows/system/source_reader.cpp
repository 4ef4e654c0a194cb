/*
 * Opens disk sources on Windows for reading by byte offset. An image file goes first to
 * `openContainerImage`; if that declines without an error, the file is opened directly, sized by
 * `ImageSize` and read through a `HandleReader`. A device is opened with no flags, sized by
 * `IOCTL_DISK_GET_LENGTH_INFO` or `GetFileSizeEx`, given its sector size from the drive geometry,
 * and read through a `SectorReader` wrapped around a `HandleReader`. A `HandleReader` keeps its
 * handle in a `shared_ptr` that is copied under a mutex, so `close()` can drop the handle while
 * reads already running finish on their own copy. Both open functions return nullptr with `error`
 * set when they fail.
 */
#include "platform/windows/system/source_reader.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "engine/format.h"
#include "engine/lang/lang.h"
#include "engine/output/image.h"
#include "platform/containers/open_image.h"
#include "platform/windows/port/win_error.h"
#include "platform/windows/sector_reader.h"
#include "platform/windows/wide.h"

namespace qv::windows {

namespace {

// Turns the last Windows error into errno text, so it must run before any other API call that
// could overwrite that error.
std::string lastErrorText(const std::string& path) { return path + ": " + std::strerror(errnoOf(::GetLastError())); }

FileHandle openRead(const std::string& path, DWORD flags) {
    // Sharing read, write and delete lets a file or volume that is already open elsewhere still be
    // opened; OPEN_EXISTING never creates anything.
    HANDLE h = ::CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, flags, nullptr);
    // A failed open gives an empty handle, which callers test with `ok()`; GetLastError still
    // holds the reason afterwards.
    return FileHandle(h == INVALID_HANDLE_VALUE ? FileHandle::none : FileHandle::Native(h));
}

template <class T>
bool ask(HANDLE h, DWORD code, T& out) {
    DWORD got = 0;
    // A reply shorter than `T` counts as a failure, so the caller never reads a struct that is
    // only partly filled.
    return ::DeviceIoControl(h, code, nullptr, 0, &out, sizeof out, &got, nullptr) && got >= sizeof out;
}

std::string baseName(const std::string& path) {
    // Both separators are searched, so "D:\img/a.dd" gives "a.dd"; a path with no separator comes
    // back whole.
    size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

HandleReader::HandleReader(FileHandle h) : h_(std::make_shared<const FileHandle>(std::move(h))) {}

FileHandle::Native HandleReader::native() const {
    std::lock_guard lk(mu_);
    // Gives `none` once `close()` has run.
    return h_ ? h_->get() : FileHandle::none;
}

void HandleReader::close() {
    std::shared_ptr<const FileHandle> mine;
    {
        std::lock_guard lk(mu_);
        // Only the swap happens under the lock. `mine` is destroyed when the function returns, and
        // the handle closes then unless a `ReadAt` still holds a copy.
        mine.swap(h_);
    }
    // the handle closes here unless a read in flight still holds it
}

ReadResult HandleReader::ReadAt(std::span<uint8_t> buf, int64_t off) {
    std::shared_ptr<const FileHandle> h;
    {
        std::lock_guard lk(mu_);
        // This copy keeps the handle open for the whole read, even if `close()` runs in the middle
        // of it.
        h = h_;
    }
    if (!h) return {0, ReadStatus::Error, std::strerror(EBADF)};
    size_t done = 0;
    while (done < buf.size()) {
        OVERLAPPED ov{};
        const uint64_t at = uint64_t(off) + done;
        // The position travels in OVERLAPPED rather than in a file pointer, so concurrent reads
        // never move each other's position. The handle is not opened overlapped, so each ReadFile
        // returns only when it has finished.
        ov.Offset = DWORD(at);
        ov.OffsetHigh = DWORD(at >> 32);
        DWORD got = 0;
        // The byte count is a DWORD, so each call asks for at most 1 GiB; a 3 GiB buffer takes
        // three calls.
        const DWORD want = DWORD(std::min<size_t>(buf.size() - done, 1u << 30));
        if (!::ReadFile(HANDLE(h->get()), buf.data() + done, want, &got, &ov)) {
            const DWORD e = ::GetLastError();
            // End of file still reports the bytes already read. For example, asking 4096 bytes at
            // 1000 bytes before the end returns 1000 with Eof.
            if (e == ERROR_HANDLE_EOF) return {int64_t(done), ReadStatus::Eof, {}};
            return {int64_t(done), ReadStatus::Error, std::strerror(errnoOf(e))};
        }
        // A successful read of zero bytes also means the end of the file.
        if (got == 0) return {int64_t(done), ReadStatus::Eof, {}};
        done += got;
    }
    return {int64_t(done), ReadStatus::Ok, {}};
}

// Accepts the device prefix written with either backslashes or forward slashes.
bool isDevicePath(const std::string& path) { return path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0; }

bool isVolumePath(const std::string& path) {
    // Four prefix characters, then a letter, then a colon: "\\.\C:" passes, while "\\.\C:\" and
    // "\\.\PhysicalDrive0" do not.
    return isDevicePath(path) && path.size() == 6 && path[5] == ':' && std::isalpha(static_cast<unsigned char>(path[4]));
}

std::shared_ptr<Disk> openImageFile(const std::string& path, std::string& error, std::function<void()>* close,
                                    std::string* kindOut) {
    // E01, dynamic VHD, VHDX, VMDK and QCOW2 are read through their libraries.
    if (std::optional<ImageSource> c = openContainerImage(path, error)) {
        if (close) *close = c->close;
        if (kindOut) *kindOut = c->kind;
        return std::make_shared<Disk>(c->reader, c->size, c->sector, baseName(path));
    }
    // A non-empty error means a container library claimed the file but could not open it, so the
    // raw fallback is skipped.
    if (!error.empty()) return nullptr;
    FileHandle f = openRead(path, FILE_ATTRIBUTE_NORMAL);
    if (!f.ok()) {
        error = lastErrorText(path);
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION bi{};
    // Only disk-type handles that are not directories go on; pipes, consoles and folders are
    // refused here.
    if (::GetFileType(HANDLE(f.get())) != FILE_TYPE_DISK || !::GetFileInformationByHandle(HANDLE(f.get()), &bi) ||
        (bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = strf(L("%s: 디스크 이미지 파일이나 디스크 장치가 아닙니다"), path);
        return nullptr;
    }
    // A fixed VHD's footer is not disk content.
    auto [size, kind] = ImageSize(f.get());
    // A size of zero or less means the format is unsupported; `kind` names that format in the
    // message, or the path does when `kind` is empty.
    if (size <= 0) {
        error = strf(L("%s 형식은 지원하지 않습니다 (RAW/DD, 고정 크기 VHD 지원)"), kind.empty() ? path : kind);
        return nullptr;
    }
    auto reader = std::make_shared<HandleReader>(std::move(f));
    // The lambda holds its own reference to the reader, so `close` stays valid after the Disk is
    // gone.
    if (close) *close = [reader] { reader->close(); };
    if (kindOut) *kindOut = kind;
    // A raw image is taken to have 512-byte sectors, and its reads go straight to the HandleReader
    // with no SectorReader in between.
    return std::make_shared<Disk>(reader, size, 512, baseName(path));
}

std::shared_ptr<Disk> openDevice(const std::string& path, std::string& error, bool& denied,
                                 std::shared_ptr<HandleReader>* out) {
    // Reset first, so every failure other than a refused open leaves `denied` false.
    denied = false;
    FileHandle f = openRead(path, 0);
    if (!f.ok()) {
        const DWORD e = ::GetLastError();
        // ERROR_ACCESS_DENIED is reported apart from other failures, so the caller can tell that
        // rights were lacking.
        denied = e == ERROR_ACCESS_DENIED;
        error = path + ": " + std::strerror(errnoOf(e));
        return nullptr;
    }
    const HANDLE h = HANDLE(f.get());
    // Without it, reads of a volume stop where its file system says it ends.
    // Best effort: a volume without a file system (or under wine) refuses it.
    if (isVolumePath(path)) {
        // The result of the control call is ignored, and the device opens the same way whether it
        // succeeds or not.
        DWORD got = 0;
        ::DeviceIoControl(h, FSCTL_ALLOW_EXTENDED_DASD_IO, nullptr, 0, nullptr, 0, &got, nullptr);
    }
    int64_t size = -1;
    GET_LENGTH_INFORMATION len{};
    // The disk length comes first; GetFileSizeEx is asked only when that query fails.
    if (ask(h, IOCTL_DISK_GET_LENGTH_INFO, len)) size = len.Length.QuadPart;
    else if (LARGE_INTEGER s{}; ::GetFileSizeEx(h, &s)) size = s.QuadPart;  // what a mapped image answers under wine
    // `size` stays at -1 only when both queries failed.
    if (size < 0) {
        error = lastErrorText(path);
        return nullptr;
    }
    int sector = 512;
    DISK_GEOMETRY_EX geo{};
    if (ask(h, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, geo)) {
        const DWORD s = geo.Geometry.BytesPerSector;
        // Only powers of two from 512 to 4096 are taken: 2048 is kept, while 520 or 8192 leave the
        // size at 512.
        if (s >= 512 && s <= 4096 && (s & (s - 1)) == 0) sector = int(s);
    }
    auto raw = std::make_shared<HandleReader>(std::move(f));
    // The caller receives the HandleReader without the SectorReader around it, for `close()` or
    // `native()`.
    if (out) *out = raw;
    auto reader = std::make_shared<SectorReader>(raw, sector);
    // Dropping the four-character prefix names the Disk, so "\\.\PhysicalDrive1" becomes
    // "PhysicalDrive1".
    std::string name = path.substr(4);
    return std::make_shared<Disk>(reader, size, sector, name);
}

}  // namespace qv::windows
