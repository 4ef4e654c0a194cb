/*
 * Reads a disk's partition layout and names the file system found at the start of each partition.
 * Partitions reads sector 0. A volume that starts right there, other than BitLocker, counts as one
 * whole-disk entry. Otherwise a protective MBR entry with a valid "EFI PART" header in sector 1
 * leads to readGpt, and every other case falls to walkMbr, which follows extended chains. Each
 * partition is numbered in the order found and gets a byte offset, a size, type text, and the file
 * system DetectFS sees in its first fsProbeBytes. bootSize reads a volume's own length from its
 * boot sector.
 */
#include "engine/partitions.h"

#include <cstdio>
#include <map>
#include <set>

#include "engine/disk.h"
#include "engine/format.h"
#include "engine/fs/ext_records.h"
#include "engine/fs/fat_boot.h"
#include "engine/fs/ntfs_records.h"
#include "engine/lang/lang.h"
#include "engine/utf8.h"

namespace qv {

namespace {

// maxChainDepth bounds how deep walkMbr recurses through extended links, and maxGptEntries caps
// how many GPT entries are read, whatever the header claims.
constexpr int maxChainDepth = 64;
constexpr uint32_t maxGptEntries = 256;

// Keys are upper-case because guidStr prints hex with %X, so a lookup only hits in that form.
// Unknown types become "기타".
std::string gptTypeText(const std::string& guid) {
    static const std::map<std::string, const char*> types = {
        {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "기본 데이터"},
        {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI 시스템"},
        {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "MS 예약"},
        {"DE94BBA4-06D1-4D40-A16A-BFD50179D6AC", "복구 파티션"},
        {"5808C8AA-7E8F-42E0-85D2-E1E90434CFB3", "LDM 메타데이터"},
        {"AF9B60A0-1431-4F62-BC68-3311714A69AD", "LDM 데이터"},
        {"E75CAF8F-F680-4CEE-AFA3-B001E56EFC2D", "저장소 공간"},
        // Linux: file systems by where they are mounted, then the containers
        {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "리눅스 데이터"},
        {"4F68BCE3-E8CD-4DB1-96E7-FBCAF984B709", "리눅스 데이터"},  // root, x86-64
        {"B921B045-1DF0-41C3-AF44-4C6F280D3FAE", "리눅스 데이터"},  // root, AArch64
        {"933AC7E1-2EB4-4F13-B844-0E14E2AEF915", "리눅스 데이터"},  // /home
        {"3B8F8425-20E0-4F3B-907F-1A25A76F98E8", "리눅스 데이터"},  // /srv
        {"4D21B016-B534-45C2-A9FB-5C16E091FD2D", "리눅스 데이터"},  // /var
        {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "리눅스 스왑"},
        {"E6D6D379-F507-44C2-A23C-238F2A3DF928", "리눅스 LVM"},
        {"A19D880F-05FC-4D3B-A006-743F0F84911E", "리눅스 RAID"},
        {"CA7D7CCB-63ED-4C53-861C-1742536059CC", "리눅스 암호화 (LUKS)"},
    };
    auto it = types.find(guid);
    return L(it == types.end() ? "기타" : it->second);
}

// Every type except 0x27 is shown as raw hex, for example 0x07 gives "0x07".
std::string mbrTypeText(uint8_t t) {
    if (t == 0x27) return L("복구 파티션");
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", t);
    return buf;
}

std::string fsAt(Disk& d, int64_t off) { return DetectFS(d.read(off, fsProbeBytes)); }

bool hasSig(ByteView s) { return s.size() >= 512 && s[510] == 0x55 && s[511] == 0xAA; }

// Byte offset of a sector number, or -1 when it lies beyond any real disk.
int64_t sectorOffset(uint64_t lba, int sector) {
    // The product is kept at or below INT64_MAX / 2, so later sums such as end - off + sector
    // cannot overflow.
    if (lba > uint64_t(INT64_MAX / 2) / uint64_t(sector)) return -1;
    return int64_t(lba) * sector;
}

void readGpt(Disk& d, ByteView hdr, std::vector<Part>& out) {
    int64_t arrOff = sectorOffset(le64(hdr, 72), d.Sector);
    // The caller has already checked that esz is between 128 and 1024, so with the cap the read is
    // at most 256 × 1024 bytes.
    uint32_t count = std::min(le32(hdr, 80), maxGptEntries);
    uint32_t esz = le32(hdr, 84);
    if (arrOff < 0) return;
    Bytes arr = d.read(arrOff, size_t(count) * esz);
    for (uint32_t i = 0; i < count; i++) {
        ByteView e(arr.data() + size_t(i) * esz, esz);
        std::string type = guidStr(e);
        if (type == "00000000-0000-0000-0000-000000000000") continue;
        uint64_t first = le64(e, 32), last = le64(e, 40);
        int64_t off = sectorOffset(first, d.Sector), end = sectorOffset(last, d.Sector);
        // a damaged entry (last before first, or beyond any disk) gives no partition
        if (last < first || off < 0 || end < 0) continue;
        // The name takes 72 bytes, which is 36 UTF-16 units, and its NUL padding is trimmed.
        std::string name = utf16le(e.subspan(56, 72));
        while (!name.empty() && name.back() == '\0') name.pop_back();
        Part p;
        p.Index = int(out.size()) + 1;
        p.Off = off;
        // last is inclusive. For example, first 2048 and last 4095 with 512-byte sectors give an
        // offset of 1048576 and a size of 1048576.
        p.Size = end - off + d.Sector;
        p.Label = name;
        p.Type = gptTypeText(type);
        p.FS = fsAt(d, p.Off);
        out.push_back(std::move(p));
    }
}

// seen holds the boot records already walked: a chain that points back at
// one of them ends there instead of listing its partitions again.
void walkMbr(Disk& d, int64_t lba, int64_t extBase, int depth, std::set<int64_t>& seen, std::vector<Part>& out) {
    // seen and depth together stop a chain that loops back on itself or runs on without end.
    if (depth > maxChainDepth || !seen.insert(lba).second) return;
    Bytes s = d.read(lba * d.Sector, size_t(d.Sector));
    if (!hasSig(s)) return;
    for (int i = 0; i < 4; i++) {
        // There are four 16-byte entries from byte 446: the type is at +4, the start sector at +8
        // and the sector count at +12.
        size_t e = 446 + 16 * size_t(i);
        uint8_t type = s[e + 4];
        int64_t first = le32(s, e + 8), count = le32(s, e + 12);
        if (type == 0 || count == 0) continue;
        if (type == 0x05 || type == 0x0F || type == 0x85) {
            // The first extended entry sets the base, and links further down the chain count from
            // that base. For example, base 1000 and a link of 500 lead to the record at 1500.
            if (extBase == 0) walkMbr(d, first, first, depth + 1, seen, out);
            else walkMbr(d, extBase + first, extBase, depth + 1, seen, out);
            continue;
        }
        Part p;
        p.Index = int(out.size()) + 1;
        // Logical partitions count from the record that holds them, not from the chain's base.
        p.Off = (lba + first) * d.Sector;
        p.Size = count * d.Sector;
        p.Type = mbrTypeText(type);
        p.FS = fsAt(d, p.Off);
        out.push_back(std::move(p));
    }
}

// a × b for sizes that cannot be negative, held at INT64_MAX instead of wrapping
int64_t satMul(int64_t a, int64_t b) {
    if (a <= 0 || b <= 0) return 0;
    return a > INT64_MAX / b ? INT64_MAX : a * b;
}

}  // namespace

std::string utf16le(ByteView b) {
    std::string out;
    size_t n = b.size() / 2;
    for (size_t i = 0; i < n; i++) {
        uint32_t u = le16(b, 2 * i);
        // Pairs combine: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An odd last
        // byte is dropped.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            uint32_t lo = le16(b, 2 * i + 2);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i++;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
        appendUtf8(out, u);
    }
    return out;
}

std::string guidStr(ByteView b) {
    char buf[40];
    // The first three fields are read little-endian and the last eight bytes are printed as
    // stored.
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", le32(b, 0), le16(b, 4),
                  le16(b, 6), b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return buf;
}

namespace {
// ext keeps its superblock 1024 bytes in; the first sector is free for a boot loader.
std::string extAt(ByteView b) {
    if (b.size() < 2048) return "";
    auto sb = parseExtSuper(b.subspan(1024, 1024));
    return sb ? extFsName(*sb) : "";
}
}  // namespace

std::string DetectFS(ByteView b) {
    if (b.size() < 512) return "";
    // BitLocker is tested before the 0x55AA signature, and a sector without that signature can
    // only be ext.
    if (bytesAt(b, 3, "-FVE-FS-")) return "BitLocker";
    if (!hasSig(b)) return extAt(b);
    if (bytesAt(b, 3, "NTFS    ")) return "NTFS";
    if (bytesAt(b, 3, "EXFAT   ")) return "exFAT";
    if (bytesAt(b, 3, std::string_view("ReFS\0\0\0\0", 8))) return "ReFS";
    fatGeo g;
    // FAT32 is chosen when its type text is at 82 or when the 16-bit FAT size at 22 is zero.
    if (fatBoot(b, g)) return (bytesAt(b, 82, "FAT32") || le16(b, 22) == 0) ? "FAT32" : "FAT";
    return extAt(b);
}

int64_t bootSize(ByteView b, const std::string& fs) {
    if (fs == "NTFS") {
        auto g = parseNTFSBoot(b);
        if (!g) return 0;
        // The size is one sector more than the stored total.
        return g->totSec == INT64_MAX ? INT64_MAX : satMul(g->totSec + 1, g->bps);
    }
    if (fs == "FAT" || fs == "FAT32") {
        int64_t total = le16(b, 19);
        // The 16-bit total at 19 gives way to the 32-bit one at 32 when it is zero. The product of
        // at most 32 and 16 bits cannot overflow.
        if (total == 0) total = le32(b, 32);
        return total * le16(b, 11);
    }
    if (fs == "exFAT") {
        unsigned shift = b[108];
        // A shift of 63 or more would overflow 1 << shift, so the size is reported as unknown.
        if (shift >= 63) return 0;
        uint64_t count = le64(b, 72);
        if (count > uint64_t(INT64_MAX)) return 0;
        return satMul(int64_t(count), int64_t(1) << shift);
    }
    if (fs == "ext2" || fs == "ext3" || fs == "ext4") {
        auto sb = b.size() >= 2048 ? parseExtSuper(b.subspan(1024, 1024)) : std::nullopt;
        return sb ? satMul(int64_t(sb->blocks), sb->bs) : 0;
    }
    return 0;
}

PartTable Partitions(Disk& d) {
    PartTable t;
    Bytes s0 = d.read(0, size_t(d.Sector));
    // At least fsProbeBytes are read, so ext can be detected on 512-byte-sector disks.
    std::string fs = DetectFS(d.read(0, std::max(fsProbeBytes, size_t(d.Sector))));
    auto wholeDisk = [&] {
        Part p;
        p.Index = 1;
        p.Size = d.Size();
        p.FS = fs;
        p.Type = L("파티션 없음");
        return p;
    };
    if (!hasSig(s0)) {
        t.style = "NONE";
        // With no signature and no file system, the table is "NONE" with no partitions.
        if (!fs.empty()) t.parts.push_back(wholeDisk());
        return t;
    }
    if (!fs.empty() && fs != "BitLocker") {
        t.style = "NONE";
        t.parts.push_back(wholeDisk());
        return t;
    }
    bool protective = false;
    // Byte 450 is the type byte of each entry, 446 + 4.
    for (int i = 0; i < 4; i++) protective |= s0[450 + 16 * size_t(i)] == 0xEE;
    if (protective) {
        Bytes s1 = d.read(d.Sector, size_t(d.Sector));
        uint32_t esz = le32(s1, 84);
        // A bad header or entry size falls through to reading the disk as MBR.
        if (bytesAt(s1, 0, "EFI PART") && esz >= 128 && esz <= 1024) {
            t.style = "GPT";
            readGpt(d, s1, t.parts);
            return t;
        }
    }
    t.style = "MBR";
    std::set<int64_t> seen;
    walkMbr(d, 0, 0, 0, seen, t.parts);
    return t;
}

}  // namespace qv
