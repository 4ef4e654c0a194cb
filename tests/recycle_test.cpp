/*
 * Checks how the NTFS scan puts items emptied from the Recycle Bin back under their former paths.
 * recyclePath reads a "$I" record: a version byte, for version 2 a 32-bit count at offset 24 with
 * the UTF-16 path after it. It returns the path without its drive, or an empty string when it
 * refuses the record. The Bin fixture fills an ntfsVol with MFT records, extra data instances and
 * a cluster bitmap. run calls emit and maps each file record's name to the path its entry got.
 */
#include <gtest/gtest.h>

#include <map>

#include "engine/fs/ntfs_scan.h"
#include "engine/fs/recycle.h"
#include "engine/session.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;

namespace {

// An MFT reference: record number in the low bits, sequence in the top 16. For example, ref(30, 1)
// is 30 | 1 << 48.
uint64_t ref(uint32_t num, uint16_t seq) { return uint64_t(num) | uint64_t(seq) << 48; }

// ASCII only: each byte becomes a UTF-16LE unit with a zero high byte.
Bytes utf16(const std::string& ascii) {
    Bytes b;
    for (char c : ascii) {
        b.push_back(uint8_t(c));
        b.push_back(0);
    }
    return b;
}

// A "$I" file: version, item size, deletion time, then the path.
Bytes iFile(uint64_t version, const Bytes& pathUnits, int64_t count = -1) {
    // The header is 24 zero bytes apart from the version byte. Version 2 adds the count at offset
    // 24, so the path starts at 28. By default the count is the number of units; for example,
    // C:\a.txt gives 8.
    Bytes b(24);
    b[0] = uint8_t(version);
    if (version == 2) {
        b.resize(28);
        put32(b, 24, uint32_t(count >= 0 ? count : int64_t(pathUnits.size() / 2)));
    }
    b.insert(b.end(), pathUnits.begin(), pathUnits.end());
    return b;
}

TEST(RecyclePath, ReadsAndChecksTheFormerPath) {
    Bytes ctl = utf16("C:\\a\\b.txt");
    ctl[6] = 0x09;  // a tab inside the path
    struct Case {
        const char* name;
        Bytes data;
        std::string want;
    } cases[] = {
        {"version 2", iFile(2, utf16("C:\\Users\\user1\\Documents\\report.docx")), "\\Users\\user1\\Documents\\report.docx"},
        {"version 2, NUL-terminated count", iFile(2, utf16(std::string("D:\\x.txt") + '\0')), "\\x.txt"},
        {"version 2, ends early at a NUL", iFile(2, utf16(std::string("D:\\x.txt") + '\0' + "junk")), "\\x.txt"},
        {"version 1 runs to the end", iFile(1, utf16("E:\\photos\\a.jpg")), "\\photos\\a.jpg"},
        {"long-path prefix", iFile(2, utf16("\\\\?\\C:\\data\\x.txt")), "\\data\\x.txt"},
        {"trailing separators", iFile(2, utf16("C:\\Pictures\\Trip\\\\")), "\\Pictures\\Trip"},
        {"network path", iFile(2, utf16("\\\\server\\share\\x.txt")), ""},
        {"control character", iFile(2, ctl), ""},
        {"dot-dot part", iFile(2, utf16("C:\\a\\..\\b.txt")), ""},
        {"empty part", iFile(2, utf16("C:\\a\\\\b.txt")), ""},
        {"colon in a part", iFile(2, utf16("C:\\a\\b:c")), ""},
        {"drive only", iFile(2, utf16("C:\\")), ""},
        {"no drive letter", iFile(2, utf16("1:\\a.txt")), ""},
        {"count 0", iFile(2, utf16("C:\\a.txt"), 0), ""},
        {"count past the end", iFile(2, utf16("C:\\a.txt"), 9), ""},
        {"version 3", iFile(3, utf16("C:\\a.txt")), ""},
        {"shorter than 28 bytes", Bytes(27, 0), ""},
    };
    // An empty result means the record or path was refused. Accepted paths keep their leading
    // backslash once the drive is dropped.
    for (const Case& c : cases) EXPECT_EQ(recyclePath(c.data), c.want) << c.name;
}

mftRec rec(uint32_t num, bool inUse, bool dir, uint64_t parent, const std::string& name, std::vector<dataExt> data = {}) {
    // Sequence 1 lets ref(num, 1) name this record as a parent. Flag bit 0 marks in use and bit 1
    // a folder, and only files have data.
    mftRec r;
    r.num = num;
    r.seq = 1;
    r.flags = uint16_t((inUse ? 1 : 0) | (dir ? 2 : 0));
    r.names.push_back({parent, name, 1, 0, 0, 0});
    r.hasData = !dir;
    r.data = std::move(data);
    return r;
}

dataExt res(Bytes b) {
    dataExt d;
    d.resident = true;
    d.size = int64_t(b.size());
    d.res = std::move(b);
    return d;
}

// One run of n clusters starting at cluster lcn, with the given data size.
dataExt nonRes(int64_t lcn, int64_t n, int64_t size) {
    dataExt d;
    d.runs = {{lcn, n}};
    d.size = size;
    return d;
}

// A volume of 4 KiB clusters whose cluster 10 holds a non-resident "$I" file
// and whose clusters 20.. are marked in use.
struct Bin {
    std::shared_ptr<Session> s;
    ntfsVol v;
    Bin(uint8_t src = SrcNTFS) {
        // 64 clusters of 4096 bytes. Clusters 10 and 20 hold "$I" images that only non-resident
        // data can reach.
        Bytes disk(64 * 4096);
        Bytes nr = iFile(2, utf16("C:\\Far\\away.txt"));
        std::copy(nr.begin(), nr.end(), disk.begin() + 10 * 4096);
        Bytes gone = iFile(2, utf16("C:\\Taken\\over.txt"));
        std::copy(gone.begin(), gone.end(), disk.begin() + 20 * 4096);
        s = std::make_shared<Session>(memDisk(std::move(disk)));
        v.s = s.get();
        v.g.cs = 4096;
        v.root = "\\P";
        v.src = src;
        v.bitmap.assign(8, 0);
        // Byte 2, bit 4 is cluster 2 × 8 + 4 = 20.
        v.bitmap[2] = 0x10;  // cluster 20 is in use again
        const uint64_t bin = ref(30, 1), sid = ref(31, 1);
        add(rec(30, true, true, ref(5, 5), "$Recycle.Bin"));
        add(rec(31, true, true, bin, "S-1-5-21-1-2-3-1001"));
        // A deleted "$R" folder with photos\2019 below it. Its "$IXY99ZZ" names D:\Pictures\Trip,
        // so a.jpg is expected at \P\Pictures\Trip\photos\2019.
        add(rec(32, false, true, sid, "$RXY99ZZ"));
        add(rec(33, false, true, ref(32, 1), "photos"));
        add(rec(34, false, true, ref(33, 1), "2019"));
        add(rec(35, true, true, sid, "sub"));
        auto item = [&](uint32_t num, bool inUse, const std::string& name, std::vector<dataExt> d, uint64_t parent = 0) {
            add(rec(num, inUse, false, parent ? parent : sid, name, std::move(d)));
        };
        // a file and a folder emptied from the bin
        item(40, false, "$IAB12CD.docx", {res(iFile(2, utf16("C:\\Users\\user1\\Documents\\report.docx")))});
        // Pairs with $IAB12CD.docx by the part after the two-character prefix.
        item(41, false, "$RAB12CD.docx", {nonRes(50, 1, 100)});
        item(42, false, "$IXY99ZZ", {res(iFile(2, utf16("D:\\Pictures\\Trip")))});
        item(43, false, "a.jpg", {nonRes(51, 1, 100)}, ref(34, 1));
        // still in the bin
        item(44, true, "$IKEEP.txt", {res(iFile(2, utf16("C:\\Desktop\\todo.txt")))});
        item(45, true, "$RKEEP.txt", {res(Bytes(5))});
        // "$I" data on clusters that another file took over
        item(46, false, "$IRE1.txt", {nonRes(20, 1, 64)});
        item(47, false, "$RRE1.txt", {res(Bytes(5))});
        // "$I" data split in two instances, or compressed
        item(48, false, "$ISPL.txt", {res(iFile(2, utf16("C:\\Split\\x.txt")))});
        // A second data instance for record 48, so $RSPL.txt stays in the bin.
        v.ext[48] = {nonRes(52, 1, 0)};
        item(49, false, "$RSPL.txt", {res(Bytes(5))});
        dataExt comp = res(iFile(2, utf16("C:\\Comp\\x.txt")));
        comp.flags = 0x0001;
        item(50, false, "$ICMP.txt", {comp});
        item(51, false, "$RCMP.txt", {res(Bytes(5))});
        // "$I" deeper than the SID folder
        item(52, false, "$IDEEP.txt", {res(iFile(2, utf16("C:\\Deep\\x.txt")))}, ref(35, 1));
        item(53, false, "$RDEEP.txt", {res(Bytes(5))});
        // the same item named by a live and by a deleted "$I": the deleted one wins
        item(54, true, "$IDUP.txt", {res(iFile(2, utf16("C:\\Live\\x.txt")))});
        // The lower-case $idup.txt still pairs with $RDUP.txt, so the prefix match ignores case.
        item(55, false, "$idup.txt", {res(iFile(2, utf16("C:\\Gone\\y.txt")))});
        item(56, false, "$RDUP.txt", {res(Bytes(5))});
        // non-resident "$I" on free clusters
        item(57, false, "$INR.txt", {nonRes(10, 1, 60)});
        item(58, false, "$RNR.txt", {res(Bytes(5))});
    }
    void add(mftRec r) { v.recs[r.num] = std::move(r); }
    std::map<std::string, std::string> run() {  // record's name -> where its entry landed
        std::vector<std::string> order;  // file records in the order emit adds them
        for (const auto& [n, r] : v.recs)
            if (!r.isDir()) order.push_back(r.names[0].name);
        v.emit(*s);
        // One entry per file record; folders give none.
        EXPECT_EQ(s->Files.size(), order.size());
        std::map<std::string, std::string> out;
        for (size_t i = 0; i < s->Files.size() && i < order.size(); i++)
            out[order[i]] = s->Files[i]->Dir.str() + "\\" + s->Files[i]->Name;
        return out;
    }
};

TEST(RecycleOrigins, EmptiedItemsReturnToTheirFormerPlace) {
    Bin b;
    auto got = b.run();
    const std::string sid = "\\P\\$Recycle.Bin\\S-1-5-21-1-2-3-1001";
    // Every expected path starts with the volume root \P set on the ntfsVol.
    std::map<std::string, std::string> want{
        {"$RAB12CD.docx", "\\P\\Users\\user1\\Documents\\report.docx"},
        {"a.jpg", "\\P\\Pictures\\Trip\\photos\\2019\\a.jpg"},
        {"$RKEEP.txt", sid + "\\$RKEEP.txt"},  // live: not moved
        {"$RRE1.txt", sid + "\\$RRE1.txt"},
        {"$RSPL.txt", sid + "\\$RSPL.txt"},
        {"$RCMP.txt", sid + "\\$RCMP.txt"},
        {"$RDEEP.txt", sid + "\\$RDEEP.txt"},
        {"$RDUP.txt", "\\P\\Gone\\y.txt"},
        {"$RNR.txt", "\\P\\Far\\away.txt"},
    };
    for (const auto& [name, path] : want) EXPECT_EQ(got[name], path) << name;
}

TEST(RecycleOrigins, NotForRecordsFromBeforeAFormat) {
    Bin b(SrcPreFormat);
    // Records from SrcPreFormat get no origins, so their items keep their place in the bin.
    EXPECT_TRUE(b.v.recycleOrigins().empty());
    auto got = b.run();
    EXPECT_EQ(got["$RAB12CD.docx"], "\\P\\$Recycle.Bin\\S-1-5-21-1-2-3-1001\\$RAB12CD.docx");
}

TEST(RecycleOrigins, RunsAllocatedLooksAtLeadingClusters) {
    ntfsVol v;
    // An empty bitmap gives false.
    EXPECT_FALSE(v.runsAllocated({{5, 1}}));  // no bitmap: nothing is known to be taken
    v.bitmap.assign(1024, 0);
    for (int64_t c : {10, 5000}) v.bitmap[size_t(c / 8)] |= uint8_t(1 << (c % 8));
    // The run starting at -1 is not counted; the run of clusters 8 to 10 covers the set cluster
    // 10.
    EXPECT_TRUE(v.runsAllocated({{-1, 50}, {8, 3}}));  // cluster 10
    EXPECT_FALSE(v.runsAllocated({{11, 10000}}));       // only its first 4096 clusters are looked at
    // Clusters 4990 to 5009 cover the set cluster 5000, which the run from 11 misses: its first
    // 4096 clusters end at 4106.
    EXPECT_TRUE(v.runsAllocated({{4990, 20}}));
}

}  // namespace
