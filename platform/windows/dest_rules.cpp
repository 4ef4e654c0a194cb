// Destination rules over volume names: a save or an image never goes onto the
// source's own volume, nor, after a whole-disk scan, onto any volume of that disk.
#include "platform/windows/dest_rules.h"

namespace qv::windows {

namespace {

bool isSep(char c) { return c == '\\' || c == '/'; }

// GUID paths and drive letters are ASCII; the same folding on both sides of
// every comparison is what matters.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

}  // namespace

std::string volumePart(const std::string& path) {
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        return upper(path.substr(0, 2));
    // \\server\share: the device namespaces \\.\ and \\?\ are not shares.
    if (path.size() < 5 || !isSep(path[0]) || !isSep(path[1]) || isSep(path[2]) || path[2] == '.' || path[2] == '?')
        return "";
    size_t serverEnd = 2;
    while (serverEnd < path.size() && !isSep(path[serverEnd])) serverEnd++;
    size_t shareEnd = serverEnd + 1;
    while (shareEnd < path.size() && !isSep(path[shareEnd])) shareEnd++;
    if (serverEnd + 1 >= shareEnd) return "";  // no share name
    std::string v = "\\\\" + path.substr(2, serverEnd - 2) + "\\" + path.substr(serverEnd + 1, shareEnd - serverEnd - 1);
    return upper(v);
}

std::string mountPointOf(const std::string& letter) {
    std::string s = letter;
    while (!s.empty() && s.back() == '\\') s.pop_back();
    return s + "\\";
}

std::string volumeOfFinalPath(const std::string& finalPath) {
    std::string s = upper(finalPath);
    size_t at = s.find("}\\");
    if (at != std::string::npos && at > 0) s.resize(at + 2);
    return s;
}

std::string volumeDevice(const std::string& guidPath) {
    std::string s = guidPath;
    if (!s.empty() && s.back() == '\\') s.pop_back();
    return s;
}

std::string realVolume(const std::string& path, const VolumeQueries& q) {
    std::string f = q.finalPath(path);
    if (!f.empty()) return volumeOfFinalPath(f);
    std::string part = volumePart(path);
    return part.size() == 2 ? upper(q.volumeGUID(mountPointOf(part))) : "";
}

DestConflict destConflict(const DestSource& open, const std::string& path, const VolumeQueries& q) {
    std::string v = realVolume(path, q);
    if (v.empty()) {
        std::string n = volumePart(path);
        if (n.empty()) return {};  // a destination whose volume cannot be told is not refused
        if (!open.vol.empty() && upper(open.vol) == n) return {true, true};
        v = upper(q.volumeGUID(mountPointOf(n)));
    }
    if (!open.volGUID.empty() && upper(open.volGUID) == v) return {true, true};
    if (v.empty()) return {};
    VolExtent x = q.extentOf(volumeDevice(v));
    return {false, x.known && open.disk >= 0 && x.disk == open.disk};
}

namespace {
bool refused(const DestConflict& c, const std::string& lastKind) {
    // A volume source leaves the other partitions of its disk free; a scan of
    // the whole disk (or of a partition without a letter) does not.
    return c.sameVol || (c.sameDisk && lastKind == "disk");
}
}  // namespace

bool destBlocked(const DestSource* open, const std::string& lastKind, const std::string& path,
                 const VolumeQueries& q) {
    return open && refused(destConflict(*open, path, q), lastKind);
}

std::string firstOtherDrive(const DestSource* open, const std::string& lastKind,
                            const std::vector<std::string>& letters, const VolumeQueries& q) {
    for (const std::string& l : letters) {
        std::string root = mountPointOf(l);
        if (!destBlocked(open, lastKind, root, q)) return root;
    }
    return "";
}

DestCheck checkDest(const DestSource* open, const std::string& lastKind, const std::string& path,
                    const VolumeQueries& q) {
    DestCheck c;
    if (open) {
        DestConflict d = destConflict(*open, path, q);
        c.sameVol = d.sameVol;
        c.sameDisk = d.sameDisk;
        c.blocked = refused(d, lastKind);
    }
    // A path without a drive or share says nothing of where it would land.
    if (std::string part = volumePart(path); !part.empty())
        if (auto f = q.freeBytes(part + "\\")) c.free = *f;
    return c;
}

}  // namespace qv::windows
