#include "engine/output/image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/bytes.h"
#include "engine/format.h"
#include "engine/lang/lang.h"
#include "engine/output/list_export.h"

namespace qv {

namespace {

constexpr int64_t vhdFooter = 512;
constexpr uint32_t vhdFixed = 2;

}  // namespace

Err CheckImageTarget(const std::string& path, bool force) {
    struct stat st {};
    if (force || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    // The same refusal whichever way round: with SOURCE and OUT swapped, the
    // disk being rescued would be the one overwritten.
    if (S_ISBLK(st.st_mode)) return engErr{strf(L("디스크 장치에는 이미지를 저장하지 않습니다: %s"), path)};
    return engErr{strf(L("이미 있는 파일에는 이미지를 저장하지 않습니다: %s"), path)};
}

namespace {

Err copyInto(Disk& src, int fd, const std::string& path, const std::atomic<bool>& stop, std::atomic<int64_t>& progress) {
    Bytes buf(static_cast<size_t>(imageBlock));
    const int64_t size = src.Size();
    for (int64_t pos = 0; pos < size;) {
        if (stop.load()) return engErr{L("중지됨")};
        auto block = std::span<uint8_t>(buf).first(size_t(std::min(imageBlock, size - pos)));
        src.ReadAt(block, pos);  // unreadable sectors arrive as zeros and are listed by the Disk
        for (size_t done = 0; done < block.size();) {
            ssize_t w = ::write(fd, block.data() + done, block.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return engErr{strf("write %s: %s", path, std::strerror(errno))};
            done += size_t(w);
        }
        pos += int64_t(block.size());
        progress.store(pos);
    }
    return std::nullopt;
}

// An existing device (a disk given with --force, /dev/null) is written in
// place; anything else is written as path + ".part".
bool writesInPlace(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

}  // namespace

Err CopyImage(Disk& src, const std::string& path, const std::atomic<bool>& stop, std::atomic<int64_t>& progress) {
    // A copy is written under its final name only once it is complete, so a
    // stopped or failed image never passes for a whole one.
    const bool inPlace = writesInPlace(path);
    const std::string work = inPlace ? path : path + ".part";
    int fd = ::open(work.c_str(), inPlace ? (O_WRONLY | O_CLOEXEC) : (O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC), 0644);
    if (fd < 0) return engErr{strf("open %s: %s", work, std::strerror(errno))};
    Err err = copyInto(src, fd, work, stop, progress);
    if (!err && !inPlace && ::fsync(fd) != 0) err = engErr{strf("fsync %s: %s", work, std::strerror(errno))};
    if (::close(fd) != 0 && !err) err = engErr{strf("close %s: %s", work, std::strerror(errno))};
    if (err) return err;
    if (!inPlace && ::rename(work.c_str(), path.c_str()) != 0)
        return engErr{strf("rename %s: %s", work, std::strerror(errno))};
    return std::nullopt;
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

std::string writeBadReport(Disk& d, const std::string& imagePath) {
    std::string path = imagePath + L(".배드섹터.txt");
    if (writeTextFile(path, badReport(d))) return "";
    return path;
}

}  // namespace qv
