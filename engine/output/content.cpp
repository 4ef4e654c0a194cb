#include "engine/output/content.h"

#include <algorithm>
#include <cstring>

#include "engine/lang/lang.h"
#include "engine/session.h"

namespace qv {

namespace {

// A compression unit larger than this cannot come from a real volume (NTFS
// compresses only with clusters up to 4 KiB, 16 clusters a unit); such a value
// is a damaged record, and its content is read as stored extents rather than
// allocating a buffer of that size.
constexpr int64_t maxCompUnit = 16 << 20;

// How a content reader ended.
enum class End { Limit, Short, Fail };

struct streamEnd {
    End how;
    Err err;
};

// Passes at most n bytes on to w; reaching the limit ends every reader at once.
class limitW {
public:
    limitW(Sink& w, int64_t n) : w(w), n(n) {}

    // Fail carries the sink's error; Limit means the limit was reached.
    std::optional<streamEnd> Write(ByteView p) {
        if (int64_t(p.size()) > n) p = p.first(size_t(n));
        WriteRes r = w.Write(p);
        n -= r.n;
        if (r.err) return streamEnd{End::Fail, r.err};
        if (n > 0) return std::nullopt;
        return streamEnd{End::Limit, std::nullopt};
    }

    Sink& w;
    int64_t n;
};

// Reads len bytes at off; whatever lies beyond the end of the source is zero
// and counted as unreadable, like the bad sectors the Disk zero-fills.
void readZeroed(Disk& d, std::span<uint8_t> buf, int64_t off) {
    ReadResult r = d.ReadAt(buf, off);
    size_t got = r.n > 0 ? size_t(r.n) : 0;
    if (got < buf.size()) {
        std::memset(buf.data() + got, 0, buf.size() - got);
        if (off >= 0) d.CountPastEnd(off + int64_t(got), int64_t(buf.size() - got));
    }
}

streamEnd stopped() { return streamEnd{End::Fail, engErr{L("중지됨")}}; }

// Plain extents from logical offset skip on, in blocks of at most block bytes;
// exact: no block reaches past the limit (WriteFile reads whole blocks).
streamEnd streamPlain(Session& s, const FileEntry& e, limitW& w, int64_t skip, int64_t block, bool exact) {
    Bytes buf(static_cast<size_t>(block));
    int64_t runStart = 0;  // logical offset of the current run
    for (const Run& r : e.Runs) {
        int64_t from = std::max<int64_t>(0, skip - runStart);
        runStart += r.Len;
        for (int64_t pos = from; pos < r.Len; pos += block) {
            if (s.Stop.load()) return stopped();
            int64_t take = std::min(block, r.Len - pos);
            if (exact) take = std::min(take, w.n);
            auto piece = std::span<uint8_t>(buf).first(size_t(take));
            if (r.Off >= 0 && s.D) readZeroed(*s.D, piece, r.Off + pos);
            else std::memset(piece.data(), 0, piece.size());
            if (auto end = w.Write(piece)) return *end;
        }
    }
    return streamEnd{End::Short, std::nullopt};
}

struct seg {
    int64_t off;
    int64_t len;
};

class compReader {
public:
    // Units that end at or before the logical offset skip are passed over unread.
    compReader(Session& s, int64_t comp, limitW& w, int64_t skip)
        : s(s), comp(comp), w(w), skip(skip), unit(size_t(comp)), packed(size_t(comp)) {}

    streamEnd run(const FileEntry& e) {
        for (const Run& r : e.Runs) {
            for (int64_t pos = 0; pos < r.Len;) {
                int64_t take = std::min(comp - pending, r.Len - pos);
                segs.push_back(seg{r.Off < 0 ? -1 : r.Off + pos, take});
                pending += take;
                pos += take;
                if (pending == comp)
                    if (auto end = flush()) return *end;
            }
        }
        if (auto end = flush()) return *end;
        return streamEnd{End::Short, std::nullopt};
    }

private:
    std::optional<streamEnd> flush() {
        if (pending == 0) return std::nullopt;
        int64_t unitStart = done;
        done += pending;
        if (done <= skip) {
            segs.clear();
            pending = 0;
            return std::nullopt;
        }
        int64_t stored = 0;
        for (const seg& g : segs)
            if (g.off >= 0) stored += g.len;
        std::fill(unit.begin(), unit.end(), uint8_t(0));
        if (stored > 0 && (stored >= comp || stored == pending)) {
            // stored as it is: each allocated piece at its place in the unit
            int64_t at = 0;
            for (const seg& g : segs) {
                if (g.off >= 0 && s.D) readZeroed(*s.D, std::span<uint8_t>(unit).subspan(size_t(at), size_t(g.len)), g.off);
                at += g.len;
            }
        } else if (stored > 0) {
            int64_t at = 0;
            for (const seg& g : segs) {
                if (g.off < 0) continue;
                auto piece = std::span<uint8_t>(packed).subspan(size_t(at), size_t(g.len));
                if (s.D) readZeroed(*s.D, piece, g.off);
                else std::memset(piece.data(), 0, piece.size());
                at += g.len;
            }
            lznt1(ByteView(packed).first(size_t(stored)), unit);
        }
        int64_t from = std::max<int64_t>(0, skip - unitStart);
        std::optional<streamEnd> end = w.Write(ByteView(unit).subspan(size_t(from), size_t(pending - from)));
        segs.clear();
        pending = 0;
        return end;
    }

    Session& s;
    int64_t comp;
    limitW& w;
    int64_t skip;
    int64_t done = 0;  // logical bytes of the units already flushed or passed over
    Bytes unit;
    Bytes packed;
    std::vector<seg> segs;
    int64_t pending = 0;
};

// The content from logical offset skip on; block is the plain-extent buffer
// size, exact whether plain reads stop at the limit.
streamEnd stream(Session& s, const FileEntry& e, limitW& w, int64_t skip, int64_t block, bool exact) {
    if (!e.Res.empty()) {
        ByteView rest = skip < int64_t(e.Res.size()) ? ByteView(e.Res).subspan(size_t(skip)) : ByteView();
        if (auto end = w.Write(rest); end && end->how == End::Fail) return *end;
        return streamEnd{End::Limit, std::nullopt};  // resident content is always complete
    }
    if (e.Comp > 0 && e.Comp <= maxCompUnit) return compReader(s, e.Comp, w, skip).run(e);
    return streamPlain(s, e, w, skip, block, exact);
}

ReadOut finish(const streamEnd& end, const limitW& w, int64_t limit) {
    ReadOut out;
    out.n = limit - w.n;
    if (end.how == End::Fail) out.err = end.err;
    if (end.how == End::Short) out.Short = true;
    return out;
}

}  // namespace

WriteRes bytesW::Write(ByteView p) {
    b.insert(b.end(), p.begin(), p.end());
    return WriteRes{int64_t(p.size()), std::nullopt};
}

ReadOut Session::WriteFile(const FileEntry& e, Sink& sink, int64_t max) {
    int64_t limit = e.Size;
    if (max > 0 && max < limit) limit = max;
    if (limit < 1) return ReadOut{};
    limitW w(sink, limit);
    return finish(stream(*this, e, w, 0, contentBlock, false), w, limit);
}

int64_t ContentLen(const FileEntry& e, int64_t max) {
    int64_t limit = e.Size;
    if (max > 0 && max < limit) limit = max;
    int64_t have = 0;
    if (!e.Res.empty()) have = int64_t(e.Res.size());
    else
        for (const Run& r : e.Runs) have += std::max<int64_t>(0, r.Len);
    return std::max<int64_t>(0, std::min(limit, have));
}

ReadOut ReadRange(Session& s, const FileEntry& e, Sink& sink, int64_t off, int64_t len) {
    if (off < 0 || len < 1 || off >= e.Size) return ReadOut{};
    int64_t limit = std::min(len, e.Size - off);
    limitW w(sink, limit);
    return finish(stream(s, e, w, off, std::min(contentBlock, limit), true), w, limit);
}

void lznt1(ByteView src, std::span<uint8_t> dst) {
    size_t i = 0, base = 0;
    const size_t n = src.size(), dn = dst.size();
    while (n - i >= 2 && base < dn) {
        uint16_t h = uint16_t(src[i] | src[i + 1] << 8);
        if (h == 0) break;
        size_t end = std::min(n, i + (h & 0x0FFF) + 3);
        if (!(h & 0x8000)) {
            size_t len = std::min(end - (i + 2), dn - base);
            std::memcpy(dst.data() + base, src.data() + i + 2, len);
            base += len;
            i = end;
            continue;
        }
        size_t j = i + 2, k = base;
        bool cut = false;
        while (!cut && j < end && k < dn) {
            uint8_t flags = src[j++];
            for (int bit = 0; bit < 8 && j < end && k < dn; bit++) {
                if (!(flags >> bit & 1)) {
                    dst[k++] = src[j++];
                    continue;
                }
                if (j + 1 >= end) {
                    cut = true;
                    break;
                }
                uint16_t t = uint16_t(src[j] | src[j + 1] << 8);
                size_t p = k - base;
                if (p == 0) {  // nothing yet to refer back to
                    cut = true;
                    break;
                }
                size_t q = p - 1;
                int m = 0;
                while (q >= 16 && m < 12) {  // m stays below 12 in any chunk of 4096 bytes
                    q >>= 1;
                    m++;
                }
                size_t offset = size_t(t >> (12 - m)) + 1;
                size_t length = size_t(t & (0x0FFF >> m)) + 3;
                if (offset > p) {
                    cut = true;
                    break;
                }
                for (size_t c = 0; c < length && k < dn; c++, k++) dst[k] = dst[k - offset];
                j += 2;
            }
        }
        if (cut) j = end;
        i = j;
        if (k - base < 4096 && j < n) base += 4096;
        else base = k;
    }
}

}  // namespace qv
