// Windows error codes as the errno values the engine tells apart.
#pragma once
#include <cstdint>

namespace qv {

// GetLastError's code as an errno value (EIO for what has no closer match).
int errnoOf(uint32_t winError);

}  // namespace qv
