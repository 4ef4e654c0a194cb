/*
 * Checks the scan driver: freeRuns turning a cluster bitmap into byte runs of free space,
 * cleanName, and Session::Run choosing between a partition table and a single volume. The Run
 * tests scan small in-memory disks under English text and judge the result by the returned error
 * (falsy on success), the log lines, Parts and VolInfo.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/lang/lang.h"
#include "engine/scan.h"
#include "engine/session.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;

namespace {

// True as soon as any log line contains text as a substring; an empty log gives false.
bool logHas(Session& s, const std::string& text) {
    for (const auto& l : s.logLines())
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// A disk whose MBR lists one partition holding a boot sector with name8 at byte 3.
Bytes mbrDiskWith(const char* name8) {
    // 4 MiB of zeros; the one MBR entry at 446 gets a type byte, start sector 2048 and 4096
    // sectors, so the volume spans bytes 1 MiB to 3 MiB and its boot sector sits at 2048 * 512.
    Bytes disk(4 << 20);
    size_t e = 446;
    disk[e + 4] = 0x07;
    put32(disk, e + 8, 2048);
    put32(disk, e + 12, 4096);
    disk[510] = 0x55;
    disk[511] = 0xAA;
    size_t p = 2048 * 512;
    disk[p] = 0xEB;
    std::memcpy(&disk[p + 3], name8, 8);
    disk[p + 510] = 0x55;
    disk[p + 511] = 0xAA;
    return disk;
}

}  // namespace

TEST(ScanDriver, FreeRuns) {
    // clusters 0..19: used 0-2, free 3-5, used 6, free 7-15, used 16-19
    Bytes bm{0b00000111 | 0b01000000, 0b00000000, 0b00001111};
    // Set bits are used clusters, lowest bit first: byte 0 is 0b01000111, so clusters 3-5 and 7
    // are free, byte 1 frees 8-15, and each run starts at 1000 + cluster * 4096.
    auto runs = freeRuns(bm, 1000, 4096, 20);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], (qv::Run{1000 + 3 * 4096, 3 * 4096}));
    EXPECT_EQ(runs[1], (qv::Run{1000 + 7 * 4096, 9 * 4096}));
    // positions past the bitmap or the count are in use
    EXPECT_EQ(freeRuns(Bytes{0x00}, 0, 512, 20), (std::vector<qv::Run>{{0, 8 * 512}}));
    EXPECT_EQ(freeRuns(Bytes{0x00, 0x00}, 0, 512, 5), (std::vector<qv::Run>{{0, 5 * 512}}));
}

TEST(ScanDriver, CleanName) {
    EXPECT_EQ(cleanName("a:b/c\\d*e?f\"g<h>i|j\tk"), "a_b_c_d_e_f_g_h_i_j_k");
    EXPECT_EQ(cleanName("데이터 Data"), "데이터 Data");
}

TEST(ScanDriver, TableInFirstSectorMeansWholeDisk) {
    LangGuard en("en");
    auto s = std::make_shared<Session>(memDisk(mbrDiskWith("ReFS\0\0\0\0")));
    EXPECT_FALSE(s->Run({}));
    EXPECT_TRUE(logHas(*s, "Recognized as a whole-disk image (MBR, 1 partitions)"));
    EXPECT_TRUE(logHas(*s, "Quick scan does not support ReFS (searched with deep scan)"));
    ASSERT_EQ(s->Parts.size(), 1u);
    EXPECT_EQ(s->VolInfo["Partition style"], "MBR");
}

TEST(ScanDriver, VolumeAtBaseNeverReadsTheTable) {
    LangGuard en("en");
    auto s = std::make_shared<Session>(memDisk(mbrDiskWith("ReFS\0\0\0\0")));
    ScanOpts o;
    o.Base = 512 * 100;  // nothing recognisable there
    o.Size = 1 << 20;
    EXPECT_FALSE(s->Run(o));
    EXPECT_TRUE(s->Parts.empty());
    EXPECT_FALSE(logHas(*s, "whole-disk"));
}

TEST(ScanDriver, BitLockerVolumeIsAnError) {
    LangGuard en("en");
    Bytes disk(1 << 20);
    std::memcpy(&disk[3], "-FVE-FS-", 8);
    auto s = std::make_shared<Session>(memDisk(std::move(disk)));
    Err err = s->Run({});
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Error(), "This drive is encrypted with BitLocker. Unlock it in Windows, then select it by its drive letter");
    EXPECT_EQ(s->fileCount(), 0u);
}

TEST(ScanDriver, WholeDiskStyleNoneAndLabels) {
    LangGuard en("en");
    auto blank = std::make_shared<Session>(memDisk(Bytes(1 << 20)));
    ScanOpts o;
    o.Physical = true;
    EXPECT_FALSE(blank->Run(o));
    EXPECT_EQ(blank->VolInfo["Partition style"], "None");
    EXPECT_TRUE(blank->Parts.empty());
}
