/*
 * Splits filter texts into labelled pattern lists, rewrites patterns as case-blind globs, and
 * decides whether the folder chooser takes a path and what prompt it shows.
 */
#include "host/dialog_rules.h"

#include <cctype>

#include "engine/lang/lang.h"

namespace qv {
namespace {

// A trailing separator adds no empty last part, but an empty part between separators is kept:
// "a||b|" gives {"a", "", "b"}.
std::vector<std::string> splitOn(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

}  // namespace

std::vector<FileFilter> parseFilters(const std::string& text) {
    std::vector<std::string> parts = splitOn(text, '|');
    std::vector<FileFilter> out;
    // Parts pair up as label and patterns, and a final label with no partner is dropped: "A|*.x|B"
    // gives parts {A, *.x, B}, so only A is taken.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        FileFilter f;
        f.label = parts[i];
        for (const std::string& p : splitOn(parts[i + 1], ';'))
            if (!p.empty()) f.patterns.push_back(p);
        if (!f.patterns.empty()) out.push_back(std::move(f));
    }
    return out;
}

std::string caseBlindGlob(const std::string& pattern) {
    if (pattern == "*.*") return "*";
    std::string out;
    for (char c : pattern) {
        unsigned char u = static_cast<unsigned char>(c);
        // Only letters are bracketed: "*.e01" becomes "*.[eE]01".
        if (std::isalpha(u)) {
            out += '[';
            out += char(std::tolower(u));
            out += char(std::toupper(u));
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

bool folderAllowed(const std::string& path, const std::function<bool(const std::string&)>& refused) {
    // The refusal check runs only for a non-empty path and only when one is set.
    return !path.empty() && !(refused && refused(path));
}

std::string folderPrompt(bool allowed, const std::string& title, const std::string& warning) {
    // An allowed folder, or a missing warning, shows the title.
    if (allowed || warning.empty()) return title;
    return warning;
}

std::string imageOpenFilter() {
    return L("디스크 이미지 (*.img;*.dd;*.raw;*.bin;*.vhd;*.vhdx;*.vmdk;*.qcow2;*.qcow;*.e01;*.ex01;*.001)|*.img;*.dd;*.raw;*.bin;*.vhd;*.vhdx;*.vmdk;*.qcow2;*.qcow;*.e01;*.ex01;*.001|모든 파일|*.*|");
}

std::string imageSaveFilter() { return L("디스크 이미지 (*.img)|*.img|"); }

// Not translated: the type name reads the same everywhere.
std::string csvFilter() { return "CSV (*.csv)|*.csv|"; }

}  // namespace qv
