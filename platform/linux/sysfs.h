// Block devices as sysfs describes them. Every function takes the sysfs root
// ("/sys" on a running system) so tests can hand it a made-up tree.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::sysfs {

// One whole disk of /sys/block.
struct BlockDisk {
    int num = 0;            // position in ascending name order
    std::string name;       // "sda", "nvme0n1", "loop0"
    std::string majmin;     // "8:0"
    std::string model;      // vendor + " " + model, trimmed
    std::string serial;
    std::string bus;        // untranslated bus key ("USB", "가상", ...)
    bool removable = false;
    int ssd = -1;           // 1 solid state, 0 rotating, -1 unknown
    int sector = 512;       // logical sector size, 512 when outside 512..4096
    int64_t size = 0;       // bytes
};

// Whole disks worth listing: non-zero size, no ram/zram, loop only when it
// has a backing file; at most 32, numbered in name order.
std::vector<BlockDisk> disks(const std::string& sysRoot);

// Where a block device (by "MAJ:MIN") sits: its own name, the whole disk
// holding it and its byte offset on that disk.
struct BlockPlace {
    std::string name;
    std::string disk;
    int64_t off = 0;
    int64_t size = 0;  // bytes, 0 when unknown
};
std::optional<BlockPlace> place(const std::string& sysRoot, const std::string& majmin);

// The bus key of a disk from its resolved sysfs path and name.
std::string busOf(const std::string& resolvedPath, const std::string& name);

// First line of a sysfs attribute, trimmed; nullopt when missing.
std::optional<std::string> attr(const std::string& path);

}  // namespace qv::sysfs
