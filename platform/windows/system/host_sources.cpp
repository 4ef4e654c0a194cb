// The page's sources and destinations on Windows: drive letters ("D:") as
// volumes, "\\.\PhysicalDriveN" as disks, image files; destinations told
// apart by volume GUID and disk (dest_rules).
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/format.h"
#include "engine/lang/lang.h"
#include "host/devices.h"
#include "host/folder_listing.h"
#include "platform/windows/dest_rules.h"
#include "platform/windows/device_answers.h"
#include "platform/windows/port/win_error.h"
#include "platform/windows/system/source_reader.h"
#include "platform/windows/system/volume_queries.h"
#include "platform/windows/wide.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using njson = nlohmann::json;

// "d:\" and "D:" both name the volume "D:"; "" when letter is not a drive letter.
std::string driveOf(const std::string& letter) {
    // Any run of trailing slashes is stripped, but never below two characters. Anything that is
    // then not exactly a letter and a colon, such as "C:foo" or "12", gives "".
    std::string l = letter;
    while (l.size() > 2 && (l.back() == '\\' || l.back() == '/')) l.pop_back();
    if (l.size() != 2 || l[1] != ':' || !std::isalpha(static_cast<unsigned char>(l[0]))) return "";
    l[0] = char(std::toupper(static_cast<unsigned char>(l[0])));
    return l;
}

// The close action closes the raw reader when one was returned. The lambda holds its own shared
// pointer, so the reader lives as long as that action does.
std::shared_ptr<Opened> fromDisk(std::shared_ptr<Disk> d, const std::shared_ptr<windows::HandleReader>& r) {
    auto o = std::make_shared<Opened>();
    o->d = std::move(d);
    o->close = [r] {
        if (r) r->close();
    };
    return o;
}

std::shared_ptr<Opened> openDisk(const SourceSpec& src, std::string& err) {
    const std::string path = "\\\\.\\PhysicalDrive" + std::to_string(src.disk);
    std::string why;
    bool denied = false;
    std::shared_ptr<windows::HandleReader> raw;
    // A negative disk number is refused without an open. A failed open and a size of zero or less
    // give the same message, showing the device path when no reason came back.
    auto d = src.disk < 0 ? nullptr : windows::openDevice(path, why, denied, &raw);
    if (!d || d->Size() <= 0) {
        err = strf(L("디스크 %d를 열 수 없습니다 (관리자 권한 필요): %v"), src.disk, why.empty() ? path : why);
        return nullptr;
    }
    auto o = fromDisk(std::move(d), raw);
    o->name = strf(L("디스크 %d"), src.disk);
    o->disk = src.disk;
    o->diskName = path;
    return o;
}

// An invalid letter is reported with ENODEV's text. A valid one is opened as \\.\X:, and the disk
// under it is filled in only when the volume's GUID is found and its extent is known.
std::shared_ptr<Opened> openVolume(const SourceSpec& src, std::string& err) {
    const std::string letter = driveOf(src.letter);
    if (letter.empty()) {
        err = strf(L("%s 드라이브를 열 수 없습니다 (관리자 권한 필요): %v"), src.letter,
                   src.letter + ": " + std::strerror(ENODEV));
        return nullptr;
    }
    const std::string path = "\\\\.\\" + letter;
    std::string why;
    bool denied = false;
    std::shared_ptr<windows::HandleReader> raw;
    auto d = windows::openDevice(path, why, denied, &raw);
    if (!d) {
        err = strf(L("%s 드라이브를 열 수 없습니다 (관리자 권한 필요): %v"), letter, why);
        return nullptr;
    }
    if (d->Size() <= 0) {
        err = strf(L("%s 드라이브 크기를 읽을 수 없습니다"), letter);
        return nullptr;
    }
    auto o = fromDisk(std::move(d), raw);
    o->name = letter + L(" 드라이브");
    o->vol = letter;
    o->volGUID = windows::volumeGuidOf(letter);
    if (!o->volGUID.empty()) {
        const windows::VolExtent x = windows::systemVolumeQueries().extentOf(windows::volumeDevice(o->volGUID));
        if (x.known) {
            o->disk = x.disk;
            o->diskName = "\\\\.\\PhysicalDrive" + std::to_string(x.disk);
        }
    }
    return o;
}

std::shared_ptr<Opened> openImage(const SourceSpec& src, std::string& err) {
    std::function<void()> close;
    std::string kind;
    // openImageFile returns the image's own close action and kind, and both go into the Opened.
    // vol comes from the image path, so the destination rules can compare volumes.
    auto d = windows::openImageFile(src.path, err, &close, &kind);
    if (!d) return nullptr;
    auto o = std::make_shared<Opened>();
    o->d = std::move(d);
    o->close = std::move(close);
    o->name = o->d->Name;
    o->kind = kind;
    o->vol = windows::volumePart(src.path);
    return o;
}

// Only vol, volGUID and disk enter the destination rules. An image sets only vol here, and a disk
// sets only disk.
windows::DestSource destSource(const Opened& o) { return {o.vol, o.volGUID, o.disk}; }

// The folder browser's top: every listed drive as a folder of "\".
njson driveList() {
    njson dirs = njson::array();
    // Each entry is a letter plus a backslash, such as "C:\"; the parent is empty and no files are
    // listed at this level.
    for (const std::string& l : windows::listedLetters()) dirs.push_back(l + "\\");
    return njson{{"path", "\\"}, {"parent", ""}, {"dirs", dirs}, {"files", njson::array()}};
}

}  // namespace

// Dispatches on the spec's kind. Any kind other than disk, vol or image gives the unknown-source
// error and nullptr.
std::shared_ptr<Opened> openSource(const SourceSpec& src, std::string& err, const SysRoots&) {
    if (src.kind == "disk") return openDisk(src, err);
    if (src.kind == "vol") return openVolume(src, err);
    if (src.kind == "image") return openImage(src, err);
    err = L("알 수 없는 원본");
    return nullptr;
}

DestConflict destConflict(const Opened& o, const std::string& path, const SysRoots&) {
    const windows::DestConflict c = windows::destConflict(destSource(o), path, windows::systemVolumeQueries());
    return {c.sameVol, c.sameDisk};
}

std::string firstOtherDrive(const Opened* open, const std::string& lastKind, const SysRoots&) {
    std::optional<windows::DestSource> s;
    if (open) s = destSource(*open);
    return windows::firstOtherDrive(s ? &*s : nullptr, lastKind, windows::listedLetters(),
                                    windows::systemVolumeQueries());
}

// With no open source the rules are given a null source; their four flags are passed on as they
// are.
njson checkDest(const Opened* open, const std::string& lastKind, const std::string& path, const SysRoots&) {
    std::optional<windows::DestSource> s;
    if (open) s = destSource(*open);
    const windows::DestCheck c =
        windows::checkDest(s ? &*s : nullptr, lastKind, path, windows::systemVolumeQueries());
    return njson{{"sameVol", c.sameVol}, {"sameDisk", c.sameDisk}, {"free", c.free}, {"blocked", c.blocked}};
}

njson listDir(const std::string& path, std::string& err) {
    if (path == "\\" || path == "/") return driveList();
    std::string asked = path;
    if (asked.empty()) {
        const wchar_t* home = _wgetenv(L"USERPROFILE");
        asked = home && *home ? fromWide(home) : "C:\\";
    }
    std::error_code ec;
    // canonical resolves the path, so a missing folder fails here with its error code and no
    // listing is made.
    const fs::path dir = fs::canonical(toPath(asked), ec);
    njson j;
    // Above a drive's root: the list of drives.
    if (!ec)
        j = listFolder(dir, fromPath(dir), dir == dir.root_path() ? std::string("\\") : fromPath(dir.parent_path()),
                       [](const fs::path& p) { return fromPath(p); }, ec);
    // An error from canonical or from listFolder is returned in err, prefixed with the asked path;
    // j may then still be null.
    if (ec) err = asked + ": " + ec.message();
    return j;
}

}  // namespace qv
