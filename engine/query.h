// Result queries: the filter, search and sort behind the results list, and
// the records it answers with.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

struct FileEntry;

// One results request. The defaults select everything (all categories, the
// whole tree); the page always sends every field.
struct Query {
    bool DelOnly = false;
    int Cat = -1;
    std::string Dir;
    bool Sub = true;
    std::string Search;
    int MinQ = 0;
    int64_t MinSize = 0;
    std::string Sort;
    bool Desc = false;
    int Offset = 0;
    int Limit = 0;
    int Src = 0;
    bool operator==(const Query&) const = default;
};

// One entry as the results list shows it.
struct Row {
    int32_t ID = 0;
    std::string Name;
    std::string Dir;
    int64_t Size = 0;
    int64_t MTime = 0;
    uint8_t Cat = 0;
    std::string Ext;
    uint8_t Q = 0;
    bool Del = false;
    uint8_t Src = 0;
    std::string Note;
    bool Sel = false;
};

struct Page {
    int Total = 0;
    int64_t Size = 0;
    std::vector<Row> Rows;
    int SelCount = 0;
    int64_t SelSize = 0;
};

// What one search text matches: the text itself, its "/"-as-"\" variant, and
// the folders that desktop.ini display names make findable.
struct searchPlan {
    std::string text;
    std::string alt;  // empty when the text has no "/"
    std::vector<std::string> aliasDirs;
    std::vector<std::pair<std::string, std::string>> aliasPaths;  // (folder, shown path), lower case
};

using dirAliasMap = std::map<std::string, std::vector<std::string>>;

searchPlan newSearchPlan(std::string_view text, const dirAliasMap& aliases);

// Every entry's name case folded (foldedNames.at(i) of Files[i]), made once
// for a finished catalogue: searches then walk these instead of folding every
// name again.
struct foldedNames {
    std::string bytes;
    std::vector<size_t> end;  // end[i]: where name i ends (name i starts at end[i - 1])
    std::string_view at(size_t i) const {
        size_t from = i ? end[i - 1] : 0;
        return std::string_view(bytes).substr(from, end[i] - from);
    }
};

// The names of files folded into one arena, the halves on two cores.
foldedNames foldNames(const std::vector<FileEntry*>& files);

// matchSearch for a walk over many entries: the work that depends only on an
// entry's folder is done once per folder. The entries' folder texts must stay
// alive while it is used.
class searchMatcher {
public:
    explicit searchMatcher(const searchPlan& p);
    bool operator()(const FileEntry& e);
    // The same for an entry in folder dir whose name, folded, is name.
    bool operator()(const std::string& dir, std::string_view name);

private:
    void enterFolder(const std::string& dir);
    const searchPlan& plan;
    const std::string* lastDir = nullptr;
    std::string folder;  // the folded folder and "\"
    bool folderHit = false;  // the text lies within the folder part: every entry there matches
    // The end of the folder part that a match running into the name can
    // start in, then the start of the name.
    std::string tail;
    size_t tailLen = 0;
    size_t needle = 0;  // the longer of the text and its variant
    std::string folded;  // a name folded here when none was given
    std::string full;
    bool aliasHit = false;
    std::vector<const std::pair<std::string, std::string>*> candidates;
    std::string alias;
};

bool matchSearch(const FileEntry& e, const searchPlan& plan);
bool match(const Query& q, const FileEntry& e, const searchPlan& plan);
// Surrounding white space removed (ASCII and Unicode spaces).
std::string_view trimSpace(std::string_view s);

}  // namespace qv
