#include "engine/disk.h"

#include <algorithm>
#include <cstring>

#include "engine/lang/lang.h"

namespace qv {

namespace {
constexpr int64_t chunkSize = 0x10000;
constexpr int maxConsecutiveFailures = 64;
}  // namespace

Disk::Disk(std::shared_ptr<RawReader> reader, int64_t sz, int sector, std::string name)
    : Sector(sector < 1 ? 512 : sector), Name(std::move(name)), r(std::move(reader)), size(sz),
      badSeen(sector < 1 ? 512 : sector), spdT(std::chrono::steady_clock::now()) {}

int64_t offsetSet::insertRange(int64_t a, int64_t b, std::vector<int64_t>* fresh, size_t freshMax) {
    if (b <= a) return 0;
    int64_t added = 0, cur = a, lo = a, hi = b;
    auto note = [&](int64_t from, int64_t to) {
        added += (to - from) / step;
        for (int64_t x = from; fresh && x < to && fresh->size() < freshMax; x += step) fresh->push_back(x);
    };
    auto it = runs.upper_bound(a);
    if (it != runs.begin() && std::prev(it)->second >= a) --it;
    while (it != runs.end() && it->first <= b) {
        if (it->first > cur) note(cur, it->first);
        cur = std::max(cur, it->second);
        lo = std::min(lo, it->first);
        hi = std::max(hi, it->second);
        it = runs.erase(it);
    }
    if (cur < b) note(cur, b);
    runs.emplace(lo, hi);
    return added;
}

ReadResult Disk::ReadAt(std::span<uint8_t> p, int64_t off) {
    if (off < 0) return {0, ReadStatus::Error, L("음수 위치")};
    if (off >= size) return {0, ReadStatus::Eof, {}};
    if (p.empty()) return {0, ReadStatus::Ok, {}};
    int64_t n = std::min<int64_t>(int64_t(p.size()), size - off);
    const int64_t sec = Sector;
    int64_t start = off / sec * sec;
    int64_t end = std::min(size, (off + n + sec - 1) / sec * sec);
    if (off == start && off + n == end) {
        readAligned(p.subspan(0, size_t(n)), off);
    } else {
        Bytes temp(size_t(end - start));
        readAligned(temp, start);
        std::memcpy(p.data(), temp.data() + (off - start), size_t(n));
    }
    if (n == int64_t(p.size())) return {n, ReadStatus::Ok, {}};
    return {n, ReadStatus::Eof, {}};
}

Bytes Disk::read(int64_t off, size_t n) {
    Bytes b(n);
    if (off >= 0) ReadAt(b, off);
    return b;
}

void Disk::markBad(int64_t at) { markBadRange(at, at + Sector); }

// A sector met again (the search's read-ahead, a carver's window, a preview)
// is the same damage: it is counted and listed once.
void Disk::markBadRange(int64_t from, int64_t to) {
    int64_t added;
    {
        std::lock_guard lk(badMu);
        added = badSeen.insertRange(from, to, &badAt, maxBadListed);
    }
    Bad.fetch_add(added);
}

void Disk::CountPastEnd(int64_t off, int64_t len) {
    const int64_t sec = Sector;
    int64_t from = (std::max(off, size) + sec - 1) / sec * sec;
    int64_t to = (off + len + sec - 1) / sec * sec;
    if (len > 0 && to > from) markBadRange(from, to);
}

std::vector<int64_t> Disk::BadAt() const {
    std::lock_guard lk(badMu);
    return badAt;
}

void Disk::readAligned(std::span<uint8_t> buf, int64_t off) {
    const int64_t len = int64_t(buf.size());
    ReadResult whole = r->ReadAt(buf, off);
    bool good = whole.n == len || (whole.st == ReadStatus::Eof && off + whole.n >= size);
    if (good) {
        if (whole.n < len) std::memset(buf.data() + std::max<int64_t>(whole.n, 0), 0, size_t(len - std::max<int64_t>(whole.n, 0)));
        nread.fetch_add(len);
        return;
    }
    for (int64_t c = 0; c < len; c += chunkSize) {
        int64_t clen = std::min(chunkSize, len - c);
        auto chunk = buf.subspan(size_t(c), size_t(clen));
        ReadResult cr = r->ReadAt(chunk, off + c);
        if (cr.n == clen && cr.st != ReadStatus::Error) continue;
        readSectors(chunk, off + c);
    }
    nread.fetch_add(len);
}

bool Disk::readPiece(std::span<uint8_t> piece, int64_t at) {
    return r->ReadAt(piece, at).n == int64_t(piece.size());
}

void Disk::zeroBad(std::span<uint8_t> piece, int64_t at) {
    std::memset(piece.data(), 0, piece.size());
    for (int64_t s = 0; s < int64_t(piece.size()); s += Sector) markBad(at + s);
}

// Sector by sector through a chunk that failed as a whole. After 64
// consecutive failures the bad stretch is taken to go on, and the rest of the
// chunk is halved instead of read sector by sector: a few reads find where
// the stretch ends, and the readable sectors after it are still read.
void Disk::readSectors(std::span<uint8_t> chunk, int64_t at) {
    const int64_t clen = int64_t(chunk.size());
    int fails = 0;
    for (int64_t s = 0; s < clen; s += Sector) {
        if (fails >= maxConsecutiveFailures) {
            readAfterRun(chunk, at, s, clen, false);
            return;
        }
        auto piece = chunk.subspan(size_t(s), size_t(std::min<int64_t>(Sector, clen - s)));
        if (readPiece(piece, at + s)) {
            fails = 0;
            continue;
        }
        zeroBad(piece, at + s);
        fails++;
    }
}

// [lo, hi) of the chunk follows a run of bad sectors; knownBad tells that one
// read of the whole of it has already failed.
void Disk::readAfterRun(std::span<uint8_t> chunk, int64_t at, int64_t lo, int64_t hi, bool knownBad) {
    while (lo < hi) {
        auto all = chunk.subspan(size_t(lo), size_t(hi - lo));
        if (!knownBad && readPiece(all, at + lo)) return;
        if (hi - lo <= Sector) {
            zeroBad(all, at + lo);
            return;
        }
        int64_t mid = lo + (hi - lo) / 2 / Sector * Sector;
        if (mid <= lo) mid = lo + Sector;
        auto back = chunk.subspan(size_t(mid), size_t(hi - mid));
        if (readPiece(back, at + mid)) {
            // the stretch ends in the front half
            hi = mid;
            knownBad = true;
            continue;
        }
        // still bad at mid: the front half is taken as part of the stretch
        zeroBad(chunk.subspan(size_t(lo), size_t(mid - lo)), at + lo);
        lo = mid;
        knownBad = true;
    }
}

double Disk::Speed() {
    std::lock_guard lk(spdMu);
    auto now = std::chrono::steady_clock::now();
    double secs = std::chrono::duration<double>(now - spdT).count();
    if (secs >= 1.0) {
        int64_t n = nread.load();
        spd = double(n - spdN) / secs / 1e6;
        spdN = n;
        spdT = now;
    }
    return spd;
}

}  // namespace qv
