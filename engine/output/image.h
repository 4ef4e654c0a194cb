// Disk images: a raw sector-by-sector copy of a source, the list of sectors
// it could not read, and recognising image files opened as sources.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "engine/disk.h"
#include "engine/err.h"

namespace qv {

constexpr int64_t imageBlock = 4 << 20;

// Copies the whole source into the file at path. The copy is written to a new
// path + ".part" and moved to path when complete, never replacing a name that
// appeared meanwhile. An existing file or device at path is refused unless
// replace is set: then the file found at the start is replaced, and a device is
// written in place. A link at path or path + ".part" is always refused. The
// progress counter holds the bytes written so far.
Err CopyImage(Disk& src, const std::string& path, const std::atomic<bool>& stop, std::atomic<int64_t>& progress,
              bool replace = false);
// The refusal CopyImage would give for what is at path now (a link, an existing
// file or a block device, the last two unless force is set).
Err CheckImageTarget(const std::string& path, bool force);
// Usable content size and kind of an open image file (FileHandle::get()); size
// 0 means it cannot be used as a source.
std::pair<int64_t, std::string> ImageSize(std::intptr_t fd);
// The text of the bad-sector list written beside an image.
std::string badReport(Disk& d);
// Writes badReport(d) to image path + L(".배드섹터.txt") as a new file (with
// replace, an earlier list there is replaced); returns that path, or "" when it
// could not be written.
std::string writeBadReport(Disk& d, const std::string& imagePath, bool replace = false);

}  // namespace qv
