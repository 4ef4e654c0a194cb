/*
 * Opens a source without waiting, checks its type through the descriptor before any read, then
 * switches it back to blocking reads; procName gives a path that names that same open descriptor.
 */
#include "platform/linux/source_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/format.h"
#include "engine/lang/lang.h"

namespace qv {

FileHandle openSourceAt(int at, const std::string& name, bool noFollow, bool devices, std::string& why) {
    FileHandle f(::openat(at, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0)));
    if (!f.ok()) {
        // ELOOP under noFollow means the name was a link, reported with its own translated
        // message.
        why = errno == ELOOP && noFollow ? strf(L("%s: 링크는 따라가지 않습니다"), name) : name + ": " + std::strerror(errno);
        return f;
    }
    struct stat st {};
    if (::fstat(f.get(), &st) != 0) {
        why = name + ": " + std::strerror(errno);
        return FileHandle();
    }
    if (!(S_ISREG(st.st_mode) || (devices && S_ISBLK(st.st_mode)))) {
        why = strf(L(devices ? "%s: 디스크 이미지 파일이나 디스크 장치가 아닙니다" : "%s: 일반 파일이 아닙니다"), name);
        return FileHandle();
    }
    // Reads from here on may wait for the medium as usual.
    int fl = ::fcntl(f.get(), F_GETFL);
    // O_NONBLOCK is cleared only after the type check, so a FIFO never reaches a read.
    if (fl < 0 || ::fcntl(f.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) {
        why = name + ": " + std::strerror(errno);
        return FileHandle();
    }
    return f;
}

std::string procName(const FileHandle& f) { return "/proc/self/fd/" + std::to_string(f.get()); }

}  // namespace qv
