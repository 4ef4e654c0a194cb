// The engine's file calls on Linux: descriptors, *at() calls relative to an
// open folder, O_NOFOLLOW wherever a disk or another user may have planted a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/port.h"

namespace qv {

// Closes the descriptor held, if any, and takes ownership of h; the result is close's errno or 0,
// and h is stored even when close failed.
int FileHandle::reset(Native h) {
    int e = 0;
    if (h_ >= 0 && ::close(int(h_)) != 0) e = errno;
    h_ = h;
    return e;
}

namespace port {

namespace {

// The cwd sentinel becomes AT_FDCWD, so the *at calls resolve name against the working folder.
int at(Native dir) { return dir == cwd ? AT_FDCWD : int(dir); }

FileHandle opened(int fd, int& err) {
    // errno is read at once, before a later call can change it; a success leaves err untouched.
    if (fd < 0) err = errno;
    return FileHandle(fd < 0 ? FileHandle::none : Native(fd));
}

PathInfo infoOf(const struct stat& st) {
    PathInfo i;
    // Types not listed, such as sockets and FIFOs, keep PathInfo's default kind.
    if (S_ISREG(st.st_mode)) i.kind = Kind::File;
    else if (S_ISDIR(st.st_mode)) i.kind = Kind::Folder;
    else if (S_ISLNK(st.st_mode)) i.kind = Kind::Link;
    else if (S_ISBLK(st.st_mode)) i.kind = Kind::DiskDevice;
    else if (S_ISCHR(st.st_mode)) i.kind = Kind::OtherDevice;
    i.volume = uint64_t(st.st_dev);
    i.id = uint64_t(st.st_ino);
    i.device = uint64_t(st.st_rdev);
    return i;
}

}  // namespace

std::string errorText(int err) { return std::strerror(err); }

FileHandle openFolder(const std::string& path, int& err) {
    return opened(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), err);
}

FileHandle openFolderAt(Native dir, const std::string& name, int& err) {
    return opened(::openat(at(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), err);
}

int makeFolderAt(Native dir, const std::string& name) {
    // 0755 is further narrowed by the process umask.
    return ::mkdirat(at(dir), name.c_str(), 0755) == 0 ? 0 : errno;
}

FileHandle createNewAt(Native dir, const std::string& name, Access access, int& err) {
    const mode_t mode = access == Access::OwnerOnly ? 0600 : 0644;
    // O_EXCL makes the call fail with EEXIST when the name already exists, so an existing file is
    // never opened here.
    FileHandle f = opened(::openat(at(dir), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode), err);
    if (!f.ok()) return f;
    struct stat st {};
    if (::fstat(int(f.get()), &st) != 0) {
        err = errno;
        return FileHandle();
    }
    // A file just made is regular with one name; anything else is reported as EEXIST and the
    // descriptor dropped.
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
        err = EEXIST;
        return FileHandle();
    }
    return f;
}

FileHandle createOrTruncate(const std::string& path, int& err) {
    return opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), err);
}

FileHandle openForWrite(const std::string& path, int& err) {
    return opened(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC), err);
}

std::optional<std::string> readSmallFile(const std::string& path, size_t max) {
    int err = 0;
    // O_NONBLOCK keeps the open of a FIFO from waiting; the regular-file check below then refuses
    // it.
    FileHandle f = opened(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC), err);
    struct stat st {};
    if (!f.ok() || ::fstat(int(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string s(max, '\0');
    // One read of at most max bytes: a longer file comes back cut at max, and a failed read gives
    // an empty string rather than nullopt.
    ssize_t n = ::read(int(f.get()), s.data(), max);
    s.resize(n > 0 ? size_t(n) : 0);
    return s;
}

bool writeAll(Native f, const void* data, size_t n, int& err) {
    auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        // A short write advances p and retries the rest; EINTR retries without losing progress.
        ssize_t w = ::write(int(f), p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Returns pread's count, 0 at end of file and -1 on error; the file offset is not moved.
int64_t readAt(Native f, void* p, size_t n, int64_t off) { return int64_t(::pread(int(f), p, n, off_t(off))); }

int64_t sizeOf(Native f) {
    struct stat st {};
    return ::fstat(int(f), &st) == 0 ? int64_t(st.st_size) : -1;
}

int sync(Native f) { return ::fsync(int(f)) == 0 ? 0 : errno; }

int pathInfo(const std::string& path, PathInfo& info) {
    struct stat st {};
    // lstat reports a link itself as Link rather than what it points to.
    if (::lstat(path.c_str(), &st) != 0) return errno;
    info = infoOf(st);
    return 0;
}

int handleInfo(Native f, PathInfo& info) {
    struct stat st {};
    if (::fstat(int(f), &st) != 0) return errno;
    info = infoOf(st);
    return 0;
}

bool existsAt(Native dir, const std::string& name) {
    struct stat st {};
    // Without following links, a dangling link still counts as existing.
    return ::fstatat(at(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int removeAt(Native dir, const std::string& name) { return ::unlinkat(at(dir), name.c_str(), 0) == 0 ? 0 : errno; }

int renameNoReplace(Native dir, const std::string& from, const std::string& to) {
    const int d = at(dir);
    if (::renameat2(d, from.c_str(), d, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Only a missing flag or call falls through; any other error, EEXIST among them, is final.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // File systems without the flag (some FUSE ones): a hard link never replaces.
    if (::linkat(d, from.c_str(), d, to.c_str(), 0) == 0) {
        ::unlinkat(d, from.c_str(), 0);
        return 0;
    }
    // linkat fails with EEXIST on an existing target, and that is returned here too.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
    // Neither (no hard links either): look, then move. The move replaces at most a
    // name that appeared in between; it never writes through a link.
    struct stat st {};
    if (::fstatat(d, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::renameat(d, from.c_str(), d, to.c_str()) == 0 ? 0 : errno;
}

int renameReplace(Native dir, const std::string& from, const std::string& to) {
    const int d = at(dir);
    return ::renameat(d, from.c_str(), d, to.c_str()) == 0 ? 0 : errno;
}

bool setFileTimes(Native f, int64_t unixSeconds) {
    // Access and modification times both get the same second, with zero nanoseconds.
    const struct timespec ts[2] = {{time_t(unixSeconds), 0}, {time_t(unixSeconds), 0}};
    return ::futimens(int(f), ts) == 0;
}

bool setPathTimes(const std::string& path, int64_t unixSeconds) {
    const struct timespec ts[2] = {{time_t(unixSeconds), 0}, {time_t(unixSeconds), 0}};
    return ::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW) == 0;
}

int processId() { return int(::getpid()); }

}  // namespace port
}  // namespace qv
