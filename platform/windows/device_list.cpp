// Disk and volume records from the system's answers.
#include "platform/windows/device_list.h"

#include "engine/lang/lang.h"
#include "platform/windows/device_answers.h"

namespace qv::windows {

namespace {
constexpr uint32_t driveRemovable = 2, driveFixed = 3, driveRamDisk = 6;
constexpr const char* basicDataName = "Basic data partition";
}  // namespace

bool listedDriveType(uint32_t t) { return t == driveRemovable || t == driveFixed || t == driveRamDisk; }

// An unlisted drive type gives no record; for a listed one a missing answer leaves its field at
// the default, so an unopened volume still gets a letter and free-space sizes.
std::optional<volInfo> describeVolume(const VolumeAnswers& a) {
    if (!listedDriveType(a.driveType)) return std::nullopt;
    volInfo v;
    v.letter = std::string(1, a.letter) + ":";
    if (a.driveType == driveRemovable) v.type = L("이동식");
    // Label and file system are taken only as a pair: if the volume query failed both stay empty
    // and the file system becomes "RAW" below.
    if (a.label && a.fs) {
        v.label = *a.label;
        v.fs = *a.fs;
    }
    if (a.total && a.totalFree) {
        v.size = *a.total;
        v.free = *a.totalFree;
    }
    if (a.opened) {
        // With no known extent, disk stays -1, which no partition of a disk numbered from 0
        // matches in completeParts.
        VolExtent x = volExtents(a.extents);
        if (x.known) {
            v.disk = x.disk;
            v.off = x.off;
        }
        // The device's own length, when positive, replaces the free-space total; free keeps the
        // free-space figure.
        if (int64_t n = devSize(a.length); n > 0) v.size = n;
    }
    if (v.fs.empty()) v.fs = "RAW";
    return v;
}

diskInfo describeDisk(const DiskAnswers& a) {
    diskInfo d;
    d.num = a.num;
    d.size = devSize(a.length);
    d.sector = devSector(a.geometry);
    StorageProps p = storageProps(a.storage);
    d.model = p.model;
    d.serial = p.serial;
    std::string bus = busName(p.busType);
    d.bus = bus.empty() ? "" : L(bus);
    d.removable = p.removable;
    d.ssd = seekPenalty(a.seekPenalty);
    return d;
}

// The first volume on the same disk whose offset equals the partition's Off wins; e.g. D: at disk
// 0, offset 1048576 names the disk-0 partition starting at 1048576.
void completeParts(diskInfo& d, const std::vector<volInfo>& vols) {
    for (Part& p : d.parts) {
        for (const volInfo& v : vols) {
            if (v.disk != d.num || v.off != p.Off) continue;
            p.Letter = v.letter;
            if (p.Label.empty() || p.Label == basicDataName) p.Label = v.label;
            if (p.FS.empty() && !v.fs.empty() && v.fs != "RAW") p.FS = v.fs;
            break;
        }
    }
}

json toJson(const volInfo& v) {
    return {{"letter", v.letter}, {"label", v.label}, {"fs", v.fs},   {"size", v.size},
            {"free", v.free},     {"disk", v.disk},   {"off", v.off}, {"type", v.type}};
}

json toJson(const diskInfo& d) {
    json parts = json::array();
    for (const Part& p : d.parts) parts.push_back(qv::toJson(p));
    return {{"num", d.num},       {"model", d.model}, {"serial", d.serial}, {"size", d.size},
            {"bus", d.bus},       {"removable", d.removable}, {"ssd", d.ssd}, {"sector", d.sector},
            {"style", d.style},   {"parts", parts}};
}

}  // namespace qv::windows
