// A container's files on Linux: opened through openSourceAt, handed to the
// libraries as /proc/self/fd names.
#include "platform/containers/container_files.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/linux/source_open.h"

namespace qv {

// The path is opened relative to the current directory. openBeside differs in passing true as the
// first flag.
FileHandle openContainerFile(const std::string& path, std::string& why) {
    return openSourceAt(AT_FDCWD, path, false, false, why);
}

std::string ContainerFolder::open(const std::string& imagePath) {
    const std::filesystem::path dir = std::filesystem::path(imagePath).parent_path();
    // An image path with no directory part opens the current directory. O_DIRECTORY makes the open
    // fail if the parent is not a directory.
    folder = FileHandle(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // errno is read right after the failed open, giving text such as "dir: No such file or
    // directory".
    return folder.ok() ? "" : dir.string() + ": " + std::strerror(errno);
}

FileHandle ContainerFolder::openBeside(const std::string& base, std::string& why) const {
    // base is resolved against the held folder descriptor, so a later change of the working
    // directory does not move it.
    return openSourceAt(int(folder.get()), base, true, false, why);
}

LibraryName libraryName(const FileHandle& f) { return procName(f); }

}  // namespace qv
