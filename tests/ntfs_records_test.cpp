/*
 * Tests the NTFS parsers that work below the volume scan. They cover boot-sector geometry and its
 * rejections, update-sequence fixups, data-run decoding, and parseRec, which walks a file record's
 * attributes into names, times and data extents. RecBuilder writes a record header and then
 * appends attributes at a running offset, so each test places exactly the attributes it needs.
 * done() closes the record with an end marker and a used size.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/fs/ntfs_records.h"
#include "engine/partitions.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;

namespace {

// recByte is signed. 0xF6 (−10) gives 1024-byte records, while a positive value counts clusters
// per record, as the geometry test shows. The MFT is fixed at cluster 4 and the mirror at cluster
// 8.
Bytes ntfsBoot(uint16_t bps, uint8_t spc, int8_t recByte, uint64_t totSec) {
    Bytes b(512);
    b[0] = 0xEB;
    std::memcpy(&b[3], "NTFS    ", 8);
    put16(b, 0x0B, bps);
    b[0x0D] = spc;
    put64(b, 0x28, totSec);
    put64(b, 0x30, 4);
    put64(b, 0x38, 8);
    b[0x40] = uint8_t(recByte);
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

// A file record builder: header, then attributes appended in order.
struct RecBuilder {
    // The raw record. Attributes are written straight into it with no bounds check, so the size
    // given to the constructor limits how many fit.
    Bytes b;
    // The offset where the next attribute goes. It starts at 0x38, the first-attribute offset
    // written into the header.
    size_t pos = 0x38;
    // The header holds the update sequence offset 0x30, a sequence number of 5, the flags (1 means
    // in use) and the record's own number at 0x2C. parseRec reports that number in place of its
    // fallback argument.
    explicit RecBuilder(size_t size = 1024, uint16_t flags = 1, uint32_t num = 77) : b(size) {
        std::memcpy(&b[0], "FILE", 4);
        put16(b, 4, 0x30);
        put16(b, 6, uint16_t(size / 512 + 1));
        put16(b, 0x10, 5);
        put16(b, 0x14, 0x38);
        put16(b, 0x16, flags);
        put32(b, 0x2C, num);
    }
    // The first 8 bytes of body are overwritten with the type and the length, so body must be at
    // least 8 bytes long. The length is not rounded, which lets tests make short attributes.
    void attr(uint32_t type, const Bytes& body) {  // body starts at attribute offset 0
        Bytes a = body;
        put32(a, 0, type);
        put32(a, 4, uint32_t(a.size()));
        std::copy(a.begin(), a.end(), b.begin() + long(pos));
        pos += a.size();
    }
    // Builds a resident attribute with a 24-byte header and the value padded to 8 bytes: 3 bytes
    // take 32. A nonzero nameLen marks the attribute as named, though no name characters are
    // written.
    void resident(uint32_t type, const Bytes& value, uint8_t nameLen = 0) {
        Bytes a(24 + ((value.size() + 7) & ~size_t(7)));
        a[9] = nameLen;
        put32(a, 0x10, uint32_t(value.size()));
        put16(a, 0x14, 24);
        std::copy(value.begin(), value.end(), a.begin() + 24);
        attr(type, a);
    }
    // The $FILE_NAME value holds the parent reference at 0, a fixed size of 1234 at 48, the length
    // in UTF-16 units at 64, the namespace at 65 and the UTF-16LE name from 66.
    void fileName(const std::u16string& name, uint8_t ns, uint64_t parent = 5) {
        Bytes v(66 + 2 * name.size());
        put64(v, 0, parent);
        put64(v, 48, 1234);
        v[64] = uint8_t(name.size());
        v[65] = ns;
        for (size_t i = 0; i < name.size(); i++) put16(v, 66 + 2 * i, name[i]);
        resident(0x30, v);
    }
    // The end marker goes at pos, and the used size covers it, so the attribute walk stops at the
    // marker.
    Bytes done() {
        put32(b, pos, 0xFFFFFFFF);
        put32(b, 0x18, uint32_t(pos + 8));
        return b;
    }
};

}  // namespace

TEST(NtfsBoot, GeometryAndRejections) {
    // 512 bytes per sector with the 0xF4 cluster byte gives 2^12 sectors per cluster: 2 MiB
    // clusters.
    auto g = parseNTFSBoot(ntfsBoot(512, 0xF4, int8_t(0xF6), 1000));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->cs, 512 * 4096);  // 0xF4 = 2^12 sectors per cluster
    EXPECT_EQ(g->rec, 1024);
    EXPECT_EQ(g->mftLCN, 4);
    EXPECT_EQ(g->mirrLCN, 8);

    // With 520-byte sectors, 8 per cluster and recByte 2, a record spans two clusters: 8320 bytes.
    auto odd = parseNTFSBoot(ntfsBoot(520, 8, 2, 1000));  // no power-of-two test
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->rec, 2 * 520 * 8);

    // Each of these fields alone makes the boot sector unusable.
    EXPECT_FALSE(parseNTFSBoot(ntfsBoot(512, 8, 0, 1000)));     // record size 1
    EXPECT_FALSE(parseNTFSBoot(ntfsBoot(512, 8, -10, 0)));      // no sectors
    EXPECT_FALSE(parseNTFSBoot(ntfsBoot(128, 8, -10, 1000)));   // tiny sectors
    EXPECT_FALSE(parseNTFSBoot(ntfsBoot(512, 0x81, -10, 1000)));
    // cluster-size bytes whose shift overflows or gives clusters no volume has
    for (uint8_t spc : {0xC1, 0xC8, 0xCD, 0xE0, 0xF3}) EXPECT_FALSE(parseNTFSBoot(ntfsBoot(512, spc, -10, 1000))) << int(spc);
    // 4096 × 2^12 would give 16 MiB clusters, which are rejected.
    EXPECT_FALSE(parseNTFSBoot(ntfsBoot(4096, 0xF4, -10, 1000)));  // 16 MiB clusters
    // a damaged sector count keeps the volume; its byte size saturates
    Bytes huge = ntfsBoot(512, 8, -10, uint64_t(INT64_MAX));
    // A sector count of INT64_MAX is accepted, and bootSize then clamps its byte size to
    // INT64_MAX.
    ASSERT_TRUE(parseNTFSBoot(huge));
    EXPECT_EQ(bootSize(huge, "NTFS"), INT64_MAX);
    Bytes noSig = ntfsBoot(512, 8, -10, 1000);
    noSig[511] = 0;
    EXPECT_FALSE(parseNTFSBoot(noSig));
}

TEST(NtfsFixup, StridesAndMismatch) {
    // A 4096-byte record with an update sequence count of 9 covers 8 strides of 512 bytes. Each
    // stride ends with 0x1234, the value stored at 0x30, and array entry i holds 0x1000 + i.
    Bytes rec(4096, 0xAB);
    std::memcpy(&rec[0], "FILE", 4);
    put16(rec, 4, 0x30);
    put16(rec, 6, 9);
    put16(rec, 0x30, 0x1234);
    for (int i = 1; i <= 8; i++) {
        put16(rec, 0x30 + 2 * size_t(i), uint16_t(0x1000 + i));
        put16(rec, size_t(i) * 512 - 2, 0x1234);
    }
    // Fixup swaps every stride's last two bytes for its saved array entry.
    Bytes all = rec;
    ASSERT_TRUE(ntfsFixup(all));
    for (int i = 1; i <= 8; i++) EXPECT_EQ(le16(all, size_t(i) * 512 - 2), 0x1000 + i);

    // A count of 3 covers only two strides, so the third stride's tail keeps its 0x1234.
    Bytes three = rec;
    put16(three, 6, 3);
    ASSERT_TRUE(ntfsFixup(three));
    EXPECT_EQ(le16(three, 1022), 0x1002);
    EXPECT_EQ(le16(three, 1534), 0x1234);  // left as read

    // Byte 2046 ends stride 4. Any stride tail that differs from the sequence value rejects the
    // whole record.
    Bytes bad = rec;
    put16(bad, 2046, 0x9999);
    EXPECT_FALSE(ntfsFixup(bad));
    Bytes notFile = rec;
    notFile[0] = 'B';
    EXPECT_FALSE(ntfsFixup(notFile));
}

TEST(NtfsRuns, DecodeExamplesAndStops) {
    // The low nibble of each header byte counts the length bytes and the high nibble the offset
    // bytes. Offsets are signed and relative to the previous run. 0x31 20 00 10 00 gives 32
    // clusters at 4096, and the next run's −16 gives 4080. 0x01 08 is 8 sparse clusters, and 0
    // ends the list.
    Bytes list{0x31, 0x20, 0x00, 0x10, 0x00, 0x11, 0x10, 0xF0, 0x01, 0x08, 0x00};
    EXPECT_EQ(decodeRuns(list), (std::vector<lrun>{{4096, 32}, {4080, 16}, {-1, 8}}));

    // The sparse run does not move the base, so +16 counts from 4096 and gives 4112.
    Bytes sparseThenRun{0x31, 0x20, 0x00, 0x10, 0x00, 0x01, 0x08, 0x11, 0x04, 0x10, 0x00};
    EXPECT_EQ(decodeRuns(sparseThenRun), (std::vector<lrun>{{4096, 32}, {-1, 8}, {4112, 4}}));

    // A run that would start below cluster 0 ends the decoding, and the runs before it are kept.
    Bytes negative{0x11, 0x10, 0x05, 0x11, 0x10, 0xF0, 0x00};  // 5 then 5-16 < 0
    EXPECT_EQ(decodeRuns(negative), (std::vector<lrun>{{5, 16}}));
    // A length field of 9 bytes is more than 8, which ends the list after the first run.
    Bytes hugeLen{0x11, 0x10, 0x05, 0x19, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
    EXPECT_EQ(decodeRuns(hugeLen), (std::vector<lrun>{{5, 16}}));
    // A run cut off by the end of the buffer gives nothing.
    Bytes truncated{0x31, 0x20, 0x00};
    EXPECT_TRUE(decodeRuns(truncated).empty());
}

TEST(NtfsRecord, ParsesNamesTimesAndData) {
    RecBuilder r;
    // The creation time goes at 0 and the modification time at 8. The test only requires that both
    // come through as nonzero.
    Bytes si(48);
    put64(si, 0, 133000000000000000ULL);
    put64(si, 8, 133100000000000000ULL);
    r.resident(0x10, si);
    // Names in the short, Win32 and POSIX namespaces are given in that order. bestName must pick
    // the Win32 one, with its own parent reference.
    r.fileName(u"SHORT~1.TXT", 2);
    r.fileName(u"긴 이름.txt", 1, (uint64_t(3) << 48) | 42);
    r.fileName(u"posix", 0);
    r.resident(0x80, Bytes{'h', 'i', '\n'});
    r.resident(0x80, Bytes{'x'}, 1);  // named stream: ignored
    // The record carries its own number, 77, so the fallback number 9 is not used.
    auto rec = parseRec(r.done(), 9);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->num, 77u);
    EXPECT_EQ(rec->seq, 5);
    EXPECT_TRUE(rec->inUse());
    EXPECT_FALSE(rec->isDir());
    EXPECT_NE(rec->ctime, 0);
    EXPECT_NE(rec->mtime, 0);
    ASSERT_EQ(rec->names.size(), 3u);
    const fnAttr* best = rec->bestName();
    ASSERT_TRUE(best);
    EXPECT_EQ(best->name, "긴 이름.txt");
    EXPECT_EQ(best->parent, (uint64_t(3) << 48) | 42);
    EXPECT_EQ(best->size, 1234);
    ASSERT_EQ(rec->data.size(), 1u);
    EXPECT_TRUE(rec->data[0].resident);
    EXPECT_EQ(rec->data[0].res, (Bytes{'h', 'i', '\n'}));
}

// A name is one folder level: separators and control characters from a
// POSIX-namespace or damaged name must not split the path.
TEST(NtfsRecord, NamesAreCleanedOfSeparators) {
    // Backslash, slash and tab each become an underscore.
    RecBuilder r;
    r.fileName(u"a\\b/c\td.txt", 0);
    auto rec = parseRec(r.done(), 9);
    ASSERT_TRUE(rec);
    ASSERT_EQ(rec->names.size(), 1u);
    EXPECT_EQ(rec->names[0].name, "a_b_c_d.txt");
}

TEST(NtfsRecord, NonResidentDataAndDamage) {
    RecBuilder r(1024, 0);
    // The non-resident flag sits at 8 and flags 0x0001 at 0x0C. The runs start at 0x20 = 64, the
    // compression unit 4 sits at 0x22 and the data size 300000 at 0x30. The runs 21 10 00 01
    // decode to 16 clusters at 256.
    Bytes nr(72);
    nr[8] = 1;
    put16(nr, 0x0C, 0x0001);
    put64(nr, 0x10, 0);
    put16(nr, 0x20, 64);
    nr[0x22] = 4;
    put64(nr, 0x30, 300000);
    Bytes runs{0x21, 0x10, 0x00, 0x01, 0x00};
    std::copy(runs.begin(), runs.end(), nr.begin() + 64);
    r.attr(0x80, nr);
    Bytes shortData(16);  // too short for a resident header: counted, not decoded
    r.attr(0x80, shortData);
    // Record flags of 0 mean not in use. The record still parses, and hasData is set by the short
    // $DATA attribute as well.
    auto rec = parseRec(r.done(), 0);
    ASSERT_TRUE(rec);
    EXPECT_FALSE(rec->inUse());
    EXPECT_TRUE(rec->hasData);
    ASSERT_EQ(rec->data.size(), 1u);
    EXPECT_EQ(rec->data[0].size, 300000);
    EXPECT_EQ(rec->data[0].cu, 4);
    EXPECT_EQ(rec->data[0].flags, 1);
    EXPECT_EQ(rec->data[0].runs, (std::vector<lrun>{{256, 16}}));
    EXPECT_EQ(rec->ctime, 0);  // no standard information

    // A flags value of 0x10 makes parseRec refuse the record.
    RecBuilder flags(1024, 0x10);
    EXPECT_FALSE(parseRec(flags.done(), 0));

    // An update sequence offset of 0x2A marks a header without its own record number. The caller's
    // number, 9, is used instead.
    RecBuilder oldHeader;
    put16(oldHeader.b, 4, 0x2A);  // no own record number
    EXPECT_EQ(parseRec(oldHeader.done(), 9)->num, 9u);

    // A used size outside 56 to the record length is ignored, and the attribute walk covers the
    // whole buffer.
    RecBuilder cut;
    cut.fileName(u"name", 1);
    Bytes whole = cut.done();
    put32(whole, 0x18, 0);  // used size outside 56..len: the whole buffer is parsed
    EXPECT_EQ(parseRec(whole, 0)->names.size(), 1u);
}

TEST(NtfsRecord, AttributeWalkIsBounded) {
    RecBuilder r(4096);
    // 63 filler attributes take the 4 KiB record up to the walk's limit. The name after them is
    // the 64th attribute and is kept. The 65th is dropped.
    for (int i = 0; i < 63; i++) r.attr(0x40, Bytes(16));
    r.fileName(u"sixty-fourth", 1);
    r.fileName(u"sixty-fifth", 1);
    auto rec = parseRec(r.done(), 0);
    ASSERT_EQ(rec->names.size(), 1u);
    EXPECT_EQ(rec->names[0].name, "sixty-fourth");

    // A $FILE_NAME value under 66 bytes, or one whose name length runs past the value, adds no
    // name.
    RecBuilder shortName;
    Bytes v(60);  // value shorter than 66 bytes
    shortName.resident(0x30, v);
    Bytes longer(70);
    longer[64] = 10;  // name would reach past the value
    shortName.resident(0x30, longer);
    EXPECT_TRUE(parseRec(shortName.done(), 0)->names.empty());
}

// Among names of equal rank the first one wins. A record with no names has no best name.
TEST(NtfsRecord, BestNameRanks) {
    RecBuilder posix;
    posix.fileName(u"first", 0);
    posix.fileName(u"second", 0);
    EXPECT_EQ(parseRec(posix.done(), 0)->bestName()->name, "first");
    RecBuilder none;
    EXPECT_EQ(parseRec(none.done(), 0)->bestName(), nullptr);
}

TEST(NtfsRecord, LooksLikeRecord) {
    RecBuilder r;
    Bytes ok = r.done();
    EXPECT_TRUE(looksMFTRecord(ok));
    // Fewer than 64 bytes is too short to be taken for a record.
    EXPECT_FALSE(looksMFTRecord(ByteView(ok).subspan(0, 63)));
    Bytes b = ok;
    // Each altered header field (update sequence offset 0x28, flags 4, and a first-attribute
    // offset of 0x37 or 0x400) makes the quick check fail.
    put16(b, 4, 0x28);
    EXPECT_FALSE(looksMFTRecord(b));
    b = ok;
    put16(b, 0x16, 4);
    EXPECT_FALSE(looksMFTRecord(b));
    b = ok;
    put16(b, 0x14, 0x37);
    EXPECT_FALSE(looksMFTRecord(b));
    put16(b, 0x14, 0x400);
    EXPECT_FALSE(looksMFTRecord(b));
}
