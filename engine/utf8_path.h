// Paths for std::filesystem from the programs' UTF-8 strings and back. A narrow
// string is read in the system's own narrow encoding, which on Windows is not
// UTF-8 (a Hangul folder would become another name); these keep UTF-8 everywhere.
#pragma once
#include <filesystem>
#include <string>

namespace qv {

inline std::filesystem::path utf8Path(const std::string& s) { return std::filesystem::path(std::u8string(s.begin(), s.end())); }

inline std::string utf8String(const std::filesystem::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

}  // namespace qv
