/*
 * Answers, through Windows calls, the questions that the destination rules ask: a path's final
 * name with its volume given as a GUID, a mount point's volume GUID, a volume's extents and the
 * free space under a root. The four private functions are bundled once into a static
 * `VolumeQueries`. Each one reports failure as "", an empty extent or nullopt, never as an error
 * text. The file also lists the drive letters to show and finds a letter's volume GUID.
 */
#include "platform/windows/system/volume_queries.h"

#include <windows.h>
#include <winioctl.h>

#include "engine/bytes.h"
#include "platform/windows/device_answers.h"
#include "platform/windows/device_list.h"
#include "platform/windows/wide.h"

namespace qv::windows {
namespace {

// Opened with no access rights: enough for the path's name and volume, and
// possible on anything the user can see. Folders need backup semantics.
std::string finalPath(const std::string& path) {
    // Opening with no access rights and backup semantics works for folders as well as files.
    HANDLE h = ::CreateFileW(toWide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A destination folder not made yet: its nearest existing parent holds it.
        const size_t cut = path.find_last_of("\\/");
        // The climb toward the root stops on a path with no separator, a separator before index 3,
        // or a trailing separator. For example, a missing "C:\a\b" tries "C:\a", while a missing
        // "C:\a" gives "".
        if (cut == std::string::npos || cut < 3 || cut + 1 >= path.size()) return "";
        return finalPath(path.substr(0, cut));
    }
    wchar_t buf[MAX_PATH * 4] = {};
    const DWORD n = ::GetFinalPathNameByHandleW(h, buf, DWORD(std::size(buf)), VOLUME_NAME_GUID);
    ::CloseHandle(h);
    // A result as large as the buffer is the length Windows needs rather than a name, so it is
    // treated as failure like 0.
    return n == 0 || n >= std::size(buf) ? "" : fromWide(buf);
}

std::string volumeGUID(const std::string& mountPoint) {
    wchar_t buf[64] = {};
    // A volume GUID path of the form "\\?\Volume{…}\" is 49 characters, which fits in 64 with its
    // terminator.
    if (!::GetVolumeNameForVolumeMountPointW(toWide(mountPoint).c_str(), buf, DWORD(std::size(buf)))) return "";
    return fromWide(buf);
}

VolExtent extentOf(const std::string& volumeDevice) {
    HANDLE h = ::CreateFileW(toWide(volumeDevice).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    // `askExtents` supplies the control code and reply size; `volExtents` decodes the reply.
    const DeviceAsk q = askExtents();
    Bytes out(q.outSize);
    DWORD got = 0;
    const bool ok =
        ::DeviceIoControl(h, q.code, nullptr, 0, out.data(), DWORD(out.size()), &got, nullptr) != 0;
    ::CloseHandle(h);
    // On failure an empty `VolExtent` comes back, never a partial one.
    if (!ok) return {};
    // Trimmed to the bytes Windows actually wrote, so the decoder sees only the answer.
    out.resize(got);
    return volExtents(out);
}

std::optional<int64_t> freeBytes(const std::string& root) {
    ULARGE_INTEGER avail{};
    // `avail` is the space open to the calling user, which a quota can make smaller than the
    // volume's total free space.
    if (!::GetDiskFreeSpaceExW(toWide(root).c_str(), &avail, nullptr, nullptr)) return std::nullopt;
    return int64_t(avail.QuadPart);
}

}  // namespace

const VolumeQueries& systemVolumeQueries() {
    // A function-local static is built once, even when several threads call at once.
    static const VolumeQueries q{finalPath, volumeGUID, extentOf, freeBytes};
    return q;
}

std::vector<std::string> listedLetters() {
    std::vector<std::string> out;
    const DWORD mask = ::GetLogicalDrives();
    for (int i = 0; i < 26; i++) {
        // Bit i of the mask stands for drive letter 'A' + i.
        if (!(mask & (1u << i))) continue;
        const std::string letter = std::string(1, char('A' + i)) + ":";
        // GetDriveTypeW needs the root with its trailing backslash, such as "D:\".
        if (listedDriveType(::GetDriveTypeW(toWide(letter + "\\").c_str()))) out.push_back(letter);
    }
    return out;
}

// The letter is first turned into its mount point, then asked for its GUID; either step failing
// gives "".
std::string volumeGuidOf(const std::string& letter) { return volumeGUID(mountPointOf(letter)); }

}  // namespace qv::windows
