/*
 * Holds a Session's entries and the bookkeeping kept in step with them. add classifies an entry by
 * extension, gives it the next ID, and pools its folder, note and extension text. It then stores
 * the entry in fixed blocks so its pointer stays valid, moves its resident bytes into an arena,
 * and appends its facts, so facts[ID] always describes Files[ID]. Progress counters and the
 * recent-deleted list sit under progMu, separately from mu, which guards entries, pools, log and
 * parts. RunList and ResBytes pack runs and bytes into single words with tag values, and the time
 * helpers turn disk timestamps into local wall seconds.
 */
#include "engine/session.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <ctime>
#include <sstream>
#include <unordered_map>

#include "engine/fs/desktop_ini.h"
#include "engine/lang/lang.h"
#include "engine/port.h"

namespace qv {

namespace {

// Built once on first use. List 0 is empty, so no extension maps to category 0. The lists are
// split on whitespace, and an extension listed twice would take the later category.
const std::unordered_map<std::string, uint8_t>& catTable() {
    static const std::unordered_map<std::string, uint8_t> t = [] {
        const char* lists[numCats] = {
            "",
            "jpg jpeg png gif bmp tif tiff heic heif avif webp raw cr2 cr3 nef arw dng orf rw2 pef srw psd ai svg ico pbm pgm ppm",
            "doc docx xls xlsx ppt pptx hwp hwpx pdf txt rtf csv odt ods odp xml html htm md log cell show",
            "mp4 mov avi mkv wmv flv webm m4v 3gp mts m2ts ts mpg mpeg vob ogv",
            "mp3 wav m4a aac flac ogg opus wma amr",
            "zip 7z rar alz egg gz tar bz2 xz cab iso",
        };
        std::unordered_map<std::string, uint8_t> m;
        for (int c = 1; c < numCats; c++) {
            std::istringstream in(lists[c]);
            std::string w;
            while (in >> w) m[w] = uint8_t(c);
        }
        return m;
    }();
    return t;
}

// The trailing space in the pattern lets logLine put the time straight in front of the message.
std::string nowHMS() {
    std::tm tm{};
    port::localTime(int64_t(std::time(nullptr)), tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S ", &tm);
    return buf;
}

RecentFile recentOf(const FileEntry& e) {
    return RecentFile{e.ID, e.Name, e.Dir.str(), e.Size, e.Cat, e.Ext, e.Src};
}

constexpr size_t maxRecent = 100;

}  // namespace

// The lookup is exact, so callers pass folded text, as ExtOf returns it; anything not in the table
// is CatOther.
uint8_t catOf(std::string_view ext) {
    auto& t = catTable();
    auto it = t.find(std::string(ext));
    return it == t.end() ? uint8_t(CatOther) : it->second;
}

const char* srcName(uint8_t src) {
    switch (src) {
    case SrcNTFS: return "NTFS";
    case SrcFAT: return "FAT";
    case SrcExFAT: return "exFAT";
    case SrcPreFormat: return "포맷 전 기록";
    case SrcRaw: return "RAW 검색";
    case SrcExt: return "리눅스 ext";
    default: return "";
    }
}

// Storage, as reserve and push_back build it: either a single run sits in one, or one is {tag,
// pointer} to a heap array whose element 0 holds {count, capacity}, with the runs starting at
// index 1.
const Run& RunList::at(size_t i) const {
    if (i >= size()) throw std::out_of_range("RunList::at");
    return data()[i];
}

// Without a heap array, the only room is the one inline slot.
size_t RunList::room() const {
    if (Run* h = heap()) return size_t(h[0].Len);
    return 1;
}

// Requests above 2^40 runs throw. The new array has one extra element for the header; the old runs
// are copied in before the old array is freed.
void RunList::reserve(size_t want) {
    if (want <= room()) return;
    if (want > (size_t(1) << 40)) throw std::length_error("RunList::reserve");
    size_t n = size();
    Run* grown = new Run[want + 1];
    grown[0] = Run{int64_t(n), int64_t(want)};
    std::copy(begin(), end(), grown + 1);
    delete[] heap();
    one = Run{tag, int64_t(reinterpret_cast<uintptr_t>(grown))};
}

// The first run stays inline unless its Off equals tag, which would read as the heap marker.
// Growth doubles, with a minimum of 2: with one inline run, the second push calls reserve(2) and
// moves both runs to the heap.
void RunList::push_back(const Run& r) {
    size_t n = size();
    if (n == 0 && !heap() && r.Off != tag) {
        one = r;
        return;
    }
    if (n + 1 > room() || !heap()) reserve(std::max<size_t>(2, 2 * n));
    Run* h = heap();
    h[1 + n] = r;
    h[0].Off = int64_t(n + 1);
}

// An existing heap array keeps its capacity and only its count drops to 0.
void RunList::clear() {
    if (Run* h = heap()) h[0].Off = 0;
    else one = Run{tag, 0};
}

// Reserving up front lets a long list be copied without regrowing at each push.
void RunList::assign(const Run* from, const Run* to) {
    clear();
    if (to - from > 1) reserve(size_t(to - from));
    for (const Run* r = from; r != to; r++) push_back(*r);
}

bool RunList::operator==(const RunList& o) const { return std::equal(begin(), end(), o.begin(), o.end()); }

// The block holds a size_t length followed by the bytes, and its address from new leaves bit 0
// clear, unlike arena entries. Empty input leaves p as it was.
void ResBytes::set(ByteView b) {
    if (b.empty()) return;
    size_t n = b.size();
    uint8_t* block = new uint8_t[sizeof n + n];
    std::memcpy(block, &n, sizeof n);
    std::memcpy(block + sizeof n, b.data(), n);
    p = reinterpret_cast<uintptr_t>(block);
}

// Arena entries carry a 32-bit length prefix and separately allocated ones a size_t prefix, so the
// width read depends on inArena.
size_t ResBytes::size() const {
    if (p == 0) return 0;
    if (inArena()) {
        uint32_t n;
        std::memcpy(&n, at(), sizeof n);
        return n;
    }
    size_t n;
    std::memcpy(&n, at(), sizeof n);
    return n;
}

// Empty data, and data too long for a 32-bit length, fall back to ResBytes(b). Rounding examples:
// 5 bytes need 4+5+1=10, rounded to 10; 6 bytes need 4+6+1=11, rounded to 10.
ResBytes byteArena::keep(ByteView b) {
    if (b.empty() || b.size() > UINT32_MAX) return ResBytes(b);
    // even sizes keep every start even, so bit 0 is free to mark arena bytes
    size_t need = (sizeof(uint32_t) + b.size() + 1) & ~size_t(1);
    uint8_t* to;
    if (need > blockSize / 4) {
        // a large one gets a block of its own rather than wasting the rest of this one
        blocks.push_back(std::make_unique_for_overwrite<uint8_t[]>(need));
        to = blocks.back().get();
    } else {
        // The rest of the current block is abandoned when a fresh one is started.
        if (need > left) {
            blocks.push_back(std::make_unique_for_overwrite<uint8_t[]>(blockSize));
            free = blocks.back().get();
            left = blockSize;
        }
        to = free;
        free += need;
        left -= need;
    }
    uint32_t n = uint32_t(b.size());
    std::memcpy(to, &n, sizeof n);
    std::memcpy(to + sizeof n, b.data(), b.size());
    ResBytes r;
    // Bit 0 set is the mark inArena reads; the entry's bytes live as long as this arena's blocks.
    r.p = reinterpret_cast<uintptr_t>(to) | 1;
    return r;
}

// Runs with a negative offset have no place on disk and are skipped; -1 means that no run has one.
int64_t FileEntry::Start() const {
    for (const Run& r : Runs)
        if (r.Off >= 0) return r.Off;
    return -1;
}

// Counts the placed runs that do not continue the previous placed run. For example, (100,50),
// (150,20) and (400,10) give 2. An unplaced run in between does not break the continuity.
int FileEntry::Frags() const {
    int n = 0;
    int64_t prevEnd = -1;
    for (const Run& r : Runs) {
        if (r.Off < 0) continue;
        if (n == 0 || r.Off != prevEnd) n++;
        prevEnd = r.Off + r.Len;
    }
    return n;
}

// Returns the folded text after the last dot. It is empty when there is no dot, when the name ends
// in a dot, or when the text is longer than 7 characters. For example, "a.tar.gz" gives "gz".
std::string ExtOf(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size() || name.size() - dot - 1 > 7) return "";
    return foldCase(name.substr(dot + 1));
}

namespace {

// The local offset of one quarter hour, remembered per thread: scans convert
// millions of times that cluster together, and the C library's conversion is
// the dearest step of an NTFS scan. Zone changes happen on quarter hours at the
// finest; a new zone (tzset) gives new tzname/timezone values and so new keys.
struct OffsetCache {
    // A direct-mapped table of 256 slots, indexed by the quarter-hour number modulo 256, each
    // holding that quarter hour's zone stamp and offset.
    static constexpr int slots = 256;
    struct Slot {
        int64_t bucket = INT64_MIN;
        std::pair<const void*, long> zone{};
        int64_t off = 0;
    };
    Slot slot[slots];
};

int64_t localOffset(int64_t t) {
    static thread_local OffsetCache cache;
    // Floor division, so times just before 0 fall into bucket -1 rather than sharing bucket 0; for
    // example, -1 and -900 both give -1. The uint64 cast keeps the slot index in range for
    // negative buckets.
    int64_t bucket = t >= 0 ? t / 900 : (t - 899) / 900;
    OffsetCache::Slot& sl = cache.slot[uint64_t(bucket) % OffsetCache::slots];
    const std::pair<const void*, long> zone = port::zoneStamp();
    if (sl.bucket == bucket && sl.zone == zone) return sl.off;
    std::optional<int64_t> off = port::utcOffset(t);
    // A failed conversion is not cached and returns INT64_MIN, which localWall turns into 0.
    if (!off) return INT64_MIN;
    sl = {bucket, zone, *off};
    return sl.off;
}

}  // namespace

// The result is local wall-clock seconds, kept only inside the range the two constants name;
// anything outside it, and any failed conversion, gives 0.
int64_t localWall(int64_t unixSeconds) {
    constexpr int64_t from1980 = 315532800, to2101 = 4133980800;
    int64_t off = localOffset(unixSeconds);
    if (off == INT64_MIN) return 0;
    int64_t wall = unixSeconds + off;
    return wall >= from1980 && wall < to2101 ? wall : 0;
}

// Windows FILETIME counts 100 ns ticks from 1601. Subtracting epochDiff and dividing by 10^7 gives
// Unix seconds; zero and earlier values give 0.
int64_t filetime(uint64_t ft) {
    constexpr uint64_t epochDiff = 116444736000000000ULL;
    if (ft == 0 || ft < epochDiff) return 0;
    uint64_t secs = (ft - epochDiff) / 10000000ULL;
    // far beyond 2100 cannot be a real time and would overflow time_t math
    if (secs > 5000000000ULL) return 0;
    return localWall(int64_t(secs));
}

// t is already local wall time, so it is broken down as UTC to avoid shifting it a second time.
// Zero or negative, the "no time" value of the helpers above, gives an empty string.
std::string formatWall(int64_t t, const char* pattern) {
    if (t <= 0) return "";
    std::tm tm{};
    port::utcTime(t, tm);
    char buf[32];
    std::strftime(buf, sizeof buf, pattern, &tm);
    return buf;
}

// Entries live in blocks of perBlock that never move, so the pointers held in Files stay valid as
// the store grows. Only the first n slots were constructed, so only those are destroyed.
entryStore::~entryStore() {
    std::allocator<FileEntry> a;
    for (size_t i = 0; i < n; i++) blocks[i / perBlock][i % perBlock].~FileEntry();
    for (FileEntry* b : blocks) a.deallocate(b, perBlock);
}

// The blocks vector is reserved before allocating, so a failed push_back cannot strand a freshly
// allocated block.
FileEntry* entryStore::push(FileEntry&& e) {
    if (n == blocks.size() * perBlock) {
        blocks.reserve(blocks.size() + 1);
        blocks.push_back(std::allocator<FileEntry>().allocate(perBlock));
    }
    FileEntry* at = blocks[n / perBlock] + n % perBlock;
    new (at) FileEntry(std::move(e));
    n++;
    return at;
}

Session::Session(std::shared_ptr<Disk> d) : D(std::move(d)), start(std::chrono::steady_clock::now()) {}

// Equal text returns the already pooled string; the map key views the pooled string's own text.
SharedStr Session::internText(std::string_view t) {
    if (t.empty()) return {};
    if (auto it = pool.find(t); it != pool.end()) return it->second;
    SharedStr d{std::string(t)};
    pool.emplace(std::string_view(d.str()), d);
    return d;
}

SharedStr Session::intern(const SharedStr& d) {
    if (d.empty()) return d;
    auto it = pool.find(std::string_view(d.str()));
    if (it != pool.end()) return it->second;
    pool.emplace(std::string_view(d.str()), d);
    return d;
}

// Consecutive entries usually share one folder buffer, which the lastFolder check answers without
// a lookup. New folders are numbered in order of first appearance, so each number indexes folders.
uint32_t Session::folderNumber(const SharedStr& d) {
    if (haveLastFolder && d.sameBuffer(lastFolder)) return lastFolderNum;
    uint32_t n;
    if (auto it = folderNum.find(std::string_view(d.str())); it != folderNum.end()) {
        n = it->second;
    } else {
        n = uint32_t(folders.size());
        folders.push_back(d);
        folderNum.emplace(std::string_view(folders.back().str()), n);
    }
    lastFolder = d;
    lastFolderNum = n;
    haveLastFolder = true;
    return n;
}

namespace {

entryFacts factsOf(const FileEntry& e, uint32_t dir) { return entryFacts{e.Size, dir, e.Cat, e.Q, e.Src, e.Deleted}; }

}  // namespace

// The caller holds mu. The folder number is kept, because a change to an entry's flags or grade
// does not move it; facts.at throws for an ID beyond facts.
void Session::refreshFactsLocked(const FileEntry& e) {
    entryFacts& f = facts.at(size_t(e.ID));
    f = factsOf(e, f.dir);
}

// With skipLive set, entries that are not deleted are dropped and nullptr is returned. The ID is
// the entry's index in Files, and facts gets the same index. Counting happens under progMu after
// mu is released, and registerDesktopIni runs outside both locks.
FileEntry* Session::add(FileEntry e, ByteView res) {
    if (skipLive && !e.Deleted) return nullptr;
    // The extension as text: nearly every one is pooled already, and then it
    // needs no buffer of its own.
    std::string ext = e.Ext.empty() ? ExtOf(e.Name) : e.Ext.str();
    if (e.Cat == CatOther) e.Cat = catOf(ext);
    if (e.Cat >= numCats) throw std::logic_error("category out of range");
    FileEntry* stored;
    {
        std::unique_lock lk(mu);
        // Any sort order built over Files no longer covers it once it grows.
        idxValid = false;
        e.ID = int32_t(Files.size());
        uint32_t dir = folderNumber(e.Dir);
        e.Dir = folders[dir];
        e.Note = intern(e.Note);
        e.Ext = internText(ext);
        // Bytes passed in take precedence; otherwise resident bytes the entry already carries
        // outside the arena are copied into it.
        if (!res.empty()) e.Res = resident.keep(res);
        else if (!e.Res.empty() && !e.Res.inArena()) e.Res = resident.keep(ByteView(e.Res.data(), e.Res.size()));
        stored = store.push(std::move(e));
        Files.push_back(stored);
        facts.push_back(factsOf(*stored, dir));
    }
    {
        std::lock_guard lk(progMu);
        prog.Found++;
        prog.ByCat[stored->Cat]++;
        if (stored->Deleted) {
            prog.DelFound++;
            prog.DelByCat[stored->Cat]++;
            pushRecentLocked(*stored);
        }
    }
    registerDesktopIni(*stored);
    return stored;
}

void Session::expectMore(size_t n) {
    std::unique_lock lk(mu);
    Files.reserve(Files.size() + n);
    facts.reserve(facts.size() + n);
}

// Only the last maxRecent (100) deleted entries are kept; the oldest is dropped from the front.
void Session::pushRecentLocked(const FileEntry& e) {
    recentDel.push_back(recentOf(e));
    if (recentDel.size() > maxRecent) recentDel.pop_front();
}

void Session::logLine(const std::string& msg) {
    std::string line = nowHMS() + msg;
    std::unique_lock lk(mu);
    Log.push_back(std::move(line));
}

std::vector<std::string> Session::logLines() const {
    std::shared_lock lk(mu);
    return Log;
}

size_t Session::fileCount() const {
    std::shared_lock lk(mu);
    return Files.size();
}

void Session::setPhase(const std::string& phase, int64_t total) {
    std::lock_guard lk(progMu);
    prog.Phase = phase;
    prog.Done = 0;
    prog.Total = total;
    prog.Bytes = false;
}

void Session::setDone(int64_t done) {
    std::lock_guard lk(progMu);
    prog.Done = done;
}

void Session::setBytes(bool b) {
    std::lock_guard lk(progMu);
    prog.Bytes = b;
}

// Counters and the recent list are copied under progMu, with RecentDel newest first; the disk
// readings are taken after the lock is released.
Progress Session::Prog() {
    Progress p;
    {
        std::lock_guard lk(progMu);
        p = prog;
        p.RecentDel.assign(recentDel.rbegin(), recentDel.rend());
    }
    p.Bad = D ? D->Bad.load() : 0;
    p.Elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    p.Speed = D ? D->Speed() : 0;
    return p;
}

// Counts an entry that became deleted after add counted it as live, as scanWholeDisk does for
// entries on lost partitions.
void Session::recordDeleted(const FileEntry& e) {
    std::lock_guard lk(progMu);
    prog.DelFound++;
    prog.DelByCat[e.Cat]++;
    pushRecentLocked(e);
}

void Session::setInfo(const std::string& key, const std::string& value) {
    std::unique_lock lk(mu);
    VolInfo[key] = value;
}

void Session::setParts(std::vector<Part> parts) {
    std::unique_lock lk(mu);
    Parts = std::move(parts);
}

void Session::addPart(const Part& p) {
    std::unique_lock lk(mu);
    Parts.push_back(p);
}

// The caller holds mu. After entries were dropped or renumbered, facts and every progress counter
// are rebuilt from Files, with folders keeping their existing numbers. The recent list ends as the
// last 100 deleted entries in Files order.
void Session::recountProgLocked() {
    idxValid = false;  // entries were dropped or renumbered
    facts.clear();
    facts.reserve(Files.size());
    for (const FileEntry* e : Files) facts.push_back(factsOf(*e, folderNumber(e->Dir)));
    std::lock_guard lk(progMu);
    prog.Found = int(Files.size());
    prog.ByCat.fill(0);
    prog.DelByCat.fill(0);
    prog.DelFound = 0;
    recentDel.clear();
    for (const FileEntry* e : Files) {
        prog.ByCat[e->Cat]++;
        if (e->Deleted) {
            prog.DelFound++;
            prog.DelByCat[e->Cat]++;
            pushRecentLocked(*e);
        }
    }
}

}  // namespace qv
