// Creating files and folders where a disk or another local user may have
// prepared the ground: nothing is created through a planted link, and nothing
// found there is replaced unless the caller says it may be.
#pragma once
#include <string>
#include <string_view>

#include "engine/err.h"
#include "engine/port.h"

namespace qv {

// Makes the folder name inside dir with one mkdir, or reuses it when a folder
// (never a link) is already there, and opens it. Sets err on failure.
FileHandle subFolderAt(port::Native dir, const std::string& name, int& err);

// Makes a new folder inside the existing folder parent: name, else "name (2)",
// "name (3)"… each with one mkdir, so a name already taken (a folder, a file or a
// planted link) is never entered. made is the full path of the folder made.
Err makeFreshFolder(const std::string& parent, const std::string& name, FileHandle& folder, std::string& made);

// Writes text as a new file at path: first into a private temporary name beside it,
// then moved in. With replace, what is at path is replaced (the name itself: a
// link there is never written through); without, it is kept and the write fails.
Err writeNewFile(const std::string& path, std::string_view text, bool replace);

}  // namespace qv
