#include "engine/fs/ext_scan.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <span>
#include <thread>

#include "engine/disk.h"
#include "engine/format.h"
#include "engine/lang/lang.h"
#include "engine/scan.h"
#include "engine/two_cores.h"

namespace qv {

namespace {

constexpr uint16_t groupInodesUninit = 0x1, groupBlocksUninit = 0x2;
constexpr uint32_t roGdtCsum = 0x10, roBigalloc = 0x200;
constexpr uint32_t inodeCompressed = 0x4 | 0x200;
constexpr size_t maxExtents = 1u << 20;
constexpr size_t maxTreeNodes = 1u << 16;
constexpr int64_t maxDirBytes = 64 << 20;
constexpr int64_t chunkBytes = 1 << 20;
constexpr int maxDepth = 128;
constexpr uint32_t rootIno = 2;
constexpr uint32_t firstUserIno = 11;
// Deleted inodes worked out ahead, beside the walk; any more are worked out when asked for.
constexpr size_t maxRecoveredAhead = 1 << 18;

// The usual places of group 1's superblock copy, for a volume whose primary
// superblock is gone: (block size, blocks per group).
constexpr std::pair<int64_t, int64_t> backupGuesses[] = {{4096, 32768}, {1024, 8192}, {2048, 16384}};

// ---- block maps -----------------------------------------------------------

struct mapWalk {
    const extSuper& sb;
    const extBlockFn& read;
    std::vector<extExtent> out;
    size_t nodes = 0;

    bool inVolume(uint64_t b, uint64_t n) const { return b >= sb.firstData && b < sb.blocks && n <= sb.blocks - b; }

    // (read in place: most maps are one leaf in the inode, and a parsed copy
    // of it would cost more than the map)
    void node(ByteView b, int wantDepth) {
        if (++nodes > maxTreeNodes || out.size() >= maxExtents) return;
        auto h = parseExtHead(b);
        if (!h || (wantDepth >= 0 && h->depth != wantDepth)) return;
        for (size_t i = 0; i < h->entries; i++) {
            if (h->depth == 0) {
                const extExtent e = extLeafAt(b, i);
                if (e.len && inVolume(e.pblk, e.len) && out.size() < maxExtents) out.push_back(e);
                continue;
            }
            const uint64_t c = extChildAt(b, i);
            if (!inVolume(c, 1)) continue;
            Bytes child = read(c);
            node(child, h->depth - 1);
        }
    }

    // Block pointers of one level: level 0 are data blocks.
    void pointers(const std::vector<uint32_t>& ptrs, int level, uint64_t& lblk, uint64_t need) {
        const uint64_t per = uint64_t(sb.bs) / 4;
        uint64_t span = 1;
        for (int i = 0; i < level; i++) span *= per;
        for (uint32_t p : ptrs) {
            if (lblk >= need || out.size() >= maxExtents || nodes > maxTreeNodes) return;
            if (p == 0 || !inVolume(p, 1)) {
                lblk += span;  // a hole
                continue;
            }
            if (level == 0) {
                if (!out.empty() && out.back().lblk + out.back().len == lblk && out.back().pblk + out.back().len == p &&
                    out.back().len < 65535)
                    out.back().len++;
                else
                    out.push_back(extExtent{uint32_t(lblk), 1, p, false});
                lblk++;
            } else {
                nodes++;
                pointers(parseIndirect(read(p)), level - 1, lblk, need);
            }
        }
    }
};

}  // namespace

std::vector<extExtent> extBlockMap(const extInode& n, const extSuper& sb, const extBlockFn& read) {
    mapWalk w{sb, read, {}, 0};
    if (n.inlined()) return {};
    if (n.extents()) {
        w.node(ByteView(n.block.data(), n.block.size()), -1);
    } else {
        std::vector<uint32_t> ptrs = parseIndirect(ByteView(n.block.data(), n.block.size()));
        const uint64_t need = std::min<uint64_t>((n.size + sb.bs - 1) / sb.bs, uint64_t(1) << 32);
        uint64_t lblk = 0;
        w.pointers({ptrs.begin(), ptrs.begin() + 12}, 0, lblk, need);
        for (int lvl = 1; lvl <= 3; lvl++) w.pointers({ptrs[11 + size_t(lvl)]}, lvl, lblk, need);
    }
    auto byStart = [](const extExtent& a, const extExtent& b) { return a.lblk < b.lblk; };
    if (!std::is_sorted(w.out.begin(), w.out.end(), byStart)) std::stable_sort(w.out.begin(), w.out.end(), byStart);
    return w.out;
}

// ---- the volume ------------------------------------------------------------

Bytes extVolume::readBlock(uint64_t b) const { return d->read(blockOff(b), size_t(sb.bs)); }

bool extVolume::allocated(uint64_t b) const {
    if (bitmap.empty() || b < sb.firstData) return true;
    uint64_t i = b - sb.firstData;
    return i / 8 >= bitmap.size() || (bitmap[size_t(i / 8)] >> (i % 8)) & 1;
}

std::vector<Run> extVolume::freeRuns() const {
    if (bitmap.empty()) return {};
    return qv::freeRuns(bitmap, blockOff(sb.firstData), sb.bs, int64_t(std::min<uint64_t>(sb.blocks - sb.firstData, bitmap.size() * 8)));
}

namespace {

// Reads blocks list[i] into consecutive slices of out (zeros where nothing
// could be read), joining neighbouring blocks into single reads.
void readBlocksInto(const extVolume& v, const std::vector<uint64_t>& list, Bytes& out) {
    const size_t bs = size_t(v.sb.bs);
    out.assign(list.size() * bs, 0);
    size_t i = 0;
    while (i < list.size()) {
        size_t j = i + 1;
        while (j < list.size() && list[j] == list[j - 1] + 1 && (j - i) * bs < size_t(chunkBytes)) j++;
        const int64_t at = v.blockOff(list[i]);
        if (at >= 0) v.d->ReadAt(std::span<uint8_t>(out.data() + i * bs, (j - i) * bs), at);
        i = j;
    }
}

Bytes readBlocks(const extVolume& v, const std::vector<uint64_t>& list) {
    Bytes out;
    readBlocksInto(v, list, out);
    return out;
}

// The bitmap of a group whose bitmap block was never written: only its
// superblock and descriptor copies are in use (flex_bg keeps the rest of its
// metadata elsewhere).
void uninitBitmap(const extVolume& v, uint64_t g, uint8_t* bits, uint64_t nbits) {
    std::fill(bits, bits + (nbits + 7) / 8, 0);
    if (!extHasSuper(v.sb, g)) return;
    const uint64_t descBlocks = (v.groups.size() * v.sb.descSize + uint64_t(v.sb.bs) - 1) / uint64_t(v.sb.bs);
    const uint64_t used = std::min<uint64_t>(1 + descBlocks, nbits);
    for (uint64_t i = 0; i < used; i++) bits[i / 8] |= uint8_t(1 << (i % 8));
}

void loadBitmap(extVolume& v) {
    if (v.sb.roCompat & roBigalloc) return;  // bitmaps count clusters: not read
    const uint64_t per = v.sb.perGroup;
    const uint64_t total = std::min<uint64_t>(v.sb.blocks - v.sb.firstData, v.groups.size() * per);
    Bytes bm((total + 7) / 8, 0xFF);
    std::vector<uint64_t> blocks;
    std::vector<uint64_t> groupsRead;
    for (uint64_t g = 0; g < v.groups.size(); g++) {
        const uint64_t first = g * per;
        const uint64_t n = std::min(per, total - first);
        if (v.groups[g].flags & groupBlocksUninit) {
            uninitBitmap(v, g, bm.data() + first / 8, n);
            continue;
        }
        if (v.groups[g].blockBitmap < v.sb.firstData || v.groups[g].blockBitmap >= v.sb.blocks) continue;  // stays "in use"
        blocks.push_back(v.groups[g].blockBitmap);
        groupsRead.push_back(g);
    }
    const size_t bs = size_t(v.sb.bs);
    for (size_t k = 0; k < blocks.size(); k += 4096) {
        std::vector<uint64_t> part(blocks.begin() + long(k), blocks.begin() + long(std::min(blocks.size(), k + 4096)));
        Bytes data = readBlocks(v, part);
        for (size_t i = 0; i < part.size(); i++) {
            const uint64_t g = groupsRead[k + i];
            const uint64_t first = g * per, n = std::min(per, total - first);
            std::copy(data.begin() + long(i * bs), data.begin() + long(i * bs + std::min<size_t>(bs, (n + 7) / 8)),
                      bm.begin() + long(first / 8));
        }
    }
    v.bitmap = std::move(bm);
}

}  // namespace

std::optional<extVolume> openExt(Disk& d, int64_t off) {
    extVolume v;
    v.d = &d;
    v.base = off;
    auto sb = parseExtSuper(d.read(off + 1024, 1024));
    if (!sb) {
        for (auto [bs, per] : backupGuesses) {
            int64_t at = off + (bs == 1024 ? 1 + per : per) * bs;
            sb = parseExtSuper(d.read(at, 1024));
            if (sb && sb->groupNr == 1 && sb->bs == bs) break;
            sb.reset();
        }
    }
    if (!sb) return std::nullopt;
    v.sb = *sb;
    // groups past the end of the source hold nothing to read (a damaged
    // superblock may claim far more than there is)
    const uint64_t have = uint64_t(std::max<int64_t>(d.Size() - off, 0) / v.sb.bs) + 1;
    const uint64_t held = std::min<uint64_t>(v.sb.blocks, std::max<uint64_t>(have, v.sb.firstData + 1));
    const uint64_t ngroups = std::min<uint64_t>((held - v.sb.firstData + v.sb.perGroup - 1) / v.sb.perGroup, uint64_t(1) << 22);
    const uint64_t perBlock = uint64_t(v.sb.bs) / v.sb.descSize;
    const uint64_t descBlocks = (ngroups + perBlock - 1) / perBlock;
    std::vector<uint64_t> where;
    for (uint64_t i = 0; i < descBlocks; i++) where.push_back(extDescBlock(v.sb, i));
    Bytes desc = readBlocks(v, where);
    v.groups.reserve(ngroups);
    for (uint64_t g = 0; g < ngroups; g++)
        v.groups.push_back(parseExtGroup(ByteView(desc).subspan(size_t(g * v.sb.descSize), v.sb.descSize), v.sb));
    loadBitmap(v);
    return v;
}

bool extStartOK(Disk& d, ByteView superblock, int64_t start) {
    auto want = parseExtSuper(superblock);
    if (!want || start < 0) return false;
    auto at = [&](int64_t off) -> std::optional<extSuper> {
        auto sb = parseExtSuper(d.read(start + off, 1024));
        if (!sb || sb->uuid != want->uuid) return std::nullopt;
        return sb;
    };
    // the primary superblock and descriptors, or group 1's copies of both
    uint64_t descBlock = want->firstData + 1;
    auto sb = at(1024);
    if (!sb) {
        const uint64_t g1 = want->firstData + want->perGroup;
        sb = at(int64_t(g1) * want->bs);
        descBlock = g1 + 1;
    }
    if (!sb) return false;
    Bytes desc = d.read(start + int64_t(descBlock) * sb->bs, sb->descSize);
    const extGroup g0 = parseExtGroup(desc, *sb);
    if (g0.inodeTable < sb->firstData || g0.inodeTable >= sb->blocks) return false;
    auto root = parseExtInode(d.read(start + int64_t(g0.inodeTable) * sb->bs + sb->inodeSize, sb->inodeSize), sb->inodeSize);
    return root && root->isDir() && root->links >= 2;
}

namespace {

// ---- the scan ---------------------------------------------------------------

struct recovered {
    extInode n;
    bool fromJournal = false;
    uint32_t seq = 0;
};

// A deleted name waiting to be looked at.
struct deadName {
    SharedStr dir;  // folder path
    std::string name;
    uint32_t ino = 0;
    uint8_t type = 0;
};

// A deleted file ready to be added, with what its grading still needs.
struct deadFile {
    FileEntry e;
    std::vector<extExtent> exts;
    uint32_t seq = 0;
    bool fromJournal = false;
    uint64_t overlapped = 0;  // blocks also claimed by a file deleted later
};

std::string safeName(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '_');
    return name;
}

uint64_t nameKey(uint32_t dir, uint32_t ino, const std::string& name) {
    return std::hash<std::string>{}(name) * 1000003u ^ (uint64_t(dir) << 32 | ino);
}

// What the scan keeps of a live regular file's inode: a volume holds far
// more of them than folders and deleted inodes, which are kept whole. A map
// that is one extent in the inode (most files) keeps only the bytes that
// hold it; any other keeps all 60 bytes of i_block on the side.
struct fileInode {
    uint32_t ino = 0;
    uint32_t flags = 0;
    uint64_t size = 0;
    int64_t mtime = 0, crtime = 0;
    uint16_t mode = 0;
    uint32_t side = 0;  // 0: head is the whole map; else 1 + its place on the side
    std::array<uint8_t, 24> head{};

    static bool fits(const extInode& n) { return n.mode != 0 && n.links > 0 && n.dtime == 0 && n.isReg() && !n.inlined(); }
    // Whether i_block is an extent root with at most one extent (the rest unread).
    static bool oneExtent(const extInode& n) {
        return n.extents() && n.block[0] == 0x0A && n.block[1] == 0xF3 && (n.block[2] | n.block[3] << 8) <= 1 &&
               (n.block[6] | n.block[7] << 8) == 0;
    }
};

using iBlock = std::array<uint8_t, 60>;

struct inodeTables {
    std::vector<fileInode> files;  // by inode number
    std::vector<iBlock> blocks;    // the maps files keep on the side
    std::vector<std::pair<uint32_t, extInode>> others;
    std::vector<uint32_t> slot;  // place in files by inode number from first; empty when not made
    uint32_t first = 0;

    void add(uint32_t ino, extInode&& n) {
        if (!fileInode::fits(n)) {
            others.emplace_back(ino, std::move(n));
            return;
        }
        fileInode& f = files.emplace_back();
        f.ino = ino;
        f.flags = n.flags;
        f.size = n.size;
        f.mtime = n.mtime;
        f.crtime = n.crtime;
        f.mode = n.mode;
        std::copy_n(n.block.begin(), f.head.size(), f.head.begin());
        if (!fileInode::oneExtent(n)) {
            blocks.push_back(n.block);
            f.side = uint32_t(blocks.size());
        }
    }
    // Makes the index by inode number, when the files' numbers are dense
    // enough for it: hashed folders list names in hash order, and a search
    // of the whole table per name misses the cache at every step.
    void index() {
        if (files.empty()) return;
        first = files.front().ino;
        const uint64_t span = uint64_t(files.back().ino) - first + 1;
        if (span > 4 * uint64_t(files.size()) + 4096) return;
        slot.assign(size_t(span), UINT32_MAX);
        for (size_t i = 0; i < files.size(); i++) slot[files[i].ino - first] = uint32_t(i);
    }
    // The file's record, rebuilt into n; false when it is not here.
    bool find(uint32_t ino, extInode& n, size_t& hint) const {
        size_t i = hint + 1;
        if (!slot.empty()) {
            if (ino < first || ino - first >= slot.size() || slot[ino - first] == UINT32_MAX) return false;
            i = slot[ino - first];
        } else if (i >= files.size() || files[i].ino != ino) {
            // names in a linear folder mostly follow inode order: the one after the last found first
            auto f = std::lower_bound(files.begin(), files.end(), ino, [](const fileInode& x, uint32_t k) { return x.ino < k; });
            i = size_t(f - files.begin());
        }
        if (i >= files.size() || files[i].ino != ino) return false;
        hint = i;
        const fileInode& f = files[i];
        n = extInode{};
        n.mode = f.mode;
        n.links = 1;
        n.flags = f.flags;
        n.size = f.size;
        n.mtime = f.mtime;
        n.crtime = f.crtime;
        if (f.side) n.block = blocks[f.side - 1];
        else std::copy(f.head.begin(), f.head.end(), n.block.begin());
        return true;
    }
};

// A name an older copy of a folder holds.
struct oldName {
    std::string name;
    uint32_t ino = 0;
    uint8_t type = 0;
};

// A walked live folder, as the search of its older copies needs it.
struct folderDone {
    uint32_t ino = 0;
    bool inlined = false, indexed = false;
    std::vector<uint64_t> blocks;
    std::vector<uint64_t> keys;  // the names its walk listed, sorted
};

// A second thread: one task first, then every job handed to it, in turn.
// Errors come back to the caller of waitFirst or finish.
class sidecar {
public:
    explicit sidecar(std::function<void()> first) : t([this, first = std::move(first)] { work(first); }) {}
    ~sidecar() { close(); }
    sidecar(const sidecar&) = delete;
    sidecar& operator=(const sidecar&) = delete;

    void waitFirst() {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return firstDone; });
        rethrow();
    }
    void post(std::function<void()> job) {
        {
            std::lock_guard lk(mu);
            jobs.push_back(std::move(job));
        }
        cv.notify_all();
    }
    // No more jobs: waits for the rest.
    void finish() {
        close();
        std::lock_guard lk(mu);
        rethrow();
    }

private:
    void close() {
        {
            std::lock_guard lk(mu);
            closed = true;
        }
        cv.notify_all();
        if (t.joinable()) t.join();
    }
    void rethrow() {
        if (err) std::rethrow_exception(std::exchange(err, nullptr));
    }
    void run(const std::function<void()>& job) {
        std::exception_ptr failed;
        catchInto(failed, job);
        if (!failed) return;
        std::lock_guard lk(mu);
        if (!err) err = failed;
    }
    void work(const std::function<void()>& first) {
        run(first);
        {
            std::lock_guard lk(mu);
            firstDone = true;
        }
        cv.notify_all();
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lk(mu);
                cv.wait(lk, [&] { return closed || !jobs.empty(); });
                if (jobs.empty()) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            run(job);
        }
    }

    std::mutex mu;
    std::condition_variable cv;
    bool firstDone = false, closed = false;
    std::deque<std::function<void()>> jobs;
    std::exception_ptr err;
    std::thread t;  // last: it starts once the rest is ready
};

class extScan {
public:
    extScan(Session& s, extVolume v, std::string root) : s(s), v(std::move(v)), root(std::move(root)) {}

    // The journal's index, half of the inode tables, the older state of every
    // deleted inode and the older names of each walked folder are worked out
    // on a second thread beside the walk.
    void run() {
        const auto tables = usedTables();
        size_t total = 0, half = 0, split = 0;
        for (const auto& [g, count] : tables) total += count;
        while (split < tables.size() && half * 2 < total) half += tables[split++].second;
        mine.files.reserve(std::min<size_t>(half, v.sb.inodes));
        theirs.files.reserve(std::min<size_t>(total - half, v.sb.inodes));
        sidecar side([&] {
            loadJournal();
            readTables({tables.begin() + long(split), tables.end()}, theirs);
            theirs.index();
        });
        readTables({tables.begin(), tables.begin() + long(split)}, mine);
        mine.index();
        side.waitFirst();
        side.post([this] { recoverAll(); });
        if (!s.Stop.load()) walkLive(side);
        side.finish();
        if (journal)
            s.logf(L("ext 저널: 트랜잭션 %d개, 블록 사본 %d개"), int(journal->transactions()), int(journal->copyCount()));
        if (s.Stop.load()) return;
        for (size_t i = 0; i < liveDirs.size() && i < oldNames.size(); i++)
            for (const oldName& n : oldNames[i]) queueDead(liveDirs[i].first, liveDirs[i].second, n.name, n.ino, n.type);
        resolveDeleted();
        namelessInodes();
        addDeleted();
    }

private:
    Session& s;
    extVolume v;
    std::string root;
    // Live regular files of the lower and upper groups, and every other used
    // inode by inode number: the lower groups' list, then the upper's (kept
    // apart rather than joined into one copy).
    inodeTables mine, theirs;
    mutable size_t hint = SIZE_MAX;                      // position in files last looked up
    mutable const inodeTables* lastPart = nullptr;
    std::optional<extJournal> journal;
    std::vector<std::pair<uint32_t, SharedStr>> liveDirs;            // folder inode, its path
    std::unordered_set<uint32_t> walked;
    std::deque<deadName> dead;
    std::unordered_set<uint64_t> deadSeen;
    std::unordered_set<uint32_t> named;  // deleted inodes already given a name
    std::vector<deadFile> files;
    std::deque<std::vector<oldName>> oldNames;  // by liveDirs place, filled beside the walk
    // By inode number, filled beside the walk in that order: one block, not
    // a node per inode grown page by page in the second thread's heap.
    std::vector<std::pair<uint32_t, std::optional<recovered>>> recoveredAt;
    mutable std::unordered_map<std::string, SharedStr> notes;

    bool filetype() const { return v.sb.has(extFeat::incompatFiletype); }
    static bool isLive(const extInode& n) { return n.mode != 0 && n.links > 0 && n.dtime == 0; }

    // The record of inode ino, or null; a compact one is rebuilt into tmp.
    const extInode* inode(uint32_t ino, extInode& tmp) const {
        const inodeTables& t = !theirs.files.empty() && ino >= theirs.files.front().ino ? theirs : mine;
        if (&t != lastPart) {
            lastPart = &t;
            hint = SIZE_MAX;
        }
        if (t.find(ino, tmp, hint)) return &tmp;
        return whole(ino);
    }
    // Folders and deleted inodes are never compact.
    const extInode* whole(uint32_t ino) const {
        const auto& list = !theirs.others.empty() && ino >= theirs.others.front().first ? theirs.others : mine.others;
        auto o = std::lower_bound(list.begin(), list.end(), ino, [](const auto& x, uint32_t i) { return x.first < i; });
        return o != list.end() && o->first == ino ? &o->second : nullptr;
    }
    // Calls f(ino, record) for every inode that is not a live regular file, by inode number.
    template <typename F>
    void eachOther(F&& f) const {
        for (const inodeTables* t : {&mine, &theirs})
            for (const auto& [ino, n] : t->others) f(ino, n);
    }
    // One shared text per note: thousands of deleted files carry the same few.
    SharedStr note(const std::string& text) const {
        auto it = notes.find(text);
        if (it == notes.end()) it = notes.emplace(text, SharedStr(text)).first;
        return it->second;
    }

    extBlockFn liveRead() const {
        return [this](uint64_t b) { return v.readBlock(b); };
    }

    // ---- inode tables ----

    // The groups' inode tables as far as they were ever used: (group, records).
    std::vector<std::pair<uint64_t, uint32_t>> usedTables() const {
        std::vector<std::pair<uint64_t, uint32_t>> out;
        const bool unusedValid = v.sb.roCompat & (roGdtCsum | extFeat::roMetaCsum);
        for (uint64_t g = 0; g < v.groups.size(); g++) {
            const extGroup& gr = v.groups[g];
            if (unusedValid && (gr.flags & groupInodesUninit)) continue;
            if (gr.inodeTable < v.sb.firstData || gr.inodeTable >= v.sb.blocks) continue;
            uint32_t count = v.sb.inodesPerGroup;
            if (unusedValid) count -= std::min(count, gr.itableUnused);
            if (count) out.push_back({g, count});
        }
        return out;
    }

    void readTables(std::span<const std::pair<uint64_t, uint32_t>> tables, inodeTables& out) const {
        const uint32_t per = v.sb.inodesPerGroup;
        Bytes chunk;
        for (const auto& [g, count] : tables) {
            if (s.Stop.load()) return;
            const int64_t start = v.blockOff(v.groups[g].inodeTable);
            const int64_t bytes = int64_t(count) * v.sb.inodeSize;
            for (int64_t at = 0; at < bytes; at += chunkBytes) {
                const int64_t n = std::min(chunkBytes, bytes - at);
                // one buffer for every piece, zeroed only where nothing was read
                chunk.resize(size_t(n));
                const int64_t got = start >= 0 ? std::max<int64_t>(v.d->ReadAt(chunk, start + at).n, 0) : 0;
                if (got < n) std::fill(chunk.begin() + long(got), chunk.end(), 0);
                for (int64_t p = 0; p + v.sb.inodeSize <= n; p += v.sb.inodeSize) {
                    ByteView rec(chunk.data() + p, v.sb.inodeSize);
                    if (le16(rec, 0) == 0) continue;  // never used
                    const uint64_t ino = g * per + uint64_t((at + p) / v.sb.inodeSize) + 1;
                    if (ino > v.sb.inodes) break;
                    auto node = parseExtInode(rec, v.sb.inodeSize);
                    if (!node) continue;
                    out.add(uint32_t(ino), std::move(*node));
                }
            }
        }
    }

    // Where inode ino's record lies: volume block and byte offset in it.
    std::pair<uint64_t, size_t> inodePlace(uint32_t ino) const {
        const uint64_t g = (ino - 1) / v.sb.inodesPerGroup;
        const uint64_t off = uint64_t((ino - 1) % v.sb.inodesPerGroup) * v.sb.inodeSize;
        if (g >= v.groups.size()) return {0, 0};
        return {v.groups[g].inodeTable + off / uint64_t(v.sb.bs), size_t(off % uint64_t(v.sb.bs))};
    }

    // ---- journal ----

    void loadJournal() {
        if (!(v.sb.compat & extFeat::compatJournal) || v.sb.journalInode == 0) return;
        auto [blk, off] = inodePlace(v.sb.journalInode);
        if (!blk || blk >= v.sb.blocks) return;
        auto jn = parseExtInode(ByteView(v.readBlock(blk)).subspan(off, v.sb.inodeSize), v.sb.inodeSize);
        if (!jn || jn->mode == 0) return;
        std::vector<extExtent> map = extBlockMap(*jn, v.sb, liveRead());
        if (map.empty()) return;
        const size_t bs = size_t(v.sb.bs);
        auto phys = [map](uint32_t pos) -> uint64_t {
            auto e = std::upper_bound(map.begin(), map.end(), pos, [](uint32_t p, const extExtent& x) { return p < x.lblk; });
            if (e == map.begin()) return 0;
            --e;
            return pos < uint64_t(e->lblk) + e->len ? e->pblk + (pos - e->lblk) : 0;
        };
        const extVolume* vol = &v;
        extJournal::BlockReader rd = [vol, phys, bs](uint32_t pos, uint32_t count, Bytes& out) {
            std::vector<uint64_t> list;
            for (uint32_t i = 0; i < count; i++) list.push_back(phys(pos + i));
            readBlocksInto(*vol, list, out);
            for (uint32_t i = 0; i < count; i++)
                if (list[i] == 0) std::fill(out.begin() + long(i * bs), out.begin() + long((i + 1) * bs), 0);
        };
        uint64_t mapped = 0;
        for (const extExtent& e : map) mapped = std::max<uint64_t>(mapped, uint64_t(e.lblk) + e.len);
        journal = extJournal::load(rd, uint32_t(std::min<uint64_t>(mapped, UINT32_MAX)));
    }

    // The newest journal copy of block b made no later than transaction seq,
    // while b was in the use it had then.
    Bytes copyUpTo(uint64_t b, uint32_t seq) const {
        if (journal)
            for (const jbdCopy& c : journal->copies(b)) {
                if (extJournal::newer(c.seq, seq) || !journal->sameUse(c, seq)) continue;
                Bytes data = journal->read(c);
                if (!data.empty()) return data;
            }
        return v.readBlock(b);
    }

    // ---- folders ----

    // The contents of a folder as blocks (volume block number, bytes); an
    // inline folder gives its two inline pieces with block number 0.
    std::vector<std::pair<uint64_t, Bytes>> folderBlocks(const extInode& n, const extBlockFn& read) const {
        std::vector<std::pair<uint64_t, Bytes>> out;
        if (n.inlined()) {
            out.push_back({0, Bytes(n.block.begin() + 4, n.block.end())});
            if (!n.inlineMore.empty()) out.push_back({0, n.inlineMore});
            return out;
        }
        int64_t total = 0;
        for (const extExtent& e : extBlockMap(n, v.sb, read)) {
            if (e.unwritten) continue;
            for (uint32_t k = 0; k < e.len && total < maxDirBytes; k++, total += v.sb.bs)
                out.push_back({e.pblk + k, read(e.pblk + k)});
        }
        return out;
    }

    // The blocks of a folder kept in blocks (not inline) as they are now:
    // their numbers, and their bytes side by side in one buffer, read in runs
    // of neighbours.
    void liveFolder(const extInode& n, std::vector<uint64_t>& blocks, Bytes& bytes) const {
        blocks.clear();
        int64_t total = 0;
        for (const extExtent& e : extBlockMap(n, v.sb, liveRead())) {
            if (e.unwritten) continue;
            for (uint32_t k = 0; k < e.len && total < maxDirBytes; k++, total += v.sb.bs) blocks.push_back(e.pblk + k);
        }
        readBlocksInto(v, blocks, bytes);
    }

    std::vector<extDirent> entriesOf(ByteView b, bool indexRoot) const {
        return parseDirBlock(b, filetype(), !indexRoot, v.sb.inodes);
    }
    void entriesOf(ByteView b, bool indexRoot, std::vector<extDirent>& out) const {
        parseDirBlock(b, filetype(), !indexRoot, v.sb.inodes, out);
    }

    void walkLive(sidecar& side) {
        struct job {
            uint32_t ino;
            std::string path;
            int depth;
        };
        std::vector<job> stack{{rootIno, root, 0}};
        walked.insert(rootIno);
        extInode tmp;
        std::vector<uint64_t> blocks;
        Bytes bytes;
        std::vector<extDirent> ents;
        while (!stack.empty()) {
            if (s.Stop.load()) return;
            job j = std::move(stack.back());
            stack.pop_back();
            const extInode* d = whole(j.ino);
            if (!d || !d->isDir()) continue;
            const extInode& dir = *d;
            const SharedStr path(j.path);
            liveDirs.push_back({j.ino, path});
            folderDone done{j.ino, dir.inlined(), dir.indexed(), {}, {}};
            bool firstBlock = true;
            auto visit = [&](uint64_t blk, ByteView b) {
                if (blk) done.blocks.push_back(blk);
                entriesOf(b, firstBlock && dir.indexed() && blk, ents);
                for (const extDirent& e : ents) {
                    const std::string name = safeName(e.name);
                    if (e.gap) {
                        queueDead(j.ino, path, name, e.ino, e.type);
                        continue;
                    }
                    done.keys.push_back(nameKey(j.ino, e.ino, e.name));
                    const extInode* c = inode(e.ino, tmp);
                    if (!c) continue;
                    if (c->isDir()) {
                        if (j.depth < maxDepth && walked.insert(e.ino).second)
                            stack.push_back({e.ino, j.path + "\\" + name, j.depth + 1});
                    } else if (c->isReg()) {
                        addLive(*c, name, path);
                    }
                }
                firstBlock = false;
            };
            if (dir.inlined()) {
                for (auto& [blk, piece] : folderBlocks(dir, liveRead())) visit(blk, piece);
            } else {
                liveFolder(dir, blocks, bytes);
                for (size_t i = 0; i < blocks.size(); i++) visit(blocks[i], ByteView(bytes).subspan(i * size_t(v.sb.bs), size_t(v.sb.bs)));
            }
            std::sort(done.keys.begin(), done.keys.end());
            // (a deque: the slot stays where it is while later ones are added)
            std::vector<oldName>& slot = oldNames.emplace_back();
            side.post([this, &slot, f = std::move(done)] { slot = journalNames(f); });
        }
    }

    void queueDead(uint32_t dirIno, const SharedStr& path, const std::string& name, uint32_t ino, uint8_t type) {
        if (!deadSeen.insert(nameKey(dirIno, ino, name)).second) return;
        dead.push_back({path, name, ino, type});
    }

    // Names that older copies of a live folder's blocks still hold and its
    // walk did not list; a folder kept inside its inode has its older copies
    // in the inode table's.
    std::vector<oldName> journalNames(const folderDone& f) const {
        std::vector<oldName> out;
        if (!journal) return out;
        auto take = [&](ByteView b, bool indexRoot) {
            for (const extDirent& e : entriesOf(b, indexRoot))
                if (!std::binary_search(f.keys.begin(), f.keys.end(), nameKey(f.ino, e.ino, e.name)))
                    out.push_back({safeName(e.name), e.ino, e.type});
        };
        if (f.inlined) {
            auto [blk, off] = inodePlace(f.ino);
            for (const jbdCopy& c : journal->copies(blk)) {
                if (!journal->sameUse(c, std::nullopt)) continue;
                Bytes b = journal->part(c, off, v.sb.inodeSize);
                if (b.empty()) continue;
                auto old = parseExtInode(b, v.sb.inodeSize);
                if (!old || !old->isDir() || !old->inlined()) continue;
                for (auto& [zero, bytes] : folderBlocks(*old, liveRead())) take(bytes, false);
            }
            return out;
        }
        for (size_t i = 0; i < f.blocks.size(); i++)
            for (const jbdCopy& c : journal->copies(f.blocks[i])) {
                // a copy from before the block was freed and taken by this folder holds another's names
                if (!journal->sameUse(c, std::nullopt)) continue;
                Bytes b = journal->read(c);
                if (!b.empty()) take(b, f.indexed && i == 0);
            }
        return out;
    }

    // ---- deleted files ----

    bool hasMap(const extInode& n) const {
        return n.inlined() || !extBlockMap(n, v.sb, liveRead()).empty();
    }

    // The inode as it was while its file lived: the record itself when its
    // map survived the deletion, else the newest journal copy showing it alive.
    std::optional<recovered> recoverInode(uint32_t ino) const {
        auto it = std::lower_bound(recoveredAt.begin(), recoveredAt.end(), ino, [](const auto& x, uint32_t i) { return x.first < i; });
        if (it != recoveredAt.end() && it->first == ino) return it->second;
        extInode tmp;
        return recoverInode(ino, inode(ino, tmp));
    }
    // Every inode that is neither free nor a live file worked out at once (the
    // deleted ones among them are asked for later).
    void recoverAll() {
        recoveredAt.reserve(std::min(mine.others.size() + theirs.others.size(), maxRecoveredAhead));
        eachOther([&](uint32_t ino, const extInode& n) {
            if (s.Stop.load() || recoveredAt.size() >= maxRecoveredAhead) return;
            if (!isLive(n)) recoveredAt.emplace_back(ino, recoverInode(ino, &n));
        });
    }
    std::optional<recovered> recoverInode(uint32_t ino, const extInode* now) const {
        if (now && now->size > 0 && hasMap(*now)) return recovered{*now, false, 0};
        if (!journal || ino == 0 || ino > v.sb.inodes) return std::nullopt;
        auto [blk, off] = inodePlace(ino);
        if (!blk) return std::nullopt;
        for (const jbdCopy& c : journal->copies(blk)) {
            Bytes b = journal->part(c, off, v.sb.inodeSize);
            if (b.empty()) continue;
            auto n = parseExtInode(b, v.sb.inodeSize);
            if (!n || !isLive(*n)) continue;
            // a different generation is another file that had the same inode number
            if (now && now->generation != n->generation) continue;
            return recovered{*n, true, c.seq};
        }
        return std::nullopt;
    }

    extBlockFn readFor(const recovered& r) const {
        if (!r.fromJournal) return liveRead();
        const uint32_t seq = r.seq;
        return [this, seq](uint64_t b) { return copyUpTo(b, seq); };
    }

    void resolveDeleted() {
        while (!dead.empty()) {
            if (s.Stop.load()) return;
            deadName d = std::move(dead.front());
            dead.pop_front();
            extInode tmp;
            const extInode* cur = inode(d.ino, tmp);
            if (cur && isLive(*cur)) continue;          // renamed, moved or reused: listed live
            if (!named.insert(d.ino).second) continue;  // an older name of a file already listed
            std::optional<recovered> r = recoverInode(d.ino);
            const extInode* n = r ? &r->n : cur;
            const bool isDir = n ? n->isDir() : d.type == 2;
            const bool isFile = n ? n->isReg() : (d.type == 1 || d.type == 0);
            if (isDir) {
                if (r) walkDead(*r, d.ino, SharedStr(d.dir.str() + "\\" + d.name));
            } else if (isFile) {
                files.push_back(makeDead(d.name, d.dir, r, cur));
            }
        }
    }

    // A deleted folder: every name in its blocks, as they are now and as the
    // journal kept them, is a deleted file or folder inside it.
    void walkDead(const recovered& r, uint32_t ino, const SharedStr& path) {
        if (!walked.insert(ino).second) return;
        size_t i = 0;
        for (auto& [blk, bytes] : folderBlocks(r.n, readFor(r))) {
            const bool idxRoot = r.n.indexed() && i++ == 0 && blk;
            for (const extDirent& e : entriesOf(bytes, idxRoot)) queueDead(ino, path, safeName(e.name), e.ino, e.type);
            if (blk && journal)
                for (const jbdCopy& c : journal->copies(blk)) {
                    if (!journal->sameUse(c, r.fromJournal ? std::optional(r.seq) : std::nullopt)) continue;
                    Bytes b = journal->read(c);
                    if (b.empty()) continue;
                    for (const extDirent& e : entriesOf(b, idxRoot)) queueDead(ino, path, safeName(e.name), e.ino, e.type);
                }
        }
    }

    // Deleted inodes that no name led to, kept when something of them is left.
    void namelessInodes() {
        std::vector<uint32_t> list;
        eachOther([&](uint32_t ino, const extInode& n) {
            if (ino >= firstUserIno && !isLive(n) && n.isReg() && !named.count(ino)) list.push_back(ino);
        });
        std::sort(list.begin(), list.end());
        const SharedStr dir(root + L("\\[위치 모름]"));
        for (uint32_t ino : list) {
            if (s.Stop.load()) return;
            const extInode& now = *whole(ino);
            std::optional<recovered> r = recoverInode(ino);
            if (!r && now.size == 0) continue;
            files.push_back(makeDead(strf("inode_%d", ino), dir, r, &now));
        }
    }

    void fill(FileEntry& e, const extInode& n) const {
        e.Size = int64_t(std::min<uint64_t>(n.size, uint64_t(INT64_MAX)));
        e.MTime = localWall(n.mtime);
        e.CTime = n.crtime ? localWall(n.crtime) : 0;
    }

    // Encrypted and compressed contents are listed, never read.
    bool sealed(FileEntry& e, const extInode& n) const {
        if (n.encrypted()) {
            e.Q = QPoor;
            e.Note = note(L("암호화된 파일 (내용을 읽지 않음)"));
            return true;
        }
        if (v.sb.has(extFeat::incompatCompression) && (n.flags & inodeCompressed)) {
            e.Q = QPoor;
            e.Note = note(L("압축된 파일 (내용을 읽지 않음)"));
            return true;
        }
        return false;
    }

    Bytes inlineBytes(const extInode& n, int64_t size) const {
        Bytes b(n.block.begin(), n.block.end());
        b.insert(b.end(), n.inlineMore.begin(), n.inlineMore.end());
        if (int64_t(b.size()) > size) b.resize(size_t(size));
        return b;
    }

    // File order extents as runs on the source, holes for the gaps, cut to
    // the file's size in whole blocks.
    std::vector<Run> runsOf(const std::vector<extExtent>& exts, int64_t size) const {
        std::vector<Run> out;
        const int64_t bs = v.sb.bs;
        const int64_t need = (size + bs - 1) / bs;
        int64_t cur = 0;
        auto push = [&](int64_t off, int64_t len) {
            if (len <= 0) return;
            if (!out.empty() && ((off < 0 && out.back().Off < 0) || (off >= 0 && out.back().Off >= 0 && out.back().Off + out.back().Len == off)))
                out.back().Len += len;
            else
                out.push_back(Run{off, len});
        };
        for (const extExtent& e : exts) {
            if (cur >= need || int64_t(e.lblk) >= need) break;
            if (int64_t(e.lblk) < cur) continue;  // overlapping extents: the first wins
            push(-1, (int64_t(e.lblk) - cur) * bs);
            const int64_t len = std::min<int64_t>(e.len, need - int64_t(e.lblk));
            push(e.unwritten ? -1 : v.blockOff(e.pblk), len * bs);
            cur = int64_t(e.lblk) + len;
        }
        if (cur < need && !out.empty()) push(-1, (need - cur) * bs);  // a sparse tail
        return out;
    }

    void addLive(const extInode& n, const std::string& name, const SharedStr& dir) {
        FileEntry e;
        e.Name = name;
        e.Dir = dir;
        e.Src = SrcExt;
        fill(e, n);
        e.Q = QGood;
        if (!sealed(e, n)) {
            if (n.inlined()) e.Res = inlineBytes(n, e.Size);
            else e.Runs = runsOf(extBlockMap(n, v.sb, liveRead()), e.Size);
        }
        s.add(std::move(e));
    }

    deadFile makeDead(const std::string& name, const SharedStr& dir, const std::optional<recovered>& r,
                      const extInode* now) {
        deadFile f;
        FileEntry& e = f.e;
        e.Name = name;
        e.Dir = dir;
        e.Deleted = true;
        e.Src = SrcExt;
        if (!r) {
            if (now) fill(e, *now);
            e.Q = QPoor;
            e.Note = note(L("데이터 위치 정보 없음"));
            return f;
        }
        fill(e, r->n);
        f.seq = r->seq;
        f.fromJournal = r->fromJournal;
        if (sealed(e, r->n)) return f;
        if (r->n.inlined()) {
            e.Res = inlineBytes(r->n, e.Size);
            e.Q = QGood;
            return f;
        }
        f.exts = extBlockMap(r->n, v.sb, readFor(*r));
        e.Runs = runsOf(f.exts, e.Size);
        return f;
    }

    // Blocks two deleted files both claim held the later file last: the
    // earlier one counts them as overwritten.
    void markOverlaps() {
        struct span {
            uint64_t a, b;
            size_t idx;
        };
        std::vector<span> spans;
        for (size_t i = 0; i < files.size(); i++)
            for (const extExtent& x : files[i].exts)
                if (!x.unwritten) spans.push_back({x.pblk, x.pblk + x.len, i});
        std::sort(spans.begin(), spans.end(), [](const span& x, const span& y) { return x.a < y.a; });
        for (size_t i = 0; i < spans.size(); i++)
            for (size_t j = i + 1; j < spans.size() && spans[j].a < spans[i].b; j++) {
                if (spans[i].idx == spans[j].idx) continue;
                deadFile& x = files[spans[i].idx];
                deadFile& y = files[spans[j].idx];
                const uint64_t n = std::min(spans[i].b, spans[j].b) - spans[j].a;
                // without journal order the ext2 maps cannot tell who came last: both doubt
                if (!x.fromJournal || !y.fromJournal) {
                    x.overlapped += n;
                    y.overlapped += n;
                } else {
                    (extJournal::newer(x.seq, y.seq) ? y : x).overlapped += n;
                }
            }
    }

    void grade(deadFile& f) const {
        FileEntry& e = f.e;
        if (e.Q != QNone) return;  // sealed, inline or without a map: already decided
        if (e.Size >= 1 && e.Runs.empty()) {
            e.Q = QPoor;
            e.Note = note(L("데이터 위치 정보 없음"));
            return;
        }
        uint64_t total = 0, used = f.overlapped;
        for (const extExtent& x : f.exts) {
            if (x.unwritten) continue;
            total += x.len;
            if (x.len <= 4096) {
                for (uint64_t k = 0; k < x.len; k++) used += v.allocated(x.pblk + k);
            } else {
                const uint64_t step = x.len / 64;
                for (uint64_t k = 0; k < x.len; k += step) used += v.allocated(x.pblk + k) ? step : 0;
            }
        }
        int64_t mapped = 0;
        for (const Run& r : e.Runs) mapped += r.Len;
        if (mapped < e.Size) {
            e.Q = QPoor;
            e.Note = note(L("데이터 위치 일부만 찾음"));
        } else if (v.bitmap.empty()) {
            e.Q = QFair;
        } else if (total == 0 || used == 0) {
            e.Q = QGood;
        } else if (used * 2 < total) {
            e.Q = QFair;
            e.Note = note(L("일부 영역을 다른 파일이 사용 중"));
        } else {
            e.Q = QPoor;
            e.Note = note(L("대부분 다른 파일로 덮어씀"));
        }
    }

    void addDeleted() {
        markOverlaps();
        for (deadFile& f : files) {
            grade(f);
            s.add(std::move(f.e));
        }
        files.clear();
    }
};

}  // namespace

Err ScanExt(Session& s, int64_t off, int64_t size, const std::string& root, std::vector<Run>* free) {
    (void)size;
    std::optional<extVolume> v = openExt(*s.D, off);
    if (!v) return engErr{L("ext 슈퍼블록이 올바르지 않습니다")};
    s.setInfo(L("파일시스템"), extFsName(v->sb));
    s.setInfo(L("클러스터"), strf(L("%d바이트"), v->sb.bs));
    s.setPhase(L("폴더 읽는 중"), 0);
    if (free) *free = v->freeRuns();
    extScan(s, std::move(*v), root).run();
    return std::nullopt;
}

}  // namespace qv
