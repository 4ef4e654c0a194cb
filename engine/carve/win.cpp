/*
 * A bounded window over a Disk, starting at base and at most maxSize long, serves reads from one
 * cached stretch of whole sectors and charges each disk read against a byte budget. at returns a
 * view into the window's buffer, which is either its own or a caller's scratch buffer, so a view
 * stays valid only until an at call that misses the cache; get copies the bytes out. find searches
 * piece by piece through at. When a memo is given, find records for each pattern the absolute
 * stretch already searched, so a later search that lies wholly inside that stretch returns -1
 * without reading.
 */
#include <algorithm>
#include <cstring>

#include "engine/carve/carve.h"

namespace qv {

namespace {

// Upper bound on a search piece (1 MiB); find2 clamps the read size into [4096, findPiece].
constexpr int64_t findPiece = 1048576;

// Index of the first occurrence of pat in b, or -1.
int64_t search(ByteView b, std::string_view pat) {
    if (pat.empty()) return 0;
    if (b.size() < pat.size()) return -1;
    const uint8_t* p = b.data();
    const uint8_t* last = b.data() + (b.size() - pat.size());
    const uint8_t first = uint8_t(pat[0]);
    while (p <= last) {
        p = static_cast<const uint8_t*>(std::memchr(p, first, size_t(last - p) + 1));
        if (!p) return -1;
        if (std::memcmp(p + 1, pat.data() + 1, pat.size() - 1) == 0) return p - b.data();
        p++;
    }
    return -1;
}

}  // namespace

// With scratch given, buf refers to the caller's buffer so several windows can reuse one
// allocation; otherwise it refers to the member own.
win::win(Disk& disk, int64_t base, int64_t maxSize, int64_t readBudget, int64_t rs, absentMemo* m, ByteView sector,
         Bytes* scratch)
    : d(disk), base_(base), max_(maxSize), budget(readBudget), readSize(rs), memo(m), sec(sector),
      buf(scratch ? *scratch : own) {}

std::optional<ByteView> win::at(int64_t pos, int64_t n) {
    // pos > max_ - n is the overflow-free form of pos + n > max_.
    if (pos < 0 || n < 0 || pos > max_ - n) return std::nullopt;
    const int64_t src = d.Size();
    if (base_ + pos > src - n) return std::nullopt;
    if (cacheLen > 0 && pos >= cachePos && pos + n <= cachePos + cacheLen)
        return ByteView(buf.data() + (pos - cachePos), size_t(n));
    // Reads at least readSize bytes so that nearby small requests hit the cache (n = 16 with
    // readSize 65536 reads 65536), never past the disk end.
    const int64_t len = std::min(std::max(readSize, n), src - (base_ + pos));
    // The budget counts requested lengths, not the sector rounding, and a refused read leaves the
    // cache as it was.
    if (nread + len > budget) return std::nullopt;
    nread += len;
    // Whole sectors are read: the source serves other ranges through a copy.
    const int64_t S = d.Sector;
    // Example: S = 512, base_ + pos = 1000, len = 100 gives from 512, to 1536, need 1024.
    const int64_t from = (base_ + pos) / S * S;
    const int64_t to = std::min(src, (base_ + pos + len + S - 1) / S * S);
    const size_t need = size_t(to - from);
    if (buf.size() < need) {
        buf.clear();  // the old bytes are not kept, so do not copy them
        buf.resize(need);
    }
    d.ReadAt(std::span<uint8_t>(buf.data(), need), from);
    // cachePos is relative to base_ and is negative when base_ is not sector aligned.
    cachePos = from - base_;
    cacheLen = int64_t(need);
    return ByteView(buf.data() + (pos - cachePos), size_t(n));
}

std::optional<Bytes> win::get(int64_t pos, int64_t n) {
    auto v = at(pos, n);
    if (!v) return std::nullopt;
    return Bytes(v->begin(), v->end());
}

int64_t win::find2(std::string_view pat, int64_t from, int64_t to) {
    // Pieces of the read size rather than of 1 MiB: the positions searched are
    // the same, but an end marker close to the start costs one small read.
    const int64_t piece = std::clamp<int64_t>(readSize, 4096, findPiece);
    const int64_t plen = int64_t(pat.size());
    while (from < to) {
        int64_t c = std::min(to - from, piece);
        if (c < plen) return -1;
        // Consecutive pieces overlap by plen bytes, so a match that straddles a boundary is still
        // seen whole.
        auto v = at(from, c);
        if (!v) {
            // The first at may fail because the piece runs past the disk end; it is retried cut to
            // the disk end, and a budget refusal fails both times.
            c = std::min(c, d.Size() - (base_ + from));
            if (c < plen) return -1;
            v = at(from, c);
            if (!v) return -1;
        }
        int64_t i = search(*v, pat);
        if (i >= 0) return from + i;
        // A piece shorter than piece size means the end of the range was reached.
        if (c < piece) return -1;
        from += piece - plen;
    }
    return -1;
}

int64_t win::find(std::string_view pat, int64_t from, int64_t to) {
    to = std::min(to, max_);
    if (!memo) return find2(pat, from, to);
    if (from >= to) return -1;
    auto it = memo->find(pat);
    // The memo's stretch covers [base_ + from, base_ + to), so nothing there needs reading.
    if (it != memo->end() && it->second.first <= base_ + from && it->second.second >= base_ + to) return -1;
    int64_t r = find2(pat, from, to);
    // The stretch searched runs up to the match, or to the range end when there is none.
    int64_t end = r >= 0 ? base_ + r : base_ + to;
    // A search that starts inside the old stretch extends it; any other replaces the pattern's
    // entry.
    if (it != memo->end() && base_ + from >= it->second.first && base_ + from <= it->second.second) {
        it->second.second = std::max(it->second.second, end);
    } else {
        (*memo)[std::string(pat)] = {base_ + from, end};
    }
    return r;
}

}  // namespace qv
