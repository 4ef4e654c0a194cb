// The files of a container (the image given, its parents, segments and extents)
// are opened and checked by the program, then handed to the container's library
// under a name that opens exactly that file. Each system implements this once
// (platform/<system>/container_files.cpp).
#pragma once
#include <string>

#include "engine/port.h"

namespace qv {

#ifdef _WIN32
// The libraries' wide calls: names in UTF-16, as Windows keeps them (their narrow
// calls would read a name in the ANSI code page).
using LibraryName = std::wstring;
#define QV_LIBYAL_NAMED(fn) fn##_wide
#else
using LibraryName = std::string;
#define QV_LIBYAL_NAMED(fn) fn
#endif

// The image file at path (a link to it is the user's own choice), opened for
// reading: a regular file only, and the open never waits (a FIFO would hold it
// for ever). On failure why is one translated line naming path.
FileHandle openContainerFile(const std::string& path, std::string& why);

// The folder of a container's first file: the files it names are looked for
// and opened there alone.
class ContainerFolder {
public:
    // "" or the reason.
    std::string open(const std::string& imagePath);
    // The regular file base in the folder, never through a link.
    FileHandle openBeside(const std::string& base, std::string& why) const;
    // Whether anything at all, a link included, has the name base in the folder.
    bool has(const std::string& base) const { return port::existsAt(folder.get(), base); }

private:
    FileHandle folder;
};

// A name under which a library opens exactly the open file f, while f stays open.
LibraryName libraryName(const FileHandle& f);

}  // namespace qv
