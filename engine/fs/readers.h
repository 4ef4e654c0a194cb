// The quick-scan readers by file-system name, as the scan driver dispatches them.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/err.h"
#include "engine/session.h"

namespace qv {

class Session;
struct ntfsVol;

struct VolReadResult {
    Err err;
    std::shared_ptr<ntfsVol> ntfs;  // set by the NTFS reader
    std::vector<Run> free{};        // free extents, from readers that know their allocation map (ext)
};

using VolReader = VolReadResult (*)(Session& s, int64_t off, int64_t size, const std::string& root);

struct FsReaderEntry {
    const char* fs;  // a DetectFS name
    VolReader read;
};

// Readers the engine has, by DetectFS name.
std::span<const FsReaderEntry> fsReaders();

}  // namespace qv
