#pragma once
// Windows' wide strings and paths from and to the programs' UTF-8 strings (see utf16.h for
// what becomes of bytes that are not UTF-8). libstdc++ on mingw reads a narrow string as
// single bytes, not UTF-8, so every name given to Windows or std::filesystem goes through here.
#ifndef _WIN32
#error "platform/windows/wide.h is for the Windows build only"
#endif
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/windows/utf16.h"

namespace qv {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wchar_t is UTF-16");

inline std::wstring toWide(std::string_view utf8) {
    std::u16string w = utf8ToUtf16(utf8);
    return std::wstring(w.begin(), w.end());
}

inline std::string fromWide(std::wstring_view wide) {
    return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

inline std::filesystem::path toPath(std::string_view utf8) { return std::filesystem::path(toWide(utf8)); }

inline std::string fromPath(const std::filesystem::path& p) { return fromWide(p.native()); }

}  // namespace qv
