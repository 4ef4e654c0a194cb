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

Err CopyImage(Disk& src, const std::string& path, const std::atomic<bool>& stop, std::atomic<int64_t>& progress) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return engErr{strf("open %s: %s", path, std::strerror(errno))};
    Bytes buf(static_cast<size_t>(imageBlock));
    const int64_t size = src.Size();
    for (int64_t pos = 0; pos < size;) {
        if (stop.load()) {
            ::close(fd);
            return engErr{L("중지됨")};
        }
        auto block = std::span<uint8_t>(buf).first(size_t(std::min(imageBlock, size - pos)));
        src.ReadAt(block, pos);  // unreadable sectors arrive as zeros and are listed by the Disk
        for (size_t done = 0; done < block.size();) {
            ssize_t w = ::write(fd, block.data() + done, block.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                Err e = engErr{strf("write %s: %s", path, std::strerror(errno))};
                ::close(fd);
                return e;
            }
            done += size_t(w);
        }
        pos += int64_t(block.size());
        progress.store(pos);
    }
    if (::close(fd) != 0) return engErr{strf("close %s: %s", path, std::strerror(errno))};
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
