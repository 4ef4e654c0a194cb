// Legacy Korean text through the system's code page 949.
#include <windows.h>

#include <cstdint>
#include <optional>

#include "host/system.h"
#include "platform/windows/wide.h"

namespace qv {
namespace {

// The UTF-16 form of b, or nothing when 949 does not define one of its sequences.
std::optional<std::wstring> wideOf(ByteView b) {
    if (b.empty()) return std::wstring();
    const char* in = reinterpret_cast<const char*>(b.data());
    const int n = ::MultiByteToWideChar(949, MB_ERR_INVALID_CHARS, in, int(b.size()), nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring w(size_t(n), L'\0');
    if (::MultiByteToWideChar(949, MB_ERR_INVALID_CHARS, in, int(b.size()), w.data(), n) != n) return std::nullopt;
    return w;
}

}  // namespace

bool fromCP949(ByteView b, std::string& out) {
    if (b.size() > size_t(INT32_MAX)) return false;
    std::optional<std::wstring> w = wideOf(b);
    // A lead byte alone at the end is a character cut by the read limit.
    if (!w && !b.empty() && ::IsDBCSLeadByteEx(949, b.back())) w = wideOf(b.first(b.size() - 1));
    if (!w) return false;
    out = fromWide(*w);
    return true;
}

}  // namespace qv
