// Decoding of ext2/3/4 structures: superblock, group descriptors, inodes,
// extent-tree nodes, indirect blocks, directory blocks, and the jbd2 journal's
// blocks. Pure: callers hand in bytes. Damaged input yields "no" or a
// shortened result, never an error.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/bytes.h"

namespace qv {

// Superblock feature bits the readers act on.
namespace extFeat {
constexpr uint32_t compatJournal = 0x4, compatSparse2 = 0x200;
constexpr uint32_t incompatCompression = 0x1, incompatFiletype = 0x2, incompatRecover = 0x4, incompatJournalDev = 0x8,
                   incompatMetaBg = 0x10, incompatExtents = 0x40, incompat64 = 0x80, incompatFlexBg = 0x200,
                   incompatInline = 0x8000, incompatEncrypt = 0x10000;
constexpr uint32_t roSparse = 0x1, roLargeFile = 0x2, roBtreeDir = 0x4, roMetaCsum = 0x400;
}  // namespace extFeat

struct extSuper {
    uint64_t blocks = 0;        // blocks in the volume
    uint32_t inodes = 0;        // inodes in the volume
    uint32_t firstData = 0;     // block of group 0 (1 for 1 KiB blocks)
    int64_t bs = 0;             // block size in bytes
    uint32_t perGroup = 0;      // blocks per group
    uint32_t inodesPerGroup = 0;
    uint32_t inodeSize = 128;
    uint16_t groupNr = 0;       // the group whose copy this is (0: the primary)
    uint32_t compat = 0, incompat = 0, roCompat = 0;
    uint32_t descSize = 32;     // bytes per group descriptor
    uint32_t firstMetaBg = 0;
    uint32_t journalInode = 0;
    std::array<uint32_t, 2> backupBgs{};  // sparse_super2 backup groups
    std::array<uint8_t, 16> uuid{};
    std::string label;

    uint64_t groups() const { return perGroup ? (blocks - firstData + perGroup - 1) / perGroup : 0; }
    bool has(uint32_t incompatBit) const { return incompat & incompatBit; }
    int64_t size() const { return int64_t(blocks) * bs; }
};

// The superblock at its place (1024 bytes, the volume's bytes 1024..2047);
// none when the magic, block size or group geometry make no sense.
std::optional<extSuper> parseExtSuper(ByteView sb);
// "ext2", "ext3" or "ext4", by the features the volume uses.
std::string extFsName(const extSuper& s);
// Whether group g holds a superblock copy (and descriptor copies).
bool extHasSuper(const extSuper& s, uint64_t g);
// Volume block holding descriptor block i (meta_bg aware).
uint64_t extDescBlock(const extSuper& s, uint64_t i);

struct extGroup {
    uint64_t blockBitmap = 0;
    uint64_t inodeBitmap = 0;
    uint64_t inodeTable = 0;
    uint16_t flags = 0;  // 0x1 inodes uninitialised, 0x2 block bitmap uninitialised
    uint32_t itableUnused = 0;  // never-used inodes at the end of the group's table
};
extGroup parseExtGroup(ByteView d, const extSuper& s);

struct extInode {
    uint16_t mode = 0;
    uint64_t size = 0;
    int64_t atime = 0, ctime = 0, mtime = 0, crtime = 0;  // unix seconds (UTC instants)
    uint32_t mtimeNs = 0, crtimeNs = 0;
    uint32_t dtime = 0;
    uint16_t links = 0;
    uint32_t flags = 0;
    uint32_t generation = 0;
    std::array<uint8_t, 60> block{};  // i_block: extent root, block pointers or inline bytes
    Bytes inlineMore;                 // inline data beyond i_block (the system.data attribute)

    bool isDir() const { return (mode & 0xF000) == 0x4000; }
    bool isReg() const { return (mode & 0xF000) == 0x8000; }
    bool isLink() const { return (mode & 0xF000) == 0xA000; }
    bool extents() const { return flags & 0x80000; }
    bool inlined() const { return flags & 0x10000000; }
    bool encrypted() const { return flags & 0x800; }
    bool indexed() const { return flags & 0x1000; }
    bool deleted() const { return dtime != 0 || links == 0; }
};
// One inode record of inodeSize bytes; none when shorter than 128 bytes.
std::optional<extInode> parseExtInode(ByteView b, uint32_t inodeSize);
// A 32-bit time field with its "extra" word: seconds (two epoch bits above
// the sign) and nanoseconds.
int64_t extTime(uint32_t sec, uint32_t extra, uint32_t* ns = nullptr);

// One extent: file blocks [lblk, lblk + len) at volume block pblk.
struct extExtent {
    uint32_t lblk = 0;
    uint32_t len = 0;
    uint64_t pblk = 0;
    bool unwritten = false;  // allocated but reads as zeros
    bool operator==(const extExtent&) const = default;
};
struct extNode {
    uint16_t depth = 0;
    std::vector<extExtent> leaves;    // depth 0
    std::vector<uint64_t> children;   // depth > 0: blocks of the next level down
};
// An extent-tree node (the 60 bytes of i_block, or a whole tree block).
std::optional<extNode> parseExtNode(ByteView b);
// The same read in place, for walks over many nodes: the node's header
// (entries cut to what the bytes hold), then entry i of a leaf or an index node.
struct extNodeHead {
    uint16_t depth = 0;
    uint16_t entries = 0;
};
std::optional<extNodeHead> parseExtHead(ByteView b);
extExtent extLeafAt(ByteView b, size_t i);
uint64_t extChildAt(ByteView b, size_t i);

// Block pointers of an indirect block (zeros are holes, kept in place).
std::vector<uint32_t> parseIndirect(ByteView b);

struct extDirent {
    uint32_t ino = 0;
    uint8_t type = 0;  // 1 file, 2 folder, 7 link, 0 unknown
    std::string name;
    bool gap = false;  // read from the slack a deletion left behind
};
// The entries of one directory block. With gaps, the slack after every live
// entry is searched for entries folded into it by a deletion (each checked
// for a sane inode, length and name). maxIno bounds valid inode numbers.
std::vector<extDirent> parseDirBlock(ByteView b, bool filetype, bool gaps, uint32_t maxIno);
// The same into out (emptied first), whose memory a walk over many blocks reuses.
void parseDirBlock(ByteView b, bool filetype, bool gaps, uint32_t maxIno, std::vector<extDirent>& out);

// ---- jbd2 -----------------------------------------------------------------

constexpr uint32_t jbdMagic = 0xC03B3998;
enum jbdType : uint32_t { jbdDescriptor = 1, jbdCommit = 2, jbdSuperV1 = 3, jbdSuperV2 = 4, jbdRevoke = 5 };

struct jbdSuper {
    uint32_t bs = 0;
    uint32_t maxLen = 0;  // blocks in the journal
    uint32_t first = 0;   // first log block
    uint32_t incompat = 0;
    std::array<uint8_t, 16> uuid{};

    bool revoke() const { return incompat & 0x1; }
    bool is64() const { return incompat & 0x2; }
    bool csum2() const { return incompat & 0x8; }
    bool csum3() const { return incompat & 0x10; }
    size_t tagBytes() const;
};
std::optional<jbdSuper> parseJbdSuper(ByteView b);

struct jbdHeader {
    uint32_t type = 0;
    uint32_t seq = 0;
};
// The 12-byte header of a journal metadata block; none without the magic.
std::optional<jbdHeader> parseJbdHeader(ByteView b);

struct jbdTag {
    uint64_t block = 0;   // volume block the following log block is a copy of
    uint32_t csum = 0;    // as stored (16 bits for csum v2)
    bool escaped = false; // the copy's first four bytes were the magic
};
// Tags of a descriptor block, in order, up to the last-tag flag.
std::vector<jbdTag> parseJbdTags(ByteView b, const jbdSuper& j);
// Blocks named by a revoke block.
std::vector<uint64_t> parseJbdRevoke(ByteView b, const jbdSuper& j);
// Whether a log block matches its tag's checksum (true when the journal
// keeps no block checksums).
bool jbdBlockOK(const jbdSuper& j, const jbdTag& t, uint32_t seq, ByteView block);

uint32_t crc32c(uint32_t crc, ByteView b);

}  // namespace qv
