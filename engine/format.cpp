/*
 * Texts for the language tables are built here: vformat walks the format once, takes arguments
 * strictly in order for each verb and converts them through argText. A verb with no argument left
 * prints nothing. quoteText backs the %q verb.
 */
#include "engine/format.h"

#include <cstdio>

namespace qv {

std::string quoteText(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Other control bytes and DEL become hex escapes (byte 1 gives \x01); bytes of 0x80
            // and above are copied, so UTF-8 passes through.
            if (c < 0x20 || c == 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

namespace {
std::string argText(const FmtArg& a) {
    if (auto* i = std::get_if<int64_t>(&a)) return std::to_string(*i);
    if (auto* d = std::get_if<double>(&a)) {
        char buf[64];
        // %g gives six significant digits, so 1234567.0 prints as 1.23457e+06.
        std::snprintf(buf, sizeof buf, "%g", *d);
        return buf;
    }
    return std::get<std::string>(a);
}
}  // namespace

std::string vformat(std::string_view f, const std::vector<FmtArg>& args) {
    std::string out;
    size_t next = 0;
    auto take = [&]() -> const FmtArg* { return next < args.size() ? &args[next++] : nullptr; };
    for (size_t i = 0; i < f.size(); i++) {
        // A lone '%' at the end is copied as it is.
        if (f[i] != '%' || i + 1 >= f.size()) {
            out += f[i];
            continue;
        }
        char v = f[i + 1];
        if (v == '%') {
            out += '%';
            i++;
        } else if (v == 'd' || v == 's' || v == 'v') {
            i++;
            if (auto* a = take()) out += argText(*a);
        } else if (v == 'q') {
            i++;
            if (auto* a = take()) out += quoteText(argText(*a));
        } else if (f.substr(i + 1, 3) == ".1f") {
            i += 3;
            if (auto* a = take()) {
                double d = 0;
                // A string argument prints as 0.0.
                if (auto* dp = std::get_if<double>(a)) d = *dp;
                else if (auto* ip = std::get_if<int64_t>(a)) d = double(*ip);
                char buf[64];
                std::snprintf(buf, sizeof buf, "%.1f", d);
                out += buf;
            }
        } else if (f.substr(i + 1, 3) == "02X") {
            // only used with numbers, for partition type bytes
            i += 3;
            if (auto* a = take()) {
                char buf[32];
                // Needs an int64_t argument: std::get throws std::bad_variant_access for any other
                // alternative.
                std::snprintf(buf, sizeof buf, "%02llX", (unsigned long long)std::get<int64_t>(*a));
                out += buf;
            }
        } else {
            // For an unknown verb only '%' is added here and the next loop pass copies the letter,
            // so "%x" stays "%x" and consumes no argument.
            out += '%';
        }
    }
    return out;
}

}  // namespace qv
