// Creating files and folders where a disk or another local user may have
// prepared the ground: nothing is created through a planted link, and nothing
// found there is replaced unless the caller says it may be.
#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>

#include "engine/err.h"

namespace qv {

// An owned descriptor, closed when it goes.
class FileDesc {
public:
    FileDesc() = default;
    explicit FileDesc(int fd) : fd_(fd) {}
    ~FileDesc() { reset(); }
    FileDesc(FileDesc&& o) noexcept : fd_(o.release()) {}
    FileDesc& operator=(FileDesc&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    FileDesc(const FileDesc&) = delete;
    FileDesc& operator=(const FileDesc&) = delete;

    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    // Closes the descriptor held (if any) and takes fd; returns close's errno (0 when fine).
    int reset(int fd = -1);

private:
    int fd_ = -1;
};

// Opens the folder name inside the folder dir (AT_FDCWD: name is a path) without
// following a link in the last component. Sets err to errno on failure.
FileDesc openFolderAt(int dir, const std::string& name, int& err);

// Makes the folder name inside dir with one mkdir, or reuses it when a folder
// (never a link) is already there, and opens it. Sets err on failure.
FileDesc subFolderAt(int dir, const std::string& name, int& err);

// Creates a new regular file name inside dir for reading and writing: exclusive,
// no link followed, checked on the opened descriptor. Sets err on failure.
FileDesc createNewAt(int dir, const std::string& name, mode_t mode, int& err);

// Makes a new folder inside the existing folder parent: name, else "name (2)",
// "name (3)"… each with one mkdir, so a name already taken (a folder, a file or a
// planted link) is never entered. made is the full path of the folder made.
Err makeFreshFolder(const std::string& parent, const std::string& name, FileDesc& folder, std::string& made);

// Moves from to to (both inside dir, or paths with AT_FDCWD) without replacing
// anything at to. Returns 0 or errno (EEXIST when to is taken).
int renameNoReplace(int dir, const std::string& from, const std::string& to);

// Writes text as a new file at path: first into a private temporary name beside it,
// then moved in. With replace, what is at path is replaced (the name itself: a
// link there is never written through); without, it is kept and the write fails.
Err writeNewFile(const std::string& path, std::string_view text, mode_t mode, bool replace);

// Writes all n bytes; false with err set on failure.
bool writeAllFd(int fd, const void* p, size_t n, int& err);

}  // namespace qv
