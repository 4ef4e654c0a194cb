// Everything the engine asks of the operating system, in one place: files and
// folders made without following a planted link, writing and positional
// reading, file times, the local time zone and the settings folder. Each
// system implements it once, under platform/<system>/port/. Every path and
// name here is UTF-8; a system with another native form converts at its edge.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

namespace qv {

// An open file or folder, closed when it goes: a descriptor on Linux, a HANDLE
// on Windows. Held as an integer wide enough for either.
class FileHandle {
public:
    using Native = std::intptr_t;
    static constexpr Native none = -1;

    FileHandle() = default;
    explicit FileHandle(Native h) : h_(h) {}
    ~FileHandle() { reset(); }
    FileHandle(FileHandle&& o) noexcept : h_(o.release()) {}
    FileHandle& operator=(FileHandle&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    Native get() const { return h_; }
    bool ok() const { return h_ != none; }
    Native release() { return std::exchange(h_, none); }
    // Closes what is held (if anything) and takes h; returns the close's error (0 when fine).
    int reset(Native h = none);

private:
    Native h_ = none;
};

namespace port {

using Native = FileHandle::Native;

// In place of a folder: the name given with it is a path of its own
// (absolute, or relative to the working folder).
constexpr Native cwd = -2;

// Errors are errno values. A system with codes of its own maps onto them at
// least those the engine tells apart: EEXIST (the name is taken), ENOENT,
// ELOOP (a link where none may be), EACCES; anything else may stay its own.
std::string errorText(int err);

// Who may read a file made here: everyone (0644) or its owner alone (0600).
enum class Access { Shared, OwnerOnly };

// The folder path, opened; links on the way are followed (the user's own choice).
FileHandle openFolder(const std::string& path, int& err);
// The folder name inside dir, opened without following a link in its last component.
FileHandle openFolderAt(Native dir, const std::string& name, int& err);
// Makes the folder name inside dir with one call; 0, or EEXIST when anything has that name.
int makeFolderAt(Native dir, const std::string& name);
// Creates a new regular file name inside dir for reading and writing: exclusive,
// no link followed, and checked on the opened file (a regular file with one name).
FileHandle createNewAt(Native dir, const std::string& name, Access access, int& err);
// Opens path for writing, made when missing and emptied when present (links followed).
FileHandle createOrTruncate(const std::string& path, int& err);
// Opens what is at path (a device, say) for writing in place, never through a link.
FileHandle openForWrite(const std::string& path, int& err);
// Reads at most max bytes of the regular file at path; nothing when it is not
// one (a link, a FIFO, a device or missing are never opened for reading).
std::optional<std::string> readSmallFile(const std::string& path, size_t max);

// Writes all n bytes; false with err set on failure.
bool writeAll(Native f, const void* p, size_t n, int& err);
// Reads up to n bytes at offset off; the count read, or -1.
int64_t readAt(Native f, void* p, size_t n, int64_t off);
// The size of an open file, or -1.
int64_t sizeOf(Native f);
// Makes what was written durable; 0 or the error.
int sync(Native f);

// What a name is, without following a link. volume and id tell one file from
// another (the same pair is the same file); device numbers a device node.
enum class Kind { File, Folder, Link, DiskDevice, OtherDevice, Other };
struct PathInfo {
    Kind kind = Kind::Other;
    uint64_t volume = 0;
    uint64_t id = 0;
    uint64_t device = 0;
};
// 0 with info filled, or the error (ENOENT when nothing has that name).
int pathInfo(const std::string& path, PathInfo& info);
// The same for an open file.
int handleInfo(Native f, PathInfo& info);
// Whether anything at all, a link included, has the name inside dir.
bool existsAt(Native dir, const std::string& name);
// Removes the file name inside dir; 0 or the error.
int removeAt(Native dir, const std::string& name);
// Moves from to to, both inside dir, never replacing anything at to: 0, or
// EEXIST when to is taken, or the error.
int renameNoReplace(Native dir, const std::string& from, const std::string& to);
// Moves from to to inside dir, replacing the name to (a link there is itself
// replaced, never written through); 0 or the error.
int renameReplace(Native dir, const std::string& from, const std::string& to);

// Sets the modification and access times of an open file, or of the name at
// path (a link itself, never its target), to unixSeconds; false when refused.
bool setFileTimes(Native f, int64_t unixSeconds);
bool setPathTimes(const std::string& path, int64_t unixSeconds);

// The calendar fields of t in the local time zone / in UTC; false when t cannot be shown.
bool localTime(int64_t t, std::tm& out);
bool utcTime(int64_t t, std::tm& out);
// Seconds east of UTC in the local time zone at t; nothing when unknown.
std::optional<int64_t> utcOffset(int64_t t);
// Changes whenever the process's time zone setting changes (caches key on it).
std::pair<const void*, long> zoneStamp();

// This process's number (for names of private temporary files).
int processId();
// The folder of this user's settings ("…/Quorvex"), not made here; "" when the
// user has no folder of their own (a shared one would let others choose for us).
std::string settingsFolder();

}  // namespace port
}  // namespace qv
