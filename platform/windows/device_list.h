// The start screen's disk and volume records, made from what Windows answered
// about each drive letter and each physical drive. The calls themselves are
// made by the device layer; everything decided from their answers is here.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/bytes.h"
#include "engine/partitions.h"
#include "engine/records_json.h"

namespace qv::windows {

struct volInfo {
    std::string letter;  // "D:"
    std::string label;
    std::string fs;      // "RAW" when the system names none
    int64_t size = 0;
    int64_t free = 0;
    int disk = -1;       // disk of the first extent
    int64_t off = 0;     // byte offset of that extent
    std::string type;    // L("이동식") for a removable drive, else ""
};

struct diskInfo {
    int num = 0;
    std::string model;
    std::string serial;
    int64_t size = 0;
    std::string bus;  // translated
    bool removable = false;
    int ssd = -1;
    int sector = 512;
    std::string style;  // "" until the partition table has been read
    std::vector<Part> parts;
};

// What the system said about one drive letter.
struct VolumeAnswers {
    char letter = 'C';
    uint32_t driveType = 0;  // GetDriveTypeW of letter + ":\"
    std::optional<std::string> label, fs;         // GetVolumeInformationW, when it succeeded
    std::optional<int64_t> total, totalFree;      // GetDiskFreeSpaceExW, when it succeeded
    bool opened = false;                          // "\\.\" + letter + ":" opened for reading
    Bytes extents;                                // answer to askExtents(), when opened
    Bytes length;                                 // answer to askLength(), when opened
};

// What the system said about one "\\.\PhysicalDriveN" that opened.
struct DiskAnswers {
    int num = 0;
    Bytes length, geometry, storage, seekPenalty;  // answers to askLength/askGeometry/askStorage/askSeekPenalty
};

// Removable (2), fixed (3) and RAM disks (6) are listed; unknown, missing
// roots, network and optical drives are not.
bool listedDriveType(uint32_t driveType);
std::optional<volInfo> describeVolume(const VolumeAnswers& a);
// The disk without its partitions; read them with Partitions over a Disk of
// `size` bytes and `sector`-byte sectors, then completeParts.
diskInfo describeDisk(const DiskAnswers& a);
// Each partition takes the letter of the volume whose first extent starts
// where it starts on this disk; that volume's label replaces an empty label or
// the generic "Basic data partition", and its file system fills an empty one
// unless it is empty or "RAW".
void completeParts(diskInfo& d, const std::vector<volInfo>& vols);

// The devList records, keys in the command interface's order.
json toJson(const volInfo& v);
json toJson(const diskInfo& d);

}  // namespace qv::windows
