// Disks, partitions and mounted volumes for the start screen; opening a chosen
// source as a Disk; the checks that keep a destination off the source.
// Implemented by each system (platform/<system>/devices.cpp); SourceSpec's JSON
// form is shared (host/devices.cpp).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/disk.h"

namespace qv {

// What the page asks to scan or to image (JSON keys kind, letter, disk, path, off, size).
struct SourceSpec {
    std::string kind;    // "disk", "vol" or "image"
    std::string letter;  // mount point of a "vol" source (a trailing "/" is ignored)
    int disk = 0;        // disk number (position in /sys/block name order) for "disk"
    std::string path;    // image file for "image"
    int64_t off = 0;     // partition offset for "disk"; 0 = whole disk
    int64_t size = 0;    // partition size for "disk"
};
void from_json(const nlohmann::json& j, SourceSpec& s);
void to_json(nlohmann::json& j, const SourceSpec& s);

// An open source. `close` releases the device or file; reads after it fail.
struct Opened {
    std::shared_ptr<Disk> d;
    std::function<void()> close;
    std::string name;     // display name
    std::string kind;     // an image's format shown beside the name ("E01", "VHDX", L("RAW 이미지")…); "" otherwise
    int disk = -1;        // number of the physical disk holding the source, -1 unknown
    std::string diskName; // the system's own name of that disk: numbers shift when a disk comes or goes
    std::string vol;      // the letter of a "vol" source; MAJ:MIN of the mount holding an image
    std::string volGUID;  // identity of a "vol" source's file system: the mount's MAJ:MIN
};

// Where the platform facts come from; tests point these at made-up trees.
struct SysRoots {
    std::string sys = "/sys";
    std::string proc = "/proc";
    std::string dev = "/dev";
};

// devList: {"disks": [diskInfo], "vols": [volInfo]}. Never fails: what cannot
// be read keeps its default.
//   diskInfo: {"num": position in /sys/block name order (0..31), "model": vendor
//     and model, "serial", "size": bytes, "bus": translated bus name ("USB",
//     "NVMe", "SD", "MMC", "SATA", "SCSI", L("가상"), L("기타")), "removable",
//     "ssd": 1 solid state / 0 rotating / -1 unknown, "sector": logical sector
//     size (512 when outside 512..4096), "style": "MBR", "GPT", "NONE", or ""
//     when the device cannot be opened (no rights), "parts": [Part records with
//     "letter" = the mount point of the volume starting there, "label" = its
//     name, or its file system's label when it has no name of its own, "dev" =
//     its device node], "dev": the device node such as "/dev/sda", "label": the
//     label of a file system on the whole disk (style "NONE"), else ""}.
//   volInfo: {"letter": mount point, "label": the file system's label (libblkid),
//     "dev": the device node, "fs": the
//     mount's type ("ext4", "fuseblk", ...), "size": device bytes (else the file
//     system's), "free": free bytes, "disk": number of the disk holding it or -1,
//     "off": byte offset on that disk, "type": L("이동식") on a removable disk}.
//   Volumes are the mounts backed by a block device, one per file system, in
//   mount-point order.
nlohmann::json devices(const SysRoots& roots = {});
// Opens a source; on failure returns nullptr and sets err to the translated text.
std::shared_ptr<Opened> openSource(const SourceSpec& src, std::string& err, const SysRoots& roots = {});
// 1 solid state, 0 rotating, -1 unknown, for disk number n.
int seekPenalty(int n, const SysRoots& roots = {});

struct DestConflict {
    bool sameVol = false;
    bool sameDisk = false;
};
DestConflict destConflict(const Opened& o, const std::string& path, const SysRoots& roots = {});
// Refused: on the open source's volume, or on its disk when the last scan's source kind is "disk".
inline bool destBlocked(const Opened* open, const std::string& lastKind, const std::string& path,
                        const SysRoots& roots = {}) {
    if (!open) return false;
    DestConflict c = destConflict(*open, path, roots);
    return c.sameVol || (c.sameDisk && lastKind == "disk");
}
// First mounted volume whose root is not refused, "" when none.
std::string firstOtherDrive(const Opened* open, const std::string& lastKind, const SysRoots& roots = {});
// {"sameVol", "sameDisk", "free", "blocked"}.
nlohmann::json checkDest(const Opened* open, const std::string& lastKind, const std::string& path,
                         const SysRoots& roots = {});
// Browser-mode folder browser: {path, parent, dirs, files: [{n, s}]}; "" = home. Sets err when unreadable.
nlohmann::json listDir(const std::string& path, std::string& err);

}  // namespace qv
