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

// Copies the whole source into the file at path. The copy is written to
// path + ".part" and renamed to path when complete (replacing a file there);
// an existing device at path is written in place. The progress counter holds
// the bytes written so far.
Err CopyImage(Disk& src, const std::string& path, const std::atomic<bool>& stop, std::atomic<int64_t>& progress);
// Refuses an existing file or a block device at path unless force is set.
Err CheckImageTarget(const std::string& path, bool force);
// Usable content size and kind of an open image file; size 0 means it cannot
// be used as a source.
std::pair<int64_t, std::string> ImageSize(int fd);
// The text of the bad-sector list written beside an image.
std::string badReport(Disk& d);
// Writes badReport(d) to image path + L(".배드섹터.txt"); returns that path,
// or "" when it could not be written.
std::string writeBadReport(Disk& d, const std::string& imagePath);

}  // namespace qv
