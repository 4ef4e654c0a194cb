/*
 * Tests the FAT boot-sector parser (fatBoot), filesystem detection and sizing from a boot sector
 * (DetectFS, bootSize), GUID text formatting (guidStr) and the partition-table reader
 * (Partitions). The disks are built in memory or read from image files. Helpers in the anonymous
 * namespaces write boot-sector fields, MBR/EBR entries and a GPT header with its entry array at
 * fixed byte offsets. place copies each piece into a byte vector, which memDisk then wraps as a
 * disk. Tests that compare human-readable type names first hold a LangGuard for "en" so the
 * expected English strings match.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/fs/fat_boot.h"
#include "engine/lang/lang.h"
#include "engine/partitions.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;

namespace {

// A FAT boot sector whose data area holds exactly `clusters` clusters of one sector.
Bytes fatSector(uint32_t clusters, uint16_t rootEntries, uint32_t spf = 64) {
    // Fields sit at the standard BPB offsets: bytes per sector at 11, sectors per cluster at 13,
    // reserved sectors at 14, FAT count at 16, root entries at 17, 32-bit total at 32, 32-bit
    // sectors per FAT at 36 and root cluster at 44.
    Bytes b(512);
    b[0] = 0xEB;
    std::memcpy(&b[3], "MSDOS5.0", 8);
    put16(b, 11, 512);
    b[13] = 1;
    put16(b, 14, 32);
    b[16] = 2;
    put16(b, 17, rootEntries);
    // Root directory sectors are rounded up, so 512 entries take 512*32/512 = 32 sectors and 0
    // entries take none.
    uint32_t rootSecs = (rootEntries * 32 + 511) / 512;
    // Reserved, FAT and root sectors come first, so the data area is exactly `clusters` one-sector
    // clusters; for 4084 clusters with 512 root entries the total is 32+128+32+4084 = 4276.
    uint32_t total = 32 + 2 * spf + rootSecs + clusters;
    put32(b, 32, total);
    put32(b, 36, spf);  // 16-bit count stays 0
    put32(b, 44, 2);
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

// Only the jump byte, the 8-byte name at offset 3 and the signature are set, so all geometry
// fields read as zero.
Bytes bootWithName(const char* name8) {
    Bytes b(512);
    b[0] = 0xEB;
    std::memcpy(&b[3], name8, 8);
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

// Entry i starts at 446 + 16*i, with the type byte at +4, the start LBA at +8 and the sector count
// at +12. The 0x55AA signature is rewritten on every call.
void mbrEntry(Bytes& sec, int i, uint8_t type, uint32_t first, uint32_t count) {
    size_t e = 446 + 16 * size_t(i);
    sec[e + 4] = type;
    put32(sec, e + 8, first);
    put32(sec, e + 12, count);
    sec[510] = 0x55;
    sec[511] = 0xAA;
}

// The caller must keep off + b.size() within the disk, because the copy is not bounds-checked.
void place(Bytes& disk, int64_t off, const Bytes& b) { std::copy(b.begin(), b.end(), disk.begin() + off); }

}  // namespace

TEST(FatBoot, ClusterCountDecidesType) {
    struct Case {
        uint32_t clusters;
        uint16_t root;
        int64_t type;
    } cases[] = {{4084, 512, 12}, {4085, 512, 16}, {65524, 512, 16}, {65525, 0, 32}};
    for (auto c : cases) {
        fatGeo g;
        ASSERT_TRUE(fatBoot(fatSector(c.clusters, c.root), g)) << c.clusters;
        EXPECT_EQ(g.fatType, c.type);
        EXPECT_EQ(g.clusters, c.clusters);
        if (c.type == 32) {
            EXPECT_EQ(g.rootClus, 2u);
        }
    }
    fatGeo g;
    // A FAT32-sized cluster count with a fixed root directory is expected to be rejected, as is a
    // FAT12-sized volume with no root entries.
    EXPECT_FALSE(fatBoot(fatSector(65525, 1024), g));  // FAT32 size with a fixed root
    EXPECT_FALSE(fatBoot(fatSector(4000, 0), g));      // FAT12 without root entries
}

TEST(FatBoot, Rejections) {
    fatGeo g;
    auto mutate = [](auto f) {
        Bytes b = fatSector(5000, 512);
        f(b);
        return b;
    };
    EXPECT_FALSE(fatBoot(mutate([](Bytes& b) { std::memcpy(&b[3], "NTFS    ", 8); }), g));
    EXPECT_FALSE(fatBoot(mutate([](Bytes& b) { std::memcpy(&b[3], "EXFAT   ", 8); }), g));
    // Three sectors per cluster is not a power of two; five FATs and zero reserved sectors are
    // likewise expected to be refused.
    EXPECT_FALSE(fatBoot(mutate([](Bytes& b) { b[13] = 3; }), g));
    EXPECT_FALSE(fatBoot(mutate([](Bytes& b) { b[16] = 5; }), g));
    EXPECT_FALSE(fatBoot(mutate([](Bytes& b) { put16(b, 14, 0); }), g));
    EXPECT_FALSE(fatBoot(mutate([](Bytes& b) { b[0] = 0x00; }), g));
    // With 192 total sectors, the reserved, FAT and root regions use the whole volume and leave no
    // data clusters.
    EXPECT_FALSE(fatBoot(mutate([](Bytes& b) { put32(b, 32, 32 + 128 + 32); }), g));  // data area at the end
    EXPECT_TRUE(fatBoot(fatSector(5000, 512), g));
}

TEST(DetectFs, Names) {
    Bytes bitlocker = bootWithName("-FVE-FS-");
    // Clearing the signature byte shows BitLocker is still recognised from its name alone.
    bitlocker[510] = 0;
    EXPECT_EQ(DetectFS(bitlocker), "BitLocker");
    EXPECT_EQ(DetectFS(bootWithName("NTFS    ")), "NTFS");
    EXPECT_EQ(DetectFS(bootWithName("EXFAT   ")), "exFAT");
    // The explicit length keeps the four NUL bytes, and bootWithName copies all 8 bytes from
    // c_str.
    EXPECT_EQ(DetectFS(bootWithName(std::string("ReFS\0\0\0\0", 8).c_str())), "ReFS");
    Bytes fat16 = fatSector(5000, 512);
    // A nonzero 16-bit sectors-per-FAT value makes the sector read as plain FAT rather than FAT32.
    put16(fat16, 22, 20);  // sectors per FAT in the 16-bit field
    EXPECT_EQ(DetectFS(fat16), "FAT");
    EXPECT_EQ(DetectFS(fatSector(70000, 0)), "FAT32");
    EXPECT_EQ(DetectFS(Bytes(512)), "");
    // A buffer one byte short of a sector yields no name, even though its jump byte is set.
    EXPECT_EQ(DetectFS(Bytes(511, 0xEB)), "");
}

TEST(DetectFs, BootSize) {
    Bytes ex = bootWithName("EXFAT   ");
    // The volume length in sectors goes at offset 72 and the bytes-per-sector shift at 108:
    // 2097152 << 9 = 1073741824.
    put64(ex, 72, 2097152);
    ex[108] = 9;
    EXPECT_EQ(bootSize(ex, "exFAT"), 1073741824);
    // A shift of 64 is out of range and gives size 0.
    ex[108] = 64;
    EXPECT_EQ(bootSize(ex, "exFAT"), 0);
    // damaged counts saturate instead of wrapping to a negative size
    put64(ex, 72, ~uint64_t(0) >> 1);
    // A length of 2^63-1 sectors shifted by 12 overflows int64 and is expected to clamp to
    // INT64_MAX.
    ex[108] = 12;
    EXPECT_EQ(bootSize(ex, "exFAT"), INT64_MAX);
    Bytes fat = fatSector(5000, 512);
    // For FAT, the size is the 32-bit total sector count times the 512-byte sector size.
    EXPECT_EQ(bootSize(fat, "FAT"), int64_t(le32(fat, 32)) * 512);
    EXPECT_EQ(bootSize(bootWithName("NTFS    "), "NTFS"), 0);  // invalid geometry
    EXPECT_EQ(bootSize(fat, "ReFS"), 0);
}

TEST(Guid, TextForm) {
    // The first three groups are stored little-endian, so bytes 28 73 2A C1 print as C12A7328.
    Bytes g{0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11, 0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
    EXPECT_EQ(guidStr(g), "C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
}

TEST(PartitionTable, MbrWithExtendedChain) {
    LangGuard en("en");
    // A primary at 2048, an extended container at 40960 and a type 0x27 primary at 90000. Logical
    // entries are relative to their own EBR, while the link to the next EBR is relative to the
    // extended start.
    Bytes disk(64 << 20);
    Bytes mbr(512);
    mbrEntry(mbr, 0, 0x07, 2048, 20480);
    mbrEntry(mbr, 1, 0x0F, 40960, 40960);
    mbrEntry(mbr, 2, 0x27, 90000, 100);
    place(disk, 0, mbr);
    Bytes ebr1(512);
    mbrEntry(ebr1, 0, 0x0C, 2048, 8192);
    mbrEntry(ebr1, 1, 0x05, 20480, 20480);  // next EBR, relative to the extended start
    place(disk, 40960LL * 512, ebr1);
    Bytes ebr2(512);
    mbrEntry(ebr2, 0, 0x0C, 2048, 8192);
    place(disk, (40960LL + 20480) * 512, ebr2);
    place(disk, 2048LL * 512, bootWithName("NTFS    "));
    place(disk, (40960LL + 2048) * 512, fatSector(70000, 0));

    auto d = memDisk(std::move(disk));
    PartTable t = Partitions(*d);
    EXPECT_EQ(t.style, "MBR");
    // The extended container itself is not listed. Logical partitions appear in place of it,
    // between the primaries, and Index follows listing order.
    ASSERT_EQ(t.parts.size(), 4u);
    EXPECT_EQ(t.parts[0].Type, "0x07");
    EXPECT_EQ(t.parts[0].FS, "NTFS");
    EXPECT_EQ(t.parts[1].Index, 2);
    // The logical start is the EBR position plus its relative start: (40960 + 2048) * 512.
    EXPECT_EQ(t.parts[1].Off, (40960LL + 2048) * 512);
    EXPECT_EQ(t.parts[1].Type, "0x0C");
    EXPECT_EQ(t.parts[1].FS, "FAT32");
    // The second EBR sits at 40960 + 20480, and its logical starts 2048 sectors after it.
    EXPECT_EQ(t.parts[2].Off, (40960LL + 20480 + 2048) * 512);
    EXPECT_EQ(t.parts[2].Size, 8192LL * 512);
    EXPECT_EQ(t.parts[3].Index, 4);
    EXPECT_EQ(t.parts[3].Type, "Recovery partition");
}

// Boot records that point back at one already walked end their branch: each
// partition is listed once and the walk finishes.
TEST(PartitionTable, LoopingChainsEnd) {
    {
        // The EBR's link has relative start 0, which resolves to the EBR itself.
        Bytes disk(8 << 20);
        Bytes mbr(512);
        mbrEntry(mbr, 0, 0x05, 2048, 4096);
        place(disk, 0, mbr);
        Bytes ebr(512);
        mbrEntry(ebr, 0, 0x0C, 100, 10);
        mbrEntry(ebr, 1, 0x05, 0, 4096);  // points back at itself
        place(disk, 2048LL * 512, ebr);
        PartTable t = Partitions(*memDisk(std::move(disk)));
        EXPECT_EQ(t.style, "MBR");
        ASSERT_EQ(t.parts.size(), 1u);
        EXPECT_EQ(t.parts[0].Off, (2048LL + 100) * 512);
    }
    {
        // two extended entries in the first record, both leading back to it:
        // without a visited set this branches at every level
        Bytes disk(8 << 20);
        Bytes mbr(512);
        mbrEntry(mbr, 0, 0x05, 2048, 8192);
        mbrEntry(mbr, 1, 0x07, 100, 10);
        place(disk, 0, mbr);
        Bytes ebr1(512);
        mbrEntry(ebr1, 0, 0x0C, 50, 10);
        mbrEntry(ebr1, 1, 0x05, 4096, 100);  // on to the second record
        mbrEntry(ebr1, 2, 0x05, 0, 100);     // back to itself
        place(disk, 2048LL * 512, ebr1);
        Bytes ebr2(512);
        mbrEntry(ebr2, 0, 0x0C, 60, 10);
        mbrEntry(ebr2, 1, 0x05, 0, 100);     // back to the first
        mbrEntry(ebr2, 2, 0x0F, 4096, 100);  // and to itself
        place(disk, (2048LL + 4096) * 512, ebr2);
        PartTable t = Partitions(*memDisk(std::move(disk)));
        std::vector<int64_t> offs;
        for (const Part& p : t.parts) offs.push_back(p.Off / 512);
        // Partitions are listed depth-first: both logicals come before the primary in slot 1, and
        // each appears once despite the cycles.
        EXPECT_EQ(offs, (std::vector<int64_t>{2048 + 50, 2048 + 4096 + 60, 100}));
    }
}

TEST(PartitionTable, NoTable) {
    // An all-zero disk has no table and no partitions.
    auto blank = memDisk(Bytes(1 << 20));
    PartTable t = Partitions(*blank);
    EXPECT_EQ(t.style, "NONE");
    EXPECT_TRUE(t.parts.empty());

    LangGuard en("en");
    Bytes disk(1 << 20);
    // A bare FAT32 boot sector at sector 0 is listed as one whole-disk partition.
    place(disk, 0, fatSector(70000, 0));
    auto d = memDisk(std::move(disk));
    t = Partitions(*d);
    EXPECT_EQ(t.style, "NONE");
    ASSERT_EQ(t.parts.size(), 1u);
    EXPECT_EQ(t.parts[0].FS, "FAT32");
    // The size is the disk's 1 MiB, not the boot sector's larger total.
    EXPECT_EQ(t.parts[0].Size, 1 << 20);
    EXPECT_EQ(t.parts[0].Type, "No partition");
}

namespace {

Bytes gptDisk(uint32_t entries, uint32_t entrySize, const std::vector<std::pair<int, std::u16string>>& used) {
    Bytes disk(16 << 20);
    Bytes mbr(512);
    // The protective MBR entry of type 0xEE spans the largest 32-bit sector count.
    mbrEntry(mbr, 0, 0xEE, 1, 0xFFFFFFFF);
    place(disk, 0, mbr);
    Bytes hdr(512);
    std::memcpy(&hdr[0], "EFI PART", 8);
    // The header at LBA 1 gives the entry array's LBA at offset 72, the entry count at 80 and the
    // entry size at 84.
    put64(hdr, 72, 2);
    put32(hdr, 80, entries);
    put32(hdr, 84, entrySize);
    place(disk, 512, hdr);
    const uint8_t basic[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44, 0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
    for (auto& [slot, name] : used) {
        Bytes e(entrySize);
        std::memcpy(&e[0], basic, 16);
        // A nonzero byte in the unique GUID at 16 marks the entry as used; unused slots stay all
        // zero.
        e[16] = 1;
        put64(e, 32, 2048 + uint64_t(slot) * 100);
        // The last LBA is inclusive, so each partition spans 100 sectors starting at 2048 +
        // slot*100.
        put64(e, 40, 2048 + uint64_t(slot) * 100 + 99);
        // The name is written as UTF-16LE code units from offset 56.
        for (size_t i = 0; i < name.size(); i++) put16(e, 56 + 2 * i, name[i]);
        place(disk, 1024 + int64_t(slot) * entrySize, e);
    }
    return disk;
}

}  // namespace

TEST(PartitionTable, GptSkipsEmptyEntriesAndTrimsNames) {
    LangGuard en("en");
    // Used slots 0, 5 and 100 come out as three consecutive parts, so the slot-5 entry gets Index
    // 2 and starts at 2048 + 500.
    auto d = memDisk(gptDisk(128, 128, {{0, u"Data"}, {5, u"한글 이름"}, {100, u"x"}}));
    PartTable t = Partitions(*d);
    EXPECT_EQ(t.style, "GPT");
    ASSERT_EQ(t.parts.size(), 3u);
    EXPECT_EQ(t.parts[1].Index, 2);
    EXPECT_EQ(t.parts[1].Label, "한글 이름");
    EXPECT_EQ(t.parts[1].Off, (2048 + 500) * 512);
    EXPECT_EQ(t.parts[1].Size, 100 * 512);
    EXPECT_EQ(t.parts[1].Type, "Basic data");
}

TEST(PartitionTable, GptLimitsAndFallback) {
    std::vector<std::pair<int, std::u16string>> many;
    for (int i = 0; i < 300; i++) many.push_back({i, u"p"});
    auto big = memDisk(gptDisk(1000, 128, many));
    // 300 used entries in a 1000-entry array are capped at 256 listed partitions.
    EXPECT_EQ(Partitions(*big).parts.size(), 256u);

    // damaged entries: last before first, a first sector beyond any disk
    Bytes damaged = gptDisk(128, 128, {{0, u"ok"}, {1, u"backwards"}, {2, u"huge"}});
    // The entry array starts at LBA 2, byte 1024; entry k begins at arr + 128*k.
    const size_t arr = 2 * 512;
    put64(damaged, arr + 128 + 40, le64(damaged, arr + 128 + 32) - 1);
    put64(damaged, arr + 256 + 32, uint64_t(1) << 62);
    put64(damaged, arr + 256 + 40, (uint64_t(1) << 62) + 10);
    PartTable dt = Partitions(*memDisk(damaged));
    ASSERT_EQ(dt.parts.size(), 1u);
    EXPECT_EQ(dt.parts[0].Label, "ok");

    // A 64-byte entry size makes the GPT unusable, so the reader falls back to MBR and lists the
    // protective 0xEE entry.
    auto badSize = memDisk(gptDisk(128, 64, {{0, u"a"}}));
    PartTable t = Partitions(*badSize);
    EXPECT_EQ(t.style, "MBR");
    ASSERT_EQ(t.parts.size(), 1u);
    EXPECT_EQ(t.parts[0].Type, "0xEE");
}

// Tables written by the real tools.
TEST(PartitionTable, RealMbrAndGptImages) {
    LangGuard en("en");
    auto mbr = openFixture("mbr.img");
    ASSERT_TRUE(mbr);
    PartTable t = Partitions(*mbr);
    EXPECT_EQ(t.style, "MBR");
    ASSERT_EQ(t.parts.size(), 4u);
    const char* fs[] = {"FAT", "NTFS", "FAT32", "exFAT"};
    // Start sectors of the four primaries in the MBR image.
    const int64_t off[] = {2048, 67584, 200704, 333824};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(t.parts[i].FS, fs[i]);
        EXPECT_EQ(t.parts[i].Off, off[i] * 512);
        EXPECT_EQ(t.parts[i].Index, int(i) + 1);
    }
    EXPECT_EQ(t.parts[2].Type, "0x0C");

    auto gpt = openFixture("gpt.img");
    ASSERT_TRUE(gpt);
    t = Partitions(*gpt);
    EXPECT_EQ(t.style, "GPT");
    ASSERT_EQ(t.parts.size(), 4u);
    const char* names[] = {"QV FAT16", "QV NTFS", "QV exFAT", "Linux data 한글"};
    // The Linux data partition holds no filesystem that DetectFS recognises, so its FS is empty.
    const char* gfs[] = {"FAT", "NTFS", "exFAT", ""};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(t.parts[i].Label, names[i]);
        EXPECT_EQ(t.parts[i].FS, gfs[i]);
    }
    EXPECT_EQ(t.parts[0].Type, "Basic data");
    EXPECT_EQ(t.parts[3].Type, "Linux data");  // sgdisk type 8300
}

TEST(PartitionTable, GptTypeNames) {
    LangGuard en("en");
    // a type GUID in its on-disk order: the first three groups little-endian
    auto onDisk = [](const std::string& g) {
        Bytes b;
        for (size_t i = 0; i < g.size(); i += 2) {
            if (g[i] == '-') i++;
            b.push_back(uint8_t(std::stoi(g.substr(i, 2), nullptr, 16)));
        }
        std::reverse(b.begin(), b.begin() + 4);
        std::reverse(b.begin() + 4, b.begin() + 6);
        std::reverse(b.begin() + 6, b.begin() + 8);
        return b;
    };
    struct {
        const char* guid;
        const char* type;
    } cases[] = {
        {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "Linux data"},
        {"4F68BCE3-E8CD-4DB1-96E7-FBCAF984B709", "Linux data"},
        {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "Linux swap"},
        {"E6D6D379-F507-44C2-A23C-238F2A3DF928", "Linux LVM"},
        {"CA7D7CCB-63ED-4C53-861C-1742536059CC", "Linux encrypted (LUKS)"},
        {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI system"},
        {"12345678-9ABC-DEF0-1234-56789ABCDEF0", "Other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.guid);
        Bytes disk = gptDisk(128, 128, {{0, u"p"}});
        const Bytes g = onDisk(c.guid);
        // The round trip through guidStr checks the conversion before its bytes are used as a type
        // GUID.
        ASSERT_EQ(guidStr(g), c.guid);
        // Overwrites the type GUID of slot 0, the first 16 bytes at offset 1024; a GUID with no
        // known name maps to "Other".
        std::copy(g.begin(), g.end(), disk.begin() + 1024);
        PartTable t = Partitions(*memDisk(std::move(disk)));
        ASSERT_EQ(t.parts.size(), 1u);
        EXPECT_EQ(t.parts[0].Type, c.type);
    }
}

TEST(DetectFs, RealBootSectors) {
    struct Case {
        const char* image;
        const char* fs;
        int64_t fatType;
    } cases[] = {{"fat12.img", "FAT", 12}, {"fat16.img", "FAT", 16}, {"fat32.img", "FAT32", 32},
                 {"exfat.img", "exFAT", 0}, {"ntfs.img", "NTFS", 0}};
    for (auto c : cases) {
        auto d = openFixture(c.image);
        ASSERT_TRUE(d) << c.image;
        // Only the first 512-byte sector is used for detection.
        Bytes boot = d->read(0, 512);
        EXPECT_EQ(DetectFS(boot), c.fs) << c.image;
        // A fatType of 0 marks the non-FAT images, which skip the geometry check.
        if (c.fatType) {
            fatGeo g;
            ASSERT_TRUE(fatBoot(boot, g));
            EXPECT_EQ(g.fatType, c.fatType) << c.image;
            // The size taken from the boot sector must match the image length.
            EXPECT_EQ(bootSize(boot, c.fs), d->Size()) << c.image;
        }
        if (std::string(c.fs) == "NTFS" || std::string(c.fs) == "exFAT") {
            EXPECT_EQ(bootSize(boot, c.fs), d->Size()) << c.image;
        }
    }
}
