#include "engine/fs/ext_scan.h"

#include <algorithm>
#include <deque>
#include <map>

#include "engine/disk.h"
#include "engine/format.h"
#include "engine/lang/lang.h"
#include "engine/scan.h"

namespace qv {

namespace {

constexpr uint16_t groupInodesUninit = 0x1, groupBlocksUninit = 0x2;
constexpr uint32_t roGdtCsum = 0x10, roBigalloc = 0x200;
constexpr uint32_t inodeCompressed = 0x4 | 0x200;
constexpr size_t maxExtents = 1u << 20;
constexpr size_t maxTreeNodes = 1u << 16;
constexpr int64_t maxDirBytes = 64 << 20;
constexpr int64_t chunkBytes = 4 << 20;
constexpr int maxDepth = 128;
constexpr uint32_t rootIno = 2;
constexpr uint32_t firstUserIno = 11;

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

    void node(ByteView b, int wantDepth) {
        if (++nodes > maxTreeNodes || out.size() >= maxExtents) return;
        auto n = parseExtNode(b);
        if (!n || (wantDepth >= 0 && n->depth != wantDepth)) return;
        for (const extExtent& e : n->leaves)
            if (e.len && inVolume(e.pblk, e.len) && out.size() < maxExtents) out.push_back(e);
        for (uint64_t c : n->children) {
            if (!inVolume(c, 1)) continue;
            Bytes child = read(c);
            node(child, n->depth - 1);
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
    std::stable_sort(w.out.begin(), w.out.end(), [](const extExtent& a, const extExtent& b) { return a.lblk < b.lblk; });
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

// Reads blocks list[i] into consecutive slices of one buffer, joining
// neighbouring blocks into single reads.
Bytes readBlocks(const extVolume& v, const std::vector<uint64_t>& list) {
    const size_t bs = size_t(v.sb.bs);
    Bytes out(list.size() * bs);
    size_t i = 0;
    while (i < list.size()) {
        size_t j = i + 1;
        while (j < list.size() && list[j] == list[j - 1] + 1 && (j - i) * bs < size_t(chunkBytes)) j++;
        Bytes part = v.d->read(v.blockOff(list[i]), (j - i) * bs);
        std::copy(part.begin(), part.end(), out.begin() + long(i * bs));
        i = j;
    }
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
    std::string dir;  // folder path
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

class extScan {
public:
    extScan(Session& s, extVolume v, std::string root) : s(s), v(std::move(v)), root(std::move(root)) {}

    void run() {
        readInodes();
        if (s.Stop.load()) return;
        loadJournal();
        walkLive();
        if (s.Stop.load()) return;
        journalNames();
        resolveDeleted();
        namelessInodes();
        addDeleted();
    }

private:
    Session& s;
    extVolume v;
    std::string root;
    std::unordered_map<uint32_t, extInode> inodes;
    std::optional<extJournal> journal;
    std::unordered_set<uint64_t> liveKeys;                           // (folder, inode, name) listed live
    std::vector<std::pair<uint32_t, std::string>> liveDirs;          // folder inode, its path
    std::unordered_map<uint32_t, std::vector<uint64_t>> dirBlocks;   // folder inode -> its blocks in order
    std::unordered_set<uint32_t> walked;
    std::deque<deadName> dead;
    std::unordered_set<uint64_t> deadSeen;
    std::unordered_set<uint32_t> named;  // deleted inodes already given a name
    std::vector<deadFile> files;

    bool filetype() const { return v.sb.has(extFeat::incompatFiletype); }
    static bool isLive(const extInode& n) { return n.mode != 0 && n.links > 0 && n.dtime == 0; }

    extBlockFn liveRead() const {
        return [this](uint64_t b) { return v.readBlock(b); };
    }

    // ---- inode tables ----

    void readInodes() {
        const uint32_t per = v.sb.inodesPerGroup;
        const bool unusedValid = v.sb.roCompat & (roGdtCsum | extFeat::roMetaCsum);
        for (uint64_t g = 0; g < v.groups.size(); g++) {
            if (s.Stop.load()) return;
            const extGroup& gr = v.groups[g];
            if (unusedValid && (gr.flags & groupInodesUninit)) continue;
            if (gr.inodeTable < v.sb.firstData || gr.inodeTable >= v.sb.blocks) continue;
            uint32_t count = per;
            if (unusedValid) count -= std::min(count, gr.itableUnused);
            const int64_t bytes = int64_t(count) * v.sb.inodeSize;
            for (int64_t at = 0; at < bytes; at += chunkBytes) {
                const int64_t n = std::min(chunkBytes, bytes - at);
                Bytes chunk = v.d->read(v.blockOff(gr.inodeTable) + at, size_t(n));
                for (int64_t p = 0; p + v.sb.inodeSize <= n; p += v.sb.inodeSize) {
                    ByteView rec(chunk.data() + p, v.sb.inodeSize);
                    if (le16(rec, 0) == 0) continue;  // never used
                    const uint64_t ino = g * per + uint64_t((at + p) / v.sb.inodeSize) + 1;
                    if (ino > v.sb.inodes) break;
                    if (auto node = parseExtInode(rec, v.sb.inodeSize)) inodes.emplace(uint32_t(ino), std::move(*node));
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
        auto it = inodes.find(v.sb.journalInode);
        if (it == inodes.end()) return;
        std::vector<extExtent> map = extBlockMap(it->second, v.sb, liveRead());
        if (map.empty()) return;
        const size_t bs = size_t(v.sb.bs);
        auto phys = [map](uint32_t pos) -> uint64_t {
            auto e = std::upper_bound(map.begin(), map.end(), pos, [](uint32_t p, const extExtent& x) { return p < x.lblk; });
            if (e == map.begin()) return 0;
            --e;
            return pos < uint64_t(e->lblk) + e->len ? e->pblk + (pos - e->lblk) : 0;
        };
        const extVolume* vol = &v;
        extJournal::BlockReader rd = [vol, phys, bs](uint32_t pos, uint32_t count) {
            std::vector<uint64_t> list;
            for (uint32_t i = 0; i < count; i++) list.push_back(phys(pos + i));
            Bytes out = readBlocks(*vol, list);
            for (uint32_t i = 0; i < count; i++)
                if (list[i] == 0) std::fill(out.begin() + long(i * bs), out.begin() + long((i + 1) * bs), 0);
            return out;
        };
        uint64_t mapped = 0;
        for (const extExtent& e : map) mapped = std::max<uint64_t>(mapped, uint64_t(e.lblk) + e.len);
        journal = extJournal::load(rd, uint32_t(std::min<uint64_t>(mapped, UINT32_MAX)));
        if (journal)
            s.logf(L("ext 저널: 트랜잭션 %d개, 블록 사본 %d개"), int(journal->transactions()), int(journal->copyCount()));
    }

    // The newest journal copy of block b made no later than transaction seq.
    Bytes copyUpTo(uint64_t b, uint32_t seq) const {
        if (journal)
            for (const jbdCopy& c : journal->copies(b)) {
                if (extJournal::newer(c.seq, seq)) continue;
                Bytes data = journal->read(c);
                if (!data.empty()) return data;
            }
        return v.readBlock(b);
    }

    // ---- folders ----

    // The contents of a folder as blocks (volume block number, bytes); an
    // inline folder gives its two inline pieces with block number 0.
    std::vector<std::pair<uint64_t, Bytes>> folderBlocks(const extInode& n, const extBlockFn& read) {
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

    std::vector<extDirent> entriesOf(ByteView b, bool indexRoot) const {
        return parseDirBlock(b, filetype(), !indexRoot, v.sb.inodes);
    }

    void walkLive() {
        struct job {
            uint32_t ino;
            std::string path;
            int depth;
        };
        std::vector<job> stack{{rootIno, root, 0}};
        walked.insert(rootIno);
        while (!stack.empty()) {
            if (s.Stop.load()) return;
            job j = std::move(stack.back());
            stack.pop_back();
            auto it = inodes.find(j.ino);
            if (it == inodes.end() || !it->second.isDir()) continue;
            const extInode& dir = it->second;
            liveDirs.push_back({j.ino, j.path});
            std::vector<uint64_t>& blocks = dirBlocks[j.ino];
            bool firstBlock = true;
            for (auto& [blk, bytes] : folderBlocks(dir, liveRead())) {
                if (blk) blocks.push_back(blk);
                for (const extDirent& e : entriesOf(bytes, firstBlock && dir.indexed() && blk)) {
                    const std::string name = safeName(e.name);
                    if (e.gap) {
                        queueDead(j.ino, j.path, name, e.ino, e.type);
                        continue;
                    }
                    liveKeys.insert(nameKey(j.ino, e.ino, e.name));
                    auto c = inodes.find(e.ino);
                    if (c == inodes.end()) continue;
                    if (c->second.isDir()) {
                        if (j.depth < maxDepth && walked.insert(e.ino).second)
                            stack.push_back({e.ino, j.path + "\\" + name, j.depth + 1});
                    } else if (c->second.isReg()) {
                        addLive(c->second, name, j.path);
                    }
                }
                firstBlock = false;
            }
        }
    }

    void queueDead(uint32_t dirIno, const std::string& path, const std::string& name, uint32_t ino, uint8_t type) {
        if (!deadSeen.insert(nameKey(dirIno, ino, name)).second) return;
        dead.push_back({path, name, ino, type});
    }

    // Names that older copies of live folders' blocks still hold; a folder
    // kept inside its inode has its older copies in the inode table's.
    void journalNames() {
        if (!journal) return;
        for (const auto& [dirIno, path] : liveDirs) {
            if (inodes.at(dirIno).inlined()) {
                auto [blk, off] = inodePlace(dirIno);
                for (const jbdCopy& c : journal->copies(blk)) {
                    Bytes b = journal->read(c);
                    if (b.size() < off + v.sb.inodeSize) continue;
                    auto old = parseExtInode(ByteView(b).subspan(off, v.sb.inodeSize), v.sb.inodeSize);
                    if (!old || !old->isDir() || !old->inlined()) continue;
                    for (auto& [zero, bytes] : folderBlocks(*old, liveRead()))
                        for (const extDirent& e : entriesOf(bytes, false)) {
                            if (liveKeys.count(nameKey(dirIno, e.ino, e.name))) continue;
                            queueDead(dirIno, path, safeName(e.name), e.ino, e.type);
                        }
                }
                continue;
            }
            const auto& blocks = dirBlocks[dirIno];
            const bool indexed = inodes.count(dirIno) && inodes.at(dirIno).indexed();
            for (size_t i = 0; i < blocks.size(); i++)
                for (const jbdCopy& c : journal->copies(blocks[i])) {
                    Bytes b = journal->read(c);
                    if (b.empty()) continue;
                    for (const extDirent& e : entriesOf(b, indexed && i == 0)) {
                        if (liveKeys.count(nameKey(dirIno, e.ino, e.name))) continue;
                        queueDead(dirIno, path, safeName(e.name), e.ino, e.type);
                    }
                }
        }
    }

    // ---- deleted files ----

    bool hasMap(const extInode& n) const {
        return n.inlined() || !extBlockMap(n, v.sb, liveRead()).empty();
    }

    // The inode as it was while its file lived: the record itself when its
    // map survived the deletion, else the newest journal copy showing it alive.
    std::optional<recovered> recoverInode(uint32_t ino) const {
        auto cur = inodes.find(ino);
        const extInode* now = cur == inodes.end() ? nullptr : &cur->second;
        if (now && now->size > 0 && hasMap(*now)) return recovered{*now, false, 0};
        if (!journal || ino == 0 || ino > v.sb.inodes) return std::nullopt;
        auto [blk, off] = inodePlace(ino);
        if (!blk) return std::nullopt;
        for (const jbdCopy& c : journal->copies(blk)) {
            Bytes b = journal->read(c);
            if (b.size() < off + v.sb.inodeSize) continue;
            auto n = parseExtInode(ByteView(b).subspan(off, v.sb.inodeSize), v.sb.inodeSize);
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
            auto cur = inodes.find(d.ino);
            if (cur != inodes.end() && isLive(cur->second)) continue;  // renamed, moved or reused: listed live
            if (!named.insert(d.ino).second) continue;                  // an older name of a file already listed
            std::optional<recovered> r = recoverInode(d.ino);
            const extInode* n = r ? &r->n : (cur != inodes.end() ? &cur->second : nullptr);
            const bool isDir = n ? n->isDir() : d.type == 2;
            const bool isFile = n ? n->isReg() : (d.type == 1 || d.type == 0);
            if (isDir) {
                if (r) walkDead(*r, d.ino, d.dir + "\\" + d.name);
            } else if (isFile) {
                files.push_back(makeDead(d.name, d.dir, r, cur != inodes.end() ? &cur->second : nullptr));
            }
        }
    }

    // A deleted folder: every name in its blocks, as they are now and as the
    // journal kept them, is a deleted file or folder inside it.
    void walkDead(const recovered& r, uint32_t ino, const std::string& path) {
        if (!walked.insert(ino).second) return;
        size_t i = 0;
        for (auto& [blk, bytes] : folderBlocks(r.n, readFor(r))) {
            const bool idxRoot = r.n.indexed() && i++ == 0 && blk;
            for (const extDirent& e : entriesOf(bytes, idxRoot)) queueDead(ino, path, safeName(e.name), e.ino, e.type);
            if (blk && journal)
                for (const jbdCopy& c : journal->copies(blk)) {
                    Bytes b = journal->read(c);
                    if (b.empty()) continue;
                    for (const extDirent& e : entriesOf(b, idxRoot)) queueDead(ino, path, safeName(e.name), e.ino, e.type);
                }
        }
    }

    // Deleted inodes that no name led to, kept when something of them is left.
    void namelessInodes() {
        std::vector<uint32_t> list;
        for (const auto& [ino, n] : inodes)
            if (ino >= firstUserIno && !isLive(n) && n.isReg() && !named.count(ino)) list.push_back(ino);
        std::sort(list.begin(), list.end());
        const std::string dir = root + L("\\[위치 모름]");
        for (uint32_t ino : list) {
            if (s.Stop.load()) return;
            const extInode& now = inodes.at(ino);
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
            e.Note = SharedStr(L("암호화된 파일 (내용을 읽지 않음)"));
            return true;
        }
        if (v.sb.has(extFeat::incompatCompression) && (n.flags & inodeCompressed)) {
            e.Q = QPoor;
            e.Note = SharedStr(L("압축된 파일 (내용을 읽지 않음)"));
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

    void addLive(const extInode& n, const std::string& name, const std::string& dir) {
        FileEntry e;
        e.Name = name;
        e.Dir = SharedStr(dir);
        e.Src = SrcExt;
        fill(e, n);
        e.Q = QGood;
        if (!sealed(e, n)) {
            if (n.inlined()) e.Res = inlineBytes(n, e.Size);
            else e.Runs = runsOf(extBlockMap(n, v.sb, liveRead()), e.Size);
        }
        s.add(std::move(e));
    }

    deadFile makeDead(const std::string& name, const std::string& dir, const std::optional<recovered>& r,
                      const extInode* now) {
        deadFile f;
        FileEntry& e = f.e;
        e.Name = name;
        e.Dir = SharedStr(dir);
        e.Deleted = true;
        e.Src = SrcExt;
        if (!r) {
            if (now) fill(e, *now);
            e.Q = QPoor;
            e.Note = SharedStr(L("데이터 위치 정보 없음"));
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
            e.Note = SharedStr(L("데이터 위치 정보 없음"));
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
            e.Note = SharedStr(L("데이터 위치 일부만 찾음"));
        } else if (v.bitmap.empty()) {
            e.Q = QFair;
        } else if (total == 0 || used == 0) {
            e.Q = QGood;
        } else if (used * 2 < total) {
            e.Q = QFair;
            e.Note = SharedStr(L("일부 영역을 다른 파일이 사용 중"));
        } else {
            e.Q = QPoor;
            e.Note = SharedStr(L("대부분 다른 파일로 덮어씀"));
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
