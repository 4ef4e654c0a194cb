#include "engine/query.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/fs/desktop_ini.h"
#include "engine/result_order.h"
#include "engine/selection.h"
#include "engine/session.h"
#include "engine/two_cores.h"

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

bool folderTaken(const qv::Query& q, const std::string& d) {
    if (!q.Dir.empty()) return d == q.Dir || (q.Sub && hasPrefixDir(d, q.Dir));
    return q.Sub || d.empty();
}

bool matchFilter(const qv::Query& q, const FileEntry& e) {
    if (q.DelOnly && !e.Deleted) return false;
    if (q.Cat >= 0 && q.Cat != e.Cat) return false;
    if (int(e.Q) < q.MinQ) return false;
    if (e.Size < q.MinSize) return false;
    if (q.Src > 0 && q.Src != e.Src) return false;
    return folderTaken(q, e.Dir.str());
}

// matchFilter over an entry's facts; the folder choice is settled once per
// folder number.
class factsFilter {
public:
    factsFilter(const qv::Query& q, const Session& s) : q(q) {
        taken.resize(s.folderCount());
        for (size_t n = 0; n < taken.size(); n++) taken[n] = folderTaken(q, s.folderText(uint32_t(n)));
    }
    bool operator()(const entryFacts& f) const {
        if (q.DelOnly && !f.del) return false;
        if (q.Cat >= 0 && q.Cat != f.cat) return false;
        if (int(f.q) < q.MinQ) return false;
        if (f.size < q.MinSize) return false;
        if (q.Src > 0 && q.Src != f.src) return false;
        return taken[f.dir];
    }

private:
    const qv::Query& q;
    std::vector<uint8_t> taken;
};

struct matchCount {
    size_t count = 0;
    int64_t size = 0;
};

// Sets bit i of hits for each Files[i] the filter and the search take in.
// With names (the folded names of a finished catalogue) the walk reads the
// facts and the names only, never the entries. A large catalogue is split
// between two cores, at a multiple of 64 entries so that each sets its own
// words.
matchCount markMatches(const Session& s, const factsFilter& keep, const searchPlan& plan, const foldedNames* names,
                       std::vector<uint64_t>& hits) {
    const std::vector<FileEntry*>& files = s.Files;
    const std::vector<entryFacts>& facts = s.facts;
    hits.assign((files.size() + 63) / 64, 0);
    auto mark = [&](size_t from, size_t to) {
        searchMatcher search(plan);
        matchCount m;
        for (size_t i = from; i < to; i++) {
            if (!keep(facts[i])) continue;
            if (names ? !search(s.folderText(facts[i].dir), names->at(i)) : !search(*files[i])) continue;
            hits[i / 64] |= uint64_t(1) << (i % 64);
            m.size += facts[i].size;
            m.count++;
        }
        return m;
    };
    constexpr size_t alone = 1 << 16;  // fewer entries than this are not worth a thread
    if (files.size() < alone) return mark(0, files.size());
    const size_t mid = files.size() / 2 / 64 * 64;
    matchCount first, second;
    onTwoCores([&] { first = mark(0, mid); }, [&] { second = mark(mid, files.size()); });
    return {first.count + second.count, first.size + second.size};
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

searchMatcher::searchMatcher(const searchPlan& p) : plan(p), needle(std::max(p.text.size(), p.alt.size())) {}

void searchMatcher::enterFolder(const std::string& dir) {
    lastDir = &dir;
    folder.clear();
    if (!dir.empty()) {
        foldInto(folder, dir);
        folder += '\\';
    }
    folderHit = contains(folder, plan);
    // A match that is not inside the folder part ends in the name, so it
    // starts at most one needle length short of the folder part's end.
    tailLen = std::min(folder.size(), needle - 1);
    tail.assign(folder, folder.size() - tailLen);
    aliasHit = false;
    for (const std::string& a : plan.aliasDirs)
        if (dir == a || hasPrefixDir(dir, a)) aliasHit = true;
    // Only alias folders at, above or below this folder can apply to its entries.
    candidates.clear();
    std::string_view dl(folder.data(), folder.empty() ? 0 : folder.size() - 1);
    for (const auto& pr : plan.aliasPaths)
        if (pr.first == dl || hasPrefixDir(dl, pr.first) || hasPrefixDir(pr.first, dl)) candidates.push_back(&pr);
}

bool searchMatcher::operator()(const FileEntry& e) {
    if (plan.text.empty()) return true;
    folded.clear();
    foldInto(folded, e.Name);
    return (*this)(e.Dir.str(), folded);
}

bool searchMatcher::operator()(const std::string& dir, std::string_view name) {
    if (plan.text.empty()) return true;
    if (&dir != lastDir) enterFolder(dir);  // catalogue entries (and their folder text) outlive the walk
    if (folderHit) return true;
    if (contains(name, plan)) return true;
    if (tailLen > 0) {
        // a match that starts in the folder part ends within needle - 1 bytes of the name
        tail.resize(tailLen);
        tail.append(name.substr(0, needle - 1));
        if (contains(tail, plan)) return true;
    }
    if (dir.empty()) return false;
    if (aliasHit) return true;
    if (candidates.empty()) return false;
    full.assign(folder);
    full.append(name);
    for (const auto* pr : candidates) {
        const auto& [aliasFolder, shown] = *pr;
        if (full != aliasFolder && !hasPrefixDir(full, aliasFolder)) continue;
        alias.assign(shown);
        alias.append(full, aliasFolder.size());
        if (contains(alias, plan)) return true;
    }
    return false;
}

foldedNames foldNames(const std::vector<FileEntry*>& files) {
    auto fold = [&](size_t from, size_t to, foldedNames& out) {
        size_t guess = 0;
        for (size_t i = from; i < to && i < from + 1024; i++) guess += files[i]->Name.size();
        if (to - from > 1024) guess = guess / 1024 * (to - from);
        out.bytes.reserve(guess + guess / 8);
        out.end.reserve(to - from);
        for (size_t i = from; i < to; i++) {
            foldInto(out.bytes, files[i]->Name);
            out.end.push_back(out.bytes.size());
        }
    };
    foldedNames first, second;
    const size_t mid = files.size() / 2;
    onTwoCores([&] { fold(0, mid, first); }, [&] { fold(mid, files.size(), second); });
    const size_t base = first.bytes.size();
    first.bytes.append(second.bytes);
    first.end.reserve(files.size());
    for (size_t e : second.end) first.end.push_back(base + e);
    return first;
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
    std::vector<uint64_t> hits;
    std::shared_ptr<const foldedNames> names = plan.text.empty() ? nullptr : catalogueNames();
    matchCount m = markMatches(*this, factsFilter(q, *this), plan, names.get(), hits);
    std::vector<FileEntry*> out;
    out.reserve(m.count);
    for (size_t w = 0; w < hits.size(); w++)
        for (uint64_t bits = hits[w]; bits; bits &= bits - 1) out.push_back(Files[w * 64 + size_t(std::countr_zero(bits))]);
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
    if (o) return o;
    if (k == sortKey::name && idxNames) o = std::make_shared<const entryOrder>(orderByFoldedNames(*idxNames));
    else if (k == sortKey::size || k == sortKey::q) o = std::make_shared<const entryOrder>(orderByFacts(facts, k));
    else o = std::make_shared<const entryOrder>(orderBy(Files, k));
    return o;
}

std::shared_ptr<const foldedNames> Session::catalogueNames() {
    std::lock_guard g(idxMu);
    if (!idxValid.load() || idxN != Files.size()) return nullptr;
    if (!idxNames) idxNames = std::make_shared<const foldedNames>(foldNames(Files));
    return idxNames;
}

std::shared_ptr<const entryOrder> Session::filesInOrder(sortKey k) {
    if (auto o = catalogueOrder(k)) return o;
    return std::make_shared<const entryOrder>(orderBy(Files, k));
}

void Session::indexResults() {
    std::shared_lock lk(mu);
    {
        std::lock_guard g(idxMu);
        idxOrders = {};
        idxNames = nullptr;
        idxN = Files.size();
        idxValid = true;
    }
    // The list's first query sorts by name, and that order is the dearest:
    // it is made now, from the names folded for search, for a caller that
    // will query. Every other order is made when first asked for.
    if (!orderAtEnd) return;
    catalogueNames();
    catalogueOrder(sortKey::name);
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
        {
            // The cached list's memory is reused: a list of millions of
            // entries in fresh memory costs more in page faults than its walk.
            std::lock_guard c(qcMu);
            qcOK = false;
            list.swap(qcList);
            list.clear();
        }
        if (auto order = catalogueOrder(sortKeyOf(q.Sort))) {
            // Matches are marked in catalogue order (entries lie in memory in
            // that order), then picked along the order made at the scan's end.
            std::vector<uint64_t> hits;
            searchPlan plan = newSearchPlan(q.Search, dirAlias);
            std::shared_ptr<const foldedNames> names = plan.text.empty() ? nullptr : catalogueNames();
            matchCount m = markMatches(*this, factsFilter(q, *this), plan, names.get(), hits);
            p.Size = m.size;
            list.reserve(m.count);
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
