// Which volume and disk a source and a destination lie on, for the command
// line's destination checks on Windows: the same volume rules the page uses
// (volume names, and the disk under each volume from its extents).
#include <cctype>

#include "cli/recover_cmd.h"
#include "platform/windows/dest_rules.h"
#include "platform/windows/system/source_reader.h"
#include "platform/windows/system/volume_queries.h"

namespace qv::cli {

namespace {

// The number of "PhysicalDriveN" (any case), -1 for any other name.
int physicalDriveNumber(const std::string& name) {
    static const std::string prefix = "physicaldrive";
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 3) return -1;
    int n = 0;
    for (size_t i = 0; i < name.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (i < prefix.size()) {
            if (std::tolower(c) != prefix[i]) return -1;
        } else if (std::isdigit(c)) {
            n = n * 10 + (c - '0');
        } else {
            return -1;
        }
    }
    return n;
}

// The rules' view of a device source: a volume ("\\.\D:") by its letter, its
// volume name and the disk under it; a disk ("\\.\PhysicalDrive1") by its number.
windows::DestSource rulesSource(const std::string& device) {
    windows::DestSource s;
    if (windows::isVolumePath(device)) {
        s.vol = windows::volumePart(device.substr(4));
        s.volGUID = windows::volumeGuidOf(s.vol);
        if (!s.volGUID.empty()) {
            const windows::VolExtent x = windows::systemVolumeQueries().extentOf(windows::volumeDevice(s.volGUID));
            if (x.known) s.disk = x.disk;
        }
    } else {
        s.disk = physicalDriveNumber(device.substr(4));
    }
    return s;
}

}  // namespace

SourceId identifySource(const std::string& path, bool window) {
    SourceId id;
    id.name = path;
    id.block = windows::isDevicePath(path);
    // A disk, or a volume read as a whole disk or a window of one.
    id.diskKind = id.block && (window || !windows::isVolumePath(path));
    return id;
}

DestConflict destConflict(const SourceId& src, const std::string& dest) {
    if (!src.block) return {};  // an image file never blocks an identified volume
    const windows::DestConflict c = windows::destConflict(rulesSource(src.name), dest, windows::systemVolumeQueries());
    return {c.sameVol, c.sameDisk};
}

}  // namespace qv::cli
