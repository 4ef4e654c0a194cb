// Scan driver helpers (the driver itself is Session::Run).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/bytes.h"
#include "engine/session.h"

namespace qv {

// Free extents of a volume from its cluster bitmap (LSB-first, set = in use).
std::vector<Run> freeRuns(ByteView bitmap, int64_t base, int64_t clusterSize, int64_t clusterCount);
// text with \ / : * ? " < > | and control characters replaced by '_'.
std::string cleanName(std::string_view text);

}  // namespace qv
