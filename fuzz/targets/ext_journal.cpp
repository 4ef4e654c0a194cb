// The jbd2 log walk: the input is a journal (superblock in its first block),
// read block by block as the scan reads it from the journal inode.
#include <algorithm>

#include "engine/fs/ext_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qv::ByteView in(data, size);
    size_t bs = 1024;
    if (auto j = qv::parseJbdSuper(in)) bs = j->bs;
    auto rd = [&](uint32_t pos, uint32_t n, qv::Bytes& out) {
        out.assign(size_t(n) * bs, 0);
        const size_t from = size_t(pos) * bs;
        if (from < size) std::copy(data + from, data + std::min(size, from + out.size()), out.begin());
    };
    auto j = qv::extJournal::load(rd, uint32_t(size / bs + 1));
    if (!j) return 0;
    // every copy of the first blocks the log names, and its use against the others'
    for (uint64_t blk = 0; blk < 4096; blk++) {
        auto cs = j->copies(blk);
        for (const qv::jbdCopy& c : cs) {
            j->read(c);
            j->sameUse(c, std::nullopt);
            for (size_t k = 0; k < std::min<size_t>(cs.size(), 4); k++) j->sameUse(c, cs[k].seq);
        }
    }
    return 0;
}
