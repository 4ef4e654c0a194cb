#include "engine/fs/ntfs_scan.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include "engine/lang/lang.h"

namespace qv {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t chunkSize = 4 << 20;  // MFT read unit
constexpr uint32_t rootDirRec = 5;
constexpr uint32_t firstUserRec = 24;  // records below are the metadata files
constexpr int maxDirDepth = 64;

// Damaged run lists and boot sectors carry arbitrary 64-bit values; these
// keep the arithmetic defined by saturating instead of wrapping.
int64_t satMul(int64_t a, int64_t b) {
    if (a <= 0 || b <= 0) return 0;
    return a > kMax / b ? kMax : a * b;
}
int64_t satAdd(int64_t a, int64_t b) { return a > kMax - b ? kMax : a + b; }

int64_t compUnit(int64_t cs, int64_t cu) {
    if (cu <= 0 || cu >= 63 || cs > (kMax >> cu)) return 0;
    return cs << cu;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Only a record's best name is ever shown or followed; the others (the
// short DOS names of most files) are dropped as the record is parsed.
void keepBestName(mftRec& r) {
    if (r.names.size() < 2) return;
    std::vector<fnAttr> one;
    one.reserve(1);
    one.push_back(std::move(r.names[size_t(r.bestName() - r.names.data())]));
    r.names.swap(one);
}

// Fixes up the first n record slots of a chunk (slot i holds record first +
// i) and parses those that want(header, slot, record) asks for; out[i] is
// what make(record) turns record first + i into.
template <typename T, typename Want, typename Make>
void parseSlots(std::span<uint8_t> chunk, size_t rec, uint32_t first, size_t n, std::vector<std::optional<T>>& out,
                const Want& want, const Make& make) {
    out.clear();
    out.resize(n);
    for (size_t i = 0; i < n; i++) {
        std::span<uint8_t> slice = chunk.subspan(i * rec, rec);
        if (!ntfsFixup(slice)) continue;
        std::optional<recHead> h = peekRec(slice, uint32_t(first + i));
        if (!h || !want(*h, uint32_t(first + i), ByteView(slice))) continue;
        std::optional<mftRec> r = parseRec(slice, uint32_t(first + i));
        if (!r) continue;
        keepBestName(*r);
        out[i] = make(*r);
    }
}

void sortByVcn(std::vector<dataExt>& v) {
    if (v.size() < 2) return;  // most files: and stable_sort would still take a buffer
    std::stable_sort(v.begin(), v.end(), [](const dataExt& a, const dataExt& b) { return a.vcn < b.vcn; });
}

// An extension record's data goes to its base record's list; true when r was
// one.
bool fileExtension(ntfsVol& v, mftRec& r) {
    if (r.base == 0 || uint32_t(r.base) == r.num) return false;
    if (!r.data.empty()) {
        auto& to = r.inUse() ? v.ext[uint32_t(r.base)] : v.extFree[uint32_t(r.base)];
        for (dataExt& d : r.data) to.push_back(std::move(d));
    }
    return true;
}

// Files whose name may make them a recycle bin's "$I" record (recycle.cpp
// decides); they are needed before any file is emitted.
bool maybeIFile(const mftRec& r) {
    const fnAttr* n = r.bestName();
    return n && n->name.size() >= 3 && n->name[0] == '$' && (n->name[1] == 'I' || n->name[1] == 'i');
}

// Files a record into v.recs; of two records of one number the later wins
// unless it would replace a record in use by a free one.
void keepRecord(ntfsVol& v, mftRec&& r) {
    // records mostly come in ascending order: append without a search
    if (v.recs.empty() || r.num > v.recs.rbegin()->first) {
        v.recs.emplace_hint(v.recs.end(), r.num, std::move(r));
        return;
    }
    auto it = v.recs.find(r.num);
    if (it == v.recs.end()) v.recs.emplace(r.num, std::move(r));
    else if (!(it->second.inUse() && !r.inUse())) it->second = std::move(r);
}

VolReadResult stopped(std::shared_ptr<ntfsVol> vol) {
    vol->recs = {};
    vol->ext = {};
    vol->extFree = {};
    vol->paths = {};
    return {std::nullopt, std::move(vol)};
}

// One piece of an MFT read: slots record slots from slot first, len bytes at
// byte at of the source; at -1 when nothing there can be read (a hole, or past
// the end of the source), which only moves progress on.
struct mftPiece {
    int64_t at = -1;
    int64_t len = 0;
    uint32_t first = 0;
    size_t slots = 0;
};

// The MFT's record slots in large sequential pieces, in slot order.
std::vector<mftPiece> planPieces(const ntfsVol& v, int64_t sourceSize) {
    std::vector<mftPiece> out;
    const int64_t rec = v.g.rec;
    int64_t k = 0;
    for (const Run& e : v.mft) {
        if (k >= v.nrec) break;
        for (int64_t pos = 0; pos < e.Len && k < v.nrec;) {
            int64_t len = std::min(chunkSize, e.Len - pos);
            int64_t at = e.Off < 0 ? -1 : satAdd(e.Off, pos);
            if (at < 0 || at >= sourceSize) {
                // no records in the rest of the extent: count their slots at once
                int64_t rest = e.Len - pos;
                int64_t slots = satAdd(satMul(rest / chunkSize, chunkSize / rec), (rest % chunkSize) / rec);
                int64_t to = std::min(v.nrec, satAdd(k, slots));
                out.push_back({-1, 0, uint32_t(k), size_t(to - k)});
                k = to;
                break;
            }
            size_t slots = size_t(std::min(len / rec, v.nrec - k));
            out.push_back({at, len, uint32_t(k), slots});
            k += int64_t(slots);
            pos += len;
        }
    }
    return out;
}

template <typename T>
void prefetch(const T& x) {
    const char* p = reinterpret_cast<const char*>(&x);
    for (size_t at = 0; at < sizeof(T); at += 64) __builtin_prefetch(p + at);
}

constexpr size_t aheadPieces = 4;  // parsed pieces waiting at most

// The pieces in flight between the helpers and this thread: piece i
// lives in slot i % aheadPieces from its parse until it has been used.
template <typename T>
struct mftHandoff {
    std::mutex mu;
    std::condition_variable cv;
    size_t used = 0;                          // pieces handed on, in order
    std::array<size_t, aheadPieces> done{};         // piece number + 1 parsed into each slot
    std::array<std::vector<std::optional<T>>, aheadPieces> slot;
    bool stop = false;
    std::exception_ptr failed;

    // Waits until piece i's slot is free; false when the walk ends first.
    bool waitRoom(size_t i) {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return stop || i < used + aheadPieces; });
        return !stop;
    }
    void ready(size_t i) {
        {
            std::lock_guard lk(mu);
            done[i % aheadPieces] = i + 1;
        }
        cv.notify_all();
    }
    std::vector<std::optional<T>>& waitReady(size_t i) {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return failed || done[i % aheadPieces] == i + 1; });
        if (failed) std::rethrow_exception(failed);
        return slot[i % aheadPieces];
    }
    void consumed(size_t i) {
        {
            std::lock_guard lk(mu);
            used = i + 1;
        }
        cv.notify_all();
    }
    void cancel() {
        {
            std::lock_guard lk(mu);
            stop = true;
        }
        cv.notify_all();
    }
    template <typename F>
    void guard(F&& f) noexcept {
        try {
            f();
        } catch (...) {
            {
                std::lock_guard lk(mu);
                if (!failed) failed = std::current_exception();
                stop = true;
            }
            cv.notify_all();
        }
    }
};

// One read of every record slot of the MFT: two helper threads read, fix up
// and parse alternate pieces (parsing, not reading, is the dear part of the
// scan) while this thread hands the records want asks for, in slot order, to
// use(slot, record) — emitting a piece overlaps parsing the next ones.
// Progress covers two reads: the first half of the phase is the read starting
// at done 0, the second the one at nrec.
struct mftWalk {
    Session& s;
    ntfsVol& v;

    static constexpr size_t workers = 2;
    std::array<Bytes, workers> bufs;  // each helper's read buffer, kept for the next read

    // Walks with the records themselves.
    template <typename Want, typename Use>
    bool run(const Want& want, Use&& use, int64_t doneFrom) {
        return runMade<mftRec>(want, [](mftRec& r) { return std::optional<mftRec>(std::move(r)); }, use, doneFrom);
    }

    // Walks with what make(record) turns each record into, made on the
    // helper threads: make may only read what no one changes meanwhile.
    template <typename T, typename Want, typename Make, typename Use>
    bool runMade(const Want& want, const Make& make, Use&& use, int64_t doneFrom) {
        const std::vector<mftPiece> pieces = planPieces(v, s.D->Size());
        mftHandoff<T> h;
        auto parseInto = [&](size_t w) {
            Bytes& buf = bufs[w];
            for (size_t i = w; i < pieces.size(); i += workers) {
                if (!h.waitRoom(i)) return;
                const mftPiece& p = pieces[i];
                std::vector<std::optional<T>>& out = h.slot[i % aheadPieces];
                if (p.at < 0) {
                    out.clear();
                } else {
                    if (int64_t(buf.size()) < p.len) buf.resize(size_t(p.len));
                    std::span<uint8_t> chunk(buf.data(), size_t(p.len));
                    ReadResult rr = s.D->ReadAt(chunk, p.at);
                    if (rr.n < p.len) std::fill(chunk.begin() + std::max<int64_t>(0, rr.n), chunk.end(), 0);
                    parseSlots(chunk, size_t(v.g.rec), p.first, p.slots, out, want, make);
                }
                h.ready(i);
            }
        };
        std::array<std::jthread, workers> helpers;
        struct joinAll {
            mftHandoff<T>& h;
            std::array<std::jthread, workers>& t;
            ~joinAll() {
                h.cancel();
                for (std::jthread& j : t)
                    if (j.joinable()) j.join();
            }
        } join{h, helpers};
        for (size_t w = 0; w < workers; w++)
            helpers[w] = std::jthread([&h, &parseInto, w] { h.guard([&] { parseInto(w); }); });
        for (size_t i = 0; i < pieces.size(); i++) {
            if (s.Stop.load()) return false;
            std::vector<std::optional<T>>& got = h.waitReady(i);
            const mftPiece& p = pieces[i];
            for (size_t j = 0; j < got.size(); j++) {
                // what a helper made is in the other core's cache: ask for the
                // next one while this one is used
                if (j + 1 < got.size() && got[j + 1]) prefetch(*got[j + 1]);
                if (got[j]) use(uint32_t(p.first + j), *got[j]);
            }
            h.consumed(i);
            s.setDone((doneFrom + int64_t(p.first) + int64_t(p.slots)) / 2);
        }
        return true;
    }
};

}  // namespace

int64_t ntfsVol::clusterCount() const { return g.cs > 0 ? satMul(g.totSec, g.bps) / g.cs : 0; }

int64_t ntfsVol::lcnOff(int64_t lcn) const { return satAdd(g.base, satMul(lcn, g.cs)); }

Run ntfsVol::extentOf(const lrun& r) const {
    int64_t len = satMul(r.n, g.cs);
    if (r.lcn < 0) return {-1, len};
    return {lcnOff(r.lcn), len};
}

std::vector<dataExt> ntfsVol::instancesOf(const mftRec& r) const {
    std::vector<dataExt> v = r.data;
    if (auto it = ext.find(r.num); it != ext.end()) v.insert(v.end(), it->second.begin(), it->second.end());
    if (!r.inUse())
        if (auto it = extFree.find(r.num); it != extFree.end()) v.insert(v.end(), it->second.begin(), it->second.end());
    sortByVcn(v);
    return v;
}

std::vector<dataExt> ntfsVol::takeInstances(mftRec& r) const {
    std::vector<dataExt> v = std::move(r.data);
    r.data.clear();
    if (auto it = ext.find(r.num); it != ext.end()) v.insert(v.end(), it->second.begin(), it->second.end());
    if (!r.inUse())
        if (auto it = extFree.find(r.num); it != extFree.end()) v.insert(v.end(), it->second.begin(), it->second.end());
    sortByVcn(v);
    return v;
}

std::optional<Bytes> ntfsVol::readRec(int64_t n) {
    if (n < 0 || !s || g.rec <= 0) return std::nullopt;
    int64_t pos = satMul(n, g.rec);
    if (n > 0 && pos == kMax) return std::nullopt;
    for (const Run& e : mft) {
        if (pos >= e.Len) {
            pos -= e.Len;
            continue;
        }
        if (e.Off < 0) return std::nullopt;
        Bytes b = s->D->read(satAdd(e.Off, pos), size_t(g.rec));
        if (!ntfsFixup(b)) return std::nullopt;
        return b;
    }
    return std::nullopt;
}

Bytes ntfsVol::readData(std::vector<dataExt> inst, int64_t wanted) {
    Bytes out;
    if (wanted < 0) wanted = 0;
    sortByVcn(inst);
    for (const dataExt& d : inst) {
        if (d.resident) return d.res;
        for (const lrun& r : d.runs) {
            int64_t gathered = int64_t(out.size());
            int64_t take = satMul(r.n, g.cs);
            if (satAdd(gathered, take) > satAdd(wanted, g.cs)) {
                take = wanted - gathered;
                if (take <= 0) break;
            }
            if (take <= 0) continue;
            out.resize(size_t(gathered + take));  // a sparse run stays zeros
            if (r.lcn >= 0 && s) s->D->ReadAt(std::span<uint8_t>(out).subspan(size_t(gathered)), lcnOff(r.lcn));
        }
    }
    if (int64_t(out.size()) > wanted) out.resize(size_t(wanted));
    return out;
}

std::string ntfsVol::dirPath(uint64_t ref, int depth) {
    uint32_t num = uint32_t(ref);
    uint16_t seq = uint16_t(ref >> 48);
    if (num == rootDirRec) return root;
    std::string orphan = root + L("\\[위치 모름]");
    if (depth > maxDirDepth) return orphan;
    auto it = recs.find(num);
    if (it == recs.end()) return orphan;
    const mftRec& r = it->second;
    // NTFS bumps a record's sequence number when it frees the record.
    bool same = seq == 0 || seq == r.seq || (!r.inUse() && r.seq == uint16_t(seq + 1));
    if (!r.isDir() || !same) return orphan;
    if (auto c = paths.find(num); c != paths.end()) return c->second;
    const fnAttr* name = r.bestName();
    if (!name) return orphan;
    paths[num] = orphan;  // a cycle of folders ends at the orphan folder
    std::string path = dirPath(name->parent, depth + 1) + "\\" + name->name;
    paths[num] = path;
    return path;
}

ntfsVol::emitState::emitState(const std::string& root)
    : extendDir(root + "\\$Extend"),
      noLocation(L("데이터 위치 정보 없음")),
      partlyUsed(L("일부 영역을 다른 파일이 사용 중")),
      overwritten(L("대부분 다른 파일로 덮어씀")),
      efs(L("EFS 암호화 파일 (원래 사용자 인증서 필요)")),
      compressed(L("NTFS 압축 파일")) {}

void ntfsVol::emit(Session& scan) {
    if (!s) s = &scan;
    emitState st(root);
    st.origins = recycleOrigins();
    for (auto next = recs.begin(); next != recs.end();) {
        auto cur = next++;
        auto& [num, r] = *cur;
        if (num < firstUserRec || r.isDir()) continue;
        // A file's record is read once: it goes as this pass leaves it, so
        // the reader's tables shrink while the catalogue grows.
        emitFile(scan, st, r);
        recs.erase(cur);
    }
}

void ntfsVol::emitFile(Session& scan, emitState& st, mftRec& r) {
    if (std::optional<pendingFile> f = prepareFile(st, r)) finishFile(scan, st, *f);
}

std::optional<ntfsVol::pendingFile> ntfsVol::prepareFile(const emitState& st, mftRec& r) const {
    const uint32_t num = r.num;
    bool deleted = !r.inUse();
    if (!r.hasData && !ext.count(num) && !(deleted && extFree.count(num))) return std::nullopt;
    const fnAttr* best = r.bestName();
    if (!best || best->name.empty()) return std::nullopt;
    fnAttr& name = r.names[size_t(best - r.names.data())];

    pendingFile f;
    f.parent = name.parent;
    FileEntry& e = f.e;
    e.Deleted = deleted;
    e.Src = src;
    e.CS = g.cs;
    if (r.mtime != 0) {
        e.MTime = r.mtime;
        e.CTime = r.ctime;
    } else {
        e.MTime = name.mtime;
        e.CTime = name.ctime;
    }

    std::vector<dataExt> inst = takeInstances(r);
    size_t nruns = 0;
    for (const dataExt& d : inst) nruns += d.runs.size();
    e.Runs.reserve(nruns);
    e.Size = -1;
    bool encrypted = false, resident = false;
    bool grading = deleted && !bitmap.empty();
    int64_t total = 0, alloc = 0;
    for (dataExt& d : inst) {
        if (d.flags & 0x4000) encrypted = true;
        if (d.resident) {
            f.res = std::move(d.res);
            e.Size = int64_t(f.res.size());
            resident = true;
            break;
        }
        if (d.vcn == 0) {
            e.Size = d.size;
            if (d.flags & 0x0001) e.Comp = compUnit(g.cs, d.cu);
        }
        for (const lrun& run : d.runs) {
            e.Runs.push_back(extentOf(run));
            if (!grading || run.lcn < 0 || run.n <= 0) continue;
            total = satAdd(total, run.n);
            // unsigned steps: lcn + c stays defined for any damaged value
            uint64_t lcn = uint64_t(run.lcn), n = uint64_t(run.n);
            auto used = [&](uint64_t c) { return lcn + c > uint64_t(kMax) || allocated(int64_t(lcn + c)); };
            if (n <= 4096) {
                for (uint64_t c = 0; c < n; c++)
                    if (used(c)) alloc++;
            } else {
                uint64_t step = n / 64;
                for (uint64_t c = 0; c < n; c += step)
                    if (used(c)) alloc = satAdd(alloc, int64_t(step));
            }
        }
    }
    if (e.Size < 0) e.Size = name.size;
    e.Name = std::move(name.name);
    e.Name.shrink_to_fit();  // the catalogue keeps it: no room for growth
    e.Cat = catOf(ExtOf(e.Name));  // here rather than on the catalogue's thread

    if (!deleted || resident) {
        e.Q = QGood;
    } else if (e.Size >= 1 && e.Runs.empty()) {
        e.Q = QPoor;
        e.Note = st.noLocation;
    } else if (bitmap.empty()) {
        e.Q = QFair;
    } else if (total == 0 || alloc == 0) {
        e.Q = QGood;
    } else if (alloc < total - alloc) {  // alloc × 2 < total, without overflow
        e.Q = QFair;
        e.Note = st.partlyUsed;
    } else {
        e.Q = QPoor;
        e.Note = st.overwritten;
    }
    if (encrypted) {
        e.Q = QPoor;
        e.Note = st.efs;
    }
    if (e.Comp > 0 && e.Note.empty()) e.Note = st.compressed;
    return f;
}

void ntfsVol::finishFile(Session& scan, emitState& st, pendingFile& f) {
    FileEntry& e = f.e;
    // files of one folder mostly follow each other: resolve each parent once in a
    // row
    if (!st.haveLast || f.parent != st.lastParent) {
        st.haveLast = true;
        st.lastParent = f.parent;
        st.dir = dirPath(f.parent, 0);
        st.dirShared = SharedStr(st.dir);
    }
    const std::string& dir = st.dir;
    const std::string& extendDir = st.extendDir;
    // only the metadata folder itself, not a user folder that merely starts alike
    if (startsWith(dir, extendDir) && (dir.size() == extendDir.size() || dir[extendDir.size()] == '\\')) return;
    if (dir == root && e.Name[0] == '$') return;
    e.Dir = st.dirShared;
    if (e.Deleted && !st.origins.empty()) e.Cat = CatOther;  // a recycled file's name may change: the catalogue asks again
    applyRecycleOrigin(e, st.origins);
    scan.add(std::move(e), f.res);
}

VolReadResult ScanNTFS(Session& s, int64_t off, int64_t size, const std::string& root) {
    Disk& D = *s.D;
    std::optional<ntfsGeo> geo = parseNTFSBoot(D.read(off, 512));
    if (!geo && size > 512) {
        geo = parseNTFSBoot(D.read(off + size - 512, 512));
        if (geo) s.logLine(L("주 부트 섹터 손상 → 백업 부트 섹터 사용"));
    }
    if (!geo) return {engErr{L("NTFS 부트 섹터를 찾을 수 없습니다")}, nullptr};

    auto vol = std::make_shared<ntfsVol>();
    ntfsVol& v = *vol;
    v.s = &s;
    v.g = *geo;
    v.g.base = off;
    v.root = root;
    v.src = SrcNTFS;

    std::optional<mftRec> mftSelf;
    for (int64_t lcn : {v.g.mftLCN, v.g.mirrLCN}) {
        Bytes b = D.read(v.lcnOff(lcn), size_t(v.g.rec));
        if (!ntfsFixup(b)) continue;
        std::optional<mftRec> r = parseRec(b, 0);
        if (!r || r->data.empty() || r->data.front().resident) continue;
        if (lcn != v.g.mftLCN) s.logLine(L("$MFT 손상 → $MFTMirr 사용"));
        mftSelf = std::move(r);
        break;
    }
    if (!mftSelf) return {engErr{L("MFT를 읽을 수 없습니다")}, nullptr};

    sortByVcn(mftSelf->data);
    int64_t mftBytes = 0;
    bool sized = false;
    for (const dataExt& d : mftSelf->data) {
        for (const lrun& r : d.runs) v.mft.push_back(v.extentOf(r));
        if (d.vcn == 0 && !sized) {
            mftBytes = d.size;
            sized = true;
        }
    }
    v.nrec = std::max<int64_t>(0, mftBytes / v.g.rec);

    s.setInfo(L("파일시스템"), L("NTFS"));
    s.setInfo(L("클러스터"), strf(L("%d바이트"), v.g.cs));
    s.setInfo(L("MFT 레코드"), strf(L("%d개"), v.nrec));

    if (std::optional<Bytes> b = v.readRec(6)) {
        if (std::optional<mftRec> r = parseRec(*b, 6)) {
            // No bitmap can describe more clusters than the source holds; this
            // also keeps a damaged sector count from asking for gigabytes.
            int64_t onSource = std::max<int64_t>(0, D.Size() - off) / v.g.cs + 1;
            v.bitmap = v.readData(r->data, (std::min(v.clusterCount(), onSource) + 7) / 8);
        }
    }

    s.setPhase(L("MFT 읽는 중"), v.nrec);
    mftWalk walk{s, v, {}};
    // Folders, extension records and recycle-bin "$I" files are kept from a
    // first read; the files are then emitted as a second read parses them, so
    // that no table of every record is ever held.
    // Only user slots naming another number change which record a number
    // has (formatting leaves the reserved metadata slots numbered 0).
    std::atomic<bool> ordered{true};
    std::atomic<size_t> fileRecs{0};  // how many entries the second read may add at most
    auto structure = [&](const recHead& h, uint32_t slot, ByteView b) {
        if (h.num != slot && (h.num >= firstUserRec || slot >= firstUserRec)) ordered.store(false, std::memory_order_relaxed);
        bool extension = h.base != 0 && uint32_t(h.base) != h.num;
        bool keep = extension || (h.flags & 0x0002) || h.num < firstUserRec;
        if (!keep) fileRecs.fetch_add(1, std::memory_order_relaxed);
        return keep || nameStarts(b, '$', 'I');
    };
    auto keep = [&](uint32_t, mftRec& r) {
        if (fileExtension(v, r)) return;
        if (r.isDir() || r.num < firstUserRec || maybeIFile(r)) keepRecord(v, std::move(r));
    };
    if (!walk.run(structure, keep, 0)) return stopped(vol);
    if (!ordered.load()) {
        // Records are taken in record number order then, the later of two
        // copies of a number winning, as a table of every record gives them.
        v.recs = {};
        v.ext = {};
        v.extFree = {};
        auto all = [](const recHead&, uint32_t, ByteView) { return true; };
        auto collect = [&](uint32_t, mftRec& r) {
            if (!fileExtension(v, r)) keepRecord(v, std::move(r));
        };
        if (!walk.run(all, collect, v.nrec)) return stopped(vol);
        v.emit(s);
    } else {
        s.expectMore(fileRecs.load());
        ntfsVol::emitState st(root);
        st.origins = v.recycleOrigins();
        auto isFile = [](const recHead& h, uint32_t, ByteView) {
            bool extension = h.base != 0 && uint32_t(h.base) != h.num;
            return !extension && !(h.flags & 0x0002) && h.num >= firstUserRec;
        };
        auto prepare = [&](mftRec& r) { return v.prepareFile(st, r); };
        auto file = [&](uint32_t, ntfsVol::pendingFile& f) { v.finishFile(s, st, f); };
        if (!walk.runMade<ntfsVol::pendingFile>(isFile, prepare, file, v.nrec)) return stopped(vol);
    }
    v.recs = {};
    v.ext = {};
    v.extFree = {};
    v.paths = {};
    return {std::nullopt, vol};
}

}  // namespace qv
