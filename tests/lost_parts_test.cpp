/*
 * Tests the search for partitions whose table entries are gone. Three layers are checked:
 * backupDist finds where a volume's backup boot sector lies, validStart confirms a candidate start
 * by reading the structure its boot sector points at, and lostParts turns boot-sector candidates
 * into numbered Part entries. The helpers build minimal boot sectors with only the fields those
 * routines read. The later tests run full deep scans of fixture images through Session and the
 * command line, and check the recovered volumes, their numbering, the log and the files against
 * each image's manifest.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <nlohmann/json.hpp>

#include "engine/lang/lang.h"
#include "engine/lost_parts.h"
#include "engine/output/content.h"
#include "engine/session.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;
using nlohmann::json;

namespace {

// Builds a 512-byte sector with a jump instruction, the 8-byte OEM name at offset 3 and the 55 AA
// signature at 510. All other fields stay zero for the callers to fill. Exactly 8 bytes of oem are
// copied, so each literal passed in must hold at least 8 characters.
Bytes bootOf(const char* oem) {
    Bytes b(512);
    b[0] = 0xEB;
    b[1] = 0x52;
    b[2] = 0x90;
    std::memcpy(&b[3], oem, 8);
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}
// 512-byte sectors, 8 per cluster, 1 KiB records
Bytes ntfsBoot(uint64_t totSec, uint64_t mftLCN) {
    // The sector count goes at 0x28, the MFT cluster at 0x30 and the mirror cluster (2) at 0x38.
    // With 8 sectors of 512 bytes per cluster, mftLCN 4 puts the MFT 4 × 4096 = 16384 bytes past
    // the volume start, which the validStart cases rely on.
    Bytes b = bootOf("NTFS    ");
    put16(b, 11, 512);
    b[13] = 8;
    put64(b, 0x28, totSec);
    put64(b, 0x30, mftLCN);
    put64(b, 0x38, 2);
    b[0x40] = 0xF6;
    return b;
}
// FAT32 gets 1 sector per cluster, 32 reserved sectors, 140000 total sectors at 32, a 1100-sector
// FAT at 36 and the backup boot sector number at 50. FAT12/16 gets 4 sectors per cluster, 4
// reserved sectors, 512 root entries, 40000 sectors and a 40-sector FAT. Both kinds use two FATs
// and put the media byte at 21, which validStart compares with the first FAT entry.
Bytes fatBootSec(bool fat32, uint8_t media, uint16_t backup = 6) {
    Bytes b = bootOf("MSDOS5.0");
    put16(b, 11, 512);
    b[13] = fat32 ? 1 : 4;
    put16(b, 14, fat32 ? 32 : 4);  // reserved sectors
    b[16] = 2;
    b[21] = media;
    if (fat32) {
        put32(b, 32, 140000);
        put32(b, 36, 1100);
        put16(b, 50, backup);
    } else {
        put16(b, 17, 512);
        put16(b, 19, 40000);
        put16(b, 22, 40);
    }
    return b;
}
// The volume length goes at 72, the FAT offset in sectors at 80 and the bytes-per-sector shift at
// 108. The sector size is 1 << shift, so shift 9 gives 512-byte sectors and shift 12 gives
// 4096-byte sectors in the cases below.
Bytes exfatBoot(uint8_t shift, uint32_t fatOff, uint64_t len) {
    Bytes b = bootOf("EXFAT   ");
    put64(b, 72, len);
    put32(b, 80, fatOff);
    b[108] = shift;
    return b;
}
// Copies with no bounds check, so the caller must keep off plus the size of what inside the disk.
void place(Bytes& disk, int64_t off, const Bytes& what) { std::copy(what.begin(), what.end(), disk.begin() + off); }
// The string_view is built from a C string, so its length ends at the first zero byte.
void placeStr(Bytes& disk, int64_t off, std::string_view s) { std::memcpy(&disk[size_t(off)], s.data(), s.size()); }

// The candidate's size comes from the boot sector itself, through bootSize, exactly as the scanner
// would record it.
partCand cand(int64_t off, const std::string& fs, const Bytes& boot) { return partCand{off, fs, bootSize(boot, fs), boot}; }

// Matches a substring in any log line, so a test can check a message without its prefix or its
// other text.
bool logHas(Session& s, const std::string& text) {
    for (const auto& l : s.logLines())
        if (l.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace

// Each case is the distance from the volume start to the backup boot sector, or 0 where none can
// be used. For exFAT shift 12, backup sector 12 gives 12 × 4096 = 49152. Shift 62 makes 12 << 62
// overflow, so the result saturates at INT64_MAX instead of wrapping. Shift 64 cannot form a
// sector size and gives 0. A rejected NTFS boot gives 0 as well.
TEST(LostParts, BackupDistance) {
    struct Case {
        const char* what;
        Bytes boot;
        const char* fs;
        int64_t want;
    } cases[] = {
        {"NTFS: its last sector", ntfsBoot(131071, 4), "NTFS", 131071LL * 512},
        {"NTFS the parser rejects", bootOf("NTFS    "), "NTFS", 0},
        {"FAT32: backup boot sector number", fatBootSec(true, 0xF8, 6), "FAT32", 6 * 512},
        {"exFAT: sector 12 of 4 KiB sectors", exfatBoot(12, 24, 1000), "exFAT", 12 * 4096},
        {"exFAT with an unusable shift", exfatBoot(64, 24, 1000), "exFAT", 0},
        {"exFAT whose shift overflows", exfatBoot(62, 24, 1000), "exFAT", INT64_MAX},
        {"FAT12/16 keep no backup", fatBootSec(false, 0xF8), "FAT", 0},
        {"ReFS", bootOf("ReFS\0\0\0\0"), "ReFS", 0},
    };
    // The case label travels with each failure, so a mismatch names the case it came from.
    for (const Case& c : cases) EXPECT_EQ(backupDist(c.boot, c.fs), c.want) << c.what;
}

TEST(LostParts, ValidStartReadsTheFixedStructure) {
    // A 4 MiB zeroed disk holds every case. Any structure the test does not place reads as zeros,
    // so a start that misses by one sector finds nothing.
    Bytes disk(4 << 20);
    const int64_t v = 1 << 20;
    placeStr(disk, v + 4 * 4096, "FILE");               // NTFS: MFT at cluster 4
    placeStr(disk, v + 24 * 512, "\xF8\xFF\xFF\xFF");   // exFAT: FAT at sector 24
    placeStr(disk, v + 4 * 512, "\xF8\xFF\xFF");        // FAT16: first FAT after 4 reserved sectors
    placeStr(disk, 3 * v + 32 * 512, "\xF0\xFF\xFF\x0F");  // FAT32 at 3 MiB: 32 reserved sectors, media F0
    // A shift of 64 or more yields no usable sector size, so the first FAT entry is looked for at
    // the candidate start itself. It is placed at 2 MiB, apart from the other structures.
    placeStr(disk, 2 << 20, "\xF8\xFF\xFF\xFF");        // exFAT with a shift >= 64: FAT read at the start itself
    // The disk is wrapped only after all structures are placed. The case table below reads it as
    // built here.
    auto d = memDisk(disk);
    struct Case {
        const char* what;
        Bytes boot;
        const char* fs;
        int64_t start;
        bool want;
    } cases[] = {
        {"NTFS with FILE at the MFT", ntfsBoot(2047, 4), "NTFS", v, true},
        {"NTFS one sector off", ntfsBoot(2047, 4), "NTFS", v + 512, false},
        {"NTFS boot the parser rejects", bootOf("NTFS    "), "NTFS", v, false},
        {"NTFS with a huge MFT cluster", ntfsBoot(2047, uint64_t(1) << 61), "NTFS", v, false},
        {"exFAT first FAT entry", exfatBoot(9, 24, 2048), "exFAT", v, true},
        {"exFAT elsewhere", exfatBoot(9, 24, 2048), "exFAT", v + 4096, false},
        {"exFAT unusable shift reads the start", exfatBoot(70, 24, 2048), "exFAT", 2 << 20, true},
        {"exFAT overflowing FAT offset", exfatBoot(60, 0xFFFFFFFF, 2048), "exFAT", v, false},
        {"FAT16 media byte and FF FF", fatBootSec(false, 0xF8), "FAT", v, true},
        {"FAT16 with another media byte", fatBootSec(false, 0xF0), "FAT", v, false},
        {"FAT32 media byte and FF FF", fatBootSec(true, 0xF0), "FAT32", 3 * v, true},
        {"FAT boot that fails validation", bootOf("MSDOS5.0"), "FAT", v, false},
        {"negative start", ntfsBoot(2047, 4), "NTFS", -4096, false},
        {"past the end of the disk", ntfsBoot(2047, 4), "NTFS", 8 << 20, false},
        {"ReFS is never confirmed", bootOf("ReFS\0\0\0\0"), "ReFS", v, false},
    };
    // Each start is checked against the structure its boot sector points at. For "NTFS one sector
    // off", the MFT would be looked for at v + 512 + 16384, which is zero, so the check fails.
    for (const Case& c : cases) EXPECT_EQ(validStart(*d, c.boot, c.fs, c.start), c.want) << c.what;
}

// Candidates are spread over an 8 MiB disk. The test checks that only confirmed volumes lying
// outside the listed partition survive, once each, and are numbered after the listed one.
TEST(LostParts, CandidatesBecomePartitions) {
    // Forces English texts, so the Type string compares against "Found partition".
    LangGuard en("en");
    const int64_t MiB = 1 << 20;
    Bytes disk(8 * MiB);
    // A: NTFS at 1 MiB with both boot sectors; B: NTFS at 3 MiB whose primary is gone;
    // C: FAT16 at 5 MiB inside a listed partition; D: FAT16 at 6 MiB with a wrong first FAT;
    // E: exFAT at 7 MiB that confirms but names no size.
    Bytes a = ntfsBoot(2047, 4), b = ntfsBoot(1023, 4);
    // Volume A has its primary boot sector at 1 MiB and its backup in sector 2047. Both candidates
    // resolve to the same start.
    place(disk, 1 * MiB, a);
    place(disk, 1 * MiB + 2047 * 512, a);
    placeStr(disk, 1 * MiB + 4 * 4096, "FILE");
    // Volume B has only its backup. Its start must be worked back: 3 MiB + 1023 × 512 − 1023 × 512
    // = 3 MiB.
    place(disk, 3 * MiB + 1023 * 512, b);
    placeStr(disk, 3 * MiB + 4 * 4096, "FILE");
    Bytes fat = fatBootSec(false, 0xF8);
    placeStr(disk, 5 * MiB + 4 * 512, "\xF8\xFF\xFF");
    placeStr(disk, 6 * MiB + 4 * 512, "\xF8\x00\xFF");
    Bytes ex = exfatBoot(9, 24, 0);
    placeStr(disk, 7 * MiB + 24 * 512, "\xF8\xFF\xFF\xFF");
    auto d = memDisk(disk);

    // The order mixes primary and backup hits with a repeat of A. Deduplication is therefore
    // tested on resolved starts, not on candidate offsets.
    std::vector<partCand> cands{
        cand(1 * MiB, "NTFS", a),  cand(1 * MiB + 2047 * 512, "NTFS", a), cand(3 * MiB + 1023 * 512, "NTFS", b),
        cand(5 * MiB, "FAT", fat), cand(6 * MiB, "FAT", fat),             cand(7 * MiB, "exFAT", ex),
        cand(1 * MiB, "NTFS", a),  // met twice: still one partition
    };
    // A listed partition covers 5 MiB to 6 MiB, so candidate C at 5 MiB is dropped even though its
    // FAT confirms.
    Part listed;
    listed.Index = 1;
    listed.Off = 5 * MiB;
    listed.Size = MiB;
    std::vector<Part> got = lostParts(*d, cands, {listed});
    // Only A and B survive. D fails its FAT check, and E names no size because its length is 0.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].Off, 1 * MiB);
    EXPECT_EQ(got[0].Size, 2048 * 512);
    // The size is one sector more than the boot's sector count: 2048 × 512 for a count of 2047,
    // and 1024 × 512 for a count of 1023.
    EXPECT_EQ(got[1].Off, 3 * MiB);  // backup offset - total sectors x bytes per sector
    EXPECT_EQ(got[1].Size, 1024 * 512);
    // Found partitions take the numbers after the listed one (2 and 3). They carry no label or
    // drive letter.
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].Index, int(i) + 2);
        EXPECT_TRUE(got[i].Lost);
        EXPECT_EQ(got[i].FS, "NTFS");
        EXPECT_EQ(got[i].Type, "Found partition");
        EXPECT_TRUE(got[i].Label.empty() && got[i].Letter.empty());
    }
    // No candidates give no partitions, even with a listed partition present.
    EXPECT_TRUE(lostParts(*d, {}, {listed}).empty());
}

// Whole-disk deep scans of disks made with the real tools whose table entries
// were deleted: each lost volume comes back once, with its files, all deleted.
TEST(LostParts, DeletedEntriesOfRealDisks) {
    LangGuard en("en");
    const int64_t MiB = 1 << 20;
    // One volume expected back: its manifest prefix, the number it must receive, its byte offset
    // and the file system it must be detected as.
    struct Lost {
        const char* pfx;  // manifest prefix of the volume
        int index;
        int64_t off;
        const char* fs;
    };
    struct Case {
        const char* img;
        size_t listed;
        std::vector<Lost> lost;
    } cases[] = {
        {"mbr-lost.img", 3, {{"p2/", 4, 67584LL * 512, "NTFS"}}},
        {"mbr-lost-zeroed.img", 3, {{"p2/", 4, 67584LL * 512, "NTFS"}}},
        {"gpt-lost.img", 3, {{"p2/", 4, 67584LL * 512, "NTFS"}}},
        {"mbr-lost3.img",
         1,
         {{"p2/", 2, 67584LL * 512, "NTFS"}, {"p5/", 3, 200704LL * 512, "FAT32"}, {"p6/", 4, 333824LL * 512, "exFAT"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.img);
        // Each image gets a fresh Session, so the parts and files of one case never leak into the
        // next.
        auto s = std::make_shared<Session>(openFixture(c.img));
        ScanOpts o;
        o.Physical = true;
        o.Deep = true;
        // A physical deep scan is the only mode that searches for lost partitions. The scan must
        // report no failure.
        ASSERT_FALSE(s->Run(o));
        ASSERT_EQ(s->Parts.size(), c.listed + c.lost.size());
        auto rows = manifestRows(c.img);
        for (size_t k = 0; k < c.lost.size(); k++) {
            const Lost& l = c.lost[k];
            // Lost partitions come after the listed ones, in the order of this case's list.
            const Part& p = s->Parts[c.listed + k];
            EXPECT_TRUE(p.Lost);
            EXPECT_EQ(p.Index, l.index);
            EXPECT_EQ(p.Off, l.off);
            EXPECT_EQ(p.Size, 64 * MiB);
            EXPECT_EQ(p.FS, l.fs);
            // The GB figures use 1e9 bytes, so 67584 × 512 = 34,603,008 bytes prints as 0.0GB and
            // 64 MiB prints as 0.1GB.
            EXPECT_TRUE(logHas(*s, strf("Lost partition found: %s at %.1fGB, size %.1fGB", l.fs, double(l.off) / 1e9,
                                        double(64 * MiB) / 1e9)));
            // The top folder has the form \[Found partition N] (FS). Every file under it must be
            // flagged deleted.
            const std::string top = strf("\\[Found partition %d] (%s)", l.index, l.fs);
            int files = 0, under = 0;
            for (const FileEntry* e : s->Files)
                if (e->Dir.str().rfind(top, 0) == 0) {
                    under++;
                    EXPECT_TRUE(e->Deleted) << e->Name;
                }
            for (const ManifestRow& r : rows) {
                if (r.kind != "file" || r.path.rfind(l.pfx, 0) != 0) continue;
                // Drops the three-character "pN/" prefix. This works only because each prefix here
                // is exactly three characters long.
                std::string rel = r.path.substr(3);
                std::replace(rel.begin(), rel.end(), '/', '\\');
                // Splits the expected Windows path into its folder and its last component, at the
                // final backslash.
                std::string dir = top + "\\" + rel, name = dir.substr(dir.rfind('\\') + 1);
                dir.resize(dir.rfind('\\'));
                // a deleted FAT entry without a long name has lost its first character
                bool shortDel = r.state == "deleted" && r.tags.find("shortname") != std::string::npos;
                const FileEntry* f = nullptr;
                for (const FileEntry* e : s->Files)
                    if (e->Dir.str() == dir && (e->Name == name || (shortDel && e->Name.substr(1) == name.substr(1)))) f = e;
                ASSERT_NE(f, nullptr) << r.path;
                files++;
                // Deleted files may be overwritten, so only live files are compared byte for byte
                // with the originals.
                if (r.state != "live") continue;
                bytesW w;
                s->WriteFile(*f, w, 0);
                EXPECT_EQ(w.b, originalBytes(c.img, r.path)) << r.path;
            }
            // Each lost volume must yield at least three manifest files. It may yield extra
            // entries under its top folder, but never fewer.
            EXPECT_GT(files, 2);
            EXPECT_GE(under, files);
        }
        // every partition's start is listed once
        std::set<int64_t> offs;
        // A partition start that came back twice, for instance once as listed and once as found,
        // would fail the insert.
        for (const Part& p : s->Parts) EXPECT_TRUE(offs.insert(p.Off).second) << p.Off;
        // all of them counted as deleted, and the numbering has no gaps
        int del = 0;
        // IDs must run 0, 1, 2 … in list order, and the progress counters must agree with the
        // final list.
        for (size_t i = 0; i < s->Files.size(); i++) {
            EXPECT_EQ(s->Files[i]->ID, int32_t(i));
            del += s->Files[i]->Deleted;
        }
        Progress pr = s->Prog();
        EXPECT_EQ(pr.Found, int(s->Files.size()));
        EXPECT_EQ(pr.DelFound, del);
    }
}

// Lost partitions are searched for only on deep scans, and only mbr-lost.img has one to find.
TEST(LostParts, OnlyDeepScansSearch) {
    for (const char* img : {"mbr-lost.img", "mbr-empty.img"}) {
        for (bool deep : {false, true}) {
            auto s = std::make_shared<Session>(openFixture(img));
            ScanOpts o;
            o.Physical = true;
            o.Deep = deep;
            ASSERT_FALSE(s->Run(o));
            size_t lost = std::count_if(s->Parts.begin(), s->Parts.end(), [](const Part& p) { return p.Lost; });
            EXPECT_EQ(lost, deep && std::string(img) == "mbr-lost.img" ? 1u : 0u) << img << " deep " << deep;
        }
    }
}

// Live files of a lost partition are dropped by the skip-live rule before
// they could be marked; the ones deleted in their own file system stay.
TEST(LostParts, SkipLiveKeepsOnlyDeletedOnes) {
    LangGuard en("en");
    auto s = std::make_shared<Session>(openFixture("mbr-lost.img"));
    ScanOpts o;
    o.Physical = true;
    o.Deep = true;
    // Skip-live drops live files before the found partition's files are marked deleted. Only files
    // deleted within the lost NTFS itself remain.
    o.SkipLive = true;
    ASSERT_FALSE(s->Run(o));
    std::set<std::string> names;
    for (const FileEntry* e : s->Files)
        if (e->Dir.str().rfind("\\[Found partition 4] (NTFS)", 0) == 0) names.insert(e->Name);
    EXPECT_EQ(names, (std::set<std::string>{"IMG_0102.jpg", "deleted.bin", "old.pdf"}));
}

// Runs the command line with JSON output on the same lost-partition image. The found partition
// must appear as the fourth part, with the same fields a Session reports.
TEST(LostParts, CliListsFoundPartition) {
    CliResult r = runCli({"--lang", "en", "scan", fixture("mbr-lost.img"), "--deep", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    // In this output, "d" is the folder, "n" the name, "x" the deleted flag and "o" the source
    // kind of each file.
    json j = json::parse(r.out);
    ASSERT_EQ(j["parts"].size(), 4u);
    const json& p = j["parts"][3];
    EXPECT_EQ(p["index"], 4);
    EXPECT_EQ(p["lost"], true);
    EXPECT_EQ(p["fs"], "NTFS");
    EXPECT_EQ(p["type"], "Found partition");
    EXPECT_EQ(p["off"], 67584LL * 512);
    std::set<std::string> names;
    int id = 0;
    // File IDs must also be contiguous in the JSON output.
    for (const auto& f : j["files"]) {
        EXPECT_EQ(f["id"], id++);
        std::string d = f["d"];
        if (d.rfind("\\[Found partition 4] (NTFS)", 0) != 0) continue;
        EXPECT_EQ(f["x"], true) << d;
        EXPECT_EQ(f["o"], int(SrcNTFS));
        names.insert(d + "\\" + std::string(f["n"]));
    }
    EXPECT_TRUE(names.count("\\[Found partition 4] (NTFS)\\Docs\\report.docx"));
    EXPECT_TRUE(names.count("\\[Found partition 4] (NTFS)\\Old\\old.pdf"));
    // the NTFS files were carved before the partition was found; only the named ones remain
    for (const auto& f : j["files"]) EXPECT_NE(f["o"], int(SrcRaw)) << f["n"];
}
