#include "engine/output/image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/bytes.h"
#include "engine/format.h"
#include "engine/lang/lang.h"
#include "engine/output/new_files.h"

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
Err imageTarget(const std::string& path, bool replace, Target& t, struct stat& seen) {
    if (::lstat(path.c_str(), &seen) != 0) {
        if (errno == ENOENT) {
            t = Target::New;
            return std::nullopt;
        }
        return engErr{strf("%s: %s", path, std::strerror(errno))};
    }
    // The same refusal whichever way round: with SOURCE and OUT swapped, the
    // disk being rescued would be the one overwritten.
    if (S_ISLNK(seen.st_mode)) return refusedTarget("링크에는 이미지를 저장하지 않습니다: %s", path);
    if (S_ISBLK(seen.st_mode) && !replace) return refusedTarget("디스크 장치에는 이미지를 저장하지 않습니다: %s", path);
    if (!replace || !(S_ISREG(seen.st_mode) || S_ISBLK(seen.st_mode) || S_ISCHR(seen.st_mode)))
        return refusedTarget("이미 있는 파일에는 이미지를 저장하지 않습니다: %s", path);
    t = S_ISREG(seen.st_mode) ? Target::ReplaceFile : Target::Device;
    return std::nullopt;
}

}  // namespace

Err CheckImageTarget(const std::string& path, bool force) {
    Target t{};
    struct stat st {};
    return imageTarget(path, force, t, st);
}

namespace {

Err copyInto(Disk& src, int fd, const std::string& path, const std::atomic<bool>& stop, std::atomic<int64_t>& progress) {
    Bytes buf(static_cast<size_t>(imageBlock));
    const int64_t size = src.Size();
    for (int64_t pos = 0; pos < size;) {
        if (stop.load()) return engErr{L("중지됨")};
        auto block = std::span<uint8_t>(buf).first(size_t(std::min(imageBlock, size - pos)));
        src.ReadAt(block, pos);  // unreadable sectors arrive as zeros and are listed by the Disk
        int e = 0;
        if (!writeAllFd(fd, block.data(), block.size(), e)) return engErr{strf("write %s: %s", path, std::strerror(e))};
        pos += int64_t(block.size());
        progress.store(pos);
    }
    return std::nullopt;
}

// The device named at the start, opened for writing in place; the descriptor is
// checked, so a name swapped for a link or a file in between is refused.
Err openDevice(const std::string& path, const struct stat& seen, FileDesc& fd) {
    fd = FileDesc(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) return engErr{strf("open %s: %s", path, std::strerror(errno))};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || st.st_mode != seen.st_mode || st.st_rdev != seen.st_rdev)
        return refusedTarget("이미 있는 파일에는 이미지를 저장하지 않습니다: %s", path);
    return std::nullopt;
}

// The working file path + ".part", new. A regular file left there by a stopped
// copy is removed first; a link or anything else planted under that name is refused.
Err openWorkFile(const std::string& work, FileDesc& fd) {
    struct stat st {};
    if (::lstat(work.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return refusedTarget("링크에는 이미지를 저장하지 않습니다: %s", work);
        if (!S_ISREG(st.st_mode)) return refusedTarget("이미 있는 파일에는 이미지를 저장하지 않습니다: %s", work);
        if (::unlink(work.c_str()) != 0 && errno != ENOENT) return engErr{strf("unlink %s: %s", work, std::strerror(errno))};
    }
    int err = 0;
    // A disk image holds every file of the disk, readable or not by others there.
    fd = createNewAt(AT_FDCWD, work, 0600, err);
    if (fd.ok()) return std::nullopt;
    if (err == ELOOP) return refusedTarget("링크에는 이미지를 저장하지 않습니다: %s", work);
    if (err == EEXIST) return refusedTarget("이미 있는 파일에는 이미지를 저장하지 않습니다: %s", work);
    return engErr{strf("open %s: %s", work, std::strerror(err))};
}

// Moves the finished copy to its name. It never replaces a name that appeared
// meanwhile; with replace, only the very file that was there at the start goes.
Err publish(const std::string& work, const std::string& path, Target t, const struct stat& seen) {
    int e = renameNoReplace(AT_FDCWD, work, path);
    if (e == EEXIST && t == Target::ReplaceFile) {
        struct stat now {};
        if (::lstat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == seen.st_dev && now.st_ino == seen.st_ino)
            e = ::rename(work.c_str(), path.c_str()) == 0 ? 0 : errno;  // replaces the name, never a link's target
    }
    if (e == 0) return std::nullopt;
    if (e == EEXIST) return engErr{strf(L("이미지를 만드는 동안 %s이(가) 생겼습니다. 이미지는 %s에 남아 있습니다"), path, work)};
    return engErr{strf("rename %s: %s", work, std::strerror(e))};
}

}  // namespace

Err CopyImage(Disk& src, const std::string& path, const std::atomic<bool>& stop, std::atomic<int64_t>& progress,
              bool replace) {
    Target t{};
    struct stat seen {};
    if (Err e = imageTarget(path, replace, t, seen)) return e;
    // A copy is written under its final name only once it is complete, so a
    // stopped or failed image never passes for a whole one.
    const bool inPlace = t == Target::Device;
    const std::string work = inPlace ? path : path + ".part";
    FileDesc fd;
    if (Err e = inPlace ? openDevice(path, seen, fd) : openWorkFile(work, fd)) return e;
    Err err = copyInto(src, fd.get(), work, stop, progress);
    if (!err && !inPlace && ::fsync(fd.get()) != 0) err = engErr{strf("fsync %s: %s", work, std::strerror(errno))};
    if (int e = fd.reset(); e != 0 && !err) err = engErr{strf("close %s: %s", work, std::strerror(e))};
    if (err || inPlace) return err;
    return publish(work, path, t, seen);
}

std::pair<int64_t, std::string> ImageSize(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {0, ""};
    int64_t size = st.st_size;
    if (size > vhdFooter) {
        Bytes foot(vhdFooter);
        ssize_t n = ::pread(fd, foot.data(), foot.size(), size - vhdFooter);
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
    if (writeNewFile(path, badReport(d), 0644, replace)) return "";
    return path;
}

}  // namespace qv
