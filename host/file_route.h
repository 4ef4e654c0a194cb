// The "/file/<id>" answer: a found file's content with its type and byte ranges.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/bytes.h"

namespace qv {

// MIME type of a lower-case extension, "" when the extension is not listed.
std::string_view mimeOf(std::string_view ext);

// Type judged from the first bytes of content that has no listed extension.
std::string sniffType(ByteView head);

// One satisfiable byte range, both ends inclusive.
struct ByteRange {
    int64_t first = 0;
    int64_t last = 0;
    bool operator==(const ByteRange&) const = default;
};

// A Range header against content of total bytes. nullopt: no usable header
// (absent, not "bytes=", malformed or too many ranges), so the whole content
// is answered. An empty list: nothing satisfiable (416).
std::optional<std::vector<ByteRange>> parseRanges(std::string_view header, int64_t total);

}  // namespace qv
