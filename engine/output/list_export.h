// The exported list of everything a scan found, as CSV text. The host's
// export command and `quorvex-cli scan --csv` write the same file.
#pragma once
#include <string>
#include <string_view>

#include "engine/err.h"
#include "engine/session.h"

namespace qv {

// The whole file: the translated header (with its byte-order mark) and one
// line per entry, sorted by name.
std::string ListExportCsv(Session& s);
// Writes text to path, replacing any file there (mode rw-r--r--).
Err writeTextFile(const std::string& path, std::string_view text);
// The text with backslash escapes (\n, \x01, \u200b, …) for control
// characters, characters that cannot be printed and bytes that are not UTF-8,
// so that no name hides or breaks a line of the list.
std::string visibleText(std::string_view s);

}  // namespace qv
