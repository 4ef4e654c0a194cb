/*
 * Parses ext2/3/4 and jbd2 journal records from raw bytes: the filesystem superblock, group
 * descriptors, inodes, extent nodes, indirect blocks, directory blocks, and the journal's
 * superblock, descriptor tags, revoke lists and block checksums. Each parser reads fixed offsets
 * from a ByteView, with le* helpers for ext fields and be* for jbd2. The optional-returning
 * parsers give none when sizes or ranges fail. An extSuper fixes the field widths that later
 * parsers use (descriptor size, inode size, 64-bit halves). A jbdSuper fixes tag layout and
 * checksum kind for the journal parsers. CRC-32C runs on the processor instruction when present,
 * else on a table.
 */
#include "engine/fs/ext_records.h"

#include <cstring>

namespace qv {

namespace {

constexpr uint16_t superMagic = 0xEF53;
constexpr uint16_t extentMagic = 0xF30A;
constexpr int maxExtentDepth = 5;

// Rounds up to a multiple of 4, so 13 becomes 16; directory records and attribute entries are
// 4-aligned.
size_t align4(size_t n) { return (n + 3) & ~size_t(3); }

bool isPow2(uint64_t v) { return v && !(v & (v - 1)); }

// Divides out base until it no longer divides. For g 9 and base 3, 9 goes to 3 goes to 1, so true.
// g 1 is true and g 0 is false.
bool isPowerOf(uint64_t g, uint64_t base) {
    while (g > 1 && g % base == 0) g /= base;
    return g == 1;
}

// ext names are bytes; anything that is not valid UTF-8 is shown as U+FFFD.
std::string cleanUtf8(ByteView b) {
    // All-ASCII names are copied unchanged without the per-byte checks.
    bool ascii = true;
    for (uint8_t c : b) ascii &= c < 0x80;
    if (ascii) return std::string(reinterpret_cast<const char*>(b.data()), b.size());
    std::string out;
    size_t i = 0;
    while (i < b.size()) {
        uint8_t c = b[i];
        // Sequence length from the lead byte: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx gives
        // 4. A continuation byte or 0xF8 and up gives 0 and is rejected.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = n > 0 && i + n <= b.size();
        for (size_t k = 1; ok && k < n; k++) ok = (b[i + k] & 0xC0) == 0x80;
        if (ok && n > 1 && c < 0xC2) ok = false;  // over-long two-byte forms
        if (!ok) {
            // A bad byte becomes the three-byte U+FFFD, and decoding resumes at the very next
            // byte.
            out += "\xEF\xBF\xBD";
            i++;
            continue;
        }
        out.append(reinterpret_cast<const char*>(b.data() + i), n);
        i += n;
    }
    return out;
}

// The inline-data attribute "system.data" among the attributes kept in the
// inode's spare bytes after its extra fields.
Bytes inlineAttr(ByteView b, size_t start) {
    // Needs the in-inode attribute header magic. Value offsets count from just past that 4-byte
    // header (first), not from each entry.
    if (start + 4 > b.size() || le32(b, start) != 0xEA020000) return {};
    const size_t first = start + 4;
    size_t p = first;
    // Entries are 16 bytes plus the name, 4-aligned. A zero first word ends the list.
    while (p + 16 <= b.size() && le32(b, p) != 0) {
        uint8_t nameLen = b[p], index = b[p + 1];
        uint16_t valOff = le16(b, p + 2);
        uint32_t valInode = le32(b, p + 4), valSize = le32(b, p + 8);
        if (p + 16 + nameLen > b.size()) break;
        // Index 7 with name "data" is system.data. valInode 0 means the value sits in these same
        // bytes.
        if (index == 7 && nameLen == 4 && bytesAt(b, p + 16, "data") && valInode == 0) {
            size_t v = first + valOff;
            // A value reaching past the inode gives empty rather than a short copy.
            if (v > b.size() || b.size() - v < valSize) return {};
            return Bytes(b.begin() + long(v), b.begin() + long(v + valSize));
        }
        p += align4(16 + nameLen);
    }
    return {};
}

bool saneName(ByteView name) {
    for (uint8_t c : name)
        if (c == 0 || c == '/') return false;
    // "." and ".." are refused so self and parent links are never taken as files.
    return !(name.size() == 1 && name[0] == '.') && !(name.size() == 2 && name[0] == '.' && name[1] == '.');
}

}  // namespace

std::optional<extSuper> parseExtSuper(ByteView sb) {
    // The whole 1024-byte superblock is needed, since fields up to 0x250 are read.
    if (sb.size() < 1024 || le16(sb, 0x38) != superMagic) return std::nullopt;
    extSuper s;
    uint32_t logBs = le32(sb, 0x18);
    // Block sizes run from 1 KiB (0) to 64 KiB (6).
    if (logBs > 6) return std::nullopt;
    s.bs = int64_t(1024) << logBs;
    s.inodes = le32(sb, 0x0);
    s.firstData = le32(sb, 0x14);
    s.perGroup = le32(sb, 0x20);
    s.inodesPerGroup = le32(sb, 0x28);
    s.compat = le32(sb, 0x5C);
    s.incompat = le32(sb, 0x60);
    s.roCompat = le32(sb, 0x64);
    s.blocks = le32(sb, 0x4);
    if (s.has(extFeat::incompat64)) s.blocks |= uint64_t(le32(sb, 0x150)) << 32;
    // Revision 1 and up store the inode size; below that inodeSize keeps its initialiser.
    if (le32(sb, 0x4C) >= 1) s.inodeSize = le16(sb, 0x58);
    s.groupNr = le16(sb, 0x5A);
    s.descSize = s.has(extFeat::incompat64) ? le16(sb, 0xFE) : 32;
    s.firstMetaBg = le32(sb, 0x104);
    s.journalInode = le32(sb, 0xE0);
    s.backupBgs = {le32(sb, 0x24C), le32(sb, 0x250)};
    for (size_t i = 0; i < 16; i++) s.uuid[i] = sb[0x68 + i];
    size_t n = 0;
    while (n < 16 && sb[0x78 + n]) n++;
    s.label = cleanUtf8(sb.subspan(0x78, n));

    // A group's bitmaps are one block each, so a group holds at most bs*8 blocks or inodes. A
    // 4096-byte block allows 32768.
    const uint64_t bits = uint64_t(s.bs) * 8;
    if (s.perGroup == 0 || s.perGroup > bits || s.inodesPerGroup == 0 || s.inodesPerGroup > bits) return std::nullopt;
    if (s.inodeSize < 128 || !isPow2(s.inodeSize) || s.inodeSize > s.bs) return std::nullopt;
    if (s.descSize < 32 || s.descSize > 1024 || !isPow2(s.descSize)) return std::nullopt;
    // firstData can only be 0 or 1, and the volume stays within 2^48 blocks.
    if (s.blocks <= s.firstData || s.firstData > 1 || s.blocks > (uint64_t(1) << 48)) return std::nullopt;
    if (uint64_t(s.inodes) > s.groups() * s.inodesPerGroup) return std::nullopt;
    return s;
}

std::string extFsName(const extSuper& s) {
    using namespace extFeat;
    // what ext3 knows; anything more is ext4
    const uint32_t ext3Incompat = incompatFiletype | incompatRecover | incompatMetaBg;
    const uint32_t ext3Ro = roSparse | roLargeFile | roBtreeDir;
    if ((s.incompat & ~ext3Incompat) || (s.roCompat & ~ext3Ro)) return "ext4";
    return s.compat & compatJournal ? "ext3" : "ext2";
}

bool extHasSuper(const extSuper& s, uint64_t g) {
    if (g == 0) return true;
    // sparse_super2 keeps backups in only the two groups named in the superblock.
    if (s.compat & extFeat::compatSparse2) return g == s.backupBgs[0] || g == s.backupBgs[1];
    if (!(s.roCompat & extFeat::roSparse)) return true;
    // sparse_super keeps backups in group 1 and in powers of 3, 5 and 7. So 25 has one, and 15 and
    // 128 do not.
    return g == 1 || isPowerOf(g, 3) || isPowerOf(g, 5) || isPowerOf(g, 7);
}

uint64_t extDescBlock(const extSuper& s, uint64_t i) {
    const uint64_t perBlock = uint64_t(s.bs) / s.descSize;
    // Before meta_bg starts, descriptor blocks follow the superblock in one run: block firstData +
    // 1 + i.
    if (!s.has(extFeat::incompatMetaBg) || i < s.firstMetaBg) return s.firstData + 1 + i;
    // meta_bg: descriptor block i sits at the start of the first group it describes
    const uint64_t g = perBlock * i;
    // With 4096-byte blocks and 64-byte descriptors, perBlock is 64. Block i 2 then describes from
    // group 128 and sits at its first block. Under sparse_super it gets no +1, since 128 keeps no
    // superblock.
    return s.firstData + g * s.perGroup + (extHasSuper(s, g) ? 1 : 0);
}

extGroup parseExtGroup(ByteView d, const extSuper& s) {
    extGroup g;
    g.blockBitmap = le32(d, 0x0);
    g.inodeBitmap = le32(d, 0x4);
    g.inodeTable = le32(d, 0x8);
    g.flags = le16(d, 0x12);
    g.itableUnused = le16(d, 0x1C);
    // The high halves are read only for 64-bit volumes whose descriptors are at least 64 bytes.
    if (s.has(extFeat::incompat64) && s.descSize >= 64 && d.size() >= 64) {
        g.itableUnused |= uint32_t(le16(d, 0x32)) << 16;
        g.blockBitmap |= uint64_t(le32(d, 0x20)) << 32;
        g.inodeBitmap |= uint64_t(le32(d, 0x24)) << 32;
        g.inodeTable |= uint64_t(le32(d, 0x28)) << 32;
    }
    return g;
}

int64_t extTime(uint32_t sec, uint32_t extra, uint32_t* ns) {
    // The low 2 bits of extra extend seconds past 32 bits; the other 30 are nanoseconds. sec
    // 0x80000000 with extra 1 gives -2^31 + 2^32 = 2^31.
    if (ns) *ns = extra >> 2;
    return int64_t(int32_t(sec)) + (int64_t(extra & 3) << 32);
}

std::optional<extInode> parseExtInode(ByteView b, uint32_t inodeSize) {
    if (b.size() < 128) return std::nullopt;
    // Trimmed to the inode size so extra fields and inline attributes never read into the next
    // inode.
    if (b.size() > inodeSize) b = b.first(inodeSize);
    extInode n;
    n.mode = le16(b, 0x0);
    n.size = le32(b, 0x4) | uint64_t(le32(b, 0x6C)) << 32;
    n.dtime = le32(b, 0x14);
    n.links = le16(b, 0x1A);
    n.flags = le32(b, 0x20);
    n.generation = le32(b, 0x64);
    for (size_t i = 0; i < 60; i++) n.block[i] = b[0x28 + i];
    uint32_t extra = 0;
    if (b.size() > 128) {
        extra = le16(b, 0x80);
        // An extra_isize running past the inode is taken as 0, so no extra fields are read.
        if (128 + size_t(extra) > b.size()) extra = 0;
    }
    // extra fields are present only as far as extra_isize reaches
    auto ex = [&](size_t off) -> uint32_t { return 128 + size_t(extra) >= off + 4 ? le32(b, off) : 0; };
    n.ctime = extTime(le32(b, 0xC), ex(0x84));
    n.mtime = extTime(le32(b, 0x10), ex(0x88), &n.mtimeNs);
    n.atime = extTime(le32(b, 0x8), ex(0x8C));
    // crtime is set only when a creation field is non-zero; otherwise it keeps its initial value.
    if (ex(0x90) || ex(0x94)) n.crtime = extTime(ex(0x90), ex(0x94), &n.crtimeNs);
    // Inline files keep their first bytes in block[]; the rest is in the system.data attribute.
    if (n.inlined() && extra) n.inlineMore = inlineAttr(b, 128 + size_t(extra));
    return n;
}

std::optional<extNodeHead> parseExtHead(ByteView b) {
    if (b.size() < 12 || le16(b, 0) != extentMagic) return std::nullopt;
    extNodeHead h;
    h.entries = le16(b, 2);
    h.depth = le16(b, 6);
    if (h.depth > maxExtentDepth || h.entries > le16(b, 4)) return std::nullopt;
    // entries is clamped to what the buffer holds after the 12-byte header. The 60-byte in-inode
    // root fits at most 4.
    h.entries = uint16_t(std::min<size_t>(h.entries, (b.size() - 12) / 12));
    return h;
}

extExtent extLeafAt(ByteView b, size_t i) {
    const size_t p = 12 + 12 * i;
    extExtent e;
    e.lblk = le32(b, p);
    uint32_t len = le16(b, p + 4);
    // A length above 32768 marks an unwritten extent: 32770 means unwritten, 2 blocks. Exactly
    // 32768 is a written extent of 32768 blocks.
    if (len > 32768) {
        e.unwritten = true;
        len -= 32768;
    }
    e.len = len;
    // A leaf's physical start is 16 high bits at +6 and 32 low bits at +8.
    e.pblk = uint64_t(le16(b, p + 6)) << 32 | le32(b, p + 8);
    return e;
}

uint64_t extChildAt(ByteView b, size_t i) {
    const size_t p = 12 + 12 * i;
    // An index entry's child block is 32 low bits at +4 and 16 high bits at +8.
    return uint64_t(le16(b, p + 8)) << 32 | le32(b, p + 4);
}

std::optional<extNode> parseExtNode(ByteView b) {
    auto h = parseExtHead(b);
    if (!h) return std::nullopt;
    extNode n;
    n.depth = h->depth;
    for (size_t i = 0; i < h->entries; i++) {
        if (n.depth == 0) n.leaves.push_back(extLeafAt(b, i));
        else n.children.push_back(extChildAt(b, i));
    }
    return n;
}

std::vector<uint32_t> parseIndirect(ByteView b) {
    std::vector<uint32_t> out(b.size() / 4);
    for (size_t i = 0; i < out.size(); i++) out[i] = le32(b, 4 * i);
    return out;
}

std::vector<extDirent> parseDirBlock(ByteView b, bool filetype, bool gaps, uint32_t maxIno) {
    std::vector<extDirent> out;
    parseDirBlock(b, filetype, gaps, maxIno, out);
    return out;
}

void parseDirBlock(ByteView b, bool filetype, bool gaps, uint32_t maxIno, std::vector<extDirent>& out) {
    out.clear();
    out.reserve(b.size() / 32);
    // With the filetype feature the name length is one byte and byte 7 is the type. Without it,
    // only the low byte of the 16-bit field is used.
    auto nameLen = [&](size_t p) -> size_t { return filetype ? b[p + 6] : le16(b, p + 6) & 0xFF; };
    auto entryAt = [&](size_t p, bool gap) {
        extDirent d;
        d.ino = le32(b, p);
        d.type = filetype ? b[p + 7] : 0;
        d.name = cleanUtf8(b.subspan(p + 8, nameLen(p)));
        d.gap = gap;
        return d;
    };
    size_t pos = 0;
    while (pos + 8 <= b.size()) {
        const uint32_t ino = le32(b, pos);
        size_t rec = le16(b, pos + 4);
        // A 64 KiB block's single record length cannot fit 16 bits and is stored as 0.
        if (rec == 0 && b.size() == 65536) rec = 65536;
        const size_t nl = nameLen(pos);
        // A malformed record ends the block, since the next record's place is unknown.
        if (rec < 8 || rec % 4 || pos + rec > b.size()) break;
        const bool live = ino != 0 && ino <= maxIno && nl > 0 && 8 + nl <= rec;
        if (live && saneName(b.subspan(pos + 8, nl))) out.push_back(entryAt(pos, false));
        // an index node of a hashed folder poses as one empty entry over the whole block
        if (pos == 0 && ino == 0 && nl == 0 && rec == b.size()) break;
        // the slack after this entry; a first entry with no inode may still have later ones folded into it
        const size_t used = live || ino == 0 ? align4(8 + nl) : rec;
        if (gaps && used < rec) {
            const size_t end = pos + rec;
            size_t q = pos + used;
            // Deleted entries in the slack are found by trial. A candidate passing every check is
            // kept and skipped by its aligned size; otherwise the scan moves 4 bytes. 12 bytes is
            // the smallest aligned entry.
            while (q + 12 <= end) {
                const uint32_t ci = le32(b, q);
                const size_t cr = le16(b, q + 4), cn = nameLen(q);
                const size_t need = align4(8 + cn);
                const bool ok = ci >= 1 && ci <= maxIno && cn >= 1 && cr % 4 == 0 && cr >= need && q + cr <= end &&
                                (!filetype || b[q + 7] <= 7) && saneName(b.subspan(q + 8, cn));
                if (ok) {
                    out.push_back(entryAt(q, true));
                    q += need;
                } else {
                    q += 4;
                }
            }
        }
        pos += rec;
    }
}

// ---- jbd2 -----------------------------------------------------------------

size_t jbdSuper::tagBytes() const {
    // Per the code, tags are 16 bytes with v3 checksums. Otherwise they are 12 with 64-bit numbers
    // and 8 without, each 2 more with v2 checksums.
    if (csum3()) return 16;
    size_t sz = 12;
    if (csum2()) sz += 2;
    return is64() ? sz : sz - 4;
}

std::optional<jbdHeader> parseJbdHeader(ByteView b) {
    if (b.size() < 12 || be32(b, 0) != jbdMagic) return std::nullopt;
    return jbdHeader{be32(b, 4), be32(b, 8)};
}

std::optional<jbdSuper> parseJbdSuper(ByteView b) {
    auto h = parseJbdHeader(b);
    if (!h || (h->type != jbdSuperV1 && h->type != jbdSuperV2) || b.size() < 0x40) return std::nullopt;
    jbdSuper j;
    j.bs = be32(b, 0xC);
    j.maxLen = be32(b, 0x10);
    j.first = be32(b, 0x14);
    // Block size must be a power of two from 1 KiB to 64 KiB. The first log block must lie past
    // block 0 and inside the log.
    if (j.bs < 1024 || j.bs > 65536 || !isPow2(j.bs) || j.first == 0 || j.first >= j.maxLen) return std::nullopt;
    // Only a v2 superblock carries the incompat features and the UUID used in checksums.
    if (h->type == jbdSuperV2) {
        j.incompat = be32(b, 0x28);
        for (size_t i = 0; i < 16; i++) j.uuid[i] = b[0x30 + i];
    }
    return j;
}

std::vector<jbdTag> parseJbdTags(ByteView b, const jbdSuper& j) {
    std::vector<jbdTag> out;
    const size_t tb = j.tagBytes();
    // With block checksums, descriptor blocks end in a 4-byte tail that holds no tags.
    const size_t tail = (j.csum2() || j.csum3()) ? 4 : 0;
    if (b.size() < 12 + tail) return out;
    const size_t end = b.size() - tail;
    size_t pos = 12;
    while (pos + tb <= end) {
        jbdTag t;
        uint32_t flags;
        uint64_t high = 0;
        if (j.csum3()) {
            flags = be32(b, pos + 4);
            high = be32(b, pos + 8);
            t.csum = be32(b, pos + 12);
        } else {
            t.csum = be16(b, pos + 4);
            flags = be16(b, pos + 6);
            if (j.is64()) high = be32(b, pos + 8);
        }
        t.block = be32(b, pos) | (j.is64() ? high << 32 : 0);
        t.escaped = flags & 0x1;
        pos += tb;
        if (!(flags & 0x2)) pos += 16;  // a UUID follows unless it is the same as before
        // A tag whose trailing UUID would run into the tail is dropped and parsing stops.
        if (pos > end) break;
        out.push_back(t);
        if (flags & 0x8) break;  // last tag
    }
    return out;
}

std::vector<uint64_t> parseJbdRevoke(ByteView b, const jbdSuper& j) {
    std::vector<uint64_t> out;
    if (b.size() < 16) return out;
    // The word at 12 counts the bytes used, header included; records start at 16 and stop there.
    const size_t end = std::min<size_t>(be32(b, 12), b.size());
    const size_t step = j.is64() ? 8 : 4;
    for (size_t p = 16; p + step <= end; p += step) out.push_back(j.is64() ? be64(b, p) : be32(b, p));
    return out;
}

namespace {

uint32_t crc32cTable(uint32_t crc, ByteView b) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            // The reflected CRC-32C polynomial; the table is built once on first use.
            for (int k = 0; k < 8; k++) c = c & 1 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    for (uint8_t v : b) crc = table[(crc ^ v) & 0xFF] ^ (crc >> 8);
    return crc;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The processor's own CRC-32C instruction: a journal's block checksums are
// checked for every older copy a scan reads.
__attribute__((target("sse4.2"))) uint32_t crc32cHw(uint32_t crc, ByteView b) {
    const uint8_t* p = b.data();
    size_t n = b.size();
    uint64_t c = crc;
    // Eight bytes per instruction, then the remainder one byte at a time.
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        c = __builtin_ia32_crc32di(c, w);
    }
    uint32_t c32 = uint32_t(c);
    for (; n; p++, n--) c32 = __builtin_ia32_crc32qi(c32, *p);
    return c32;
}
bool haveCrcHw() {
    // The CPU feature test runs once and its answer is kept.
    static const bool yes = (__builtin_cpu_init(), __builtin_cpu_supports("sse4.2"));
    return yes;
}
#endif

}  // namespace

uint32_t crc32c(uint32_t crc, ByteView b) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (haveCrcHw()) return crc32cHw(crc, b);
#endif
    return crc32cTable(crc, b);
}

bool jbdBlockOK(const jbdSuper& j, const jbdTag& t, uint32_t seq, ByteView block) {
    // Without v2 or v3 checksums every copy passes.
    if (!j.csum2() && !j.csum3()) return true;
    // The checksum chains the journal UUID, the sequence number big-endian, then the block. v3
    // compares all 32 bits and v2 only the low 16.
    uint32_t c = crc32c(0xFFFFFFFFu, j.uuid);
    const uint8_t s[4] = {uint8_t(seq >> 24), uint8_t(seq >> 16), uint8_t(seq >> 8), uint8_t(seq)};
    c = crc32c(c, ByteView(s, 4));
    c = crc32c(c, block);
    return j.csum3() ? c == t.csum : (c & 0xFFFF) == t.csum;
}

}  // namespace qv
