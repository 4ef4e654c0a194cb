/*
 * Keeps the selection, a set of entry IDs, together with its total size, and builds the scan
 * summary and the newest-first list of deleted files. The total size is cached in selSize under
 * qcMu. It counts as valid while selOK is set and selN equals the current entry count. Select and
 * SelectQuery adjust it by each real change, and ClearSel resets it to zero.
 */
#include "engine/selection.h"

#include <algorithm>

namespace qv {

namespace {

// Used when the caller's limit is 0 or negative, and liveMax caps larger requests; for example, a
// limit of 800 gives 500 rows.
constexpr int liveDefault = 100;
constexpr int liveMax = 500;

}  // namespace

// The caller holds mu. The cached size is reused only when Files has not grown since it was
// computed; otherwise the sizes are summed again over sel, and IDs outside Files are skipped.
SelTotals Session::selTotalsLocked() {
    {
        std::lock_guard c(qcMu);
        if (selOK && selN == Files.size()) return SelTotals{int(sel.size()), selSize};
    }
    int64_t size = 0;
    for (int32_t id : sel)
        if (id >= 0 && size_t(id) < Files.size()) size += Files[size_t(id)]->Size;
    std::lock_guard c(qcMu);
    selOK = true;
    selN = Files.size();
    selSize = size;
    return SelTotals{int(sel.size()), size};
}

SelTotals Session::Select(const std::vector<int32_t>& ids, bool on) {
    std::unique_lock lk(mu);
    SelTotals t = selTotalsLocked();
    for (int32_t id : ids) {
        if (id < 0 || size_t(id) >= Files.size()) continue;
        // The insert flag and the erase count report whether the set really changed, so repeated
        // IDs, or IDs already in the wanted state, do not count twice.
        bool changed = on ? sel.insert(id).second : sel.erase(id) > 0;
        if (changed) t.Size += on ? Files[size_t(id)]->Size : -Files[size_t(id)]->Size;
    }
    t.Count = int(sel.size());
    std::lock_guard c(qcMu);
    // Only the size is stored; selOK and selN were already set by selTotalsLocked above.
    selSize = t.Size;
    return t;
}

SelTotals Session::SelectQuery(const qv::Query& q, bool on) {
    std::unique_lock lk(mu);
    SelTotals t = selTotalsLocked();
    for (FileEntry* e : filter(q)) {
        // The hinted insert returns no flag, so a change in the set's size is what shows whether
        // this entry was actually added or removed.
        size_t before = sel.size();
        // filter answers in ascending ID order, so the hint makes most insertions constant time
        if (on) sel.insert(sel.end(), e->ID);
        else sel.erase(e->ID);
        if (sel.size() != before) t.Size += on ? e->Size : -e->Size;
    }
    t.Count = int(sel.size());
    std::lock_guard c(qcMu);
    selSize = t.Size;
    return t;
}

void Session::ClearSel() {
    std::unique_lock lk(mu);
    sel.clear();
    std::lock_guard c(qcMu);
    selOK = true;
    selN = Files.size();
    selSize = 0;
}

std::vector<FileEntry*> Session::Selected() {
    std::shared_lock lk(mu);
    std::vector<FileEntry*> out;
    out.reserve(sel.size());
    for (int32_t id : sel)
        if (id >= 0 && size_t(id) < Files.size()) out.push_back(Files[size_t(id)]);
    return out;
}

FileEntry* Session::File(int32_t id) {
    std::shared_lock lk(mu);
    if (id < 0 || size_t(id) >= Files.size()) return nullptr;
    return Files[size_t(id)];
}

qv::Summary Session::Summary() {
    qv::Summary s;
    {
        std::shared_lock lk(mu);
        for (const FileEntry* e : Files) {
            s.Total++;
            // Values outside the arrays still count in Total and Deleted but go into no bucket.
            if (e->Cat < numCats) s.ByCat[e->Cat]++;
            if (e->Src < s.BySrc.size()) s.BySrc[e->Src]++;
            if (!e->Deleted) continue;
            s.Deleted++;
            if (e->Cat < numCats) s.DelByCat[e->Cat]++;
            if (e->Q < s.ByQ.size()) s.ByQ[e->Q]++;
            s.DelSize += e->Size;
        }
        s.Log = Log;
        s.Parts = Parts;
        s.Info = VolInfo;
    }
    // Read after mu is released, from the disk's atomic counter; 0 when there is no disk.
    s.Bad = D ? D->Bad.load() : 0;
    return s;
}

LiveDelPage Session::LiveDeleted(const std::string& search, int cat, int limit) {
    std::shared_lock lk(mu);
    searchPlan plan = newSearchPlan(search, dirAlias);
    int max = limit <= 0 ? liveDefault : std::min(limit, liveMax);
    searchMatcher matches(plan);
    LiveDelPage p;
    // Walks from the newest entry to the oldest. Total counts every match, but Rows keeps only the
    // first max of them; for example, 700 matches with limit 0 give Total 700 and the 100 most
    // recently added rows.
    for (size_t i = Files.size(); i-- > 0;) {
        const FileEntry& e = *Files[i];
        if (!e.Deleted || (cat >= 0 && e.Cat != cat) || !matches(e)) continue;
        p.Total++;
        if (int(p.Rows.size()) < max) p.Rows.push_back(RecentFile{e.ID, e.Name, e.Dir.str(), e.Size, e.Cat, e.Ext, e.Src});
    }
    return p;
}

}  // namespace qv
