/*
 * Reads a FAT12/16/32 volume's first FAT into memory, then walks its folders from the root (the
 * fixed root region for FAT12/16, the root cluster chain for FAT32) and turns each short entry
 * into a FileEntry with name, times and extents. Live folders and files follow their cluster
 * chains; deleted ones are read from their start cluster onward through clusters the FAT shows as
 * free. Each cluster read as folder entries is marked in dirRead, and deleted folders that run on
 * without an end mark are queued in open, so the orphan search run last in ScanFAT can skip what
 * the walk read and judge whether to run. load must come before chain, walk or parseDir, since it
 * sizes table and dirRead.
 */
#include "engine/fs/fat_scan.h"

#include <algorithm>

#include "engine/fs/fat_orphans.h"

#include "engine/lang/lang.h"
#include "engine/partitions.h"

namespace qv {

namespace {

// Bounds the recursion of walk; folder loops through a damaged start cluster are also cut off by
// walked.
constexpr int maxDepth = 40;
// A long name holds at most 255 units at 13 per part, so 20 parts cover any real one.
constexpr size_t maxLfnParts = 20;
// How many in-use clusters fileRuns may step over while gathering a deleted file's free clusters
// before it gives up.
constexpr int64_t maxStepOver = 4096;
// FAT16/32 tables are read in pieces of this many entries (1 MiB for FAT32's 4-byte entries), not
// in one read.
constexpr size_t fatChunkEntries = 256 * 1024;

// Days since 1970-01-01 of a Gregorian date, counting years from March so the leap day falls last;
// an era is 400 years of 146097 days. Trace of 1970-01-01: y=1969, era=4, yoe=369, doy=306,
// doe=135080, 4*146097+135080-719468=0.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Short names are padded with spaces on the right; only those are dropped.
std::string trimSpaces(ByteView b) {
    size_t n = b.size();
    while (n > 0 && b[n - 1] == ' ') n--;
    return std::string(b.begin(), b.begin() + ptrdiff_t(n));
}

void lowerAscii(std::string& s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
}

}  // namespace

// Rotates the sum right by one bit, then adds the next of the 11 name bytes, all modulo 256.
uint8_t sfnChecksum(const uint8_t* name) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; i++) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

// The fields are only multiplied and summed, which is why out-of-range values roll over into the
// next unit.
int64_t wallSeconds(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second) {
    int64_t t = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    // 1980-01-01 and 2101-01-01: the catalogue keeps no times outside these years
    if (t < 315532800 || t >= 4133980800) return 0;
    return t;
}

// Example: runs ending with {4096, 4096}, cluster at 8192 with cs 4096, gives {4096, 8192}; a
// cluster at 12288 instead starts a new extent.
void appendCluster(RunList& runs, int64_t off, int64_t cs) {
    if (!runs.empty() && runs.back().Off + runs.back().Len == off) runs.back().Len += cs;
    else runs.push_back({off, cs});
}

// Date bits: year since 1980 in the top 7, month in the next 4, day in the low 5; time bits: hour
// in the top 5, minute in 6, seconds halved in the low 5. time >= 0xC000 means hour 24 or more.
int64_t dosTime(uint16_t date, uint16_t time) {
    int64_t month = (date >> 5) & 15, day = date & 31, minute = (time >> 5) & 63;
    if (date == 0 || month < 1 || month > 12 || day == 0 || time >= 0xC000 || minute > 59) return 0;
    return wallSeconds(1980 + (date >> 9), month, day, time >> 11, minute, (time & 31) * 2);
}

std::string sfnName(ByteView e, bool deleted) {
    std::string base = trimSpaces(e.subspan(0, 8));
    std::string ext = trimSpaces(e.subspan(8, 3));
    if (!base.empty()) {
        // A deleted entry's first byte holds the deletion mark, so it shows as '_'; in a live
        // entry 0x05 stands for a first byte of 0xE5.
        if (deleted) base[0] = '_';
        else if (uint8_t(base[0]) == 0x05) base[0] = char(0xE5);
    }
    // Separators too: a damaged name must not add levels to the folder path.
    auto clean = [](std::string& s) {
        for (char& c : s) {
            uint8_t u = uint8_t(c);
            if (u < 0x20 || u > 0x7E || c == '\\' || c == '/') c = '_';
        }
    };
    clean(base);
    clean(ext);
    // Byte 12 flags 0x08 and 0x10 mark a name stored in capitals that is shown in lower case, base
    // and extension apart.
    if (e[12] & 0x08) lowerAscii(base);
    if (e[12] & 0x10) lowerAscii(ext);
    return ext.empty() ? base : base + "." + ext;
}

// Returns "" when the parts cannot be trusted, and parseDir then falls back to the short name.
// Every part must carry the same checksum and it must match the 11-byte short name.
std::string longName(const std::vector<lfnPart>& parts, ByteView e, bool deleted) {
    if (parts.empty() || parts.size() > maxLfnParts) return "";
    uint8_t chk = parts[0].chk;
    for (const lfnPart& p : parts)
        if (p.chk != chk) return "";
    std::array<uint8_t, 11> name;
    std::copy_n(e.begin(), 11, name.begin());
    bool match = false;
    if (!deleted) {
        match = sfnChecksum(name.data()) == chk;
    } else {
        // the deletion mark overwrote the first byte; any original that fits will do
        for (int v = 32; v <= 255 && !match; v++) {
            name[0] = uint8_t(v);
            match = sfnChecksum(name.data()) == chk;
        }
    }
    if (!match) return "";
    std::vector<uint16_t> units;
    // Parts sit on disk last part first, so they are joined in reverse to put the name in order.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) units.insert(units.end(), it->u.begin(), it->u.end());
    // The name ends at the first NUL unit; the 0xFFFF units after it are padding.
    auto nul = std::find(units.begin(), units.end(), uint16_t(0));
    units.erase(nul, units.end());
    while (!units.empty() && units.back() == 0xFFFF) units.pop_back();
    Bytes raw;
    raw.reserve(units.size() * 2);
    for (uint16_t u : units) {
        raw.push_back(uint8_t(u));
        raw.push_back(uint8_t(u >> 8));
    }
    std::string s = utf16le(raw);
    // A name with a separator or NUL would corrupt the folder path, so it is rejected in favour of
    // the short name.
    if (s.empty() || s.find_first_of(std::string_view("\0/\\", 3)) != std::string::npos) return "";
    return s;
}

void fatVol::load(int64_t volSize) {
    int64_t avail = volSize - dataOff;
    // Example: 1 GiB volume, dataOff 1 MiB, cs 4096 gives fit 261888 clusters.
    int64_t fit = avail > 0 && cs > 0 ? avail / cs : 0;
    if (int64_t(clusters) > fit) clusters = uint32_t(fit);
    // FAT32 cluster numbers have 28 bits; the top ones are reserved marks
    if (fatType == 32 && clusters > 0x0FFFFFF5) clusters = 0x0FFFFFF5;
    // Cluster numbers start at 2, so entries 0 and 1 are kept and table is indexed by cluster
    // number.
    size_t n = size_t(clusters) + 2;
    table.assign(n, 0);
    dirRead.assign(n, 0);
    int64_t at = base + fatOff;
    if (fatType == 12) {
        Bytes raw = s->D->read(at, (3 * size_t(clusters) + 7) / 2 + 1);
        for (size_t i = 0; i < n; i++) {
            // FAT12 packs two 12-bit entries in 3 bytes: entry i starts at byte i*3/2, and odd
            // entries take the top 12 bits of that word. Example: i=3 reads bytes 4..5 and shifts
            // right by 4.
            size_t p = i * 3 / 2;
            if (p + 1 >= raw.size()) break;
            uint32_t v = le16(raw, p);
            if (i & 1) v >>= 4;
            table[i] = v & 0xFFF;
        }
        return;
    }
    size_t width = fatType == 16 ? 2 : 4;
    for (size_t i0 = 0; i0 < n; i0 += fatChunkEntries) {
        size_t cnt = std::min(fatChunkEntries, n - i0);
        Bytes raw = s->D->read(at + int64_t(i0 * width), cnt * width);
        for (size_t k = 0; k < cnt; k++)
            table[i0 + k] = width == 2 ? le16(raw, k * 2) : le32(raw, k * 4) & 0x0FFFFFFF;
    }
}

// Follows the chain from first and stops at an invalid cluster, after max clusters, at a cluster
// already seen (a loop), or when the next value is 0 or above eoc, which covers the end-of-chain
// marks.
std::vector<uint32_t> fatVol::chain(uint32_t first, size_t max) const {
    uint32_t eoc = fatType == 12 ? 0xFF7 : fatType == 16 ? 0xFFF7 : 0x0FFFFFF7;
    std::vector<uint32_t> out;
    std::unordered_set<uint32_t> seen;
    uint32_t c = first;
    while (valid(c) && out.size() < max && seen.insert(c).second) {
        out.push_back(c);
        uint32_t e = entry(c);
        if (e == 0 || e > eoc) break;
        c = e;
    }
    return out;
}

// Only whole 32-byte slots are checked; a partial tail is ignored.
bool hasEndMark(ByteView dir) {
    for (size_t off = 0; off + 32 <= dir.size(); off += 32)
        if (dir[off] == 0) return true;
    return false;
}

// Walks back from the last whole slot while its attribute byte is 0x0F. Example: 4096 bytes whose
// last two slots are long-name parts returns those 64 bytes; none gives an empty result.
Bytes trailingLfn(ByteView dir) {
    size_t end = dir.size() / 32 * 32, start = end;
    while (start >= 32 && dir[start - 32 + 11] == 0x0F) start -= 32;
    return Bytes(dir.begin() + ptrdiff_t(start), dir.begin() + ptrdiff_t(end));
}

// A deleted folder is its first cluster, when that still starts with "." and
// "..", and the free clusters right after it that read as folder entries. The
// test of those is strict (see lookAsDir): a weak one took picture data for
// entries and listed junk names. A cluster with the end mark ends the folder,
// and so does another folder's first cluster.
Bytes fatVol::readDeletedDir(uint32_t c) {
    Bytes dir = s->D->read(clusOff(c), size_t(cs));
    // Without a "." folder entry and ".." at the start, the cluster is no longer a folder's first
    // cluster and the folder is dropped.
    if (!bytesAt(dir, 0, ".          ") || !(dir[11] & 0x10) || !bytesAt(dir, 32, "..         ")) return {};
    markRead(c);
    bool ended = hasEndMark(dir);
    // Looks at most 255 clusters past c, each free in the FAT and not yet read, until the folder
    // reaches fatMaxDirBytes; n is 64-bit so c+1 cannot wrap.
    for (uint64_t n = uint64_t(c) + 1; !ended && n < uint64_t(c) + 256 && valid(uint32_t(n)) &&
                                       entry(uint32_t(n)) == 0 && !isRead(uint32_t(n)) && dir.size() < fatMaxDirBytes;
         n++) {
        Bytes b = s->D->read(clusOff(uint32_t(n)), size_t(cs));
        dirLook look = lookAsDir(b, *this);
        // The failing cluster is left unmarked, so another folder's first cluster is still read as
        // that folder's own.
        if (!look.entries || look.dotPair) break;
        markRead(uint32_t(n));
        dir.insert(dir.end(), b.begin(), b.end());
        ended = look.ended;
    }
    return dir;
}

void fatVol::walk(uint32_t c, bool deleted, const std::string& path, int depth) {
    // walked stops a cross-linked or looping folder from being read twice.
    if (depth > maxDepth || !valid(c) || walked.count(c) || s->Stop.load()) return;
    walked.insert(c);
    Bytes dir;
    if (!deleted) {
        // Cluster count of fatMaxDirBytes, rounded up; with cs 4096 that is 512.
        size_t maxClus = std::max<size_t>(1, (fatMaxDirBytes + size_t(cs) - 1) / size_t(cs));
        for (uint32_t cl : chain(c, std::min<size_t>(65536, maxClus))) {
            Bytes b = s->D->read(clusOff(cl), size_t(cs));
            markRead(cl);
            dir.insert(dir.end(), b.begin(), b.end());
        }
    } else {
        dir = readDeletedDir(c);
        if (dir.empty()) return;
        // A deleted folder that fills its clusters without an end mark goes on elsewhere; its
        // trailing long-name parts and median start are kept so the orphan search can attach its
        // continuation.
        if (!hasEndMark(dir)) open.push_back({path, depth, trailingLfn(dir), medianStart(dir, *this)});
    }
    parseDir(dir, path, deleted, depth);
}

// Long-name parts are gathered until the short entry they describe and cleared after it, so parts
// never carry over to a later entry.
void fatVol::parseDir(ByteView dir, const std::string& path, bool deleted, int depth) {
    std::vector<lfnPart> parts;
    for (size_t off = 0; off + 32 <= dir.size(); off += 32) {
        ByteView e = dir.subspan(off, 32);
        if (e[0] == 0) break;
        uint8_t attr = e[11];
        if (attr == 0x0F) {
            // more than the limit already makes the name unusable; stop storing
            if (parts.size() <= maxLfnParts) {
                lfnPart p;
                p.chk = e[13];
                for (size_t k = 0; k < lfnOffsets.size(); k++) p.u[k] = le16(e, lfnOffsets[k]);
                parts.push_back(p);
            }
            continue;
        }
        // A volume label or an entry with the reserved top attribute bits set is skipped and drops
        // any gathered parts.
        if ((attr & 0x08) || (attr & 0xC0)) {
            parts.clear();
            continue;
        }
        bool entDel = e[0] == 0xE5;
        std::string sfn = sfnName(e, entDel);
        if (sfn == "." || sfn == "..") {
            parts.clear();
            continue;
        }
        std::string name = longName(parts, e, entDel);
        if (name.empty()) name = sfn;
        parts.clear();
        uint32_t first = le16(e, 26);
        // FAT32 keeps the high 16 bits of the start cluster at offset 20; FAT12/16 use only the
        // low 16 at 26.
        if (fatType == 32) first |= uint32_t(le16(e, 20)) << 16;
        // Everything inside a deleted folder counts as deleted, even entries still marked live.
        bool isDel = entDel || deleted;
        if (!(attr & 0x10)) {
            FileEntry f;
            f.Name = name;
            f.Dir = path;
            f.Size = le32(e, 28);
            f.Deleted = isDel;
            f.Src = SrcFAT;
            f.MTime = dosTime(le16(e, 24), le16(e, 22));
            f.CTime = dosTime(le16(e, 16), le16(e, 14));
            fileRuns(f, first, isDel);
            s->add(std::move(f));
        } else if (first != 0) {
            walk(first, isDel, path + "\\" + name, depth + 1);
        }
    }
}

// Picks one of four ways to lay out a file's clusters and grades the result in e.Q, with a note
// when it is not good.
void fatVol::fileRuns(FileEntry& e, uint32_t a, bool deleted) const {
    e.Runs.clear();
    e.Note = SharedStr();
    if (e.Size <= 0) {
        e.Q = QGood;
        return;
    }
    if (!valid(a)) {
        e.Q = QPoor;
        e.Note = L("시작 위치 정보 없음");
        return;
    }
    // Clusters the size needs, rounded up; the live chain is asked for one more than that.
    int64_t n = (e.Size + cs - 1) / cs;
    if (!deleted) {
        for (uint32_t c : chain(a, size_t(n) + 1)) appendCluster(e.Runs, clusOff(c), cs);
        e.Q = QGood;
        return;
    }
    // The start cluster of a deleted file is in use by another file: the extent is guessed as n
    // consecutive clusters and graded poor.
    if (entry(a) != 0) {
        for (uint64_t c = a; c < uint64_t(a) + uint64_t(n) && valid(uint32_t(c)); c++)
            appendCluster(e.Runs, clusOff(uint32_t(c)), cs);
        e.Q = QPoor;
        e.Note = L("시작 위치를 다른 파일이 사용 중");
        return;
    }
    // Takes only free clusters from a onward. Example: size 10000, cs 4096, n=3; a and a+1 free,
    // a+2 used, a+3 free gives two extents with stepped 1, so QFair.
    int64_t taken = 0, stepped = 0;
    for (uint64_t c = a; taken < n && c <= uint64_t(UINT32_MAX) && valid(uint32_t(c)); c++) {
        if (entry(uint32_t(c)) == 0) {
            appendCluster(e.Runs, clusOff(uint32_t(c)), cs);
            taken++;
        } else if (++stepped > maxStepOver) {
            break;
        }
    }
    if (stepped == 0) {
        e.Q = QGood;
    } else {
        e.Q = QFair;
        e.Note = L("중간에 사용 중인 영역을 건너뜀");
    }
}

Err ScanFAT(Session& s, int64_t off, const std::string& root, int64_t volSize, OrphanSearch orphans) {
    Bytes boot = s.D->read(off, 512);
    fatVol v;
    if (!fatBoot(boot, v)) return engErr{L("FAT 부트 섹터가 올바르지 않습니다")};
    v.s = &s;
    v.base = off;
    v.root = root;
    s.setInfo(L("파일시스템"), "FAT" + std::to_string(v.fatType));
    s.setInfo(L("클러스터"), strf(L("%d바이트"), v.cs));
    // The volume may not go past the end of the source even when volSize claims more.
    int64_t bound = s.D->Size() - off;
    if (volSize > 0) bound = std::min(bound, volSize);
    v.load(bound);
    s.setPhase(L("폴더 읽는 중"), 0);
    if (v.fatType == 32) {
        v.walk(v.rootClus, false, root, 0);
    } else {
        // FAT12/16 keep the root in a fixed region before the data area, read in one piece and
        // parsed without walk.
        Bytes dir = s.D->read(off + v.rootOff, size_t(v.rootSize));
        v.parseDir(dir, root, false, 0);
    }
    if (!s.Stop.load() && orphanSearchWanted(orphans, v.open.size(), unreadFreeBytes(v)))
        listOrphanEntries(v, root + L("\\[위치 모름]"));
    return std::nullopt;
}

}  // namespace qv
