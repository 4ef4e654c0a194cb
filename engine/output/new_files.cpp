#include "engine/output/new_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "engine/format.h"

namespace qv {

namespace {

constexpr int maxNumberedFolders = 10000;
constexpr int tempTries = 100;

std::string sysErr(const char* op, const std::string& path, int e) { return strf("%s %s: %s", op, path, std::strerror(e)); }

}  // namespace

int FileDesc::reset(int fd) {
    int e = 0;
    if (fd_ >= 0 && ::close(fd_) != 0) e = errno;
    fd_ = fd;
    return e;
}

bool writeAllFd(int fd, const void* data, size_t n, int& err) {
    auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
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

FileDesc openFolderAt(int dir, const std::string& name, int& err) {
    FileDesc f(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!f.ok()) err = errno;
    return f;
}

FileDesc subFolderAt(int dir, const std::string& name, int& err) {
    if (::mkdirat(dir, name.c_str(), 0755) != 0 && errno != EEXIST) {
        err = errno;
        return FileDesc();
    }
    // An existing name that is a link fails here (ELOOP or ENOTDIR), never followed.
    return openFolderAt(dir, name, err);
}

FileDesc createNewAt(int dir, const std::string& name, mode_t mode, int& err) {
    FileDesc f(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!f.ok()) {
        err = errno;
        return f;
    }
    struct stat st {};
    if (::fstat(f.get(), &st) != 0) {
        err = errno;
        return FileDesc();
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
        err = EEXIST;
        return FileDesc();
    }
    return f;
}

Err makeFreshFolder(const std::string& parent, const std::string& name, FileDesc& folder, std::string& made) {
    int err = 0;
    FileDesc p(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));  // the user's own choice: links allowed
    if (!p.ok()) return engErr{sysErr("open", parent, errno)};
    for (int n = 1; n < maxNumberedFolders; n++) {
        std::string try_ = n == 1 ? name : strf("%s (%d)", name, n);
        if (::mkdirat(p.get(), try_.c_str(), 0755) != 0) {
            if (errno == EEXIST) continue;
            return engErr{sysErr("mkdir", (std::filesystem::path(parent) / try_).string(), errno)};
        }
        made = (std::filesystem::path(parent) / try_).string();
        folder = openFolderAt(p.get(), try_, err);
        if (!folder.ok()) return engErr{sysErr("open", made, err)};
        return std::nullopt;
    }
    return engErr{sysErr("mkdir", (std::filesystem::path(parent) / name).string(), EEXIST)};
}

int renameNoReplace(int dir, const std::string& from, const std::string& to) {
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // File systems without the flag (some FUSE ones): a hard link never replaces.
    if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) == 0) {
        ::unlinkat(dir, from.c_str(), 0);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
    // Neither (no hard links either): look, then move. The move replaces at most a
    // name that appeared in between; it never writes through a link.
    struct stat st {};
    if (::fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? 0 : errno;
}

Err writeNewFile(const std::string& path, std::string_view text, mode_t mode, bool replace) {
    namespace fs = std::filesystem;
    static std::atomic<unsigned> serial{0};
    const fs::path p(path);
    const std::string parent = p.has_parent_path() ? p.parent_path().string() : std::string(".");
    const std::string base = p.filename().string();
    FileDesc dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return engErr{sysErr("open", parent, errno)};
    int err = 0;
    FileDesc f;
    std::string tmp;
    for (int i = 0; i < tempTries && !f.ok(); i++) {
        tmp = strf(".%s.%d.%d.tmp", base, int(::getpid()), int(serial.fetch_add(1)));
        err = 0;
        f = createNewAt(dir.get(), tmp, mode, err);
        if (!f.ok() && err != EEXIST) return engErr{sysErr("open", (p.parent_path() / tmp).string(), err)};
    }
    if (!f.ok()) return engErr{sysErr("open", path, err)};
    auto drop = [&](const std::string& msg) -> Err {
        ::unlinkat(dir.get(), tmp.c_str(), 0);
        return engErr{msg};
    };
    if (!writeAllFd(f.get(), text.data(), text.size(), err)) return drop(sysErr("write", path, err));
    if (int e = f.reset(); e != 0) return drop(sysErr("close", path, e));
    if (replace) {
        // Replaces the name only: a link there is itself replaced, never written through.
        if (::renameat(dir.get(), tmp.c_str(), dir.get(), base.c_str()) != 0) return drop(sysErr("rename", path, errno));
        return std::nullopt;
    }
    if (int e = renameNoReplace(dir.get(), tmp, base); e != 0) return drop(sysErr("rename", path, e));
    return std::nullopt;
}

}  // namespace qv
