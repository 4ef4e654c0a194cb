#include "engine/fs/ext_journal.h"

#include <algorithm>
#include <map>

namespace qv {

namespace {

constexpr uint32_t chunkBlocks = 16;
// Larger logs are read only this far: 16 Mi blocks (64 GiB of 4 KiB blocks).
constexpr uint32_t maxLogBlocks = 1u << 24;
// Log blocks kept for lookups, in bytes, read in windows of neighbours:
// one transaction's copies lie side by side.
constexpr size_t cacheBytes = 4 << 20;
constexpr uint32_t windowBlocks = 8;

struct txn {
    bool commit = false;
    std::vector<std::pair<jbdTag, uint32_t>> items;  // tag and the journal block holding its copy
    std::vector<std::pair<uint64_t, uint32_t>> revoked;  // volume block and the journal block naming it
    std::vector<uint32_t> wrote;                     // every journal block this transaction wrote
};

bool atLeast(uint32_t a, uint32_t b) { return int32_t(a - b) >= 0; }

}  // namespace

std::optional<extJournal> extJournal::load(const BlockReader& rd, uint32_t limit) {
    Bytes head;
    rd(0, 1, head);
    auto js = parseJbdSuper(head);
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

    // The log is written in order, wrapping to its first block, so a
    // descriptor that is still there still has its copies after it: those are
    // stepped over unread when the block after them goes on with the same or
    // the next transaction. Otherwise (a transaction cut short, whose unwritten
    // copies are older blocks) they are looked at block by block like the rest.
    std::map<uint32_t, txn> txns;
    Bytes win;
    uint32_t winAt = 0, winLen = 0;
    auto blockAt = [&](uint32_t pos) -> ByteView {
        if (pos < winAt || pos >= winAt + winLen) {
            winAt = pos;
            winLen = std::min(chunkBlocks, maxLen - pos);
            rd(pos, winLen, win);
            win.resize(size_t(winLen) * bs);
        }
        return ByteView(win).subspan(size_t(pos - winAt) * bs, bs);
    };
    uint32_t stepFrom = 0, stepSeq = 0;  // the copies last stepped over, and whose they are
    bool stepped = false;
    uint32_t noStepUntil = 0;
    for (uint32_t pos = first; pos < maxLen;) {
        ByteView b = blockAt(pos);
        auto h = parseJbdHeader(b);
        if (stepped) {
            stepped = false;
            const bool goesOn = h && (h->seq == stepSeq || h->seq == stepSeq + 1) &&
                                (h->type == jbdDescriptor || h->type == jbdCommit || h->type == jbdRevoke);
            if (!goesOn) {
                noStepUntil = pos;
                pos = stepFrom;
                continue;
            }
        }
        uint64_t next = uint64_t(pos) + 1;
        if (h && h->type == jbdDescriptor) {
            txn& t = txns[h->seq];
            t.wrote.push_back(pos);
            std::vector<jbdTag> tags = parseJbdTags(b, *js);
            for (size_t i = 0; i < tags.size(); i++) {
                const uint32_t q = wrap(uint64_t(pos) + 1 + i);
                t.items.push_back({tags[i], q});
                t.wrote.push_back(q);
            }
            if (!tags.empty() && pos >= noStepUntil && next + tags.size() < maxLen) {
                stepped = true;
                stepFrom = pos + 1;
                stepSeq = h->seq;
                next += tags.size();
            }
        } else if (h && h->type == jbdCommit) {
            txn& t = txns[h->seq];
            t.commit = true;
            t.wrote.push_back(pos);
        } else if (h && h->type == jbdRevoke) {
            txn& t = txns[h->seq];
            t.wrote.push_back(pos);
            for (uint64_t blk : parseJbdRevoke(b, *js)) t.revoked.push_back({blk, pos});
        }
        pos = uint32_t(next);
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
    auto mine = [&](uint32_t p, uint32_t seq) { return owned[p] && owner[p] == seq; };
    for (uint32_t seq : order) {
        const txn& t = txns[seq];
        if (!t.commit) continue;  // torn or unfinished: its copies were never made valid
        j.committed++;
        for (const auto& [tag, q] : t.items)
            if (mine(q, seq)) j.all.push_back(jbdCopy{seq, q, tag});
        for (const auto& [blk, q] : t.revoked)
            if (mine(q, seq)) j.revokes.push_back({blk, seq});
    }
    std::stable_sort(j.all.begin(), j.all.end(), [](const jbdCopy& a, const jbdCopy& b) {
        return a.tag.block != b.tag.block ? a.tag.block < b.tag.block : newer(a.seq, b.seq);
    });
    std::sort(j.revokes.begin(), j.revokes.end(), [](const revoke& a, const revoke& b) { return a.block < b.block; });
    j.verdict.assign(j.all.size(), -1);
    return j;
}

std::span<const jbdCopy> extJournal::copies(uint64_t block) const {
    auto lo = std::lower_bound(all.begin(), all.end(), block, [](const jbdCopy& c, uint64_t b) { return c.tag.block < b; });
    auto hi = lo;
    while (hi != all.end() && hi->tag.block == block) ++hi;
    return {all.data() + (lo - all.begin()), size_t(hi - lo)};
}

bool extJournal::sameUse(const jbdCopy& c, std::optional<uint32_t> ref) const {
    auto r = std::lower_bound(revokes.begin(), revokes.end(), c.tag.block, [](const revoke& x, uint64_t b) { return x.block < b; });
    // a revoke in transaction t cancels the copies made up to t: uses change between t and t + 1
    const uint32_t lo = !ref || newer(*ref, c.seq) ? c.seq : *ref;
    for (; r != revokes.end() && r->block == c.tag.block; ++r) {
        if (!atLeast(r->seq, lo)) continue;
        if (!ref) return false;
        const uint32_t hi = lo == c.seq ? *ref : c.seq;
        if (newer(hi, r->seq)) return false;
    }
    return true;
}

ByteView extJournal::raw(uint32_t pos) const {
    const uint32_t w = pos / windowBlocks;
    const std::unordered_map<uint32_t, Bytes>* gens[] = {&cache, &older};
    for (const auto* gen : gens)
        if (auto it = gen->find(w); it != gen->end()) return ByteView(it->second).subspan(size_t(pos % windowBlocks) * js.bs, js.bs);
    if (cache.size() * windowBlocks * js.bs >= cacheBytes / 2) {
        for (auto& [at, bytes] : older) spare.push_back(std::move(bytes));
        older = std::move(cache);
        cache.clear();
    }
    const uint32_t from = w * windowBlocks;
    const uint32_t n = std::min<uint32_t>(windowBlocks, std::max<uint32_t>(js.maxLen, pos + 1) - from);
    Bytes b;
    if (!spare.empty()) {
        b = std::move(spare.back());
        spare.pop_back();
    }
    rd(from, n, b);
    b.resize(size_t(windowBlocks) * js.bs);
    const Bytes& kept = cache.emplace(w, std::move(b)).first->second;
    return ByteView(kept).subspan(size_t(pos % windowBlocks) * js.bs, js.bs);
}

bool extJournal::checked(const jbdCopy& c, ByteView block) const {
    const bool mine = &c >= all.data() && &c < all.data() + all.size();
    const size_t at = mine ? size_t(&c - all.data()) : 0;
    if (mine && verdict[at] >= 0) return verdict[at];
    const bool ok = jbdBlockOK(js, c.tag, c.seq, block);
    if (mine) verdict[at] = ok;
    return ok;
}

Bytes extJournal::part(const jbdCopy& c, size_t off, size_t len) const {
    ByteView v = raw(c.pos);
    if (off > v.size() || v.size() - off < len || !checked(c, v)) return {};
    Bytes b(v.begin() + long(off), v.begin() + long(off + len));
    // the escaped magic: the copy's first four bytes
    for (size_t i = off; i < 4 && i < off + len; i++)
        if (c.tag.escaped) b[i - off] = uint8_t(jbdMagic >> (24 - 8 * i));
    return b;
}

Bytes extJournal::read(const jbdCopy& c) const { return part(c, 0, js.bs); }

}  // namespace qv
