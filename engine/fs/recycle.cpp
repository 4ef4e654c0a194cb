/*
 * Recovers where items emptied into an NTFS recycle bin used to live. recycleOrigins walks the
 * volume's records for "$I" files lying directly in a $Recycle.Bin subfolder. It parses each one's
 * content with recyclePath and keys the path by subfolder plus the name after "$I".
 * applyRecycleOrigin takes a deleted entry under $Recycle.Bin\<folder>\$R..., looks up the same
 * key and rewrites the entry's Dir and Name. The map must be built first and passed in.
 */
#include "engine/fs/recycle.h"

#include <algorithm>

#include "engine/fs/desktop_ini.h"
#include "engine/fs/ntfs_scan.h"
#include "engine/partitions.h"

namespace qv {

namespace {

// 28 bytes reach the end of the version-2 name length at offset 24; content outside these bounds
// is not read.
constexpr int64_t minIFile = 28, maxIFile = 65536;

// Splits at most maxParts-1 times, and the rest, separators included, stays in the last part:
// split("a\\b\\c\\d", '\\', 3) gives a, b and c\\d. An empty string gives one empty part.
std::vector<std::string_view> split(std::string_view s, char sep, size_t maxParts) {
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < maxParts) {
        size_t p = s.find(sep);
        if (p == std::string_view::npos) break;
        parts.push_back(s.substr(0, p));
        s.remove_prefix(p + 1);
    }
    parts.push_back(s);
    return parts;
}

// b + 32 is the lowercase of an ASCII capital, so both "$I" and "$i" match.
bool upperPrefix(std::string_view s, char a, char b) {
    return s.size() >= 2 && (s[0] == a) && (s[1] == b || s[1] == char(b + 32));
}

// A folder or file path of the volume, relative to its root, without the leading "\".
std::string_view relative(std::string_view path, std::string_view root) {
    if (path.substr(0, root.size()) == root) path.remove_prefix(root.size());
    if (!path.empty() && path[0] == '\\') path.remove_prefix(1);
    return path;
}

// Counts UTF-8 code points by skipping continuation bytes of the form 10xxxxxx.
size_t codePoints(std::string_view s) {
    return size_t(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string recyclePath(ByteView d) {
    if (int64_t(d.size()) < minIFile) return "";
    uint64_t version = le64(d, 0);
    size_t start, end;
    if (version == 1) {
        start = 24;
        end = d.size();
    } else if (version == 2) {
        uint64_t count = le32(d, 24);
        // count is in UTF-16 units and must fit after offset 28. The size check above keeps the
        // subtraction from wrapping.
        if (count == 0 || 2 * count > d.size() - 28) return "";
        start = 28;
        end = 28 + size_t(2 * count);
    } else {
        return "";
    }
    // Stops at the first zero unit, or at end; version 1 has no count, so its name may run to the
    // end of the data.
    size_t stop = start;
    while (stop + 1 < end && le16(d, stop) != 0) stop += 2;
    std::string path = utf16le(d.subspan(start, stop - start));
    if (path.rfind("\\\\?\\", 0) == 0) path.erase(0, 4);
    while (!path.empty() && path.back() == '\\') path.pop_back();
    // Trailing backslashes are already gone, so "C:\" shrinks to "C:" and is rejected here.
    if (codePoints(path) <= 3) return "";
    char drive = path[0];
    if (!((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z')) || path[1] != ':' || path[2] != '\\')
        return "";
    for (std::string_view part : split(std::string_view(path).substr(3), '\\', std::string::npos)) {
        if (part.empty() || part == "." || part == "..") return "";
        for (char c : part)
            if (c == '/' || c == ':' || static_cast<unsigned char>(c) < 0x20) return "";
    }
    // Drops the drive letter and colon but keeps the leading backslash: "C:\Users\a.txt" gives
    // "\Users\a.txt".
    return path.substr(2);
}

// Looks at no more than 4096 clusters per run; a negative lcn is a hole and is skipped. An lcn
// that would overflow when c is added counts as allocated.
bool ntfsVol::runsAllocated(const std::vector<lrun>& runs) const {
    if (bitmap.empty()) return false;
    for (const lrun& r : runs) {
        if (r.lcn < 0) continue;
        int64_t n = std::min<int64_t>(r.n, 4096);
        for (int64_t c = 0; c < n; c++)
            if (r.lcn > INT64_MAX - c || allocated(r.lcn + c)) return true;
    }
    return false;
}

RecycleMap ntfsVol::recycleOrigins() {
    if (src != SrcNTFS) return {};
    RecycleMap live, freed;
    for (const auto& [num, r] : recs) {
        if (num < 24 || r.isDir()) continue;
        const fnAttr* name = r.bestName();
        if (!name || codePoints(name->name) <= 2 || !upperPrefix(name->name, '$', 'I')) continue;
        std::string folder = dirPath(name->parent, 0);
        std::vector<std::string_view> parts = split(relative(folder, root), '\\', std::string::npos);
        if (parts.size() != 2 || !equalFold(parts[0], "$Recycle.Bin")) continue;
        std::vector<dataExt> inst = instancesOf(r);
        if (inst.size() != 1 || inst[0].flags != 0) continue;
        const dataExt& d = inst[0];
        Bytes content;
        if (d.resident) {
            if (int64_t(d.res.size()) < minIFile || int64_t(d.res.size()) > maxIFile) continue;
            content = d.res;
        } else {
            if (d.size < minIFile || d.size > maxIFile) continue;
            if (!r.inUse() && runsAllocated(d.runs)) continue;  // its clusters hold something else now
            content = readData(inst, d.size);
        }
        std::string path = recyclePath(content);
        if (path.empty()) continue;
        // Folder "U1" with "$IAB12.txt" gives the folded key "U1\AB12.txt", which is the key
        // applyRecycleOrigin builds from "$RAB12.txt".
        std::string key = foldCase(std::string(parts[1]) + "\\" + name->name.substr(2));
        (r.inUse() ? live : freed)[key] = std::move(path);
    }
    // a deleted "$I" describes what was emptied from the bin: it wins over a live one
    for (auto& [k, v] : freed) live[k] = std::move(v);
    return live;
}

void ntfsVol::applyRecycleOrigin(FileEntry& e, const RecycleMap& m) const {
    if (!e.Deleted || src != SrcNTFS || m.empty()) return;
    std::string full = e.Dir.str() + "\\" + e.Name;
    // At most four parts, so parts[3] keeps the whole path below a $R folder.
    std::vector<std::string_view> parts = split(relative(full, root), '\\', 4);
    if (parts.size() < 3 || !equalFold(parts[0], "$Recycle.Bin") || codePoints(parts[2]) < 3 ||
        !upperPrefix(parts[2], '$', 'R'))
        return;
    auto it = m.find(foldCase(std::string(parts[1]) + "\\" + std::string(parts[2].substr(2))));
    if (it == m.end()) return;
    std::string path = it->second;
    // An item inside a binned folder keeps its place below the folder's former path.
    if (parts.size() == 4) path += "\\" + std::string(parts[3]);
    size_t cut = path.rfind('\\');
    if (cut == std::string::npos || cut + 1 == path.size()) return;
    // recyclePath dropped the drive letter, so the volume root takes its place.
    e.Dir = root + path.substr(0, cut);
    e.Name = path.substr(cut + 1);
}

}  // namespace qv
