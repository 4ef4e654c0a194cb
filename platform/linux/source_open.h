// Opening what a source names (an image, a container's extents, parents and
// segments) so that the open never waits and never leads somewhere unchosen.
#pragma once
#include <string>

#include "engine/port.h"

namespace qv {

// Opens name (inside the folder at, or a path with AT_FDCWD) read-only. The open
// does not wait (a FIFO would hold it for ever) and the descriptor is checked
// before anything is read: a regular file, or with devices a block device too.
// noFollow refuses a link. On failure why is one translated line naming name.
FileHandle openSourceAt(int at, const std::string& name, bool noFollow, bool devices, std::string& why);

// A name under which a library opens exactly the file of this descriptor.
std::string procName(const FileHandle& f);

}  // namespace qv
