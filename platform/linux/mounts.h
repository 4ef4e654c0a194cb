// Mounted file systems from /proc/self/mountinfo, and the space on them.
// Functions take the proc root so tests can give a made-up mount table.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::mounts {

struct Mount {
    std::string majmin;  // field 3: identifies the mounted file system
    std::string root;    // root of the mount inside its file system
    std::string point;   // mount point, escapes decoded
    std::string fstype;
    std::string source;  // "/dev/sda1", "tmpfs", ...
};

// Parses the text of a mountinfo file; malformed lines are passed over.
std::vector<Mount> parse(const std::string& text);
// The mounts of procRoot/self/mountinfo, in file order (empty when unreadable).
std::vector<Mount> read(const std::string& procRoot);

// The mount holding path: the longest mount point that is a prefix of the
// real path of path's nearest existing ancestor; a later mount wins a tie.
std::optional<Mount> holding(const std::vector<Mount>& all, const std::string& path);

// Real path of the nearest existing ancestor of path, "" when none resolves.
std::string realAncestor(const std::string& path);

struct Space {
    int64_t total = 0;
    int64_t free = 0;   // free blocks, reserved ones included
    int64_t avail = 0;  // free to an unprivileged caller
};
std::optional<Space> space(const std::string& path);

}  // namespace qv::mounts
