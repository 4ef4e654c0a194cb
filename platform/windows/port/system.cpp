// The engine's clock and settings calls on Windows (msvcrt's time functions
// read the POSIX-style TZ variable when it is set, else the system's zone).
#include <windows.h>

#include <cstdlib>
#include <ctime>

#include "engine/port.h"
#include "platform/windows/wide.h"

namespace qv::port {

bool localTime(int64_t t, std::tm& out) {
    const __time64_t tt = t;
    return _localtime64_s(&out, &tt) == 0;
}

bool utcTime(int64_t t, std::tm& out) {
    const __time64_t tt = t;
    return _gmtime64_s(&out, &tt) == 0;
}

std::optional<int64_t> utcOffset(int64_t t) {
    std::tm tm{};
    if (!localTime(t, tm)) return std::nullopt;
    // The local fields read as UTC, less the moment itself.
    const __time64_t asUtc = _mkgmtime64(&tm);
    if (asUtc == -1) return std::nullopt;
    return int64_t(asUtc) - t;
}

std::pair<const void*, long> zoneStamp() {
    return {_tzname[0], _timezone};
}

std::string settingsFolder() {
    const wchar_t* v = _wgetenv(L"APPDATA");
    if (!v || !*v) return "";
    const std::wstring base(v);
    // Only an absolute folder of the user's own (C:\… or \\server\…).
    const bool absolute = (base.size() >= 3 && base[1] == L':' && (base[2] == L'\\' || base[2] == L'/')) ||
                          base.rfind(L"\\\\", 0) == 0;
    if (!absolute) return "";
    return fromWide(base) + (base.back() == L'\\' ? "Quorvex" : "\\Quorvex");
}

}  // namespace qv::port
