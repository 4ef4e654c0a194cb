#include "engine/lost_parts.h"

#include <limits>

#include "engine/disk.h"
#include "engine/fs/ext_scan.h"
#include "engine/fs/fat_boot.h"
#include "engine/fs/ntfs_records.h"
#include "engine/lang/lang.h"

namespace qv {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Boot sectors carry arbitrary values; products that would overflow saturate,
// which puts them past the end of any disk (read as zeros, never confirmed).
int64_t satMul(int64_t a, int64_t b) {
    if (a <= 0 || b <= 0) return 0;
    return a > kMax / b ? kMax : a * b;
}
int64_t satAdd(int64_t a, int64_t b) { return a > kMax - b ? kMax : a + b; }

// exFAT sector size as a power of two; -1 when the shift cannot be used.
int exfatShift(ByteView boot) {
    unsigned shift = boot[108];
    return shift >= 64 ? -1 : int(shift);
}

int64_t pow2(int shift) { return shift >= 63 ? kMax : int64_t(1) << shift; }

}  // namespace

int64_t backupDist(ByteView boot, const std::string& fs) {
    if (boot.size() < 512) return 0;
    if (fs == "NTFS") {
        auto g = parseNTFSBoot(boot);
        return g ? satMul(g->totSec, g->bps) : 0;
    }
    if (fs == "FAT32") return int64_t(le16(boot, 11)) * le16(boot, 50);
    if (fs == "exFAT") {
        int shift = exfatShift(boot);
        return shift < 0 ? 0 : satMul(12, pow2(shift));
    }
    return 0;
}

bool validStart(Disk& d, ByteView boot, const std::string& fs, int64_t start) {
    if (start < 0 || boot.size() < 512) return false;
    if (fs == "NTFS") {
        auto g = parseNTFSBoot(boot);
        if (!g || g->mftLCN < 0) return false;
        return bytesAt(d.read(satAdd(start, satMul(g->mftLCN, g->cs)), 4), 0, "FILE");
    }
    if (fs == "exFAT") {
        int shift = exfatShift(boot);
        // an unusable shift leaves only the start itself to look at
        int64_t fatOff = shift < 0 ? 0 : satMul(le32(boot, 80), pow2(shift));
        return le32(d.read(satAdd(start, fatOff), 4), 0) == 0xFFFFFFF8u;
    }
    if (fs == "FAT" || fs == "FAT32") {
        fatGeo g;
        if (!fatBoot(boot, g)) return false;
        Bytes fat = d.read(satAdd(start, g.fatOff), 4);
        return fat[0] == boot[21] && fat[1] == 0xFF && fat[2] == 0xFF;
    }
    // ext candidates carry the volume's first 2048 bytes as they should be, superblock at 1024
    if ((fs == "ext2" || fs == "ext3" || fs == "ext4") && boot.size() >= 2048)
        return extStartOK(d, boot.subspan(1024, 1024), start);
    return false;
}

std::vector<Part> lostParts(Disk& d, const std::vector<partCand>& cands, const std::vector<Part>& listed) {
    std::vector<Part> found;
    auto taken = [&](int64_t start) {
        for (const Part& p : listed)
            if (p.Off <= start && start - p.Off < p.Size) return true;
        for (const Part& p : found)
            if (p.Off == start) return true;
        return false;
    };
    for (const partCand& c : cands) {
        const int64_t dist = backupDist(c.boot, c.fs);
        // the sector is the volume's own boot sector, or the backup copy of it
        for (int64_t start : {c.off, dist > 0 ? c.off - dist : int64_t(-1)}) {
            if (start < 0 || taken(start) || !validStart(d, c.boot, c.fs, start)) continue;
            // a volume whose length is unknown cannot be scanned or shown
            if (c.size > 0) {
                Part p;
                p.Index = int(listed.size() + found.size()) + 1;
                p.Off = start;
                p.Size = c.size;
                p.FS = c.fs;
                p.Type = L("찾은 파티션");
                p.Lost = true;
                found.push_back(std::move(p));
            }
            break;
        }
    }
    return found;
}

}  // namespace qv
