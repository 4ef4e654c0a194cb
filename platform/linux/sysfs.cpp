/*
 * Lists the machine's block disks from sysfs and finds where a device number sits on them. disks
 * reads sysRoot/block in name order, drops names listable refuses and zero-sized devices, and
 * fills each entry with readDisk from attr values; busOf names the bus from the resolved sysfs
 * path and the device name. place follows sysRoot/dev/block/MAJ:MIN to a disk or partition and
 * gives its disk, size and offset.
 */
#include "platform/linux/sysfs.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>

namespace qv::sysfs {

namespace fs = std::filesystem;

namespace {

constexpr size_t maxDisks = 32;
constexpr int64_t sysfsUnit = 512;  // sysfs sizes and starts are always in 512-byte units

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Falls back to dflt when the attribute is missing or not wholly a decimal integer: "12" gives 12,
// "12x" gives dflt.
int64_t number(const std::optional<std::string>& s, int64_t dflt) {
    if (!s) return dflt;
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
    if (ec != std::errc() || p != s->data() + s->size()) return dflt;
    return v;
}

bool startsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// Virtio reports a PCI vendor id ("0x1af4") where SCSI disks give a name.
std::string vendorName(const std::optional<std::string>& v) {
    // A value starting with 0x gives "", leaving the model alone in readDisk.
    if (!v || startsWith(*v, "0x")) return "";
    return *v;
}

bool listable(const std::string& sysRoot, const std::string& name) {
    if (startsWith(name, "ram") || startsWith(name, "zram")) return false;
    if (startsWith(name, "loop")) {
        auto backing = attr(sysRoot + "/block/" + name + "/loop/backing_file");
        // A loop device counts only while a backing file is attached.
        return backing && !backing->empty();
    }
    return true;
}

int ssdOf(const std::optional<std::string>& rotational) {
    if (rotational == "0") return 1;
    if (rotational == "1") return 0;
    return -1;
}

int sectorOf(const std::optional<std::string>& s) {
    int64_t v = number(s, 512);
    // Only a power of two from 512 to 4096 is kept: 4096 stays, 520 or 8192 become 512.
    return v >= 512 && v <= 4096 && (v & (v - 1)) == 0 ? int(v) : 512;
}

BlockDisk readDisk(const std::string& sysRoot, const std::string& name) {
    const std::string dir = sysRoot + "/block/" + name;
    BlockDisk d;
    d.name = name;
    d.majmin = attr(dir + "/dev").value_or("");
    // 1953525168 units give 1000204886016 bytes.
    d.size = number(attr(dir + "/size"), 0) * sysfsUnit;
    d.model = trim(vendorName(attr(dir + "/device/vendor")) + " " + attr(dir + "/device/model").value_or(""));
    d.serial = attr(dir + "/device/serial").value_or(attr(dir + "/serial").value_or(""));
    d.removable = attr(dir + "/removable") == "1";
    d.ssd = ssdOf(attr(dir + "/queue/rotational"));
    d.sector = sectorOf(attr(dir + "/queue/logical_block_size"));
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(dir, ec);
    // The resolved link shows the bus path, such as /usb, that busOf looks for; the unresolved
    // path stands in when resolving fails.
    d.bus = busOf(ec ? dir : resolved.string(), name);
    if (d.bus == "SD" && attr(dir + "/device/type") == "MMC") d.bus = "MMC";
    return d;
}

}  // namespace

std::optional<std::string> attr(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string line;
    std::getline(in, line);
    // Only the first line, trimmed; an empty file gives an empty string, not nullopt.
    return trim(line);
}

std::string busOf(const std::string& resolvedPath, const std::string& name) {
    auto has = [&](std::string_view part) { return resolvedPath.find(part) != std::string::npos; };
    // USB is checked first, so a USB stick named sda is USB, not SCSI.
    if (has("/usb")) return "USB";
    if (startsWith(name, "nvme")) return "NVMe";
    if (startsWith(name, "mmcblk")) return "SD";
    if (startsWith(name, "vd") || startsWith(name, "xvd") || startsWith(name, "loop") || has("/virtio"))
        return "가상";
    if (has("/ata")) return "SATA";
    if (startsWith(name, "sd") || startsWith(name, "sr") || has("/target")) return "SCSI";
    return "기타";
}

std::vector<BlockDisk> disks(const std::string& sysRoot) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(sysRoot + "/block", ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<BlockDisk> out;
    for (const std::string& n : names) {
        // The cap counts disks kept, not names read, and num is the position among the disks kept.
        if (out.size() >= maxDisks) break;
        if (!listable(sysRoot, n)) continue;
        BlockDisk d = readDisk(sysRoot, n);
        if (d.size <= 0) continue;
        d.num = int(out.size());
        out.push_back(std::move(d));
    }
    return out;
}

std::optional<BlockPlace> place(const std::string& sysRoot, const std::string& majmin) {
    if (majmin.empty()) return std::nullopt;
    std::error_code ec;
    fs::path dev = fs::canonical(sysRoot + "/dev/block/" + majmin, ec);
    if (ec) return std::nullopt;
    BlockPlace p;
    p.name = dev.filename().string();
    p.size = number(attr((dev / "size").string()), 0) * sysfsUnit;
    if (fs::exists(dev / "partition", ec)) {
        p.disk = dev.parent_path().filename().string();
        // A partition's folder sits inside its disk's folder and holds start: start 2048 gives an
        // offset of 1048576 bytes.
        p.off = number(attr((dev / "start").string()), 0) * sysfsUnit;
    } else {
        // A whole disk is its own disk, with the offset left at its default.
        p.disk = p.name;
    }
    return p;
}

}  // namespace qv::sysfs
