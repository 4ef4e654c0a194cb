/*
 * Checks whether a sector is a FAT boot sector and, if so, derives the volume's layout in bytes
 * from its fields, choosing FAT12, 16 or 32 by cluster count.
 */
#include "engine/fs/fat_boot.h"

namespace qv {

namespace {
bool pow2(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }
}  // namespace

bool fatBoot(ByteView b, fatGeo& g) {
    if (b.size() < 512 || b[510] != 0x55 || b[511] != 0xAA || (b[0] != 0xEB && b[0] != 0xE9)) return false;
    int64_t bps = le16(b, 11);
    int64_t spc = b[13];
    int64_t nfats = b[16];
    int64_t reserved = le16(b, 14);
    int64_t spf = le16(b, 22);
    if (spf == 0) spf = le32(b, 36);
    int64_t total = le16(b, 19);
    if (total == 0) total = le32(b, 32);
    int64_t rootEntries = le16(b, 17);
    if (!pow2(bps) || bps < 512 || bps > 4096 || !pow2(spc) || nfats < 1 || nfats > 4 || reserved == 0 || spf == 0)
        return false;
    // NTFS and exFAT boot sectors also pass the jump-byte and 55 AA checks; their OEM names at
    // byte 3 rule them out.
    if (bytesAt(b, 3, "NTFS    ") || bytesAt(b, 3, "EXFAT   ")) return false;
    fatGeo r;
    r.bps = bps;
    r.spc = spc;
    r.cs = bps * spc;
    r.fatOff = reserved * bps;
    int64_t meta = spf * nfats + reserved;
    r.rootOff = meta * bps;
    // Rounded up to whole sectors: 512 root entries at 512 bytes per sector take 16384 bytes,
    // which is 32 sectors.
    int64_t rootSecs = (rootEntries * 32 + bps - 1) / bps;
    r.rootSize = rootSecs * bps;
    r.dataOff = (meta + rootSecs) * bps;
    r.totalBytes = total * bps;
    r.fatSize = spf * bps;
    if (r.dataOff >= r.totalBytes) return false;
    r.clusters = uint32_t((total - meta - rootSecs) * bps / r.cs);
    if (r.clusters < 4085) r.fatType = 12;
    else if (r.clusters < 65525) r.fatType = 16;
    else r.fatType = 32;
    if (r.fatType == 32) {
        // FAT32 keeps no fixed root area; its root is a cluster chain starting at rootClus.
        if (rootEntries != 0) return false;
        r.rootClus = le32(b, 44);
    } else if (rootEntries == 0) {
        return false;
    }
    // g is written only after every check passes.
    g = r;
    return true;
}

}  // namespace qv
