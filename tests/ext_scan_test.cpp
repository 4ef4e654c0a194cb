// ext2/3/4: the byte parsers on hand-built damaged structures, and the quick
// scan on volumes written by the kernel (tests/fixtures/ext_extra_volumes.sh).
#include <gtest/gtest.h>

#include <map>

#include "engine/format.h"
#include "engine/fs/ext_journal.h"
#include "engine/fs/ext_records.h"
#include "engine/fs/ext_scan.h"
#include "engine/lang/lang.h"
#include "engine/output/content.h"
#include "engine/partitions.h"
#include "engine/session.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;

namespace {

void putBE32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}
void putBE16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

// One directory entry at p: inode, record length, name.
void dirent(Bytes& b, size_t p, uint32_t ino, uint16_t rec, const std::string& name, uint8_t type = 1) {
    put32(b, p, ino);
    put16(b, p + 4, rec);
    b[p + 6] = uint8_t(name.size());
    b[p + 7] = type;
    std::copy(name.begin(), name.end(), b.begin() + long(p + 8));
}

Bytes contentOf(Session& s, const FileEntry& e) {
    bytesW w;
    s.WriteFile(e, w, 0);
    return w.b;
}

std::shared_ptr<Session> scanImage(const std::string& img) {
    auto d = openFixture(img);
    if (!d) return nullptr;
    auto s = std::make_shared<Session>(d);
    EXPECT_FALSE(s->Run(ScanOpts{}));
    return s;
}

// The catalogue by folder and name.
std::map<std::pair<std::string, std::string>, std::vector<const FileEntry*>> byPath(Session& s) {
    std::map<std::pair<std::string, std::string>, std::vector<const FileEntry*>> m;
    for (const FileEntry* e : s.Files) m[{e->Dir.str(), e->Name}].push_back(e);
    return m;
}

}  // namespace

// ---- parsers -----------------------------------------------------------------

TEST(ExtRecords, TimesCarryEpochBitsAndNanoseconds) {
    uint32_t ns = 0;
    EXPECT_EQ(extTime(0, 0), 0);
    EXPECT_EQ(extTime(0x80000000u, 0), -2147483648LL);                  // before 1970
    EXPECT_EQ(extTime(0x80000000u, 1), 2147483648LL);                   // 2038 and later
    EXPECT_EQ(extTime(5, (123456789u << 2) | 2, &ns), 5 + (2LL << 32));
    EXPECT_EQ(ns, 123456789u);
}

TEST(ExtRecords, SuperblockRejectsNonsense) {
    Bytes sb(1024, 0);
    put16(sb, 0x38, 0xEF53);
    put32(sb, 0x0, 64);        // inodes
    put32(sb, 0x4, 8192);      // blocks
    put32(sb, 0x18, 2);        // 4 KiB blocks
    put32(sb, 0x20, 32768);
    put32(sb, 0x28, 64);
    put32(sb, 0x4C, 1);
    put16(sb, 0x58, 256);
    auto ok = parseExtSuper(sb);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->bs, 4096);
    EXPECT_EQ(ok->groups(), 1u);
    EXPECT_EQ(extFsName(*ok), "ext2");
    struct bad {
        size_t at;
        uint32_t v;
        int width;
    };
    for (bad b : {bad{0x38, 0xEF54, 16}, bad{0x18, 7, 32}, bad{0x20, 0, 32}, bad{0x20, 40000, 32}, bad{0x58, 100, 16},
                  bad{0x58, 8192, 16}, bad{0x4, 0, 32}, bad{0x0, 100000, 32}}) {
        Bytes c = sb;
        if (b.width == 16) put16(c, b.at, uint16_t(b.v));
        else put32(c, b.at, b.v);
        EXPECT_FALSE(parseExtSuper(c)) << std::hex << b.at;
    }
    Bytes j = sb;
    put32(j, 0x5C, 0x4);
    EXPECT_EQ(extFsName(*parseExtSuper(j)), "ext3");
    put32(j, 0x60, 0x40);
    EXPECT_EQ(extFsName(*parseExtSuper(j)), "ext4");
    EXPECT_FALSE(parseExtSuper(ByteView(sb).first(1000)));
}

TEST(ExtRecords, SparseSuperAndMetaBgPlaces) {
    extSuper s;
    s.bs = 1024;
    s.firstData = 1;
    s.perGroup = 8192;
    s.descSize = 32;
    s.roCompat = extFeat::roSparse;
    for (uint64_t g : {0, 1, 3, 5, 7, 9, 25, 27, 49}) EXPECT_TRUE(extHasSuper(s, g)) << g;
    for (uint64_t g : {2, 4, 6, 8, 10, 15, 21}) EXPECT_FALSE(extHasSuper(s, g)) << g;
    EXPECT_EQ(extDescBlock(s, 0), 2u);
    EXPECT_EQ(extDescBlock(s, 3), 5u);
    // meta_bg from descriptor block 2 on: block i lies in group 32 * i, after its superblock copy if any
    s.incompat = extFeat::incompatMetaBg;
    s.firstMetaBg = 2;
    EXPECT_EQ(extDescBlock(s, 1), 3u);
    EXPECT_EQ(extDescBlock(s, 2), 1 + 64u * 8192);                // group 64: no copy
    EXPECT_EQ(extDescBlock(s, 3), 1 + 96u * 8192);
    s.roCompat = 0;
    EXPECT_EQ(extDescBlock(s, 2), 1 + 64u * 8192 + 1);            // every group has a copy
}

TEST(ExtRecords, ExtentNodesAndDamage) {
    Bytes n(60, 0);
    put16(n, 0, 0xF30A);
    put16(n, 2, 2);
    put16(n, 4, 4);
    put32(n, 12, 0);
    put16(n, 16, 8);
    put32(n, 20, 1000);
    put32(n, 24, 8);
    put16(n, 28, 32768 + 3);  // unwritten
    put16(n, 30, 1);          // high bits of the start
    put32(n, 32, 7);
    auto x = parseExtNode(n);
    ASSERT_TRUE(x);
    ASSERT_EQ(x->leaves.size(), 2u);
    EXPECT_EQ(x->leaves[0], (extExtent{0, 8, 1000, false}));
    EXPECT_EQ(x->leaves[1], (extExtent{8, 3, (1ull << 32) | 7, true}));
    Bytes deep = n;
    put16(deep, 6, 6);
    EXPECT_FALSE(parseExtNode(deep));
    Bytes over = n;
    put16(over, 2, 5);  // more entries than room
    EXPECT_FALSE(parseExtNode(over));
    Bytes many = n;
    put16(many, 4, 400);
    put16(many, 2, 300);  // claims more than the 60 bytes hold: cut to what fits
    EXPECT_EQ(parseExtNode(many)->leaves.size(), 4u);
    put16(n, 0, 0xF30B);
    EXPECT_FALSE(parseExtNode(n));
}

TEST(ExtRecords, DirectoryGapsFoldedIntoNeighbours) {
    Bytes b(1024, 0);
    dirent(b, 0, 2, 12, ".", 2);
    dirent(b, 12, 2, 12, "..", 2);
    // "keep.txt" absorbed the deleted "gone.jpg" and "lost.doc" behind it
    dirent(b, 24, 20, 60, "keep.txt");
    dirent(b, 40, 21, 20, "gone.jpg");
    dirent(b, 60, 22, 24, "lost.doc");
    dirent(b, 84, 23, 1024 - 84, "last");
    // junk in the slack of "last" that must not pass: inode past the volume, a slash
    dirent(b, 100, 999999, 16, "junk");
    dirent(b, 120, 30, 16, "a/b");
    auto es = parseDirBlock(b, true, true, 1000);
    std::vector<std::string> live, gaps;
    for (const extDirent& e : es) (e.gap ? gaps : live).push_back(e.name + "#" + std::to_string(e.ino));
    EXPECT_EQ(live, (std::vector<std::string>{"keep.txt#20", "last#23"}));
    EXPECT_EQ(gaps, (std::vector<std::string>{"gone.jpg#21", "lost.doc#22"}));
    EXPECT_TRUE(parseDirBlock(b, true, false, 1000).size() == 2);
    // a hashed folder's index node: one empty entry over the block, index data inside
    Bytes node(1024, 0);
    put16(node, 4, 1024);
    dirent(node, 8, 5, 16, "fake");
    EXPECT_TRUE(parseDirBlock(node, true, true, 1000).empty());
    // a bad record length ends the block, what came before stays
    Bytes cut = b;
    put16(cut, 84 + 4, 6);
    EXPECT_EQ(parseDirBlock(cut, true, false, 1000).size(), 1u);
}

TEST(ExtRecords, InodeInlineDataAndExtraTimes) {
    Bytes r(256, 0);
    put16(r, 0, 0x81A4);
    put32(r, 4, 70);
    put16(r, 0x1A, 1);
    put32(r, 0x20, 0x10000000);
    for (int i = 0; i < 60; i++) r[0x28 + size_t(i)] = uint8_t('a' + i % 26);
    put16(r, 0x80, 32);
    put32(r, 0x88, 4u << 2);       // mtime nanoseconds 4
    put32(r, 0x90, 1700000000);    // crtime
    // in-inode attributes at 128 + 32: "system.data" with the last 10 bytes
    size_t x = 160;
    put32(r, x, 0xEA020000);
    r[x + 4] = 4;
    r[x + 5] = 7;
    put16(r, x + 6, 40);            // value offset from the first entry
    put32(r, x + 12, 10);
    std::string nm = "data";
    std::copy(nm.begin(), nm.end(), r.begin() + long(x + 20));
    for (int i = 0; i < 10; i++) r[x + 4 + 40 + size_t(i)] = uint8_t('0' + i);
    auto n = parseExtInode(r, 256);
    ASSERT_TRUE(n);
    EXPECT_TRUE(n->inlined());
    EXPECT_EQ(n->mtimeNs, 4u);
    EXPECT_EQ(n->crtime, 1700000000);
    EXPECT_EQ(std::string(n->inlineMore.begin(), n->inlineMore.end()), "0123456789");
    // a value claimed past the record is dropped, not read
    put32(r, x + 12, 5000);
    EXPECT_TRUE(parseExtInode(r, 256)->inlineMore.empty());
    // 128-byte inodes have no extra fields
    EXPECT_EQ(parseExtInode(ByteView(r).first(128), 128)->crtime, 0);
    EXPECT_FALSE(parseExtInode(ByteView(r).first(100), 128));
}

TEST(ExtRecords, JournalTagLayouts) {
    struct layout {
        uint32_t incompat;
        size_t bytes;
    };
    // none, 64bit, csum v2, csum v2 + 64bit, csum v3
    for (layout l : {layout{0, 8}, layout{0x2, 12}, layout{0x8, 10}, layout{0xA, 14}, layout{0x10, 16}, layout{0x12, 16}}) {
        SCOPED_TRACE(l.incompat);
        jbdSuper j;
        j.bs = 1024;
        j.incompat = l.incompat;
        EXPECT_EQ(j.tagBytes(), l.bytes);
        Bytes d(1024, 0);
        putBE32(d, 0, jbdMagic);
        putBE32(d, 4, jbdDescriptor);
        // first tag with a UUID after it, second with the same-UUID and last flags
        size_t p = 12;
        for (int k = 0; k < 2; k++) {
            putBE32(d, p, 100 + uint32_t(k));
            uint32_t flags = k == 0 ? 0x1 : 0x2 | 0x8;
            if (j.csum3()) {
                putBE32(d, p + 4, flags);
                putBE32(d, p + 8, 1);
            } else {
                putBE16(d, p + 6, uint16_t(flags));
                if (j.is64()) putBE32(d, p + 8, 1);
            }
            p += l.bytes + (k == 0 ? 16 : 0);
        }
        putBE32(d, p, 555);  // after the last tag: ignored
        auto tags = parseJbdTags(d, j);
        ASSERT_EQ(tags.size(), 2u);
        const uint64_t high = j.is64() ? 1ull << 32 : 0;
        EXPECT_EQ(tags[0].block, high | 100);
        EXPECT_TRUE(tags[0].escaped);
        EXPECT_EQ(tags[1].block, high | 101);
    }
    jbdSuper j64;
    j64.incompat = 0x2;
    Bytes rv(64, 0);
    putBE32(rv, 12, 16 + 16);
    putBE32(rv, 16, 0);
    putBE32(rv, 20, 77);
    putBE32(rv, 28, 78);
    EXPECT_EQ(parseJbdRevoke(rv, j64), (std::vector<uint64_t>{77, 78}));
    putBE32(rv, 12, 5000);  // a count past the block stops at its end
    EXPECT_EQ(parseJbdRevoke(rv, jbdSuper{}).size(), 12u);
    const std::string check = "123456789";
    EXPECT_EQ(crc32c(0xFFFFFFFFu, ByteView(reinterpret_cast<const uint8_t*>(check.data()), check.size())) ^ 0xFFFFFFFFu,
              0xE3069283u);
}

namespace {

// A journal in memory, block by block: its superblock and an empty log from block 1.
std::vector<Bytes> emptyJournal(uint32_t bs, uint32_t len) {
    std::vector<Bytes> jb(len, Bytes(bs, 0));
    putBE32(jb[0], 0, jbdMagic);
    putBE32(jb[0], 4, jbdSuperV2);
    putBE32(jb[0], 12, bs);
    putBE32(jb[0], 16, len);
    putBE32(jb[0], 20, 1);
    return jb;
}

}  // namespace

// A journal of 16 blocks of 1 KiB in memory: transactions laid out by hand.
TEST(ExtJournal, NewestCommittedCopyWinsAndWrapsAround) {
    const uint32_t bs = 1024, len = 16;
    std::vector<Bytes> jb = emptyJournal(bs, len);
    auto desc = [&](uint32_t pos, uint32_t seq, std::vector<uint32_t> blocks) {
        putBE32(jb[pos], 0, jbdMagic);
        putBE32(jb[pos], 4, jbdDescriptor);
        putBE32(jb[pos], 8, seq);
        size_t p = 12;
        for (size_t i = 0; i < blocks.size(); i++) {
            putBE32(jb[pos], p, blocks[i]);
            putBE16(jb[pos], p + 6, uint16_t((i ? 0x2 : 0) | (i + 1 == blocks.size() ? 0x8 : 0)));
            p += 8 + (i ? 0 : 16);
        }
    };
    auto commit = [&](uint32_t pos, uint32_t seq) {
        putBE32(jb[pos], 0, jbdMagic);
        putBE32(jb[pos], 4, jbdCommit);
        putBE32(jb[pos], 8, seq);
    };
    auto data = [&](uint32_t pos, uint8_t v) { std::fill(jb[pos].begin(), jb[pos].end(), v); };
    // seq 7 at 12..15 wrapping to 1: block 500 at 13, block 501 at 14, 502 at 15, 503 at 1, commit at 2
    desc(12, 7, {500, 501, 502, 503});
    data(13, 0xA0);
    data(14, 0xA1);
    data(15, 0xA2);
    data(1, 0xA3);
    commit(2, 7);
    // seq 8 at 3..5: block 500 again
    desc(3, 8, {500});
    data(4, 0xB0);
    commit(5, 8);
    // seq 9 at 6..7, never committed (torn): block 501
    desc(6, 9, {501});
    data(7, 0xC0);
    auto j = extJournal::load([&](uint32_t pos, uint32_t n, Bytes& out) {
        out.clear();
        for (uint32_t i = 0; i < n; i++) {
            const Bytes& b = pos + i < len ? jb[pos + i] : Bytes(bs, 0);
            out.insert(out.end(), b.begin(), b.end());
        }
    });
    ASSERT_TRUE(j);
    EXPECT_EQ(j->transactions(), 2u);
    auto first = [&](uint64_t blk) -> int {
        const auto& c = j->copies(blk);
        return c.empty() ? -1 : j->read(c.front())[0];
    };
    EXPECT_EQ(j->copies(500).size(), 2u);
    EXPECT_EQ(first(500), 0xB0);  // newest first
    EXPECT_EQ(first(501), 0xA1);  // the torn transaction does not count
    EXPECT_EQ(first(503), 0xA3);  // the wrapped copy
    // a later transaction written over the wrapped part takes it away
    desc(1, 10, {600});
    commit(2, 10);
    auto k = extJournal::load([&](uint32_t pos, uint32_t n, Bytes& out) {
        out.clear();
        for (uint32_t i = 0; i < n; i++) out.insert(out.end(), jb[pos + i].begin(), jb[pos + i].end());
    });
    ASSERT_TRUE(k);
    EXPECT_TRUE(k->copies(503).empty());
    EXPECT_FALSE(k->copies(500).empty());
}

// Revoke records split a block's history into uses: a copy serves only the
// use it was made in, and revokes of unfinished transactions do not count.
TEST(ExtJournal, RevokeSeparatesUsesOfABlock) {
    const uint32_t bs = 1024, len = 16;
    std::vector<Bytes> jb = emptyJournal(bs, len);
    auto header = [&](uint32_t pos, uint32_t type, uint32_t seq) {
        putBE32(jb[pos], 0, jbdMagic);
        putBE32(jb[pos], 4, type);
        putBE32(jb[pos], 8, seq);
    };
    auto logged = [&](uint32_t pos, uint32_t seq, uint32_t block, uint8_t fill) {
        header(pos, jbdDescriptor, seq);
        putBE32(jb[pos], 12, block);
        putBE16(jb[pos], 18, 0x8);  // last tag
        std::fill(jb[pos + 1].begin(), jb[pos + 1].end(), fill);
    };
    auto revoked = [&](uint32_t pos, uint32_t seq, uint32_t block) {
        header(pos, jbdRevoke, seq);
        putBE32(jb[pos], 12, 16 + 4);
        putBE32(jb[pos], 16, block);
    };
    logged(1, 5, 700, 0xA5);  // the block in its first use
    header(3, jbdCommit, 5);
    revoked(4, 6, 700);        // freed
    header(5, jbdCommit, 6);
    logged(6, 7, 700, 0xA7);  // taken again
    header(8, jbdCommit, 7);
    revoked(9, 8, 701);        // a revoke never committed
    logged(10, 9, 701, 0xB9);
    header(12, jbdCommit, 9);
    auto j = extJournal::load([&](uint32_t pos, uint32_t n, Bytes& out) {
        out.clear();
        for (uint32_t i = 0; i < n; i++) out.insert(out.end(), jb[pos + i].begin(), jb[pos + i].end());
    });
    ASSERT_TRUE(j);
    auto c = j->copies(700);
    ASSERT_EQ(c.size(), 2u);
    const jbdCopy& second = c[0];
    const jbdCopy& first = c[1];
    ASSERT_EQ(j->read(first)[0], 0xA5);
    struct {
        const jbdCopy& copy;
        std::optional<uint32_t> ref;
        bool same;
    } cases[] = {
        {second, std::nullopt, true}, {first, std::nullopt, false},  // as the block is now
        {first, 5, true},             {first, 6, true},              // up to the transaction that freed it
        {first, 7, false},            {second, 5, false},            // across the revoke, either way
        {second, 7, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "copy of " << k.copy.seq << " against " << (k.ref ? int(*k.ref) : -1));
        EXPECT_EQ(j->sameUse(k.copy, k.ref), k.same);
    }
    ASSERT_EQ(j->copies(701).size(), 1u);
    EXPECT_TRUE(j->sameUse(j->copies(701)[0], std::nullopt));
}

// A transaction cut short claims more copies than it wrote: the blocks it
// never reached still hold an older transaction, whose copies count.
TEST(ExtJournal, CutShortTransactionLeavesOlderOneReadable) {
    const uint32_t bs = 1024, len = 32;
    std::vector<Bytes> jb = emptyJournal(bs, len);
    auto header = [&](uint32_t pos, uint32_t type, uint32_t seq) {
        putBE32(jb[pos], 0, jbdMagic);
        putBE32(jb[pos], 4, type);
        putBE32(jb[pos], 8, seq);
    };
    // a descriptor and the first `written` of its copies, each filled with its block number
    auto desc = [&](uint32_t pos, uint32_t seq, std::vector<uint32_t> blocks, size_t written) {
        header(pos, jbdDescriptor, seq);
        size_t p = 12;
        for (size_t i = 0; i < blocks.size(); i++) {
            putBE32(jb[pos], p, blocks[i]);
            putBE16(jb[pos], p + 6, uint16_t((i ? 0x2 : 0) | (i + 1 == blocks.size() ? 0x8 : 0)));
            p += 8 + (i ? 0 : 16);
        }
        for (size_t i = 0; i < written; i++) std::fill(jb[pos + 1 + i].begin(), jb[pos + 1 + i].end(), uint8_t(blocks[i]));
    };
    desc(13, 3, {0x40, 0x41, 0x42}, 3);  // the older transaction: copies at 14..16, commit at 17
    header(17, jbdCommit, 3);
    desc(8, 9, {0x30, 0x31, 0x32, 0x33, 0x34, 0x35}, 1);  // claims 9..14 but wrote only 9
    auto j = extJournal::load([&](uint32_t pos, uint32_t n, Bytes& out) {
        out.clear();
        for (uint32_t i = 0; i < n; i++) out.insert(out.end(), jb[pos + i].begin(), jb[pos + i].end());
    });
    ASSERT_TRUE(j);
    EXPECT_EQ(j->transactions(), 1u);
    EXPECT_TRUE(j->copies(0x40).empty());  // its block the newer one went over
    for (uint64_t blk : {0x41, 0x42}) {
        ASSERT_EQ(j->copies(blk).size(), 1u) << blk;
        EXPECT_EQ(j->read(j->copies(blk)[0])[0], blk);
    }
}

// ---- volumes written by the kernel ----------------------------------------------

namespace {

struct variant {
    const char* img;
    const char* fs;
    const char* prefix;  // manifest prefix of the volume ("p1/" on whole disks)
};

// Every manifest file under prefix, checked against the scan: live files
// listed with their bytes; deleted ones the metadata still describes listed
// under their names and folders and saved byte-identical; anything graded
// good byte-identical. Returns how many deleted files came back whole.
int checkVolume(const variant& v, Session& s, const std::string& top, int* deletedTotal = nullptr) {
    auto cat = byPath(s);
    int whole = 0, deleted = 0;
    for (const ManifestRow& r : manifestRows(v.img)) {
        if (r.kind != "file" || r.path.rfind(v.prefix, 0) != 0) continue;
        std::string rel = r.path.substr(std::string(v.prefix).size());
        std::string dir = top, name = rel;
        for (size_t sl; (sl = name.find('/')) != std::string::npos; name = name.substr(sl + 1)) dir += "\\" + name.substr(0, sl);
        SCOPED_TRACE(std::string(v.img) + ": " + r.path);
        Bytes want = originalBytes(v.img, r.path);
        auto it = cat.find({dir, name});
        if (r.state == "live") {
            if (it == cat.end()) {
                ADD_FAILURE() << "live file not listed: " << dir << "\\" << name;
                continue;
            }
            const FileEntry& e = *it->second.front();
            EXPECT_FALSE(e.Deleted);
            EXPECT_EQ(e.Q, QGood);
            EXPECT_EQ(e.Src, SrcExt);
            EXPECT_NE(e.MTime, 0);
            EXPECT_TRUE(contentOf(s, e) == want) << "live content differs";
            continue;
        }
        deleted++;
        if (it == cat.end()) continue;  // a name the volume no longer holds anywhere
        const FileEntry& e = *it->second.front();
        EXPECT_TRUE(e.Deleted);
        const bool same = contentOf(s, e) == want;
        if (e.Q == QGood) {
            EXPECT_TRUE(same) << "graded good but differs";
        }
        if (!r.hasTag("gone") && !r.hasTag("journal-lost") && !r.hasTag("nomap")) {
            EXPECT_TRUE(same) << "deleted content not recovered (grade " << int(e.Q) << ", " << e.Note.str() << ")";
        }
        if (r.hasTag("nomap") || r.hasTag("journal-lost")) {
            EXPECT_EQ(e.Q, QPoor);
        }
        whole += same;
    }
    if (deletedTotal) *deletedTotal = deleted;
    return whole;
}

}  // namespace

TEST(ExtFixture, VolumesGiveLiveAndDeletedFilesBack) {
    for (variant v : {variant{"ext4.img", "ext4", ""}, variant{"ext4-32.img", "ext4", ""}, variant{"ext3.img", "ext3", ""},
                      variant{"ext4-wrap.img", "ext4", ""}, variant{"ext4-inline.img", "ext4", ""},
                      variant{"ext2.img", "ext2", ""}, variant{"ext4-nojournal.img", "ext4", ""}}) {
        SCOPED_TRACE(v.img);
        auto s = scanImage(v.img);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->VolInfo[L("파일시스템")], v.fs);
        int total = 0;
        int whole = checkVolume(v, *s, "", &total);
        // the journal variants and ext2's debugfs removals give deleted files back
        if (std::string(v.img) != "ext4-nojournal.img") {
            EXPECT_GT(whole, 0);
        }
        std::printf("[ ext ] %-20s deleted files back byte-identical: %d of %d\n", v.img, whole, total);
    }
}

TEST(ExtFixture, DeletedFolderAndManyExtentFileComeBackFromTheJournal) {
    auto s = scanImage("ext4.img");
    ASSERT_TRUE(s);
    auto cat = byPath(*s);
    for (auto [dir, name] : std::vector<std::pair<std::string, std::string>>{
             {"\\여행\\2023", "해변.jpg"}, {"\\여행\\2023", "바다.bin"}, {"\\여행", "산.txt"}, {"\\big", "fragmented.bin"}}) {
        SCOPED_TRACE(dir + "\\" + name);
        auto it = cat.find({dir, name});
        ASSERT_TRUE(it != cat.end());
        const FileEntry& e = *it->second.front();
        EXPECT_TRUE(e.Deleted);
        EXPECT_NE(e.Q, QPoor) << e.Note.str();
    }
    EXPECT_GT(cat.at({"\\big", "fragmented.bin"}).front()->Frags(), 4);
}

// A removed folder's blocks taken by another folder: the journal's older
// copies of them hold the removed folder's names, which stay in their own
// folder instead of showing up as deleted files of the one that took the blocks.
TEST(ExtFixture, FreedAndReusedFolderBlocksKeepTheirNamesApart) {
    auto s = scanImage("ext4-revoke.img");
    ASSERT_TRUE(s);
    auto cat = byPath(*s);
    int deleted = 0, whole = 0;
    for (const ManifestRow& r : manifestRows("ext4-revoke.img")) {
        if (r.kind != "file") continue;
        SCOPED_TRACE(r.path);
        const size_t sl = r.path.find('/');
        auto it = cat.find({"\\" + r.path.substr(0, sl), r.path.substr(sl + 1)});
        ASSERT_TRUE(it != cat.end());
        const FileEntry& e = *it->second.front();
        EXPECT_EQ(e.Deleted, r.state == "deleted");
        const bool same = contentOf(*s, e) == originalBytes("ext4-revoke.img", r.path);
        if (e.Q == QGood) EXPECT_TRUE(same);
        if (r.state == "deleted") {
            deleted++;
            whole += same;
        }
    }
    EXPECT_EQ(deleted, 150);
    EXPECT_GE(whole, 140);  // a few had their blocks taken by the growing folder
    for (const FileEntry* e : s->Files) EXPECT_FALSE(e->Deleted && e->Dir.str() == "\\new") << e->Name;
}

TEST(ExtFixture, TornTransactionAndBrokenDescriptorAreSkipped) {
    auto torn = scanImage("ext4-torn.img");
    auto good = scanImage("ext4.img");
    ASSERT_TRUE(torn && good);
    int whole = checkVolume({"ext4-torn.img", "ext4", ""}, *torn, "");
    int all = checkVolume({"ext4.img", "ext4", ""}, *good, "");
    EXPECT_LE(whole, all);
    EXPECT_GT(whole, 0);
}

TEST(ExtFixture, WholeDisksNameTheExtPartition) {
    for (const char* img : {"ext4-mbr.img", "ext4-gpt.img"}) {
        SCOPED_TRACE(img);
        auto d = openFixture(img);
        ASSERT_TRUE(d);
        PartTable t = Partitions(*d);
        ASSERT_EQ(t.parts.size(), 1u);
        EXPECT_EQ(t.parts[0].FS, "ext4");
        EXPECT_EQ(t.parts[0].Type, std::string(img) == "ext4-mbr.img" ? "0x83" : L("리눅스 데이터"));
        auto s = scanImage(img);
        ASSERT_TRUE(s);
        const bool gpt = std::string(img) == "ext4-gpt.img";
        checkVolume({img, "ext4", "p1/"}, *s, strf(L("\\파티션%d"), 1) + (gpt ? " linuxdata" : "") + " (ext4)");
    }
}

TEST(ExtFixture, LostPartitionFoundFromItsSuperblock) {
    // ext4-mbr.img with its table entry wiped: the deep scan finds the volume again
    auto d0 = openFixture("ext4-mbr.img");
    ASSERT_TRUE(d0);
    Bytes all = d0->read(0, size_t(d0->Size()));
    std::fill(all.begin() + 446, all.begin() + 510, 0);
    auto s = std::make_shared<Session>(memDisk(all));
    ScanOpts o;
    o.Physical = true;
    o.Deep = true;
    EXPECT_FALSE(s->Run(o));
    ASSERT_EQ(s->Parts.size(), 1u);
    EXPECT_TRUE(s->Parts[0].Lost);
    EXPECT_EQ(s->Parts[0].Off, 1 << 20);
    EXPECT_EQ(s->Parts[0].FS, "ext4");
    int live = 0;
    for (const FileEntry* e : s->Files)
        if (e->Src == SrcExt && e->Name == "notes.txt") live++;
    EXPECT_EQ(live, 1);
}

TEST(ExtFixture, FreeSpaceSearchSkipsLiveBlocks) {
    auto d = openFixture("ext4.img");
    ASSERT_TRUE(d);
    auto v = openExt(*d, 0);
    ASSERT_TRUE(v);
    std::vector<qv::Run> free = v->freeRuns();
    ASSERT_FALSE(free.empty());
    int64_t total = 0;
    for (const qv::Run& r : free) total += r.Len;
    EXPECT_LT(total, d->Size());
    // the deep scan searches only those extents
    auto s = std::make_shared<Session>(d);
    ScanOpts o;
    o.Deep = true;
    o.FreeOnly = true;
    EXPECT_FALSE(s->Run(o));
    const std::string want = strf(L("빈 공간 %.1fGB만 검색 (사용 중인 영역 제외)"), double(total) / 1e9);
    bool logged = false;
    for (const std::string& l : s->logLines()) logged |= l.find(want) != std::string::npos;
    EXPECT_TRUE(logged) << want;
    // no live file's data lies in a free extent
    for (const FileEntry* e : s->Files) {
        if (e->Deleted) continue;
        for (const qv::Run& r : e->Runs) {
            if (r.Off < 0) continue;
            for (const qv::Run& f : free) EXPECT_FALSE(r.Off < f.Off + f.Len && f.Off < r.Off + r.Len) << e->Name;
        }
    }
}
