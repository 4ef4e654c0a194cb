/*
 * ScanExFAT checks the boot sector, sets the volume's geometry in an exfatVol, loads the whole FAT
 * into its table and walks the directory tree from the root cluster. walkDir reads each
 * directory's clusters, decodes each entry set (file, stream extension, name entries) and either
 * recurses into a subfolder or adds a FileEntry with its runs. The root's allocation bitmap is
 * loaded before the root's entries are handled. The bitmap then grades every deleted file by how
 * many of its clusters are marked in use. The walked set keeps each directory's first cluster from
 * being visited twice, which also stops cycles.
 */
#include "engine/fs/exfat_scan.h"

#include <algorithm>

#include "engine/fs/fat_scan.h"
#include "engine/lang/lang.h"
#include "engine/partitions.h"

namespace qv {

namespace {

// Deepest folder nesting followed; deeper folders are skipped.
constexpr int maxDepth = 40;
// The FAT is read 256K entries (1 MiB) at a time.
constexpr size_t fatChunkEntries = 256 * 1024;

// Names become folder path components: separators and control characters
// from a damaged entry set must not split or garble the path.
std::string cleanExName(std::string s) {
    // Works byte by byte, so UTF-8 bytes of 0x80 and above are kept.
    for (char& c : s)
        if (uint8_t(c) < 0x20 || c == '\\' || c == '/') c = '_';
    return s;
}

}  // namespace

int64_t exTime(uint32_t v) {
    // exFAT timestamp fields: years from 1980 in bits 25–31, month 21–24, day 16–20, hour 11–15,
    // minute 5–10 and two-second units in 0–4; a zero or impossible stamp gives 0.
    int64_t month = (v >> 21) & 15, day = (v >> 16) & 31, hour = (v >> 11) & 31;
    if (v == 0 || month < 1 || month > 12 || day == 0 || hour > 23) return 0;
    return wallSeconds(1980 + (v >> 25), month, day, hour, (v >> 5) & 63, (v & 31) * 2);
}

void exfatVol::load(int64_t volSize) {
    int64_t avail = volSize - heapOff;
    // The cluster count is cut to what fits after the heap: 1 MiB left with 4096-byte clusters
    // allows 256.
    int64_t fit = avail > 0 ? avail / cs : 0;
    if (int64_t(count) > fit) count = uint32_t(fit);
    // the top cluster numbers are the bad-cluster and end-of-chain marks
    if (count > 0xFFFFFFF5u) count = 0xFFFFFFF5u;
    // Clusters are numbered from 2, so the table holds two leading entries and is indexed by
    // cluster number.
    size_t n = size_t(count) + 2;
    table.assign(n, 0);
    int64_t at = base + fatOff;
    for (size_t i0 = 0; i0 < n; i0 += fatChunkEntries) {
        size_t cnt = std::min(fatChunkEntries, n - i0);
        Bytes raw = s->D->read(at + int64_t(i0 * 4), cnt * 4);
        for (size_t k = 0; k < cnt; k++) table[i0 + k] = le32(raw, k * 4);
    }
}

std::vector<uint32_t> exfatVol::follow(uint32_t a, uint64_t max) const {
    std::vector<uint32_t> out;
    std::unordered_set<uint32_t> seen;
    uint32_t c = a;
    // The walk stops at an invalid cluster, at max clusters, or on meeting a cluster already seen.
    while (valid(c) && out.size() < max && seen.insert(c).second) {
        out.push_back(c);
        uint32_t e = entry(c);
        // Free or reserved values (below 2) and the bad or end-of-chain marks end the chain.
        if (e < 2 || e >= 0xFFFFFFF7u) break;
        c = e;
    }
    return out;
}

std::vector<uint32_t> exfatVol::clusters(uint32_t a, uint64_t size, bool contiguous, bool fallBack) const {
    // Clusters needed, rounded up: 5000 bytes with 4096-byte clusters is 2.
    uint64_t n = size / uint64_t(cs) + (size % uint64_t(cs) != 0);
    if (n == 0 || !valid(a)) return {};
    auto layout = [&] {
        std::vector<uint32_t> out;
        // The contiguous guess takes consecutive numbers from a and stops at the first invalid
        // one.
        for (uint64_t c = a; c - a < n && valid(uint32_t(c)); c++) out.push_back(uint32_t(c));
        return out;
    };
    if (contiguous) return layout();
    std::vector<uint32_t> out = follow(a, n + 1);
    // A chain shorter than the size is kept as it is unless fallBack asks for the contiguous guess
    // instead.
    if (out.size() >= n || !fallBack) {
        if (out.size() > n) out.resize(size_t(n));
        return out;
    }
    return layout();
}

Bytes exfatVol::readClusters(const std::vector<uint32_t>& list) const {
    Bytes out;
    out.reserve(list.size() * size_t(cs));
    // neighbouring clusters are read in one request
    for (size_t i = 0; i < list.size();) {
        size_t j = i + 1;
        while (j < list.size() && list[j] == list[j - 1] + 1) j++;
        // Runs of adjacent clusters are read in one call: 5, 6, 7, 10 is two reads.
        Bytes b = s->D->read(clusOff(list[i]), (j - i) * size_t(cs));
        out.insert(out.end(), b.begin(), b.end());
        i = j;
    }
    return out;
}

Bytes exfatVol::readDir(uint32_t first, uint64_t size, bool contiguous, bool fallBack) const {
    // exfatMaxDirBytes bounds every directory read, to at least one cluster.
    uint64_t maxClus = std::max<uint64_t>(1, exfatMaxDirBytes / uint64_t(cs));
    std::vector<uint32_t> list =
        size == 0 ? follow(first, std::min<uint64_t>(65536, maxClus)) : clusters(first, size, contiguous, fallBack);
    if (list.size() > maxClus) list.resize(size_t(maxClus));
    return readClusters(list);
}

void exfatVol::loadBitmap(ByteView dir) {
    for (size_t i = 0; i + 32 <= dir.size(); i += 32) {
        // 0x81 is the allocation bitmap entry.
        if (dir[i] != 0x81) continue;
        uint32_t first = le32(dir, i + 20);
        // one bit per cluster: a longer length can only come from damage
        uint64_t len = std::min<uint64_t>(le64(dir, i + 24), (uint64_t(count) + 7) / 8);
        bitmap = readClusters(clusters(first, len, false, false));
        if (bitmap.size() > len) bitmap.resize(size_t(len));
        return;
    }
}

void exfatVol::walkDir(uint32_t c, uint64_t size, bool contiguous, bool deleted, bool isRoot, const std::string& path,
                       int depth) {
    // Stop lets the session cancel the walk between directories.
    if (depth > maxDepth || !valid(c) || walked.count(c) || s->Stop.load()) return;
    walked.insert(c);
    Bytes dir = readDir(c, size, contiguous, deleted);
    if (isRoot) loadBitmap(dir);
    for (size_t i = 0; i + 32 <= dir.size();) {
        uint8_t type = dir[i];
        // Type 0 marks the end of the directory.
        if (type == 0) break;
        // 0x85 is a file entry set in use and 0x05 the same with the in-use bit cleared; any other
        // entry is skipped.
        if (type != 0x85 && type != 0x05) {
            i += 32;
            continue;
        }
        size_t sec = dir[i + 1];
        size_t st = i + 32;
        // The secondary count must be 2 to 18, the set must fit, and the first secondary must be a
        // stream extension with the same in-use state.
        if (sec < 2 || sec > 18 || i + (1 + sec) * 32 > dir.size() || dir[st] != (type == 0x85 ? 0xC0 : 0x40)) {
            i += 32;
            continue;
        }
        // Name length in UTF-16 units; name entries hold 15 units each, so 20 units take 15 from
        // the first entry and 5 from the second.
        size_t nameLen = dir[st + 3];
        Bytes units;
        for (size_t k = 2; k <= sec && units.size() / 2 < nameLen; k++) {
            size_t ent = i + k * 32;
            if ((dir[ent] & 0x7F) != 0x41) break;
            for (size_t u = 0; u < 15 && units.size() / 2 < nameLen; u++) {
                units.push_back(dir[ent + 2 + 2 * u]);
                units.push_back(dir[ent + 3 + 2 * u]);
            }
        }
        if (units.empty()) {
            i += 32;
            continue;
        }
        std::string name = cleanExName(utf16le(units));
        uint32_t first = le32(dir, st + 20);
        uint64_t len = le64(dir, st + 24);
        // Flag bit 1 says the clusters are contiguous and the FAT chain is not used.
        bool contig = dir[st + 1] & 0x02;
        uint16_t attrs = le16(dir, i + 4);
        // Everything under a deleted folder counts as deleted.
        bool isDel = type == 0x05 || deleted;
        if (attrs & 0x10) {
            // A folder whose length is 0 or past the bound is not walked.
            if (len >= 1 && len <= 0x3FFFFFF) walkDir(first, len, contig, isDel, false, path + "\\" + name, depth + 1);
        } else {
            FileEntry f;
            f.Name = name;
            f.Dir = path;
            // sizes beyond the signed range are damage; the clusters still bound the content
            f.Size = int64_t(std::min<uint64_t>(len, uint64_t(INT64_MAX)));
            f.Deleted = isDel;
            f.Src = SrcExFAT;
            f.CTime = exTime(le32(dir, i + 8));
            f.MTime = exTime(le32(dir, i + 12));
            // Deleted files fall back to the contiguous guess when their chain is broken.
            std::vector<uint32_t> list = clusters(first, len, contig, isDel);
            for (uint32_t cl : list) appendCluster(f.Runs, clusOff(cl), cs);
            if (!isDel || len == 0) {
                f.Q = QGood;
            } else if (list.empty()) {
                f.Q = QPoor;
                f.Note = L("시작 위치 정보 없음");
            } else {
                // Clusters of the deleted file that the bitmap now marks in use: with 4 clusters,
                // 1 in use and the first free gives QFair, while 2 in use gives QPoor.
                size_t used = size_t(std::count_if(list.begin(), list.end(), [&](uint32_t x) { return allocated(x); }));
                if (used == 0) {
                    f.Q = QGood;
                } else if (used * 2 >= list.size() || allocated(list[0])) {
                    f.Q = QPoor;
                    f.Note = L("대부분 다른 파일로 덮어씀");
                } else {
                    f.Q = QFair;
                    f.Note = L("일부 영역을 다른 파일이 사용 중");
                }
            }
            s->add(std::move(f));
        }
        // The whole entry set is skipped at once.
        i += (1 + sec) * 32;
    }
}

Err ScanExFAT(Session& s, int64_t off, const std::string& root, int64_t volSize) {
    Bytes boot = s.D->read(off, 512);
    // Requires the "EXFAT   " signature at offset 3 and 0x55, 0xAA at the sector's end.
    if (!bytesAt(boot, 3, "EXFAT   ") || boot[510] != 0x55 || boot[511] != 0xAA)
        return engErr{L("exFAT 부트 섹터가 올바르지 않습니다")};
    int bpsShift = boot[108], spcShift = boot[109];
    // Sector sizes 512 to 4096, and the two shifts may sum to at most 25, bounding the cluster
    // size.
    if (bpsShift < 9 || bpsShift > 12 || spcShift > 25 - bpsShift) return engErr{L("exFAT 정보가 올바르지 않습니다")};
    exfatVol v;
    v.s = &s;
    v.base = off;
    v.root = root;
    v.bps = int64_t(1) << bpsShift;
    // Shifts 9 and 3 give 512-byte sectors and 4096-byte clusters.
    v.cs = v.bps << spcShift;
    v.fatOff = v.bps * int64_t(le32(boot, 80));
    v.heapOff = v.bps * int64_t(le32(boot, 88));
    v.count = le32(boot, 92);
    v.rootClus = le32(boot, 96);
    s.setInfo(L("파일시스템"), "exFAT");
    s.setInfo(L("클러스터"), strf(L("%d바이트"), v.cs));
    // The table is bounded by the disk's end and by the partition size when one is given.
    int64_t bound = s.D->Size() - off;
    if (volSize > 0) bound = std::min(bound, volSize);
    v.load(bound);
    s.setPhase(L("폴더 읽는 중"), 0);
    // The root starts with size 0, so its chain is followed, and isRoot loads the bitmap before
    // its entries are graded.
    v.walkDir(v.rootClus, 0, false, false, true, root, 0);
    return std::nullopt;
}

}  // namespace qv
