// What the system dialogs decide, kept apart from the GUI toolkit so that it
// builds and is tested without a display: file-type filters, and whether the
// folder chooser lets the user take the folder under the cursor.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace qv {

// One entry of a file dialog's type list.
struct FileFilter {
    std::string label;                  // "Disk image (*.img)"
    std::vector<std::string> patterns;  // {"*.img"}
};

// Filters written as "label|patterns|label|patterns|" with patterns separated
// by ";". A label without patterns, and empty patterns, are dropped.
std::vector<FileFilter> parseFilters(const std::string& text);

// A pattern as a case-blind glob: "*.img" → "*.[iI][mM][gG]", because disk
// images made on other systems often carry upper-case names. "*.*" means
// every file, with or without a dot, and becomes "*".
std::string caseBlindGlob(const std::string& pattern);

// Whether the folder chooser may answer `path`: not empty and not refused.
// A missing refusal check allows every folder.
bool folderAllowed(const std::string& path, const std::function<bool(const std::string&)>& refused);

// The text shown at the top of the folder chooser: the title while the folder
// is allowed, the warning (or the title when there is none) while it is not.
std::string folderPrompt(bool allowed, const std::string& title, const std::string& warning);

// The dialogs' own filter texts, translated.
std::string imageOpenFilter();
std::string imageSaveFilter();
std::string csvFilter();

}  // namespace qv
