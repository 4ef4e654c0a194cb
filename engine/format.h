// printf-style formatting of translated texts. The verbs are the ones the
// language tables use: %d, %s, %v (an error's text), %.1f, %q (quoted text) and %%.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv {

using FmtArg = std::variant<int64_t, double, std::string>;

std::string vformat(std::string_view f, const std::vector<FmtArg>& args);

template <typename T>
FmtArg toFmtArg(const T& v) {
    if constexpr (std::is_same_v<T, bool>) return int64_t(v);
    else if constexpr (std::is_integral_v<T>) return int64_t(v);
    else if constexpr (std::is_floating_point_v<T>) return double(v);
    else return std::string(v);
}

template <typename... A>
std::string strf(std::string_view f, const A&... a) {
    return vformat(f, std::vector<FmtArg>{toFmtArg(a)...});
}

// Double-quoted text with backslash escapes (the %q verb).
std::string quoteText(std::string_view s);

}  // namespace qv
