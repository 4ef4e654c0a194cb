#include "engine/output/image.h"

#include <cerrno>

#include "engine/bytes.h"
#include "engine/format.h"
#include "engine/lang/lang.h"
#include "engine/output/new_files.h"
#include "engine/port.h"

namespace qv {

namespace {

constexpr int64_t vhdFooter = 512;
constexpr uint32_t vhdFixed = 2;

}  // namespace

namespace {

// What is at the image path before the copy begins.
enum class Target { New, ReplaceFile, Device };

Err refusedTarget(const std::string& key, const std::string& path) { return engErr{strf(L(key), path)}; }

// Looks at path itself (a link is never followed) and says how the image may go there.
Err imageTarget(const std::string& path, bool replace, Target& t, port::PathInfo& seen) {
    if (int e = port::pathInfo(path, seen); e != 0) {
        if (e == ENOENT) {
            t = Target::New;
            return std::nullopt;
        }
        return engErr{strf("%s: %s", path, port::errorText(e))};
    }
    using port::Kind;
    // The same refusal whichever way round: with SOURCE and OUT swapped, the
    // disk being rescued would be the one overwritten.
    if (seen.kind == Kind::Link) return refusedTarget("링크에는 이미지를 저장하지 않습니다: %s", path);
    if (seen.kind == Kind::DiskDevice && !replace) return refusedTarget("디스크 장치에는 이미지를 저장하지 않습니다: %s", path);
    if (!replace || !(seen.kind == Kind::File || seen.kind == Kind::DiskDevice || seen.kind == Kind::OtherDevice))
        return refusedTarget("이미 있는 파일에는 이미지를 저장하지 않습니다: %s", path);
    t = seen.kind == Kind::File ? Target::ReplaceFile : Target::Device;
    return std::nullopt;
}

}  // namespace

Err CheckImageTarget(const std::string& path, bool force) {
    Target t{};
    port::PathInfo seen;
    return imageTarget(path, force, t, seen);
}

namespace {

Err copyInto(Disk& src, port::Native fd, const std::string& path, const std::atomic<bool>& stop, std::atomic<int64_t>& progress) {
    Bytes buf(static_cast<size_t>(imageBlock));
    const int64_t size = src.Size();
    for (int64_t pos = 0; pos < size;) {
        if (stop.load()) return engErr{L("중지됨")};
        auto block = std::span<uint8_t>(buf).first(size_t(std::min(imageBlock, size - pos)));
        src.ReadAt(block, pos);  // unreadable sectors arrive as zeros and are listed by the Disk
        int e = 0;
        if (!port::writeAll(fd, block.data(), block.size(), e)) return engErr{strf("write %s: %s", path, port::errorText(e))};
        pos += int64_t(block.size());
        progress.store(pos);
    }
    return std::nullopt;
}

// The device named at the start, opened for writing in place; the open device is
// checked, so a name swapped for a link or a file in between is refused.
Err openDevice(const std::string& path, const port::PathInfo& seen, FileHandle& fd) {
    int err = 0;
    fd = port::openForWrite(path, err);
    if (!fd.ok()) return engErr{strf("open %s: %s", path, port::errorText(err))};
    port::PathInfo now;
    if (port::handleInfo(fd.get(), now) != 0 || now.kind != seen.kind || now.device != seen.device)
        return refusedTarget("이미 있는 파일에는 이미지를 저장하지 않습니다: %s", path);
    return std::nullopt;
}

// The working file path + ".part", new. A regular file left there by a stopped
// copy is removed first; a link or anything else planted under that name is refused.
Err openWorkFile(const std::string& work, FileHandle& fd) {
    port::PathInfo st;
    if (port::pathInfo(work, st) == 0) {
        if (st.kind == port::Kind::Link) return refusedTarget("링크에는 이미지를 저장하지 않습니다: %s", work);
        if (st.kind != port::Kind::File) return refusedTarget("이미 있는 파일에는 이미지를 저장하지 않습니다: %s", work);
        if (int e = port::removeAt(port::cwd, work); e != 0 && e != ENOENT)
            return engErr{strf("unlink %s: %s", work, port::errorText(e))};
    }
    int err = 0;
    // A disk image holds every file of the disk, readable or not by others there.
    fd = port::createNewAt(port::cwd, work, port::Access::OwnerOnly, err);
    if (fd.ok()) return std::nullopt;
    if (err == ELOOP) return refusedTarget("링크에는 이미지를 저장하지 않습니다: %s", work);
    if (err == EEXIST) return refusedTarget("이미 있는 파일에는 이미지를 저장하지 않습니다: %s", work);
    return engErr{strf("open %s: %s", work, port::errorText(err))};
}

// Moves the finished copy to its name. It never replaces a name that appeared
// meanwhile; with replace, only the very file that was there at the start goes.
Err publish(const std::string& work, const std::string& path, Target t, const port::PathInfo& seen) {
    int e = port::renameNoReplace(port::cwd, work, path);
    if (e == EEXIST && t == Target::ReplaceFile) {
        port::PathInfo now;
        if (port::pathInfo(path, now) == 0 && now.kind == port::Kind::File && now.volume == seen.volume && now.id == seen.id)
            e = port::renameReplace(port::cwd, work, path);  // replaces the name, never a link's target
    }
    if (e == 0) return std::nullopt;
    if (e == EEXIST) return engErr{strf(L("이미지를 만드는 동안 %s이(가) 생겼습니다. 이미지는 %s에 남아 있습니다"), path, work)};
    return engErr{strf("rename %s: %s", work, port::errorText(e))};
}

}  // namespace

Err CopyImage(Disk& src, const std::string& path, const std::atomic<bool>& stop, std::atomic<int64_t>& progress,
              bool replace) {
    Target t{};
    port::PathInfo seen;
    if (Err e = imageTarget(path, replace, t, seen)) return e;
    // A copy is written under its final name only once it is complete, so a
    // stopped or failed image never passes for a whole one.
    const bool inPlace = t == Target::Device;
    const std::string work = inPlace ? path : path + ".part";
    FileHandle fd;
    if (Err e = inPlace ? openDevice(path, seen, fd) : openWorkFile(work, fd)) return e;
    Err err = copyInto(src, fd.get(), work, stop, progress);
    if (!err && !inPlace)
        if (int e = port::sync(fd.get()); e != 0) err = engErr{strf("fsync %s: %s", work, port::errorText(e))};
    if (int e = fd.reset(); e != 0 && !err) err = engErr{strf("close %s: %s", work, port::errorText(e))};
    if (err || inPlace) return err;
    return publish(work, path, t, seen);
}

std::pair<int64_t, std::string> ImageSize(std::intptr_t fd) {
    const int64_t size = port::sizeOf(fd);
    if (size < 0) return {0, ""};
    if (size > vhdFooter) {
        Bytes foot(vhdFooter);
        int64_t n = port::readAt(fd, foot.data(), foot.size(), size - vhdFooter);
        if (n == vhdFooter && bytesAt(foot, 0, "conectix")) {
            if (be32(foot, 60) == vhdFixed) return {size - vhdFooter, L("VHD(고정)")};
            return {0, L("VHD(동적)")};
        }
    }
    return {size, L("RAW 이미지")};
}

std::string badReport(Disk& d) {
    std::string out = strf(L("읽을 수 없는 섹터: %d개 (0으로 채움)\r\n\r\n"), d.Bad.load());
    for (int64_t off : d.BadAt()) out += strf(L("섹터 %d (위치 %d)\r\n"), off / d.Sector, off);
    return out;
}

std::string writeBadReport(Disk& d, const std::string& imagePath, bool replace) {
    std::string path = imagePath + L(".배드섹터.txt");
    if (writeNewFile(path, badReport(d), replace)) return "";
    return path;
}

}  // namespace qv
