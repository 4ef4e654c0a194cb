// The device layer on Linux: disks from sysfs, volumes from the mount table,
// sources opened with the positional file reader, and the destination checks.
#include "host/devices.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "engine/format.h"
#include "engine/lang/lang.h"
#include "engine/partitions.h"
#include "engine/records_json.h"
#include "host/folder_listing.h"
#include "platform/containers/open_image.h"
#include "platform/linux/device_access.h"
#include "platform/linux/file_reader.h"
#include "platform/linux/mounts.h"
#include "platform/linux/sysfs.h"
#include "platform/linux/volume_label.h"

namespace qv {

namespace fs = std::filesystem;
using njson = nlohmann::json;

namespace {

// A partition carrying this name is relabelled from its file system or its volume, just like an
// unnamed one.
constexpr const char* basicDataName = "Basic data partition";

// A mounted file system backed by a block device.
struct Volume {
    mounts::Mount m;
    sysfs::BlockPlace place;  // the backing block device and where it sits
    int disk = -1;            // number of the disk holding it, -1 when not listed
    std::string label;
    // This is the file system's total, replaced by the block device's size when sysfs knows it.
    int64_t size = 0;
    int64_t free = 0;
    bool removable = false;
};

// For example, roots.dev "/dev" and name "sdb1" give "/dev/sdb1".
std::string devPath(const SysRoots& roots, const std::string& name) { return roots.dev + "/" + name; }

// Linear search that returns the first match, or null.
const sysfs::BlockDisk* diskNamed(const std::vector<sysfs::BlockDisk>& disks, const std::string& name) {
    for (const sysfs::BlockDisk& d : disks)
        if (d.name == name) return &d;
    return nullptr;
}

const sysfs::BlockDisk* diskNumbered(const std::vector<sysfs::BlockDisk>& disks, int num) {
    for (const sysfs::BlockDisk& d : disks)
        if (d.num == num) return &d;
    return nullptr;
}

// The block device behind a mount. A mount's own MAJ:MIN names it for most
// file systems; FUSE (ntfs-3g) and btrfs show an anonymous number instead,
// so then the source's device node tells.
std::optional<sysfs::BlockPlace> backing(const mounts::Mount& m, const SysRoots& roots) {
    // The mount's own MAJ:MIN is tried first.
    if (auto p = sysfs::place(roots.sys, m.majmin)) return p;
    // Only sources under /dev/ can name a device node.
    if (m.source.rfind("/dev/", 0) != 0) return std::nullopt;
    struct stat st {};
    // substr(5) strips "/dev/" so the node is looked up under roots.dev. For example, "/dev/sdb1"
    // becomes roots.dev + "/sdb1".
    if (::stat(devPath(roots, m.source.substr(5)).c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
    // The node's st_rdev is rebuilt as "MAJ:MIN", for example "8:17", and resolved through sysfs.
    return sysfs::place(roots.sys, std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)));
}

// Mounted block-device file systems, one per file system (bind mounts and
// repeated mounts keep the first), in mount-point order.
std::vector<Volume> listVolumes(const SysRoots& roots, const std::vector<sysfs::BlockDisk>& disks) {
    std::vector<Volume> out;
    std::set<std::string> seen;
    for (const mounts::Mount& m : mounts::read(roots.proc)) {
        // seen is filled only after a backing device is found, so a later mount of the same
        // MAJ:MIN is still tried if an earlier one was not.
        if (seen.count(m.majmin)) continue;
        auto place = backing(m, roots);
        if (!place) continue;  // pseudo and network file systems
        seen.insert(m.majmin);
        Volume v;
        v.m = m;
        v.place = *place;
        if (const sysfs::BlockDisk* d = diskNamed(disks, place->disk)) {
            v.disk = d->num;
            v.removable = d->removable;
        }
        // Without space figures, size and free stay 0 unless the block device's size is known.
        if (auto sp = mounts::space(m.point)) {
            v.size = sp->total;
            v.free = sp->free;
        }
        if (place->size > 0) v.size = place->size;
        v.label = labels::ofDevice(devPath(roots, place->name));
        out.push_back(std::move(v));
    }
    // stable_sort keeps mount-table order among volumes that share a mount point.
    std::stable_sort(out.begin(), out.end(), [](const Volume& a, const Volume& b) { return a.m.point < b.m.point; });
    return out;
}

njson volJson(const Volume& v) {
    // "letter" carries the mount point. An empty fstype is reported as "RAW".
    return njson{{"letter", v.m.point}, {"label", v.label}, {"fs", v.m.fstype.empty() ? "RAW" : v.m.fstype},
                {"size", v.size},      {"free", v.free},   {"disk", v.disk},
                {"off", v.place.off},  {"type", v.removable ? L("이동식") : std::string()},
                {"dev", "/dev/" + v.place.name}};
}

// A partition takes the letter, label and file system of the volume that
// starts where it starts on the same disk.
void completePart(Part& p, int disk, const std::vector<Volume>& vols) {
    // The first volume on the same disk whose byte offset equals the partition's offset wins.
    for (const Volume& v : vols) {
        if (v.disk != disk || v.place.off != p.Off) continue;
        p.Letter = v.m.point;
        if (p.Label.empty() || p.Label == basicDataName) p.Label = v.label;
        // The mount's file system type fills FS only when the partition table gave none.
        if (p.FS.empty() && !v.m.fstype.empty() && v.m.fstype != "RAW") p.FS = v.m.fstype;
        return;
    }
}

// The device node of the partition of disk that starts at byte off, "" when
// sysfs lists none there.
std::string partitionNode(const SysRoots& roots, const std::string& disk, int64_t off) {
    std::error_code ec;
    // If the directory cannot be read, ec is set and the loop does not run, so the result is "".
    for (const auto& e : fs::directory_iterator(roots.sys + "/block/" + disk, ec)) {
        std::optional<std::string> start = sysfs::attr((e.path() / "start").string());
        // sysfs gives start in 512-byte units, whatever the disk's sector size. For example, start
        // 2048 maps to offset 1048576. Entries with no start attribute are skipped.
        if (start && std::strtoll(start->c_str(), nullptr, 10) * 512 == off) return "/dev/" + e.path().filename().string();
    }
    return "";
}

// A partition without a name of its own, or with the generic Windows one,
// is called by its file system's label, read from the disk.
void labelFromFileSystem(Part& p, int fd) {
    // A negative fd means the disk could not be opened for labels, so the partition keeps its
    // table name.
    if (fd < 0 || (!p.Label.empty() && p.Label != basicDataName)) return;
    std::string l = labels::at(fd, p.Off, p.Size);
    if (!l.empty()) p.Label = l;
}

njson diskJson(const sysfs::BlockDisk& d, const std::vector<Volume>& vols, const SysRoots& roots) {
    njson j{{"num", d.num},          {"model", d.model},   {"serial", d.serial}, {"size", d.size},
           {"bus", L(d.bus)},       {"removable", d.removable}, {"ssd", d.ssd}, {"sector", d.sector},
           {"style", ""},           {"parts", njson::array()}, {"dev", devPath(roots, d.name)}, {"label", ""}};
    std::string err;
    auto r = FileReader::open(devPath(roots, d.name), err);
    // The disk is still listed, with style, label and parts left as initialized.
    if (!r || r->size() <= 0) return j;  // not readable here (no rights): listed without its partitions
    Disk disk(r, r->size(), d.sector, devPath(roots, d.name));
    PartTable t = Partitions(disk);
    j["style"] = t.style;
    // This is a second descriptor because the label readers take a raw fd. If it fails, label
    // reading is skipped and the rest of the listing still proceeds.
    int fd = ::open(devPath(roots, d.name).c_str(), O_RDONLY | O_CLOEXEC);
    // A stick formatted without a partition table holds one file system on the whole disk.
    if (t.style == "NONE" && fd >= 0) j["label"] = labels::at(fd, 0, 0);
    for (Part& p : t.parts) {
        labelFromFileSystem(p, fd);
        completePart(p, d.num, vols);
        njson pj = toJson(p);
        // dev stays "" when sysfs lists no partition at that offset.
        pj["dev"] = partitionNode(roots, d.name, p.Off);
        j["parts"].push_back(std::move(pj));
    }
    if (fd >= 0) ::close(fd);
    return j;
}

std::string sysError(const std::string& path, int e) { return path + ": " + std::strerror(e); }

std::shared_ptr<Opened> openDisk(const SourceSpec& src, std::string& err, const SysRoots& roots) {
    auto disks = sysfs::disks(roots.sys);
    const sysfs::BlockDisk* d = diskNumbered(disks, src.disk);
    if (!d) {
        // The disk number is not in sysfs, so the message uses the text for ENODEV.
        err = strf(L("디스크 %d를 열 수 없습니다 (관리자 권한 필요): %v"), src.disk, std::string(std::strerror(ENODEV)));
        return nullptr;
    }
    DeviceOpen dev = openDevice(devPath(roots, d->name));
    auto r = dev.reader;
    if (!r) {
        // A permission text is shown alone. Any other reason is wrapped in the disk message.
        err = dev.permission ? dev.why : strf(L("디스크 %d를 열 수 없습니다 (관리자 권한 필요): %v"), src.disk, dev.why);
        return nullptr;
    }
    auto o = std::make_shared<Opened>();
    o->name = strf(L("디스크 %d"), src.disk);
    // An opened block device reports its own logical sector size. Otherwise the sysfs value is
    // used.
    o->d = std::make_shared<Disk>(r, r->size(), r->isBlockDevice() ? r->sectorSize() : d->sector, o->name);
    // The lambda captures r, which keeps the reader alive until the Opened is destroyed.
    o->close = [r] { r->close(); };
    o->disk = d->num;
    o->diskName = d->name;
    return o;
}

std::string trimSlashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::shared_ptr<Opened> openVolume(const SourceSpec& src, std::string& err, const SysRoots& roots) {
    const std::string point = trimSlashes(src.letter);
    auto disks = sysfs::disks(roots.sys);
    const Volume* vol = nullptr;
    auto vols = listVolumes(roots, disks);
    // There is no break, so when several volumes share the mount point, the last one in
    // mount-point order is used.
    for (const Volume& v : vols)
        if (v.m.point == point) vol = &v;
    if (!vol) {
        err = strf(L("%s 드라이브를 열 수 없습니다 (관리자 권한 필요): %v"), src.letter, sysError(src.letter, ENODEV));
        return nullptr;
    }
    DeviceOpen dev = openDevice(devPath(roots, vol->place.name));
    auto r = dev.reader;
    if (!r) {
        err = dev.permission ? dev.why : strf(L("%s 드라이브를 열 수 없습니다 (관리자 권한 필요): %v"), src.letter, dev.why);
        return nullptr;
    }
    // A device that reports no size cannot be read as a volume.
    if (r->size() <= 0) {
        err = strf(L("%s 드라이브 크기를 읽을 수 없습니다"), src.letter);
        return nullptr;
    }
    auto o = std::make_shared<Opened>();
    o->d = std::make_shared<Disk>(r, r->size(), r->sectorSize(), src.letter);
    o->close = [r] { r->close(); };
    o->name = src.letter + L(" 드라이브");
    o->disk = vol->disk;
    // diskName is set only when the volume's disk is listed in sysfs.
    if (vol->disk >= 0) o->diskName = vol->place.disk;
    o->vol = src.letter;
    // The mount's MAJ:MIN is recorded. destConflict compares it with the destination's mount to
    // detect writing to the same volume.
    o->volGUID = vol->m.majmin;
    return o;
}

std::shared_ptr<Opened> openImage(const SourceSpec& src, std::string& err, const SysRoots& roots) {
    std::optional<ImageSource> s = openImageSource(src.path, err);
    if (!s) return nullptr;
    auto o = std::make_shared<Opened>();
    o->name = fs::path(src.path).filename().string();
    o->kind = s->kind;
    o->d = std::make_shared<Disk>(s->reader, s->size, s->sector, o->name);
    o->close = s->close;
    // vol records the MAJ:MIN of the mount that holds the image file, when one is found.
    if (auto m = mounts::holding(mounts::read(roots.proc), src.path)) o->vol = m->majmin;
    return o;
}

std::string homeFolder() {
    // HOME is tried first, then the passwd entry, then "/".
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

}  // namespace

njson devices(const SysRoots& roots) {
    auto disks = sysfs::disks(roots.sys);
    // One volume listing serves both the disk entries and the volume entries.
    auto vols = listVolumes(roots, disks);
    njson out{{"disks", njson::array()}, {"vols", njson::array()}};
    for (const sysfs::BlockDisk& d : disks) out["disks"].push_back(diskJson(d, vols, roots));
    for (const Volume& v : vols) out["vols"].push_back(volJson(v));
    return out;
}

std::shared_ptr<Opened> openSource(const SourceSpec& src, std::string& err, const SysRoots& roots) {
    if (src.kind == "disk") return openDisk(src, err, roots);
    if (src.kind == "vol") return openVolume(src, err, roots);
    if (src.kind == "image") return openImage(src, err, roots);
    err = L("알 수 없는 원본");
    return nullptr;
}

// Returns d->ssd as an int, or -1 when no disk has number n.
int seekPenalty(int n, const SysRoots& roots) {
    auto disks = sysfs::disks(roots.sys);
    const sysfs::BlockDisk* d = diskNumbered(disks, n);
    return d ? d->ssd : -1;
}

DestConflict destConflict(const Opened& o, const std::string& path, const SysRoots& roots) {
    auto m = mounts::holding(mounts::read(roots.proc), path);
    if (!m) return {};  // a destination whose volume cannot be identified is not refused
    // The same file system implies the same disk too.
    if (!o.volGUID.empty() && o.volGUID == m->majmin) return {true, true};
    DestConflict c;
    // A source that is on no listed disk stops here without a disk conflict.
    if (o.disk < 0) return c;
    auto place = backing(*m, roots);
    if (!place) return c;
    // The kernel name is compared when the source recorded one. Otherwise the disk number is
    // looked up.
    if (!o.diskName.empty()) {
        c.sameDisk = place->disk == o.diskName;
        return c;
    }
    auto disks = sysfs::disks(roots.sys);
    const sysfs::BlockDisk* d = diskNamed(disks, place->disk);
    c.sameDisk = d && d->num == o.disk;
    return c;
}

std::string firstOtherDrive(const Opened* open, const std::string& lastKind, const SysRoots& roots) {
    // Mount points are tried in sorted order, and "" is returned when every one is blocked.
    for (const Volume& v : listVolumes(roots, sysfs::disks(roots.sys)))
        if (!destBlocked(open, lastKind, v.m.point, roots)) return v.m.point;
    return "";
}

njson checkDest(const Opened* open, const std::string& lastKind, const std::string& path, const SysRoots& roots) {
    njson j{{"sameVol", false}, {"sameDisk", false}, {"free", -1}, {"blocked", false}};
    if (open) {
        DestConflict c = destConflict(*open, path, roots);
        j["sameVol"] = c.sameVol;
        j["sameDisk"] = c.sameDisk;
        // Writing to the source's own volume is always blocked. Writing elsewhere on the same disk
        // is blocked only when lastKind is "disk".
        j["blocked"] = c.sameVol || (c.sameDisk && lastKind == "disk");
    }
    // free stays -1 when the path's space cannot be read. It reports avail, not free.
    if (auto sp = mounts::space(path)) j["free"] = sp->avail;
    return j;
}

njson listDir(const std::string& path, std::string& err) {
    // An empty path lists the home folder.
    const std::string asked = path.empty() ? homeFolder() : path;
    std::error_code ec;
    // canonical resolves links and fails if the path does not exist, which leaves j null.
    const fs::path dir = fs::canonical(asked, ec);
    njson j;
    if (!ec)
        j = listFolder(dir, dir.string(), dir.has_relative_path() ? dir.parent_path().string() : std::string(),
                       [](const fs::path& p) { return p.string(); }, ec);
    // ec may come from canonical or from listFolder. Either way, the message names the path that
    // was asked for.
    if (ec) err = asked + ": " + ec.message();
    return j;
}

}  // namespace qv
