// One scan of one opened source: the file catalogue, partitions, log, volume
// facts, progress and everything the user later does with the results.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/bytes.h"
#include "engine/disk.h"
#include "engine/err.h"
#include "engine/format.h"
#include "engine/partitions.h"
#include "engine/query.h"
#include "engine/result_order.h"
#include "engine/tree.h"

namespace qv {

enum Category : uint8_t { CatOther = 0, CatPhoto, CatDocument, CatVideo, CatMusic, CatArchive };
constexpr int numCats = 6;
enum SrcKind : uint8_t { SrcNone = 0, SrcNTFS, SrcFAT, SrcExFAT, SrcPreFormat, SrcRaw, SrcExt };
constexpr int numSrc = 7;
enum Quality : uint8_t { QNone = 0, QPoor, QFair, QGood };

// Category of a lower-case extension (0 when not listed).
uint8_t catOf(std::string_view ext);
// Display-name key of a source kind ("" for none).
const char* srcName(uint8_t src);

// One extent of a file's content; Off -1 marks a hole of zeros.
struct Run {
    int64_t Off = 0;
    int64_t Len = 0;
    bool operator==(const Run&) const = default;
};

// The extents of one file's content. Most files lie in one piece: that one
// is kept inside the list, which is two words wide, and only a fragmented
// file's extents go to the heap. Used like a std::vector<Run>.
class RunList {
public:
    using value_type = Run;
    using size_type = size_t;
    using iterator = Run*;
    using const_iterator = const Run*;
    using reference = Run&;
    using const_reference = const Run&;

    RunList() = default;
    RunList(std::initializer_list<Run> l) { assign(l.begin(), l.end()); }
    RunList(const std::vector<Run>& v) { assign(v.data(), v.data() + v.size()); }
    RunList(const RunList& o) { assign(o.begin(), o.end()); }
    RunList(RunList&& o) noexcept { std::swap(one, o.one); }
    RunList& operator=(RunList o) noexcept {
        std::swap(one, o.one);
        return *this;
    }
    ~RunList() { delete[] heap(); }

    size_t size() const {
        if (Run* h = heap()) return size_t(h[0].Off);
        return one.Off == tag ? 0 : 1;
    }
    bool empty() const { return size() == 0; }
    Run* data() {
        Run* h = heap();
        return h ? h + 1 : &one;
    }
    const Run* data() const {
        Run* h = heap();
        return h ? h + 1 : &one;
    }
    Run* begin() { return data(); }
    Run* end() { return data() + size(); }
    const Run* begin() const { return data(); }
    const Run* end() const { return data() + size(); }
    Run& operator[](size_t i) { return data()[i]; }
    const Run& operator[](size_t i) const { return data()[i]; }
    const Run& at(size_t i) const;
    Run& front() { return data()[0]; }
    const Run& front() const { return data()[0]; }
    Run& back() { return data()[size() - 1]; }
    const Run& back() const { return data()[size() - 1]; }

    void reserve(size_t want);
    void push_back(const Run& r);
    void emplace_back(int64_t off, int64_t len) { push_back(Run{off, len}); }
    void clear();
    bool operator==(const RunList& o) const;
    bool operator==(const std::vector<Run>& o) const { return *this == RunList(o); }
    operator std::vector<Run>() const { return std::vector<Run>(begin(), end()); }

private:
    // No extent starts there: an inline run with this offset marks an empty
    // list, or with a non-zero length the heap block (its first Run holds
    // the count and the room, the extents follow). A run that does start
    // there goes to the heap.
    static constexpr int64_t tag = INT64_MIN;
    Run* heap() const { return one.Off == tag && one.Len != 0 ? reinterpret_cast<Run*>(uintptr_t(one.Len)) : nullptr; }
    size_t room() const;
    void assign(const Run* from, const Run* to);
    Run one{tag, 0};
};

// Content kept inside a file's own record (the small files of NTFS and ext4).
// One pointer wide: a volume of small files has hundreds of thousands. The
// bytes are either its own heap block (the length, then the bytes) or kept by
// a catalogue's byteArena, which owns them; a copy always owns its bytes. Used
// like read-only Bytes.
class ResBytes {
public:
    ResBytes() = default;
    ResBytes(ByteView b) { set(b); }
    ResBytes(const Bytes& b) : ResBytes(ByteView(b)) {}
    ResBytes(const ResBytes& o) : ResBytes(ByteView(o.data(), o.size())) {}
    ResBytes(ResBytes&& o) noexcept : p(o.p) { o.p = 0; }
    ResBytes& operator=(ResBytes o) noexcept {
        std::swap(p, o.p);
        return *this;
    }
    ~ResBytes() {
        if (!inArena()) delete[] at();
    }
    bool empty() const { return p == 0; }
    size_t size() const;
    const uint8_t* data() const { return p == 0 ? nullptr : at() + (inArena() ? sizeof(uint32_t) : sizeof(size_t)); }
    const uint8_t* begin() const { return data(); }
    const uint8_t* end() const { return data() + size(); }
    const uint8_t& operator[](size_t i) const { return data()[i]; }
    // Whether the bytes belong to an arena rather than to this.
    bool inArena() const { return p & 1; }

private:
    friend class byteArena;
    void set(ByteView b);
    uint8_t* at() const { return reinterpret_cast<uint8_t*>(p & ~uintptr_t(1)); }
    uintptr_t p = 0;  // the block; bit 0 set when an arena's (its length is 4 bytes there)
};

// Resident contents appended one after another and kept until the arena goes:
// no heap block, and no allocator overhead, per entry.
class byteArena {
public:
    byteArena() = default;
    byteArena(const byteArena&) = delete;
    byteArena& operator=(const byteArena&) = delete;
    // A copy of b that lives as long as the arena.
    ResBytes keep(ByteView b);

private:
    static constexpr size_t blockSize = 64 << 10;
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    uint8_t* free = nullptr;  // the unused rest of the last block
    size_t left = 0;
};

// An immutable text shared by many entries (folder paths, notes); copies
// share one buffer, which keeps catalogues of millions of entries small. One
// pointer wide: the count of holders lives beside the text.
class SharedStr {
public:
    SharedStr() = default;
    SharedStr(std::string s) : p(s.empty() ? nullptr : new block{{1}, std::move(s)}) {}
    SharedStr(const char* s) : SharedStr(std::string(s)) {}
    SharedStr(const SharedStr& o) noexcept : p(o.p) {
        if (p) p->holders.fetch_add(1, std::memory_order_relaxed);
    }
    SharedStr(SharedStr&& o) noexcept : p(o.p) { o.p = nullptr; }
    SharedStr& operator=(SharedStr o) noexcept {
        std::swap(p, o.p);
        return *this;
    }
    ~SharedStr() {
        if (p && p->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p;
    }
    const std::string& str() const { return p ? p->text : emptyStr(); }
    operator const std::string&() const { return str(); }
    bool empty() const { return !p; }
    bool operator==(const SharedStr& o) const { return str() == o.str(); }
    bool operator==(std::string_view o) const { return str() == o; }
    bool operator==(const std::string& o) const { return str() == o; }
    bool operator==(const char* o) const { return str() == o; }
    bool sameBuffer(const SharedStr& o) const { return p == o.p; }

private:
    static const std::string& emptyStr() {
        static const std::string e;
        return e;
    }
    struct block {
        std::atomic<uint32_t> holders;
        const std::string text;
    };
    block* p = nullptr;
};

// Fields are set by name; their order keeps the record free of padding.
struct FileEntry {
    std::string Name;
    SharedStr Dir;
    SharedStr Ext;  // shared: a few extensions cover millions of entries
    int64_t Size = 0;
    int64_t MTime = 0;
    int64_t CTime = 0;
    SharedStr Note;
    RunList Runs;
    ResBytes Res;
    int64_t Comp = 0;
    int64_t CS = 0;
    SharedStr Extra;
    int32_t ID = 0;
    bool Deleted = false;
    uint8_t Src = SrcNone;
    uint8_t Cat = CatOther;
    uint8_t Q = QNone;

    // Offset of the first located run, -1 when none.
    int64_t Start() const;
    // Number of fragments; holes do not break contiguity.
    int Frags() const;
};

// What the results list filters, sums and groups by, kept beside the
// catalogue (facts[i] describes Files[i]): a walk over millions of entries
// reads 16 bytes an entry instead of the entries themselves.
struct entryFacts {
    int64_t size = 0;
    uint32_t dir = 0;  // folder number, see Session::folderText
    uint8_t cat = 0;
    uint8_t q = 0;
    uint8_t src = 0;
    bool del = false;
};

struct RecentFile {
    int32_t ID = 0;
    std::string Name;
    std::string Dir;
    int64_t Size = 0;
    uint8_t Cat = 0;
    std::string Ext;
    uint8_t Src = 0;
};

struct Progress {
    std::string Phase;
    int64_t Done = 0;
    int64_t Total = 0;
    double Speed = 0;
    int Found = 0;
    int DelFound = 0;
    int64_t Bad = 0;
    std::array<int, numCats> ByCat{};
    std::array<int, numCats> DelByCat{};
    std::vector<RecentFile> RecentDel;
    double Elapsed = 0;
    bool Bytes = false;
};

// Options of one scan.
struct ScanOpts {
    bool Deep = false;
    std::array<bool, numCats> Cats{true, true, true, true, true, true};
    bool Physical = false;
    int64_t Base = 0;
    int64_t Size = 0;
    bool FreeOnly = false;
    bool SkipLive = false;
    int VerifyMax = 0;
};

struct ntfsVol;
struct SelTotals;
struct Summary;
struct LiveDelPage;
class Sink;
struct ReadOut;
struct SaveOpts;
struct SaveResult;

// Result of scanning one volume.
struct VolScan {
    std::shared_ptr<ntfsVol> vol;  // the NTFS volume, when one was read
    std::vector<Run> free;         // free extents (NTFS with an allocation bitmap only)
    bool ok = false;
};

// Catalogue entries in blocks, in the order they were added: a walk over the
// catalogue reads memory front to back, and addresses never move.
class entryStore {
public:
    entryStore() = default;
    entryStore(const entryStore&) = delete;
    entryStore& operator=(const entryStore&) = delete;
    ~entryStore();
    FileEntry* push(FileEntry&& e);

private:
    static constexpr size_t perBlock = 2048;
    std::vector<FileEntry*> blocks;
    size_t n = 0;
};

class Session {
public:
    explicit Session(std::shared_ptr<Disk> d);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Appends a found file; the catalogue owns it from now on. Returns the
    // stored entry, or nullptr when the skip-live rule dropped it. res, when
    // not empty, is the file's resident content (in place of e.Res); the
    // catalogue keeps every entry's resident content in its own arena.
    FileEntry* add(FileEntry e, ByteView res = {});
    // Room for n more entries, when a reader knows about how many are coming.
    void expectMore(size_t n);
    template <typename... A>
    void logf(std::string_view format, const A&... a) {
        logLine(strf(format, a...));
    }
    void logLine(const std::string& msg);
    void setPhase(const std::string& phase, int64_t total);
    void setDone(int64_t done);
    // Marks the progress of the current phase as counted in bytes.
    void setBytes(bool b);
    Progress Prog();
    void recordDeleted(const FileEntry& e);
    void recountProgLocked();

    // The scan (see scan.cpp). Returns an error only for a BitLocker-locked volume.
    Err Run(ScanOpts opts);
    VolScan scanVol(int64_t off, int64_t size, const std::string& fs, const std::string& name);
    void gradePastEnd(size_t first);
    // Recoverability check, the last scan step (verify.cpp).
    void verify();
    // Folder display names from desktop.ini entries (desktop_ini.cpp).
    void registerDesktopIni(const FileEntry& e);
    void addDirAlias(const std::string& folder, std::string_view name);

    // Volume facts and partitions, written under mu while Summary reads them.
    void setInfo(const std::string& key, const std::string& value);
    void setParts(std::vector<Part> parts);
    void addPart(const Part& p);

    // Snapshots for callers outside the scan task.
    std::vector<std::string> logLines() const;
    size_t fileCount() const;

    // Results (query.cpp, tree.cpp, selection.cpp).
    Page Query(const qv::Query& q);
    // Entries matching q, in catalogue order; the caller holds mu.
    std::vector<FileEntry*> filter(const qv::Query& q);
    // One page of an already filtered and sorted list; the caller holds mu.
    Page page(const std::vector<FileEntry*>& list, const qv::Query& q);
    // Builds tree and treeDel; the last step of Run.
    void buildTree();
    // Marks the catalogue finished, so that queries filter along orders of
    // the whole catalogue made once each, and makes the name order (the first
    // query's) when orderAtEnd is set. The scan's very last step: adding an
    // entry makes the orders stale.
    void indexResults();
    // Cleared by a caller that never queries the results (the command line):
    // the scan then ends without making any order.
    bool orderAtEnd = true;
    // The whole catalogue in the order of k (positions are IDs): the order
    // made at the scan's end, or one made now. The caller holds mu.
    std::shared_ptr<const entryOrder> filesInOrder(sortKey k);
    std::vector<TreeItem> Tree(const std::string& path, bool delOnly);
    SelTotals Select(const std::vector<int32_t>& ids, bool on);
    SelTotals SelectQuery(const qv::Query& q, bool on);
    void ClearSel();
    std::vector<FileEntry*> Selected();
    FileEntry* File(int32_t id);
    qv::Summary Summary();
    LiveDelPage LiveDeleted(const std::string& search, int cat, int limit);

    // Recovery output (output/content.cpp, output/save.cpp).
    ReadOut WriteFile(const FileEntry& e, Sink& w, int64_t max);
    // Saves into the folder dest (made when missing; a link there is refused).
    void Save(const std::vector<FileEntry*>& files, const std::string& dest, const SaveOpts& opts, SaveResult& res,
              const std::atomic<bool>& stop);
    // Saves into the open folder folder (FileHandle::get()), found at dest; every
    // file and subfolder is made through it, so no planted link is followed.
    void Save(const std::vector<FileEntry*>& files, std::intptr_t folder, const std::string& dest, const SaveOpts& opts,
              SaveResult& res, const std::atomic<bool>& stop);

    std::shared_ptr<Disk> D;
    mutable std::shared_mutex mu;
    std::vector<FileEntry*> Files;  // guarded by mu; entries live as long as the Session
    std::vector<entryFacts> facts;  // guarded by mu; facts[i] of Files[i]
    std::vector<Part> Parts;  // guarded by mu
    std::atomic<bool> Stop{false};
    std::vector<std::string> Log;  // guarded by mu
    std::map<std::string, std::string> VolInfo;  // guarded by mu
    std::set<int32_t> sel;
    std::map<std::string, std::vector<std::string>> dirAlias;
    bool skipLive = false;
    bool deepScan = false;  // the scan's Deep option, for readers that do more in a deep scan
    int verifyMax = 0;
    dirTree tree;     // guarded by mu; built once by buildTree
    dirTree treeDel;  // the same over deleted entries only

    // The last filtered and sorted result, reused while only the page changes.
    std::mutex qcMu;
    qv::Query qcKey;  // with Offset and Limit cleared
    std::vector<FileEntry*> qcList;
    int64_t qcSize = 0;  // total size of qcList, so a cached page costs no pass over it
    bool qcOK = false;
    size_t qcN = 0;

    // Text of a folder number of entryFacts; the caller holds mu.
    const std::string& folderText(uint32_t n) const { return folders[n].str(); }
    size_t folderCount() const { return folders.size(); }
    // Copies the grade and deleted flag of an entry that changed into its
    // facts; the caller holds mu for writing.
    void refreshFactsLocked(const FileEntry& e);

private:
    SelTotals selTotalsLocked();
    // The order of the whole catalogue by k, or none while the catalogue may
    // still change; the caller holds mu.
    std::shared_ptr<const entryOrder> catalogueOrder(sortKey k);
    // The folded names of the whole catalogue, made on first use, or none
    // while the catalogue may still change; the caller holds mu.
    std::shared_ptr<const foldedNames> catalogueNames();
    std::mutex idxMu;  // guards idxN, idxOrders and idxNames; taken after mu
    std::atomic<bool> idxValid{false};
    size_t idxN = 0;
    std::array<std::shared_ptr<const entryOrder>, numSortKeys> idxOrders;
    std::shared_ptr<const foldedNames> idxNames;

    // Selection totals kept between selection changes (guarded by qcMu), so a
    // page does not walk a large selection; stale once the catalogue size moves.
    bool selOK = false;
    size_t selN = 0;
    int64_t selSize = 0;

    void pushRecentLocked(const FileEntry& e);
    // One buffer per distinct folder, note or extension text (guarded by mu).
    SharedStr intern(const SharedStr& d);

    // One buffer and one number per distinct folder text (guarded by mu).
    uint32_t folderNumber(const SharedStr& d);
    std::unordered_map<std::string_view, uint32_t> folderNum;
    std::vector<SharedStr> folders;
    // The last folder asked for: readers hand in one buffer for a whole folder.
    SharedStr lastFolder;
    uint32_t lastFolderNum = 0;
    bool haveLastFolder = false;
    // intern for a text not yet in a buffer: only a new text gets one.
    SharedStr internText(std::string_view t);
    byteArena resident;  // guarded by mu

    entryStore store;  // stable addresses for Files
    std::unordered_map<std::string_view, SharedStr> pool;
    std::mutex progMu;
    Progress prog;
    std::deque<RecentFile> recentDel;
    std::chrono::steady_clock::time_point start;
};

std::string ExtOf(std::string_view name);
// Windows FILETIME -> local wall-clock seconds counted as UTC (0 = none).
int64_t filetime(uint64_t ft);
// Unix seconds (UTC instant) -> local wall-clock seconds counted as UTC.
int64_t localWall(int64_t unixSeconds);
// Local wall-clock seconds formatted with a strftime pattern, without any
// time-zone shift; "" for no time.
std::string formatWall(int64_t t, const char* pattern = "%Y-%m-%d %H:%M:%S");

}  // namespace qv
