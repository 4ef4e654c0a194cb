#include "engine/carve/preformat.h"

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <unordered_set>

#include "engine/fs/ntfs_records.h"
#include "engine/fs/ntfs_scan.h"
#include "engine/lang/lang.h"

namespace qv {

namespace {
constexpr uint32_t firstUserRec = 24;  // records below are the metadata files
constexpr int64_t minCS = 512, maxCS = int64_t(2) << 20;

bool bitSet(ByteView bm, int64_t i) { return uint64_t(i / 8) >= bm.size() || (bm[size_t(i / 8)] >> (i % 8)) & 1; }
}  // namespace

int64_t oldClusterSize(const std::map<uint32_t, mftRec>& recs, int64_t fallback) {
    std::map<int64_t, int> votes;
    for (const auto& [num, r] : recs) {
        if (r.data.size() != 1) continue;
        const dataExt& d = r.data.front();
        // compressed data is allocated by compression unit, not by size
        if (d.resident || d.vcn != 0 || (d.flags & 0x0001) || d.size <= 0) continue;
        int64_t n = 0;
        for (const lrun& run : d.runs) {
            if (run.n <= 0 || run.n > (int64_t(1) << 40)) {
                n = 0;
                break;
            }
            n += run.n;
        }
        if (n < 2) continue;
        // (n - 1) × cs < size ≤ n × cs holds for at most one power of two when n ≥ 2
        for (int64_t cs = minCS; cs <= maxCS; cs *= 2)
            if (d.size <= n * cs && d.size > (n - 1) * cs) {
                votes[cs]++;
                break;
            }
    }
    // One file (a preallocated one, a damaged record) must not decide: another
    // size needs several votes and more than half of them.
    constexpr int minVotes = 3;
    int total = 0;
    for (const auto& [cs, v] : votes) total += v;
    for (const auto& [cs, v] : votes)
        if (v >= minVotes && 2 * v > total) return cs;
    return fallback;
}

Bytes regridBitmap(ByteView bm, int64_t fromCS, int64_t toCS) {
    if (fromCS <= 0 || toCS <= 0) return {};
    // the span the bitmap covers, not the boot sector's size: a damaged total
    // must not make a huge bitmap
    const int64_t covered = int64_t(bm.size()) * 8 * fromCS;
    const int64_t count = (covered + toCS - 1) / toCS;
    Bytes out(size_t((count + 7) / 8));
    for (int64_t j = 0; j < count; j++) {
        bool used;
        if (toCS >= fromCS) {
            const int64_t r = toCS / fromCS;
            used = false;
            for (int64_t k = j * r; k < (j + 1) * r && !used; k++) used = bitSet(bm, k);
        } else {
            used = bitSet(bm, j / (fromCS / toCS));
        }
        if (used) out[size_t(j / 8)] |= uint8_t(1u << (j % 8));
    }
    return out;
}

bool carver::inCurMFT(int64_t off) const {
    for (const Run& r : mftSet)
        if (r.Off >= 0 && off >= r.Off && off - r.Off < r.Len) return true;
    return false;
}

void carver::oldRec(int64_t off, ByteView b) {
    if (!ntfs || inCurMFT(off)) return;
    const int64_t size = ntfs->g.rec;
    if (size <= 0) return;
    Bytes rec;
    if (int64_t(b.size()) >= size) rec.assign(b.begin(), b.begin() + size);
    else rec = s->D->read(off, size_t(size));
    if (!ntfsFixup(rec)) return;
    std::optional<mftRec> r = parseRec(rec, 0);
    if (!r || r->num < firstUserRec) return;
    // extension records only add attributes to a base record kept elsewhere
    if (r->base != 0 && r->base != r->num) return;
    old.try_emplace(r->num, std::move(*r));  // the first one met wins
}

int carver::finishOld(Session& scan) {
    if (!ntfs || old.empty()) return 0;
    ntfsVol v;
    v.s = &scan;
    v.g = ntfs->g;
    v.recs = std::move(old);
    old.clear();
    v.bitmap = ntfs->bitmap;
    // The old run lists count clusters of the old format; read with another
    // cluster size they would point at the wrong bytes.
    if (int64_t cs = oldClusterSize(v.recs, ntfs->g.cs); cs != ntfs->g.cs) {
        v.g.cs = cs;
        if (!v.bitmap.empty()) v.bitmap = regridBitmap(ntfs->bitmap, ntfs->g.cs, cs);
    }
    v.mft = ntfs->mft;
    v.root = L("\\[포맷 전 파일]");
    v.src = SrcPreFormat;
    // A file in use before the format is lost now just like a deleted one, and
    // its clusters may have gone to the new file system: emitting every file
    // as deleted grades it against the current allocation bitmap (a live
    // record would be taken as good whatever now lies in its clusters) and
    // counts it as deleted when it is added.
    // Files already deleted before the format are emitted in a second pass,
    // so that the note "from before format" goes only to those in use then.
    std::map<uint32_t, mftRec> deletedBefore;
    for (auto it = v.recs.begin(); it != v.recs.end();) {
        mftRec& r = it->second;
        if (r.isDir()) {
            ++it;
        } else if (r.inUse()) {
            r.flags &= uint16_t(~0x0001);
            ++it;
        } else {
            deletedBefore.insert(v.recs.extract(it++));
        }
    }

    const size_t first = scan.fileCount();
    v.emit(scan);
    const size_t wasInUseEnd = scan.fileCount();
    std::erase_if(v.recs, [](const auto& kv) { return !kv.second.isDir(); });  // emitted: their data is gone
    v.recs.merge(deletedBefore);
    v.emit(scan);

    const SharedStr kept = L("포맷 전 파일 (이름·폴더 유지)");
    std::unique_lock lk(scan.mu);
    for (size_t i = first; i < wasInUseEnd && i < scan.Files.size(); i++) {
        FileEntry& e = *scan.Files[i];
        if (e.Q == QGood && e.Note.empty()) e.Note = kept;
    }
    return int(scan.Files.size() - first);
}

void dedupeRaw(Session& s) {
    std::unique_lock lk(s.mu);
    std::unordered_set<int64_t> starts;
    for (const FileEntry* e : s.Files) {
        if (e->Src == SrcRaw) continue;
        int64_t st = e->Start();
        if (st >= 0) starts.insert(st);
    }
    std::vector<FileEntry*> kept;
    kept.reserve(s.Files.size());
    std::set<int32_t> sel;  // the selection follows its entries to their new numbers
    for (FileEntry* e : s.Files) {
        if (e->Src == SrcRaw && starts.count(e->Start())) continue;
        const int32_t old = e->ID;
        e->ID = int32_t(kept.size());
        if (s.sel.count(old)) sel.insert(sel.end(), e->ID);
        kept.push_back(e);
    }
    s.Files.swap(kept);
    s.sel.swap(sel);
    s.recountProgLocked();
    // a cached query result may still list the dropped entries
    std::lock_guard qk(s.qcMu);
    s.qcOK = false;
}

}  // namespace qv
