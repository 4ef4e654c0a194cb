#include "engine/query.h"

#include <algorithm>
#include <cstring>

#include "engine/fs/desktop_ini.h"
#include "engine/result_order.h"
#include "engine/selection.h"
#include "engine/session.h"

namespace qv {

namespace {

constexpr int defaultLimit = 200;

// Lower case of s appended to out; ASCII is folded here, anything else by foldCase.
void foldInto(std::string& out, std::string_view s) {
    size_t at = out.size();
    out.resize(at + s.size());
    char* d = out.data() + at;
    for (size_t i = 0; i < s.size(); i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            out.resize(at + i);
            out += foldCase(s.substr(i));
            return;
        }
        d[i] = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
}

// Length of the Unicode white-space character at s[i], or 0.
size_t spaceAt(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    auto at = [&](std::string_view seq) { return s.substr(i, seq.size()) == seq ? seq.size() : 0; };
    if (c == 0xC2) return at("\xC2\x85") + at("\xC2\xA0");
    if (c == 0xE1) return at("\xE1\x9A\x80");
    if (c == 0xE3) return at("\xE3\x80\x80");
    if (c == 0xE2 && i + 2 < s.size()) {
        unsigned char b1 = static_cast<unsigned char>(s[i + 1]), b2 = static_cast<unsigned char>(s[i + 2]);
        if (b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;  // U+2000..200A, 2028, 2029, 202F
        if (b1 == 0x81 && b2 == 0x9F) return 3;                                                // U+205F
    }
    return 0;
}

bool hasPrefixDir(std::string_view s, std::string_view dir) {
    return s.size() > dir.size() && s[dir.size()] == '\\' && s.substr(0, dir.size()) == dir;
}

bool contains(std::string_view hay, const searchPlan& p) {
    return hay.find(p.text) != std::string_view::npos || (!p.alt.empty() && hay.find(p.alt) != std::string_view::npos);
}

bool matchFilter(const qv::Query& q, const FileEntry& e) {
    if (q.DelOnly && !e.Deleted) return false;
    if (q.Cat >= 0 && q.Cat != e.Cat) return false;
    if (int(e.Q) < q.MinQ) return false;
    if (e.Size < q.MinSize) return false;
    if (q.Src > 0 && q.Src != e.Src) return false;
    const std::string& d = e.Dir.str();
    if (!q.Dir.empty()) {
        if (d != q.Dir && !(q.Sub && hasPrefixDir(d, q.Dir))) return false;
    } else if (!q.Sub && !d.empty()) {
        return false;
    }
    return true;
}

// Puts list into the order of key, in the query's direction.
void sortList(std::vector<FileEntry*>& list, const std::string& key, bool desc) {
    entryOrder o = orderBy(list, sortKeyOf(key));
    std::vector<FileEntry*> sorted;
    sorted.reserve(list.size());
    walkOrder(o, desc, [&](uint32_t pos) { sorted.push_back(list[pos]); });
    list.swap(sorted);
}

Row rowOf(const FileEntry& e, bool sel) {
    return Row{e.ID, e.Name, e.Dir.str(), e.Size, e.MTime, e.Cat, e.Ext, e.Q, e.Deleted, e.Src, e.Note.str(), sel};
}

// Rows of the requested slice only.
void fillRows(Page& p, const std::vector<FileEntry*>& list, const qv::Query& q, const std::set<int32_t>& sel) {
    int64_t o = std::max(q.Offset, 0);
    int64_t limit = q.Limit > 0 ? q.Limit : defaultLimit;
    int64_t end = std::min<int64_t>(int64_t(list.size()), o + limit);
    if (o < end) p.Rows.reserve(size_t(end - o));
    for (int64_t i = o; i < end; i++) {
        const FileEntry& e = *list[size_t(i)];
        p.Rows.push_back(rowOf(e, sel.count(e.ID) > 0));
    }
}

}  // namespace

searchMatcher::searchMatcher(const searchPlan& p) : plan(p) {}

void searchMatcher::enterFolder(const std::string& dir) {
    lastDir = &dir;
    full.clear();
    if (!dir.empty()) {
        foldInto(full, dir);
        full += '\\';
    }
    dirLen = full.size();
    aliasHit = false;
    for (const std::string& a : plan.aliasDirs)
        if (dir == a || hasPrefixDir(dir, a)) aliasHit = true;
    // Only alias folders at, above or below this folder can apply to its entries.
    candidates.clear();
    std::string_view dl(full.data(), dirLen ? dirLen - 1 : 0);
    for (const auto& pr : plan.aliasPaths)
        if (pr.first == dl || hasPrefixDir(dl, pr.first) || hasPrefixDir(pr.first, dl)) candidates.push_back(&pr);
}

bool searchMatcher::operator()(const FileEntry& e) {
    if (plan.text.empty()) return true;
    const std::string& dir = e.Dir.str();
    if (&dir != lastDir) enterFolder(dir);  // catalogue entries (and their folder text) outlive the walk
    full.resize(dirLen);
    foldInto(full, e.Name);
    if (contains(full, plan)) return true;
    if (dir.empty()) return false;
    if (aliasHit) return true;
    for (const auto* pr : candidates) {
        const auto& [folder, shown] = *pr;
        if (full != folder && !hasPrefixDir(full, folder)) continue;
        alias.assign(shown);
        alias.append(full, folder.size());
        if (contains(alias, plan)) return true;
    }
    return false;
}

std::string_view trimSpace(std::string_view s) {
    while (!s.empty()) {
        size_t n = spaceAt(s, 0);
        if (n == 0) break;
        s.remove_prefix(n);
    }
    while (!s.empty()) {
        // step back to the start of the last character
        size_t i = s.size() - 1;
        while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && s.size() - i < 4) i--;
        if (spaceAt(s, i) != s.size() - i) break;
        s.remove_suffix(s.size() - i);
    }
    return s;
}

searchPlan newSearchPlan(std::string_view text, const dirAliasMap& aliases) {
    searchPlan p;
    p.text = foldCase(trimSpace(text));
    if (p.text.empty()) return p;
    bool slash = p.text.find('/') != std::string::npos;
    if (slash) {
        p.alt = p.text;
        std::replace(p.alt.begin(), p.alt.end(), '/', '\\');
    }
    bool pathLike = slash || p.text.find('\\') != std::string::npos;
    for (const auto& [folder, names] : aliases) {
        bool hit = false;
        std::string folderLower = pathLike ? foldCase(folder) : std::string();
        for (const std::string& n : names) {
            std::string nl = foldCase(n);
            if (!hit && contains(nl, p)) {
                p.aliasDirs.push_back(folder);
                hit = true;
            }
            if (pathLike) {
                size_t cut = folderLower.rfind('\\');
                std::string shown = cut == std::string::npos ? nl : folderLower.substr(0, cut + 1) + nl;
                p.aliasPaths.emplace_back(folderLower, std::move(shown));
            }
        }
    }
    return p;
}

bool matchSearch(const FileEntry& e, const searchPlan& plan) { return searchMatcher(plan)(e); }

bool match(const qv::Query& q, const FileEntry& e, const searchPlan& plan) {
    return matchFilter(q, e) && matchSearch(e, plan);
}

std::vector<FileEntry*> Session::filter(const qv::Query& q) {
    searchPlan plan = newSearchPlan(q.Search, dirAlias);
    searchMatcher search(plan);
    std::vector<FileEntry*> out;
    for (FileEntry* e : Files)
        if (matchFilter(q, *e) && search(*e)) out.push_back(e);
    return out;
}

Page Session::page(const std::vector<FileEntry*>& list, const qv::Query& q) {
    Page p;
    p.Total = int(list.size());
    for (const FileEntry* e : list) p.Size += e->Size;
    fillRows(p, list, q, sel);
    SelTotals t = selTotalsLocked();
    p.SelCount = t.Count;
    p.SelSize = t.Size;
    return p;
}

std::shared_ptr<const entryOrder> Session::catalogueOrder(sortKey k) {
    std::lock_guard g(idxMu);
    if (!idxValid.load() || idxN != Files.size()) return nullptr;
    auto& o = idxOrders[size_t(k)];
    if (!o) o = std::make_shared<const entryOrder>(orderBy(Files, k));
    return o;
}

std::shared_ptr<const entryOrder> Session::filesInOrder(sortKey k) {
    if (auto o = catalogueOrder(k)) return o;
    return std::make_shared<const entryOrder>(orderBy(Files, k));
}

void Session::indexResults() {
    std::shared_lock lk(mu);
    auto byName = std::make_shared<const entryOrder>(orderBy(Files, sortKey::name));
    std::lock_guard g(idxMu);
    idxOrders = {};
    idxOrders[size_t(sortKey::name)] = std::move(byName);
    idxN = Files.size();
    idxValid = true;
}

Page Session::Query(const qv::Query& q) {
    std::shared_lock lk(mu);
    qv::Query key = q;
    key.Offset = 0;
    key.Limit = 0;
    Page p;
    bool hit = false;
    {
        // Rows are taken while qcMu is held: a concurrent query may replace the list.
        std::lock_guard c(qcMu);
        if (qcOK && qcKey == key && qcN == Files.size()) {
            p.Total = int(qcList.size());
            p.Size = qcSize;
            fillRows(p, qcList, q, sel);
            hit = true;
        }
    }
    if (!hit) {
        std::vector<FileEntry*> list;
        if (auto order = catalogueOrder(sortKeyOf(q.Sort))) {
            // Matches are marked in catalogue order (entries lie in memory in
            // that order), then picked along the order made at the scan's end.
            std::vector<uint64_t> hits((Files.size() + 63) / 64);
            size_t count = 0;
            searchPlan plan = newSearchPlan(q.Search, dirAlias);
            searchMatcher search(plan);
            for (size_t i = 0; i < Files.size(); i++) {
                const FileEntry& e = *Files[i];
                if (!matchFilter(q, e) || !search(e)) continue;
                hits[i / 64] |= uint64_t(1) << (i % 64);
                p.Size += e.Size;
                count++;
            }
            list.reserve(count);
            walkOrder(*order, q.Desc, [&](uint32_t id) {
                if (hits[id / 64] >> (id % 64) & 1) list.push_back(Files[id]);
            });
        } else {
            list = filter(q);
            sortList(list, q.Sort, q.Desc);
            for (const FileEntry* e : list) p.Size += e->Size;
        }
        p.Total = int(list.size());
        fillRows(p, list, q, sel);
        std::lock_guard c(qcMu);
        qcKey = key;
        qcList = std::move(list);
        qcSize = p.Size;
        qcOK = true;
        qcN = Files.size();
    }
    SelTotals t = selTotalsLocked();
    p.SelCount = t.Count;
    p.SelSize = t.Size;
    return p;
}

}  // namespace qv
