// Whether a destination lies on the source's volume or physical disk, decided
// over volume names and extents. The system calls (final path names, mount
// points, the extents of a volume, free space) come in as functions, so the
// rules run the same against Windows and against a table in a test.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/device_answers.h"

namespace qv::windows {

// What the checks need of an open source.
struct DestSource {
    std::string vol;      // "D:" for a volume source; the volume part of an image's path
    std::string volGUID;  // \\?\VOLUME{…}\ of a volume source, else ""
    int disk = -1;        // physical disk number, -1 when none or unknown
};

struct VolumeQueries {
    // GetFinalPathNameByHandle with VOLUME_NAME_GUID of an existing path opened
    // with no access rights and backup semantics; "" when it cannot be opened.
    std::function<std::string(const std::string& path)> finalPath;
    // GetVolumeNameForVolumeMountPoint of a mount point such as "E:\"; "" on failure.
    std::function<std::string(const std::string& mountPoint)> volumeGUID;
    // The first extent of the volume opened by its GUID path without the last
    // backslash (volExtents of its answer); not known when it cannot be opened.
    std::function<VolExtent(const std::string& volumeDevice)> extentOf;
    // Free bytes available to the user at a volume root such as "E:\"; absent on failure.
    std::function<std::optional<int64_t>(const std::string& root)> freeBytes;
};

struct DestConflict {
    bool sameVol = false;
    bool sameDisk = false;
};

// checkDest's answer.
struct DestCheck {
    bool sameVol = false;
    bool sameDisk = false;
    int64_t free = -1;
    bool blocked = false;
};

// The drive letter with its colon ("C:") or the server and share of a network
// path ("\\SERVER\SHARE"), in upper case; "" when the path has neither.
std::string volumePart(const std::string& path);
// The mount point GetVolumeNameForVolumeMountPoint wants: trailing
// backslashes dropped and one added ("D:" and "D:\\" both give "D:\").
std::string mountPointOf(const std::string& letter);
// The volume of a final path name got with VOLUME_NAME_GUID: upper case, cut
// after the first "}\" that is not at the start (the whole text without one).
std::string volumeOfFinalPath(const std::string& finalPath);
// The device path to open a volume by: its GUID path without the last backslash.
std::string volumeDevice(const std::string& guidPath);

// The volume that really holds a path: the volume of its final path name,
// else the volume of its drive letter, else "".
std::string realVolume(const std::string& path, const VolumeQueries& q);

// Nullptr `open` means no source is open. `lastKind` is the kind of the last
// scan's source ("disk", "vol", "image").
DestConflict destConflict(const DestSource& open, const std::string& path, const VolumeQueries& q);
bool destBlocked(const DestSource* open, const std::string& lastKind, const std::string& path,
                 const VolumeQueries& q);
// The first of the listed volumes ("C:", "D:"… in letter order) whose root is
// not refused, as that root ("E:\"); "" when every one is.
std::string firstOtherDrive(const DestSource* open, const std::string& lastKind,
                            const std::vector<std::string>& letters, const VolumeQueries& q);
DestCheck checkDest(const DestSource* open, const std::string& lastKind, const std::string& path,
                    const VolumeQueries& q);

}  // namespace qv::windows
