// ext2/3/4 structures from one input: superblock, a group descriptor, an
// inode with its in-inode attributes, an extent-tree node, a directory block
// (with the search of deleted entries) and jbd2 descriptor and revoke blocks.
#include "engine/fs/ext_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qv::ByteView b(data, size);
    auto sb = qv::parseExtSuper(b);
    qv::extSuper s = sb ? *sb : qv::extSuper{};
    if (sb) {
        qv::extFsName(s);
        for (uint64_t g = 0; g < 64; g++) qv::extHasSuper(s, g);
        for (uint64_t i = 0; i < 8; i++) qv::extDescBlock(s, i);
    }
    if (size >= 64) qv::parseExtGroup(b.first(64), s);
    qv::parseExtInode(b, 256);
    qv::parseExtInode(b, 128);
    qv::parseExtNode(b);
    qv::parseDirBlock(b, true, true, 1u << 20);
    qv::parseDirBlock(b, false, true, 100);
    qv::parseIndirect(b);
    for (uint32_t incompat : {0u, 0x2u, 0x8u, 0xAu, 0x10u, 0x12u}) {
        qv::jbdSuper j;
        j.bs = 1024;
        j.incompat = incompat;
        for (const qv::jbdTag& t : qv::parseJbdTags(b, j)) qv::jbdBlockOK(j, t, 1, b);
        qv::parseJbdRevoke(b, j);
    }
    qv::parseJbdSuper(b);
    return 0;
}
