// The engine's clock and settings calls on Linux.
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "engine/port.h"

namespace qv::port {

bool localTime(int64_t t, std::tm& out) {
    const std::time_t tt = std::time_t(t);
    return localtime_r(&tt, &out) != nullptr;
}

bool utcTime(int64_t t, std::tm& out) {
    const std::time_t tt = std::time_t(t);
    return gmtime_r(&tt, &out) != nullptr;
}

std::optional<int64_t> utcOffset(int64_t t) {
    std::tm tm{};
    if (!localTime(t, tm)) return std::nullopt;
    return int64_t(tm.tm_gmtoff);
}

std::pair<const void*, long> zoneStamp() { return {tzname[0], timezone}; }

namespace {

// The absolute path an environment variable names, else "". With mustExist,
// only an existing folder counts (a configuration folder may still be made).
std::string usableFolder(const char* env, bool mustExist) {
    namespace fs = std::filesystem;
    const char* v = std::getenv(env);
    if (!v || !*v || v[0] != '/') return "";
    std::error_code ec;
    return !mustExist || fs::is_directory(v, ec) ? std::string(v) : std::string();
}

}  // namespace

std::string settingsFolder() {
    namespace fs = std::filesystem;
    fs::path base;
    if (std::string x = usableFolder("XDG_CONFIG_HOME", false); !x.empty()) base = x;
    else if (std::string h = usableFolder("HOME", true); !h.empty()) base = fs::path(h) / ".config";
    else return "";
    return (base / "Quorvex").string();
}

}  // namespace qv::port
