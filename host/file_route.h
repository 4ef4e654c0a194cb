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

// Type judged from the first bytes of content that has no listed extension;
// markup is judged as plain text.
std::string sniffType(ByteView head);

// The type a found file is served as: pictures (not SVG), sound, video, PDF
// and plain text keep theirs; anything else a browser could run or render as
// a page (markup, scripts, styles) becomes application/octet-stream.
std::string servedType(std::string_view type);

// The Content-Security-Policy a found file is served with. Found files come
// from disks of unknown origin: whatever a browser makes of them, it must not
// run them on the page's origin, so they are sandboxed with nothing allowed.
// PDFs are the one exception: the browser's own viewer shows them, and the
// web view's viewer is a script of the same origin that shows nothing in a
// stricter sandbox; their type (with nosniff) keeps the file's bytes from
// ever being read as a page.
std::string_view foundFilePolicy(std::string_view servedType);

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
