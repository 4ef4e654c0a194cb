// The source being examined: a fixed-size, byte-addressable reader that never
// fails on unreadable media (bad sectors come back as zeros and are counted).
#pragma once
#include <atomic>
#include <chrono>
#include <map>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "engine/bytes.h"

namespace qv {

enum class ReadStatus { Ok, Eof, Error };

// A set of sector offsets kept as stretches [start, end), so that a dead
// region of millions of sectors costs a few entries.
class offsetSet {
public:
    explicit offsetSet(int64_t step = 512) : step(step) {}
    // Adds the sectors of [a, b) (multiples of the step) and returns how many
    // were not there yet; their offsets are appended to fresh while it holds
    // fewer than freshMax.
    int64_t insertRange(int64_t a, int64_t b, std::vector<int64_t>* fresh = nullptr, size_t freshMax = 0);

private:
    int64_t step;
    std::map<int64_t, int64_t> runs;  // start -> end
};

struct ReadResult {
    int64_t n = 0;
    ReadStatus st = ReadStatus::Ok;
    std::string msg;  // text of an Error
    bool ok() const { return st == ReadStatus::Ok; }
};

// Positional reader supplied by the host. Concurrent calls must be allowed.
class RawReader {
public:
    virtual ~RawReader() = default;
    virtual ReadResult ReadAt(std::span<uint8_t> buf, int64_t off) = 0;
    // Why the reader has stopped reading its source altogether (a damaged
    // container); "" while it reads.
    virtual std::string Stopped() { return {}; }
};

class Disk {
public:
    // sector < 1 is taken as 512.
    Disk(std::shared_ptr<RawReader> r, int64_t size, int sector, std::string name);
    Disk(const Disk&) = delete;
    Disk& operator=(const Disk&) = delete;

    ReadResult ReadAt(std::span<uint8_t> p, int64_t off);
    // Convenience: n bytes at off (zero-filled past the end).
    Bytes read(int64_t off, size_t n);
    int64_t Size() const { return size; }
    double Speed();
    std::vector<int64_t> BadAt() const;
    // A file's content asked for [off, off + len) and the source ended first
    // (a cut-short image): those sectors are counted as unreadable, once.
    void CountPastEnd(int64_t off, int64_t len);
    // The reader's Stopped: why nothing more is read from the source ("" normally).
    std::string SourceStopped() { return r->Stopped(); }

    static constexpr size_t maxBadListed = 1000;

    const int Sector;
    const std::string Name;
    std::atomic<int64_t> Bad{0};

private:
    void readAligned(std::span<uint8_t> buf, int64_t off);
    void readSectors(std::span<uint8_t> chunk, int64_t at);
    void readAfterRun(std::span<uint8_t> chunk, int64_t at, int64_t lo, int64_t hi, bool knownBad);
    bool readPiece(std::span<uint8_t> piece, int64_t at);
    void zeroBad(std::span<uint8_t> piece, int64_t at);
    void markBad(int64_t at);
    void markBadRange(int64_t from, int64_t to);

    std::shared_ptr<RawReader> r;
    const int64_t size;
    mutable std::mutex badMu;
    std::vector<int64_t> badAt;
    offsetSet badSeen;  // every bad sector met, as stretches
    std::atomic<int64_t> nread{0};
    std::mutex spdMu;
    std::chrono::steady_clock::time_point spdT;
    int64_t spdN = 0;
    double spd = 0;
};

}  // namespace qv
