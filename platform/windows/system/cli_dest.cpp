// Which volume a source and a destination lie on, for the command line's
// destination checks on Windows: volumes are told apart by their serial number.
#include <windows.h>

#include "cli/recover_cmd.h"
#include "platform/windows/system/source_reader.h"
#include "platform/windows/wide.h"

namespace qv::cli {

namespace {

// The serial number of the volume holding path's nearest existing folder, 0 when unknown.
DWORD volumeSerial(const std::string& path) {
    std::wstring p = toWide(path);
    wchar_t full[MAX_PATH * 4] = {};
    if (::GetFullPathNameW(p.c_str(), DWORD(std::size(full)), full, nullptr) == 0) return 0;
    wchar_t root[MAX_PATH * 4] = {};
    if (!::GetVolumePathNameW(full, root, DWORD(std::size(root)))) return 0;
    DWORD serial = 0;
    if (!::GetVolumeInformationW(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) return 0;
    return serial;
}

}  // namespace

SourceId identifySource(const std::string& path, bool window) {
    SourceId id;
    if (windows::isDevicePath(path)) {
        id.block = true;
        const std::string rest = path.substr(4);
        // "\\.\D:" is the volume D:; a physical drive holds volumes we cannot tell here.
        if (rest.size() == 2 && rest[1] == ':') id.vol = volumeSerial(rest + "\\");
        else id.disk = rest;
        id.diskKind = window || id.vol == 0;
    } else {
        id.vol = volumeSerial(path);
    }
    return id;
}

DestConflict destConflict(const SourceId& src, const std::string& dest) {
    DestConflict c;
    const DWORD v = volumeSerial(dest);
    if (v == 0 || src.vol == 0) return c;
    if (!src.block) return c;  // an image file never blocks an identified volume
    c.sameVol = c.sameDisk = dev_t(v) == src.vol;
    return c;
}

}  // namespace qv::cli
