// Files of engine/lang compiled into the program (generated at build time).
#pragma once
#include <string_view>

namespace qv {
// Content of the named file, or empty when it is not compiled in.
std::string_view embeddedLangFile(std::string_view name);
}  // namespace qv
