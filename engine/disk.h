// The source being examined: a fixed-size, byte-addressable reader that never
// fails on unreadable media (bad sectors come back as zeros and are counted).
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "engine/bytes.h"

namespace qv {

enum class ReadStatus { Ok, Eof, Error };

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

    static constexpr size_t maxBadListed = 1000;

    const int Sector;
    const std::string Name;
    std::atomic<int64_t> Bad{0};

private:
    void readAligned(std::span<uint8_t> buf, int64_t off);
    void markBad(int64_t at);

    std::shared_ptr<RawReader> r;
    const int64_t size;
    mutable std::mutex badMu;
    std::vector<int64_t> badAt;
    std::atomic<int64_t> nread{0};
    std::mutex spdMu;
    std::chrono::steady_clock::time_point spdT;
    int64_t spdN = 0;
    double spd = 0;
};

}  // namespace qv
