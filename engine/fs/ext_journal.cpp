#include "engine/fs/ext_journal.h"

#include <algorithm>
#include <map>

namespace qv {

namespace {

constexpr uint32_t chunkBlocks = 256;
// Larger logs are read only this far: 16 Mi blocks (64 GiB of 4 KiB blocks).
constexpr uint32_t maxLogBlocks = 1u << 24;

struct txn {
    bool commit = false;
    std::vector<std::pair<jbdTag, uint32_t>> items;  // tag and the journal block holding its copy
    std::vector<uint32_t> wrote;                     // every journal block this transaction wrote
};

}  // namespace

std::optional<extJournal> extJournal::load(const BlockReader& rd, uint32_t limit) {
    auto js = parseJbdSuper(rd(0, 1));
    if (!js) return std::nullopt;
    extJournal j;
    j.js = *js;
    j.rd = rd;
    const uint32_t maxLen = std::min({js->maxLen, maxLogBlocks, limit});
    const uint32_t first = js->first;
    if (first >= maxLen) return j;
    const size_t bs = js->bs;
    // a descriptor's copies follow it, going round to the first log block past the end
    auto wrap = [&](uint64_t q) -> uint32_t { return q < maxLen ? uint32_t(q) : uint32_t(first + (q - maxLen) % (maxLen - first)); };

    std::map<uint32_t, txn> txns;
    for (uint32_t c = first; c < maxLen; c += chunkBlocks) {
        const uint32_t n = std::min(chunkBlocks, maxLen - c);
        Bytes chunk = rd(c, n);
        if (chunk.size() < size_t(n) * bs) chunk.resize(size_t(n) * bs);
        for (uint32_t k = 0; k < n; k++) {
            ByteView b(chunk.data() + size_t(k) * bs, bs);
            auto h = parseJbdHeader(b);
            if (!h) continue;
            const uint32_t pos = c + k;
            if (h->type == jbdDescriptor) {
                txn& t = txns[h->seq];
                t.wrote.push_back(pos);
                std::vector<jbdTag> tags = parseJbdTags(b, *js);
                for (size_t i = 0; i < tags.size(); i++) {
                    const uint32_t q = wrap(uint64_t(pos) + 1 + i);
                    t.items.push_back({tags[i], q});
                    t.wrote.push_back(q);
                }
            } else if (h->type == jbdCommit) {
                txn& t = txns[h->seq];
                t.commit = true;
                t.wrote.push_back(pos);
            } else if (h->type == jbdRevoke) {
                txns[h->seq].wrote.push_back(pos);
            }
        }
    }
    if (txns.empty()) return j;

    // Oldest first, so that a later transaction's writes claim the blocks it went over.
    std::vector<uint32_t> order;
    for (const auto& [seq, t] : txns) order.push_back(seq);
    const uint32_t ref = order.front();
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return int32_t(a - ref) < int32_t(b - ref); });
    std::vector<uint32_t> owner(maxLen, 0);
    std::vector<bool> owned(maxLen, false);
    for (uint32_t seq : order)
        for (uint32_t p : txns[seq].wrote) {
            owner[p] = seq;
            owned[p] = true;
        }
    for (uint32_t seq : order) {
        const txn& t = txns[seq];
        if (!t.commit) continue;  // torn or unfinished: its copies were never made valid
        j.committed++;
        for (const auto& [tag, q] : t.items) {
            if (!owned[q] || owner[q] != seq) continue;
            j.byBlock[tag.block].push_back(jbdCopy{seq, q, tag});
            j.ncopies++;
        }
    }
    for (auto& [blk, list] : j.byBlock)
        std::stable_sort(list.begin(), list.end(), [](const jbdCopy& a, const jbdCopy& b) { return newer(a.seq, b.seq); });
    return j;
}

const std::vector<jbdCopy>& extJournal::copies(uint64_t block) const {
    static const std::vector<jbdCopy> none;
    auto it = byBlock.find(block);
    return it == byBlock.end() ? none : it->second;
}

Bytes extJournal::read(const jbdCopy& c) const {
    Bytes b = rd(c.pos, 1);
    if (b.size() != js.bs || !jbdBlockOK(js, c.tag, c.seq, b)) return {};
    if (c.tag.escaped) {
        b[0] = uint8_t(jbdMagic >> 24);
        b[1] = uint8_t(jbdMagic >> 16);
        b[2] = uint8_t(jbdMagic >> 8);
        b[3] = uint8_t(jbdMagic);
    }
    return b;
}

}  // namespace qv
