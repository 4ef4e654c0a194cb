// The command line's sources on Windows: an image file, or a raw volume "\\.\X:"
// or disk "\\.\PhysicalDriveN".
#include <windows.h>

#include "cli/common.h"
#include "platform/windows/system/source_reader.h"
#include "platform/windows/wide.h"

namespace qv::cli {

namespace {
// Added to the failures for an empty, missing or folder source; it names the three forms a source
// may take.
const std::string hint =
    " Give a disk image file (disk.img), a drive (\\\\.\\D:) or a disk (\\\\.\\PhysicalDrive1); 'quorvex-cli devices' lists them.";
}

// Before anything is opened, this rejects an empty name, a missing file, a folder and a zero-byte
// file. Device paths skip these checks, and openSourceOrFail judges them once they are opened.
void checkSource(const std::string& path) {
    if (path.empty()) throw Failure{"no source given." + hint, ExitUsage};
    if (windows::isDevicePath(path)) return;  // opened, and judged, as a device
    WIN32_FILE_ATTRIBUTE_DATA a{};
    if (!::GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &a)) {
        const DWORD e = ::GetLastError();
        // Only not-found errors get the hint; any other error is reported with its raw Windows
        // code.
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) throw Failure{"source not found: " + path + "." + hint};
        throw Failure{"cannot open the source " + path + ": error " + std::to_string(e)};
    }
    if (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) throw Failure{path + " is a folder, not a disk image or device." + hint};
    if (a.nFileSizeHigh == 0 && a.nFileSizeLow == 0)
        throw Failure{path + " is empty (0 bytes): there is nothing to read in it."};
}

std::shared_ptr<Disk> openSourceOrFail(const std::string& path) {
    checkSource(path);
    std::string err;
    std::shared_ptr<Disk> d;
    if (windows::isDevicePath(path)) {
        bool denied = false;
        d = windows::openDevice(path, err, denied);
        // A denied device open is reported as a rights problem before the general failure, with
        // the way to run the program elevated.
        if (denied)
            throw Failure{"reading " + path + " needs an administrator's rights: run quorvex-cli from a command prompt "
                          "opened with \"Run as administrator\"."};
        if (!d) throw Failure{"cannot open the source " + err};
    } else {
        d = windows::openImageFile(path, err);
        if (!d) throw Failure{err};
    }
    // A size of zero or less is refused for devices and images alike, as for a drive with no
    // medium.
    if (d->Size() <= 0) throw Failure{path + " has a size of 0 bytes (no medium in the drive?): there is nothing to read."};
    return d;
}

}  // namespace qv::cli
