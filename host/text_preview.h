// Turning the first bytes of a text file into UTF-8 for the preview pane.
#pragma once
#include <string>

#include "engine/bytes.h"

namespace qv {

// Bytes kept for a text preview.
constexpr int64_t textPreviewBytes = 32768;

// Valid UTF-8 as it is; UTF-8 cut inside its last character (by the read
// limit) without that character; UTF-8 whose only fault lies in its last three
// bytes without its invalid sequences; otherwise
// legacy Korean (CP949), or "" when that fails too. A leading byte-order mark
// is dropped.
std::string decodeText(ByteView b);

// Whether b is well-formed UTF-8 (no overlong forms, surrogates or values
// above U+10FFFF).
bool validUTF8(ByteView b);

}  // namespace qv
