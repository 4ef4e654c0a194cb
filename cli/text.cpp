/*
 * Measures UTF-8 text in terminal columns and pads cells to those widths, so tables stay aligned
 * when they hold wide or combining characters. displayWidth walks the text code point by code
 * point with nextCodePoint and sizes each one with combining and wide. padRight, padLeft and
 * printTable all build on that width. fillVars is separate: it substitutes {key} placeholders in a
 * template.
 */
#include "cli/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace qv::cli {

namespace {

// Next code point of UTF-8 text at i; a malformed byte counts as one character.
char32_t nextCodePoint(std::string_view s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length; a stray continuation byte or an invalid
    // lead byte counts as a single character.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + size_t(len) > s.size()) len = 1;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; k++) {
        unsigned char b = static_cast<unsigned char>(s[i + size_t(k)]);
        // On a bad continuation byte only the lead byte is consumed and returned as is, so the
        // next bytes are decoded afresh; a valid C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        if ((b & 0xC0) != 0x80) {
            len = 1;
            cp = c;
            break;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += size_t(len);
    return cp;
}

bool combining(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0x200B || c == 0x200D || c == 0xFEFF ||
           (c >= 0x1160 && c <= 0x11FF);  // Hangul medial vowels and final consonants join the leading one
}

bool wide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xA960 && c <= 0xA97F) || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) ||
           (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

}  // namespace

int displayWidth(std::string_view text) {
    int w = 0;
    for (size_t i = 0; i < text.size();) {
        char32_t c = nextCodePoint(text, i);
        // Control characters below 0x20 take no column.
        if (c < 0x20 || combining(c)) continue;
        w += wide(c) ? 2 : 1;
    }
    return w;
}

std::string padRight(std::string_view text, int width) {
    std::string out(text);
    int w = displayWidth(text);
    // Text already at or beyond width comes back unchanged, never truncated.
    if (w < width) out.append(size_t(width - w), ' ');
    return out;
}

std::string padLeft(std::string_view text, int width) {
    int w = displayWidth(text);
    std::string out = w < width ? std::string(size_t(width - w), ' ') : std::string();
    out += text;
    return out;
}

void printTable(const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& right) {
    std::vector<int> widths;
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); i++) {
            // Rows may differ in length; each column's width is the widest cell of any row that
            // has it, header included.
            if (widths.size() <= i) widths.push_back(0);
            widths[i] = std::max(widths[i], displayWidth(row[i]));
        }
    for (const auto& row : rows) {
        std::string line = " ";
        for (size_t i = 0; i < row.size(); i++) {
            bool last = i + 1 == row.size();
            bool r = i < right.size() && right[i];
            line += "  ";
            // A last column that is left-aligned is not padded, and trailing spaces are stripped
            // afterwards.
            line += r ? padLeft(row[i], widths[i]) : last ? row[i] : padRight(row[i], widths[i]);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::printf("%s\n", line.c_str());
    }
}

std::string fillVars(std::string text, const std::vector<std::pair<std::string, std::string>>& vars) {
    for (const auto& [k, v] : vars) {
        std::string key = "{" + k + "}";
        // Searching resumes after the inserted value, so a value that contains its own key is not
        // replaced again and the loop ends.
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + v.size())) text.replace(at, key.size(), v);
    }
    return text;
}

}  // namespace qv::cli
