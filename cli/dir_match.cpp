/*
 * Turns a --dir argument into a folder from the session's results. resolveDir normalizes the text
 * and accepts an exact match first. Failing that, it compares case-folded, also with the partition
 * folder of a whole-disk scan left off the front. A single hit is returned, and none or several
 * end the command with a Failure.
 */
#include "cli/dir_match.h"

#include <algorithm>
#include <set>

#include "cli/common.h"
#include "engine/format.h"
#include "engine/fs/desktop_ini.h"
#include "engine/lang/lang.h"

namespace qv::cli {

namespace {

// Whether top (a first folder such as "\Partition 2 Data (NTFS)") is the
// folder a whole-disk scan filed one of its partitions under.
bool partitionTop(const Session& s, const std::string& top) {
    for (const Part& p : s.Parts) {
        std::string listed = strf(L("\\파티션%d"), p.Index);
        if (top == listed || top.rfind(listed + " ", 0) == 0) return true;
        if (top == strf(L("\\[찾은 파티션%d] (%s)"), p.Index, p.FS)) return true;
    }
    return false;
}

// Every folder that holds an entry, with all the folders above it.
std::set<std::string> allFolders(Session& s) {
    std::set<std::string> dirs;
    std::shared_lock lk(s.mu);
    for (const FileEntry* e : s.Files) {
        std::string d = e->Dir.str();
        // Walking up stops once a folder is already in the set, since its parents came with it:
        // \A\B\C adds \A\B\C, \A\B and \A, and a later \A\B\D adds only itself.
        while (!d.empty() && dirs.insert(d).second) {
            size_t up = d.rfind('\\');
            d.resize(up == std::string::npos ? 0 : up);
        }
    }
    return dirs;
}

}  // namespace

std::string normalDir(const std::string& dir) {
    std::string d = dir;
    std::replace(d.begin(), d.end(), '/', '\\');
    while (!d.empty() && d.back() == '\\') d.pop_back();
    // Users/me/ gives \Users\me, while / alone gives an empty string, for which resolveDir returns
    // "".
    if (!d.empty() && d.front() != '\\') d.insert(0, "\\");
    return d;
}

std::string resolveDir(Session& s, const std::string& dir) {
    const std::string want = normalDir(dir);
    if (want.empty()) return "";
    const std::string folded = foldCase(want);
    std::set<std::string> folders = allFolders(s);
    if (folders.count(want)) return want;
    std::vector<std::string> hits;
    for (const std::string& f : folders) {
        size_t cut = f.find('\\', 1);
        bool inPartition = cut != std::string::npos && partitionTop(s, f.substr(0, cut));
        if (foldCase(f) == folded || (inPartition && foldCase(f.substr(cut)) == folded)) hits.push_back(f);
    }
    if (hits.size() == 1) return hits[0];
    if (hits.empty()) throw Failure{"--dir " + dir + ": no such folder in the scan results (folders are written like \\Users\\me or /Users/me)"};
    std::string list;
    // Hits come from a sorted set, so the first eight in that order are listed.
    for (size_t i = 0; i < hits.size() && i < 8; i++) list += "\n  " + hits[i];
    throw Failure{"--dir " + dir + " matches " + std::to_string(hits.size()) + " folders; give one of them in full:" + list};
}

}  // namespace qv::cli
