// The engine's plain error: one message text, already translated.
#pragma once
#include <optional>
#include <string>

namespace qv {

struct engErr {
    std::string s;
    const std::string& Error() const { return s; }
};

// An operation that can fail returns Err: empty on success.
using Err = std::optional<engErr>;

}  // namespace qv
