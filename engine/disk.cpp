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
      spdT(std::chrono::steady_clock::now()) {}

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

void Disk::markBad(int64_t at) {
    Bad.fetch_add(1);
    std::lock_guard lk(badMu);
    if (badAt.size() < maxBadListed) badAt.push_back(at);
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
        int fails = 0;
        for (int64_t s = 0; s < clen; s += Sector) {
            int64_t slen = std::min<int64_t>(Sector, clen - s);
            auto piece = chunk.subspan(size_t(s), size_t(slen));
            if (fails < maxConsecutiveFailures) {
                ReadResult sr = r->ReadAt(piece, off + c + s);
                if (sr.n == slen) {
                    fails = 0;
                    continue;
                }
            }
            std::memset(piece.data(), 0, piece.size());
            markBad(off + c + s);
            fails++;
        }
    }
    nread.fetch_add(len);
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
