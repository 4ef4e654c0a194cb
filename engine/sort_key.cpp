#include "engine/sort_key.h"

#include <algorithm>

#include "engine/fs/desktop_ini.h"

namespace qv {

namespace {

// Longest digit run one key unit holds; longer runs (never seen in real
// names) continue as further units, which keeps the order total.
constexpr size_t maxDigits = 250;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ASCII letters are folded on the way; other text comes folded already.
void appendFoldedKey(std::string& out, std::string_view folded) {
    for (size_t i = 0; i < folded.size();) {
        char c = folded[i];
        if (!isDigit(c)) {
            if (c >= 'A' && c <= 'Z') c = char(c + 32);
            out += c == '\0' ? '\1' : c;  // no zero byte: the end of a key sorts first
            i++;
            continue;
        }
        size_t j = i;
        while (j < folded.size() && isDigit(folded[j])) j++;
        size_t lead = i;
        while (lead + 1 < j && folded[lead] == '0') lead++;  // "007" counts as 7, "000" as 0
        for (size_t at = lead; at < j; at += maxDigits) {
            size_t n = std::min(maxDigits, j - at);
            out += '0';
            out += char(n);
            out.append(folded.substr(at, n));
        }
        i = j;
    }
}

bool ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

void appendNaturalKey(std::string& out, std::string_view name) {
    // the common case is folded on the way, without a copy
    if (ascii(name)) appendFoldedKey(out, name);
    else appendFoldedKey(out, foldCase(name));
}

void appendFoldedNaturalKey(std::string& out, std::string_view folded) { appendFoldedKey(out, folded); }

std::string naturalKey(std::string_view name) {
    std::string k;
    k.reserve(name.size() + 4);
    appendNaturalKey(k, name);
    return k;
}

int naturalCompare(std::string_view a, std::string_view b) { return naturalKey(a).compare(naturalKey(b)); }

}  // namespace qv
