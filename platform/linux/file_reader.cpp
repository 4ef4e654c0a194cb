/*
 * Turns a descriptor into a positional reader. open resolves the path, and adopt checks whether
 * the descriptor is a block device or an image file and records its size, sector size and kind.
 * ReadAt reads with pread under its own hold on the shared descriptor, and close only drops the
 * reader's hold. openImageSource tries the container libraries before falling back to a
 * FileReader, and openSourceFile wraps either one in a Disk.
 */
#include "platform/linux/file_reader.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/format.h"
#include "engine/lang/lang.h"
#include "engine/output/image.h"
#include "platform/containers/open_image.h"
#include "platform/linux/source_open.h"

namespace qv {

std::shared_ptr<FileReader> FileReader::open(const std::string& path, std::string& error) {
    // Never waits on a FIFO; only a regular file or a block device is read.
    FileHandle opened = openSourceAt(AT_FDCWD, path, false, true, error);
    if (!opened.ok()) return nullptr;
    return adopt(opened.release(), path, error);
}

std::shared_ptr<FileReader> FileReader::adopt(int fd, const std::string& path, std::string& error) {
    std::shared_ptr<FileReader> r(new FileReader());
    // The descriptor is wrapped at once, so each failure return below closes it through Fd's
    // destructor.
    r->fd_ = std::make_shared<const Fd>(fd);
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (S_ISBLK(st.st_mode)) {
        r->block_ = true;
        uint64_t sz = 0;
        // The size comes from BLKGETSIZE64.
        if (ioctl(fd, BLKGETSIZE64, &sz) != 0) {
            error = path + ": " + std::strerror(errno);
            return nullptr;
        }
        r->size_ = int64_t(sz);
        int ss = 0;
        // The sector size is kept only as a power of two from 512 to 4096. For example, 4096 is
        // kept, while 520 leaves 512.
        if (ioctl(fd, BLKSSZGET, &ss) == 0 && ss >= 512 && ss <= 4096 && (ss & (ss - 1)) == 0) r->sector_ = ss;
    } else {
        // A fixed VHD's footer is not disk content; other VHD kinds are containers (containers/).
        auto [size, kind] = ImageSize(fd);
        // kind names the recognized but unsupported format when known. Otherwise the message shows
        // the path.
        if (size <= 0) {
            error = strf(L("%s 형식은 지원하지 않습니다 (RAW/DD, 고정 크기 VHD 지원)"), kind.empty() ? path : kind);
            return nullptr;
        }
        r->size_ = size;
        r->kind_ = kind;
    }
    return r;
}

FileReader::Fd::~Fd() {
    if (fd >= 0) ::close(fd);
}

FileReader::~FileReader() = default;

void FileReader::close() {
    std::shared_ptr<const Fd> mine;
    {
        std::lock_guard lk(mu_);
        // The swap happens under the lock, but mine is released after the lock scope ends, so the
        // close never runs while holding mu_.
        mine.swap(fd_);
    }
    // mine goes here; the descriptor closes now unless a read still holds it
}

std::shared_ptr<const FileReader::Fd> FileReader::hold() {
    std::lock_guard lk(mu_);
    return fd_;
}

ReadResult FileReader::ReadAt(std::span<uint8_t> buf, int64_t off) {
    std::shared_ptr<const Fd> h = hold();
    // A reader that was closed fails with EBADF text.
    if (!h) return {0, ReadStatus::Error, std::strerror(EBADF)};
    const int fd = h->fd;
    size_t done = 0;
    while (done < buf.size()) {
        ssize_t n = ::pread(fd, buf.data() + done, buf.size() - done, off + int64_t(done));
        if (n < 0) {
            // An interrupted pread is retried at the same position.
            if (errno == EINTR) continue;
            return {int64_t(done), ReadStatus::Error, std::strerror(errno)};
        }
        // End of file returns the bytes read so far. For example, 4096 bytes asked 1000 bytes
        // before the end give 1000 with Eof.
        if (n == 0) return {int64_t(done), ReadStatus::Eof, {}};
        done += size_t(n);
    }
    return {int64_t(done), ReadStatus::Ok, {}};
}

std::optional<ImageSource> openImageSource(const std::string& path, std::string& err, int maxHandles) {
    // A non-empty err means a container was recognized but failed to open, so no raw fallback is
    // tried.
    if (auto c = openContainerImage(path, err, maxHandles)) return c;
    if (!err.empty()) return std::nullopt;
    auto r = FileReader::open(path, err);
    if (!r) return std::nullopt;
    ImageSource s;
    s.size = r->size();
    s.sector = r->sectorSize();
    s.kind = r->kind();
    s.reader = r;
    // The lambda captures r, which keeps the reader alive for as long as close can be called.
    s.close = [r] { r->close(); };
    return s;
}

std::shared_ptr<Disk> openSourceFile(const std::string& path, std::string& error) {
    std::optional<ImageSource> s = openImageSource(path, error);
    if (!s) return nullptr;
    std::string name = std::filesystem::path(path).filename().string();
    return std::make_shared<Disk>(std::move(s->reader), s->size, s->sector, name);
}

}  // namespace qv
