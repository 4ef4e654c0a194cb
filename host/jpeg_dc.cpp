#include "host/jpeg_dc.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace qv {

namespace {

// ---- Huffman tables ----

constexpr int dcLook = 9;   // bits looked up at once for a DC code
constexpr int acLook = 11;  // bits looked up at once for an AC code and its value bits
// Zero bytes after the scan's data: a block reads at most 64 codes of 26 bits
// past its start, and the bit reader loads 8 bytes at a time.
constexpr size_t scanPadding = 512;

// A DHT table as sent: code counts by length and the symbols.
struct HuffDef {
    std::array<uint8_t, 17> counts{};
    std::array<uint8_t, 256> syms{};
    int n = 0;
    bool defined = false;
};

// Canonical decoding, for the codes the lookup tables do not hold.
struct Canonical {
    std::array<int32_t, 17> maxcode{};  // -1: no code of this length
    std::array<int32_t, 17> mincode{};
    std::array<int32_t, 17> first{};  // index in syms of the first code of each length
    std::array<uint8_t, 256> syms{};

    // The code at the top of bits; false when no code matches.
    bool decode(uint64_t bits, int& len, int& sym) const {
        for (int l = 1; l <= 16; l++) {
            int32_t c = int32_t(bits >> (64 - l));
            if (c <= maxcode[size_t(l)]) {
                len = l;
                sym = syms[size_t(first[size_t(l)] + c - mincode[size_t(l)])];
                return true;
            }
        }
        return false;
    }
};

struct DcTable {
    Canonical code;
    std::array<uint16_t, 1 << dcLook> fast{};  // len << 8 | value size; 0: longer code
};

// An AC entry skips one or two codes with their value bits at once:
//   bits 0-4   all the bits the entry skips
//   bits 5-10  how far the coefficient index moves over both
//   bit 11     the entry ends the block
//   bits 12-16 bits of the first code alone, bits 17-21 its move
// (the first alone is taken when it reaches the block's last coefficient).
struct AcTable {
    Canonical code;
    std::array<uint32_t, 1 << acLook> fast{};  // 0: decode the slow way
};

// Codes of a table in canonical order; false when the counts overflow the
// code space (the all-ones code is not allowed either).
template <class Fn>
bool eachCode(const HuffDef& s, Canonical& c, Fn&& fn) {
    int32_t code = 0;
    int k = 0;
    for (int l = 1; l <= 16; l++) {
        c.mincode[size_t(l)] = code;
        c.first[size_t(l)] = k;
        for (int i = 0; i < s.counts[size_t(l)]; i++, k++, code++) {
            if (code >= (1 << l) - 1) return false;
            fn(l, code, s.syms[size_t(k)]);
        }
        c.maxcode[size_t(l)] = s.counts[size_t(l)] ? code - 1 : -1;
        code <<= 1;
    }
    c.syms = s.syms;
    return true;
}

bool buildDc(const HuffDef& s, DcTable& t) {
    bool ok = true;
    t.fast.fill(0);
    bool built = eachCode(s, t.code, [&](int len, int32_t code, uint8_t sym) {
        if (sym > 11) ok = false;  // differences of 8-bit samples have at most 11 bits
        if (len > dcLook) return;
        int shift = dcLook - len;
        for (int32_t i = code << shift; i < (code + 1) << shift; i++) t.fast[size_t(i)] = uint16_t(len << 8 | sym);
    });
    return built && ok;
}

// One AC code with its value bits at the top of bits, if it fits in avail
// bits: bits used, index move, whether it ends the block.
bool acStep(const Canonical& c, uint64_t bits, int avail, int& total, int& step, bool& end) {
    int len = 0, sym = 0;
    if (!c.decode(bits, len, sym)) return false;
    int run = sym >> 4, size = sym & 15;
    total = len + size;
    if (total > avail) return false;
    // a zero size ends the block, except the run of sixteen zeros
    step = size ? run + 1 : (run == 15 ? 16 : 0);
    end = step == 0;
    return true;
}

bool buildAc(const HuffDef& s, AcTable& t) {
    bool ok = true;
    bool built = eachCode(s, t.code, [&](int, int32_t, uint8_t sym) {
        if ((sym & 15) > 10) ok = false;  // coefficients of 8-bit samples have at most 10 bits
    });
    if (!built || !ok) return false;
    for (uint32_t i = 0; i < t.fast.size(); i++) {
        uint64_t bits = uint64_t(i) << (64 - acLook);
        int t1 = 0, s1 = 0, t2 = 0, s2 = 0;
        bool e1 = false, e2 = false;
        if (!acStep(t.code, bits, acLook, t1, s1, e1)) {
            t.fast[i] = 0;
            continue;
        }
        uint32_t first = uint32_t(t1) << 12 | uint32_t(s1) << 17;
        if (e1 || !acStep(t.code, bits << t1, acLook - t1, t2, s2, e2))
            t.fast[i] = first | uint32_t(t1) | uint32_t(s1) << 5 | uint32_t(e1) << 11;
        else
            t.fast[i] = first | uint32_t(t1 + t2) | uint32_t(s1 + s2) << 5 | uint32_t(e2) << 11;
    }
    return true;
}

// ---- bits ----

// Reads the de-stuffed scan data, most significant bit first. The refill
// needs no branch: it tops the buffer up to at least 56 bits with the whole
// bytes that fit, so it can run before every code.
struct Bits {
    const uint8_t* base = nullptr;
    const uint8_t* p = nullptr;  // the next byte not yet in buf
    uint64_t buf = 0;            // the next bits, top-aligned; zero below count
    unsigned count = 0;          // valid bits in buf

    void seek(uint64_t bit) {
        p = base + (bit >> 3);
        buf = 0;
        count = 0;
        fill();
        skip(int(bit & 7));
    }
    uint64_t pos() const { return uint64_t(p - base) * 8 - count; }  // bits consumed
    void fill() {
        uint64_t v;
        std::memcpy(&v, p, 8);
        buf |= __builtin_bswap64(v) >> count;
        p += (63 - count) >> 3;
        count |= 56;
    }
    void skip(int n) {
        buf <<= n;
        count -= unsigned(n);
    }
};

enum class Block { Ok, Overrun, Bad };  // Overrun: coefficients past the 64th

// One block: the DC difference is kept, the AC coefficients are only skipped.
[[gnu::always_inline]] inline Block decodeBlock(Bits& b, const DcTable& dc, const AcTable& ac, int& diff) {
    b.fill();
    int len = 0, s = 0;
    uint32_t e = dc.fast[size_t(b.buf >> (64 - dcLook))];
    if (e) {
        len = int(e >> 8);
        s = int(e & 0xFF);
    } else if (!dc.code.decode(b.buf, len, s))
        return Block::Bad;
    b.skip(len);
    diff = 0;
    if (s) {
        int v = int(b.buf >> (64 - s));
        b.skip(s);
        diff = v < (1 << (s - 1)) ? v - (1 << s) + 1 : v;
    }
    int k = 1;
    while (k < 64) {
        b.fill();
        uint32_t a = ac.fast[size_t(b.buf >> (64 - acLook))];
        if (a) {
            int k1 = k + int(a >> 17 & 31);
            if (k1 >= 64) [[unlikely]] {  // the first code reaches the last coefficient: the second is not ours
                b.skip(int(a >> 12 & 31));
                k = k1;
                break;
            }
            b.skip(int(a & 31));
            k += int(a >> 5 & 63);
            if (a & (1u << 11)) return Block::Ok;
            continue;
        }
        int sym = 0;
        if (!ac.code.decode(b.buf, len, sym)) return Block::Bad;
        int run = sym >> 4;
        s = sym & 15;
        b.skip(len + s);
        if (s) k += run + 1;
        else if (run == 15) k += 16;
        else return Block::Ok;
    }
    return k > 64 ? Block::Overrun : Block::Ok;
}

// ---- frame and scans ----

struct FrameComp {
    int id = 0, h = 1, v = 1, tq = 0;
    int q0 = 0;  // the DC quantiser, taken when the component's scan starts
    bool scanned = false;
    int pw = 0, ph = 0;  // plane size in blocks: whole MCUs
    std::vector<int16_t> plane;
};

struct Frame {
    bool seen = false;
    int w = 0, h = 0, hmax = 1, vmax = 1, mcusX = 0, mcusY = 0;
    std::vector<FrameComp> comps;
};

// The de-stuffed entropy-coded data of one scan.
struct Entropy {
    std::vector<uint8_t> data;            // followed by scanPadding zero bytes
    uint64_t bits = 0;                    // bits of data before the padding
    std::vector<uint64_t> segStart{0};    // byte offset of each restart interval
    size_t next = 0;                      // file offset of the marker that ended the scan
};

// Copies the scan's bytes without their stuffing, notes the restart markers
// (when the frame uses them), and stops at any other marker or the end of
// the data. False when the restart markers are out of sequence.
bool destuff(ByteView f, size_t from, bool restarts, Entropy& e) {
    e.data.clear();
    e.data.reserve(f.size() - from + scanPadding);
    e.segStart.assign(1, 0);
    size_t i = from, expect = 0;
    e.next = f.size();
    while (i < f.size()) {
        const void* hit = std::memchr(f.data() + i, 0xFF, f.size() - i);
        size_t j = hit ? size_t(static_cast<const uint8_t*>(hit) - f.data()) : f.size();
        e.data.insert(e.data.end(), f.data() + i, f.data() + j);
        if (j + 1 >= f.size()) break;  // the data runs to the end of the file
        uint8_t m = f[j + 1];
        if (m == 0x00) {
            e.data.push_back(0xFF);
            i = j + 2;
        } else if (restarts && m >= 0xD0 && m <= 0xD7) {
            if (m != 0xD0 + (expect & 7)) return false;
            expect++;
            e.segStart.push_back(e.data.size());
            i = j + 2;
        } else {
            e.next = j;
            break;
        }
    }
    e.bits = uint64_t(e.data.size()) * 8;
    e.data.resize(e.data.size() + scanPadding, 0);
    return true;
}

// One scan's components and where each block of it goes.
struct Scan {
    int n = 0;                           // components in the scan
    std::array<int, 4> comp{};           // frame component of each
    std::array<DcTable, 4> dc;           // tables of each
    std::array<AcTable, 4> ac;
    int bpm = 1;                         // blocks a MCU
    std::array<uint8_t, 10> placeComp{}, placeDx{}, placeDy{};
    int64_t mcusX = 0, mcusY = 0;        // MCUs of the scan (blocks for a one-component scan)
    int64_t restart = 0;                 // MCUs a restart interval; 0: none

    int64_t blocks() const { return mcusX * mcusY * bpm; }
};

// Where each block of the scan goes, in decoding order: which scan component
// and which element of its plane.
struct Target {
    int sc;
    size_t at;
};

class Cursor {
public:
    // At block bi of the scan.
    Cursor(const Scan& s, const Frame& f, int64_t bi) : s(s) {
        for (int i = 0; i < s.n; i++) {
            const FrameComp& c = f.comps[size_t(s.comp[size_t(i)])];
            pw[size_t(i)] = size_t(c.pw);
            bw[size_t(i)] = s.n == 1 ? 1 : c.h;
            bh[size_t(i)] = s.n == 1 ? 1 : c.v;
        }
        for (int q = 0; q < s.bpm; q++)
            off[size_t(q)] = size_t(s.placeDy[size_t(q)]) * pw[s.placeComp[size_t(q)]] + s.placeDx[size_t(q)];
        int64_t mcu = bi / s.bpm;
        p = int(bi % s.bpm);
        mx = mcu % s.mcusX;
        my = mcu / s.mcusX;
        origins();
    }
    Target at() const {
        int sc = s.placeComp[size_t(p)];
        return {sc, origin[size_t(sc)] + off[size_t(p)]};
    }
    void next() {
        if (++p < s.bpm) return;
        p = 0;
        if (++mx == s.mcusX) {
            mx = 0;
            my++;
        }
        origins();
    }

private:
    void origins() {
        for (int i = 0; i < s.n; i++)
            origin[size_t(i)] = size_t(my * bh[size_t(i)]) * pw[size_t(i)] + size_t(mx * bw[size_t(i)]);
    }

    const Scan& s;
    std::array<size_t, 4> pw{}, origin{};
    std::array<int64_t, 4> bw{}, bh{};
    std::array<size_t, 10> off{};
    int p = 0;
    int64_t mx = 0, my = 0;
};

using Preds = std::array<int16_t, 4>;

// DC predictors wrap at 16 bits, as the stored coefficients do.
inline int16_t addDc(int16_t pred, int diff) { return int16_t(uint16_t(uint16_t(pred) + uint16_t(diff))); }

enum class Run { Done, Handed, Damaged };

// Decodes blocks [b0, b1) from bit position start, whose data ends at endBits.
// hook(bi, pos) is asked at each block start and may take over the rest
// (returns true).
template <class Hook>
Run decodeBlocks(const Scan& s, Frame& f, const uint8_t* data, uint64_t start, uint64_t endBits, int64_t b0,
                 int64_t b1, Preds& pred, Hook&& hook) {
    Bits b;
    b.base = data;
    b.seek(start);
    Cursor cur(s, f, b0);
    for (int64_t bi = b0; bi < b1; bi++, cur.next()) {
        uint64_t at = b.pos();
        if (at >= endBits) return Run::Damaged;
        if (hook(bi, at, pred)) return Run::Handed;
        Target t = cur.at();
        int diff = 0;
        if (decodeBlock(b, s.dc[size_t(t.sc)], s.ac[size_t(t.sc)], diff) != Block::Ok) return Run::Damaged;
        int16_t& p = pred[size_t(t.sc)];
        p = addDc(p, diff);
        f.comps[size_t(s.comp[size_t(t.sc)])].plane[t.at] = p;
    }
    return b.pos() <= endBits ? Run::Done : Run::Damaged;
}

constexpr auto noHook = [](int64_t, uint64_t, const Preds&) { return false; };

// ---- restart split ----

// Restart intervals [k0, k1) of the scan; false on damage.
bool decodeIntervals(const Scan& s, Frame& f, const Entropy& e, size_t k0, size_t k1) {
    const int64_t mcus = s.mcusX * s.mcusY;
    for (size_t k = k0; k < k1; k++) {
        Preds pred{};
        uint64_t start = e.segStart[k] * 8, end = k + 1 < e.segStart.size() ? e.segStart[k + 1] * 8 : e.bits;
        int64_t m0 = int64_t(k) * s.restart, m1 = std::min(mcus, m0 + s.restart);
        if (decodeBlocks(s, f, e.data.data(), start, end, m0 * s.bpm, m1 * s.bpm, pred, noHook) != Run::Done)
            return false;
    }
    return true;
}

// ---- speculative split ----

// What the second thread found from its guessed start: every block start
// (bit position, place in the MCU) with the block's DC difference.
struct Guess {
    uint32_t pos;  // from the second thread's start
    int16_t diff;
    uint8_t place;
};

// At most this many guesses are kept (32 MiB); past them the first thread
// finishes alone.
constexpr size_t maxGuesses = size_t(4) << 20;

struct Guesses {
    std::vector<Guess> blocks;
    std::vector<size_t> overruns;  // blocks with coefficients past the 64th: damage if they are real
    uint64_t endPos = 0;           // where the last block recorded ends
};

// Decodes from start as though a MCU began there, until the data ends or a
// code is invalid.
void guessBlocks(const Scan& s, const Entropy& e, uint64_t start, size_t expected, size_t limit, Guesses& g) {
    limit = std::min({limit, maxGuesses, size_t(s.blocks()) + 64});
    g.blocks.reserve(std::min(expected, limit));
    Bits b;
    b.base = e.data.data();
    b.seek(start);
    g.endPos = start;
    int place = 0;
    for (uint64_t at = start; at < e.bits && g.blocks.size() < limit; at = b.pos()) {
        int sc = s.placeComp[size_t(place)], diff = 0;
        Block r = decodeBlock(b, s.dc[size_t(sc)], s.ac[size_t(sc)], diff);
        if (r == Block::Bad) break;
        g.blocks.push_back({uint32_t(at - start), int16_t(diff), uint8_t(place)});
        if (r == Block::Overrun) g.overruns.push_back(g.blocks.size() - 1);
        g.endPos = b.pos();
        place = place + 1 == s.bpm ? 0 : place + 1;
    }
}

// The first thread's side: from the second thread's start on, looks for a
// block start both threads agree on; from there the second thread's blocks
// are the true ones and fill the rest of the scan.
class Joiner {
public:
    Joiner(const Scan& s, Frame& f, const Entropy& e, const Guesses& g, uint64_t start, std::jthread& worker)
        : s(s), f(f), e(e), g(g), start(start), worker(worker) {}

    bool operator()(int64_t bi, uint64_t pos, const Preds& pred) {
        if (gaveUp || pos < start) return false;
        if (worker.joinable()) worker.join();
        while (next < g.blocks.size() && start + g.blocks[next].pos < pos) next++;
        if (next == g.blocks.size()) {
            gaveUp = true;
            return false;
        }
        if (start + g.blocks[next].pos != pos || g.blocks[next].place != uint8_t(bi % s.bpm)) return false;
        if (!fillFrom(next, bi, pred)) {
            gaveUp = true;  // the blocks from here are damaged: found again by the first thread
            return false;
        }
        joined = true;
        return true;
    }
    bool synchronised() const { return joined; }

private:
    bool fillFrom(size_t j, int64_t bi, Preds pred) {
        size_t left = size_t(s.blocks() - bi);
        if (g.blocks.size() - j < left) return false;
        uint64_t end = j + left < g.blocks.size() ? start + g.blocks[j + left].pos : g.endPos;
        if (end > e.bits) return false;
        auto over = std::lower_bound(g.overruns.begin(), g.overruns.end(), j);
        if (over != g.overruns.end() && *over < j + left) return false;
        Cursor cur(s, f, bi);
        for (size_t i = 0; i < left; i++, cur.next()) {
            Target t = cur.at();
            int16_t& p = pred[size_t(t.sc)];
            p = addDc(p, g.blocks[j + i].diff);
            f.comps[size_t(s.comp[size_t(t.sc)])].plane[t.at] = p;
        }
        return true;
    }

    const Scan& s;
    Frame& f;
    const Entropy& e;
    const Guesses& g;
    uint64_t start;
    std::jthread& worker;
    size_t next = 0;
    bool gaveUp = false, joined = false;
};

// ---- one scan ----

bool wantsSplit(const JpegDcOptions& o, const Entropy& e, JpegDcSplit kind) {
    if (o.split == kind) return true;
    return o.split == JpegDcSplit::Auto && e.bits / 8 >= o.splitMinBytes && std::thread::hardware_concurrency() >= 2;
}

// Where the second thread starts, in bytes of the scan's data.
uint64_t splitByte(const JpegDcOptions& o, const Entropy& e) {
    double at = std::clamp(o.splitAt, 0.0, 1.0);
    return uint64_t(double(e.bits / 8) * at);
}

bool decodeRestartScan(const Scan& s, Frame& f, const Entropy& e, const JpegDcOptions& o, JpegDcReport& rep) {
    const int64_t mcus = s.mcusX * s.mcusY;
    const size_t n = e.segStart.size();
    if (int64_t(n) != (mcus + s.restart - 1) / s.restart) return false;
    size_t k = n;
    if (wantsSplit(o, e, JpegDcSplit::Restart)) {
        uint64_t at = splitByte(o, e);
        k = size_t(std::lower_bound(e.segStart.begin(), e.segStart.end(), at) - e.segStart.begin());
        if (k == 0) k = n;
    }
    if (k < n) {
        bool second = false;
        try {
            std::jthread worker([&] { second = decodeIntervals(s, f, e, k, n); });
            rep.split = true;
            bool first = decodeIntervals(s, f, e, 0, k);
            worker.join();
            return first && second;
        } catch (const std::system_error&) {  // no thread to be had: one does it all
        }
    }
    return decodeIntervals(s, f, e, 0, n);
}

bool decodePlainScan(const Scan& s, Frame& f, const Entropy& e, const JpegDcOptions& o, JpegDcReport& rep) {
    Preds pred{};
    uint64_t at = splitByte(o, e) * 8;
    if (wantsSplit(o, e, JpegDcSplit::Speculative) && at > 0 && at < e.bits && e.bits - at < (uint64_t(1) << 32)) {
        Guesses g;
        size_t expected = size_t(double(s.blocks()) * (1.0 - double(at) / double(e.bits))) + 64;
        try {
            std::jthread worker([&] {
                try {
                    guessBlocks(s, e, at, expected, o.guessLimit, g);
                } catch (const std::bad_alloc&) {  // the guesses made so far stand
                }
            });
            rep.split = true;
            Joiner join(s, f, e, g, at, worker);
            Run r = decodeBlocks(s, f, e.data.data(), 0, e.bits, 0, s.blocks(), pred, join);
            rep.synchronised = join.synchronised();
            return r != Run::Damaged;
        } catch (const std::system_error&) {
        }
    }
    return decodeBlocks(s, f, e.data.data(), 0, e.bits, 0, s.blocks(), pred, noHook) == Run::Done;
}

// ---- markers ----

struct Parser {
    ByteView b;
    Frame f;
    std::array<std::array<HuffDef, 4>, 2> huff;  // [DC, AC][table]
    std::array<int, 4> q0{};
    std::array<bool, 4> qDefined{};
    int64_t restart = 0;
};

bool readFrame(Parser& p, ByteView seg) {
    if (p.f.seen || seg.size() < 6) return false;
    p.f.seen = true;
    int nf = seg[5];
    if (seg[0] != 8 || (nf != 1 && nf != 3) || seg.size() < 6 + size_t(nf) * 3) return false;
    p.f.h = be16(seg, 1);
    p.f.w = be16(seg, 3);
    if (p.f.w < 1 || p.f.h < 1) return false;  // a height given later (DNL) is not read
    for (int i = 0; i < nf; i++) {
        FrameComp c;
        c.id = seg[6 + size_t(i) * 3];
        c.h = seg[7 + size_t(i) * 3] >> 4;
        c.v = seg[7 + size_t(i) * 3] & 15;
        c.tq = seg[8 + size_t(i) * 3];
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.tq > 3) return false;
        for (const FrameComp& o : p.f.comps)
            if (o.id == c.id) return false;
        p.f.hmax = std::max(p.f.hmax, c.h);
        p.f.vmax = std::max(p.f.vmax, c.v);
        p.f.comps.push_back(c);
    }
    // RGB stored as such (components named R, G, B) is left to the general decoder
    if (nf == 3 && p.f.comps[0].id == 'R' && p.f.comps[1].id == 'G' && p.f.comps[2].id == 'B') return false;
    int64_t ow = (p.f.w + 7) / 8, oh = (p.f.h + 7) / 8;
    if (ow * oh > maxPicturePixels) return false;
    p.f.mcusX = (p.f.w + 8 * p.f.hmax - 1) / (8 * p.f.hmax);
    p.f.mcusY = (p.f.h + 8 * p.f.vmax - 1) / (8 * p.f.vmax);
    for (FrameComp& c : p.f.comps) {
        if (p.f.hmax % c.h || p.f.vmax % c.v) return false;  // only whole upsampling ratios
        c.pw = p.f.mcusX * c.h;
        c.ph = p.f.mcusY * c.v;
    }
    return true;
}

bool readHuffman(Parser& p, ByteView seg) {
    size_t i = 0;
    while (i < seg.size()) {
        if (i + 17 > seg.size()) return false;
        int tc = seg[i] >> 4, th = seg[i] & 15;
        if (tc > 1 || th > 3) return false;
        HuffDef& h = p.huff[size_t(tc)][size_t(th)];
        h = HuffDef{};
        for (size_t l = 1; l <= 16; l++) {
            h.counts[l] = seg[i + l];
            h.n += h.counts[l];
        }
        if (h.n > 256 || i + 17 + size_t(h.n) > seg.size()) return false;
        std::memcpy(h.syms.data(), seg.data() + i + 17, size_t(h.n));
        h.defined = true;
        i += 17 + size_t(h.n);
    }
    return true;
}

bool readQuant(Parser& p, ByteView seg) {
    size_t i = 0;
    while (i < seg.size()) {
        int pq = seg[i] >> 4, tq = seg[i] & 15;
        size_t len = pq ? 128 : 64;
        if (pq > 1 || tq > 3 || i + 1 + len > seg.size()) return false;
        p.q0[size_t(tq)] = pq ? be16(seg, i + 1) : seg[i + 1];
        p.qDefined[size_t(tq)] = true;
        i += 1 + len;
    }
    return true;
}

// The scan header: components, their tables and the block layout.
bool readScan(Parser& p, ByteView seg, Scan& s) {
    if (!p.f.seen || seg.empty()) return false;
    s.n = seg[0];
    if (s.n < 1 || s.n > int(p.f.comps.size()) || seg.size() != 4 + size_t(s.n) * 2) return false;
    for (int i = 0; i < s.n; i++) {
        int id = seg[1 + size_t(i) * 2], td = seg[2 + size_t(i) * 2] >> 4, ta = seg[2 + size_t(i) * 2] & 15;
        auto it = std::find_if(p.f.comps.begin(), p.f.comps.end(), [&](const FrameComp& c) { return c.id == id; });
        if (it == p.f.comps.end() || it->scanned || td > 3 || ta > 3) return false;
        const HuffDef &dcs = p.huff[0][size_t(td)], &acs = p.huff[1][size_t(ta)];
        if (!dcs.defined || !acs.defined || !p.qDefined[size_t(it->tq)]) return false;
        if (!buildDc(dcs, s.dc[size_t(i)]) || !buildAc(acs, s.ac[size_t(i)])) return false;
        it->scanned = true;
        it->q0 = p.q0[size_t(it->tq)];
        s.comp[size_t(i)] = int(it - p.f.comps.begin());
    }
    size_t t = 1 + size_t(s.n) * 2;
    if (seg[t] != 0 || seg[t + 1] != 63 || seg[t + 2] != 0) return false;  // sequential: all coefficients at once
    s.restart = p.restart;
    if (s.n == 1) {
        const FrameComp& c = p.f.comps[size_t(s.comp[0])];
        s.bpm = 1;
        s.mcusX = (int64_t(p.f.w) * c.h + 8 * p.f.hmax - 1) / (8 * p.f.hmax);
        s.mcusY = (int64_t(p.f.h) * c.v + 8 * p.f.vmax - 1) / (8 * p.f.vmax);
        return true;
    }
    s.bpm = 0;
    for (int i = 0; i < s.n; i++) {
        const FrameComp& c = p.f.comps[size_t(s.comp[size_t(i)])];
        for (int dy = 0; dy < c.v; dy++)
            for (int dx = 0; dx < c.h; dx++) {
                if (s.bpm == 10) return false;
                s.placeComp[size_t(s.bpm)] = uint8_t(i);
                s.placeDx[size_t(s.bpm)] = uint8_t(dx);
                s.placeDy[size_t(s.bpm)] = uint8_t(dy);
                s.bpm++;
            }
    }
    s.mcusX = p.f.mcusX;
    s.mcusY = p.f.mcusY;
    return true;
}

// Decodes the scan whose header is seg and whose data starts at from; the
// file offset after its data in next.
bool scan(Parser& p, ByteView seg, size_t from, const JpegDcOptions& o, JpegDcReport& rep, size_t& next) {
    auto s = std::make_unique<Scan>();  // its tables are some 20 KiB
    if (!readScan(p, seg, *s)) return false;
    Entropy e;
    if (!destuff(p.b, from, s->restart > 0, e)) return false;
    next = e.next;
    // every block takes at least two bits: a short file claiming a huge frame
    // is refused before its planes are made
    if (e.bits / 2 < uint64_t(s->blocks())) return false;
    for (int i = 0; i < s->n; i++) {
        FrameComp& c = p.f.comps[size_t(s->comp[size_t(i)])];
        c.plane.assign(size_t(c.pw) * size_t(c.ph), 0);
    }
    return s->restart > 0 ? decodeRestartScan(*s, p.f, e, o, rep) : decodePlainScan(*s, p.f, e, o, rep);
}

bool adobe(ByteView seg) { return seg.size() >= 5 && std::memcmp(seg.data(), "Adobe", 5) == 0; }

// Reads the markers and scans up to the end of the picture.
bool parse(Parser& p, const JpegDcOptions& o, JpegDcReport& rep) {
    const ByteView b = p.b;
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
    size_t i = 2;
    while (i < b.size()) {
        if (b[i] != 0xFF) return false;
        while (i + 1 < b.size() && b[i + 1] == 0xFF) i++;  // fill bytes
        if (i + 1 >= b.size()) break;
        uint8_t m = b[i + 1];
        if (m == 0xD9) break;
        if (i + 4 > b.size()) break;
        size_t len = be16(b, i + 2);
        if (len < 2 || i + 2 + len > b.size()) return false;
        ByteView seg = b.subspan(i + 4, len - 2);
        size_t after = i + 2 + len;
        switch (m) {
        case 0xC0:
        case 0xC1:
            if (!readFrame(p, seg)) return false;
            break;
        case 0xC4:
            if (!readHuffman(p, seg)) return false;
            break;
        case 0xDB:
            if (!readQuant(p, seg)) return false;
            break;
        case 0xDD:
            if (seg.size() != 2) return false;
            p.restart = be16(seg, 0);
            break;
        case 0xDA:
            if (!scan(p, seg, after, o, rep, after)) return false;
            break;
        case 0xEE:
            if (adobe(seg)) return false;  // its colour transform is the general decoder's business
            break;
        default:
            if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE) break;  // application data, comments
            return false;  // other coding processes and markers not understood here
        }
        i = after;
    }
    if (!p.f.seen) return false;
    for (const FrameComp& c : p.f.comps)
        if (!c.scanned) return false;
    return true;
}

// ---- pixels ----

uint8_t clampByte(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// One component's samples at 1/8 scale on the output grid (upsampled by
// repetition): DC × quantiser / 8, rounded, around 128.
std::vector<uint8_t> samples(const Frame& f, const FrameComp& c, int ow, int oh) {
    std::vector<uint8_t> out(size_t(ow) * size_t(oh));
    std::vector<size_t> col(static_cast<size_t>(ow));
    for (int x = 0; x < ow; x++) col[size_t(x)] = size_t(x * c.h / f.hmax);
    for (int y = 0; y < oh; y++) {
        const int16_t* row = c.plane.data() + size_t(y * c.v / f.vmax) * size_t(c.pw);
        uint8_t* o = out.data() + size_t(y) * size_t(ow);
        for (int x = 0; x < ow; x++) o[x] = clampByte(int((int64_t(row[col[size_t(x)]]) * c.q0 + 4) >> 3) + 128);
    }
    return out;
}

Picture toRgb(const Frame& f) {
    Picture p;
    p.w = (f.w + 7) / 8;
    p.h = (f.h + 7) / 8;
    p.fullW = f.w;
    p.fullH = f.h;
    p.ch = 3;
    const size_t n = size_t(p.w) * size_t(p.h);
    p.px.resize(n * 3);
    std::vector<uint8_t> y = samples(f, f.comps[0], p.w, p.h);
    if (f.comps.size() == 1) {
        for (size_t i = 0; i < n; i++) p.px[i * 3] = p.px[i * 3 + 1] = p.px[i * 3 + 2] = y[i];
        return p;
    }
    std::vector<uint8_t> cb = samples(f, f.comps[1], p.w, p.h), cr = samples(f, f.comps[2], p.w, p.h);
    // YCbCr to RGB in 16-bit fixed point, as JFIF defines it
    constexpr int one = 1 << 16, half = 1 << 15;
    auto fix = [](double v) { return int(v * one + 0.5); };
    std::array<int, 256> rCr{}, bCb{}, gCb{}, gCr{};
    for (int i = 0; i < 256; i++) {
        int x = i - 128;
        rCr[size_t(i)] = (fix(1.40200) * x + half) >> 16;
        bCb[size_t(i)] = (fix(1.77200) * x + half) >> 16;
        gCb[size_t(i)] = -fix(0.34414) * x;
        gCr[size_t(i)] = -fix(0.71414) * x + half;
    }
    for (size_t i = 0; i < n; i++) {
        int l = y[i];
        p.px[i * 3] = clampByte(l + rCr[cr[i]]);
        p.px[i * 3 + 1] = clampByte(l + ((gCb[cb[i]] + gCr[cr[i]]) >> 16));
        p.px[i * 3 + 2] = clampByte(l + bCb[cb[i]]);
    }
    return p;
}

}  // namespace

std::optional<Picture> decodeJpegDc(ByteView jpeg, const JpegDcOptions& opt, JpegDcReport* report) {
    JpegDcReport rep;
    Parser p;
    p.b = jpeg;
    bool ok = parse(p, opt, rep);
    if (report) *report = rep;
    if (!ok) return std::nullopt;
    return toRgb(p.f);
}

}  // namespace qv
