// Folder display names from desktop.ini files. Registering an entry's aliases
// and recording them are Session operations (registerDesktopIni, addDirAlias).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "engine/bytes.h"

namespace qv {

// desktop.ini bytes as text: UTF-16 (either order) or UTF-8 by their byte-order
// mark, anything else as it is.
std::string decodeDesktopIniText(ByteView b);
// Display names that a desktop.ini gives its folder (possibly none).
std::vector<std::string> parseDesktopIniAliases(ByteView b);
// Case folded for comparisons without regard to case (Unicode simple case
// folding, with "İ" as "i"); bytes that are not UTF-8 are kept.
std::string foldCase(std::string_view s);
bool equalFold(std::string_view a, std::string_view b);

}  // namespace qv
