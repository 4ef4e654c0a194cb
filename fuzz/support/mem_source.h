// The fuzz input as a source: a Disk over bytes in memory, read as an image
// file would be (end-of-data at the end, no failing sectors).
#pragma once
#include <cstring>
#include <memory>

#include "engine/disk.h"
#include "engine/session.h"

namespace qv::fuzz {

class MemSource : public RawReader {
public:
    MemSource(const uint8_t* data, size_t size) : bytes(data, data + size) {}
    ReadResult ReadAt(std::span<uint8_t> buf, int64_t off) override {
        if (off < 0 || off >= int64_t(bytes.size())) return {0, ReadStatus::Eof, {}};
        size_t n = std::min(buf.size(), bytes.size() - size_t(off));
        std::memcpy(buf.data(), bytes.data() + off, n);
        return {int64_t(n), n == buf.size() ? ReadStatus::Ok : ReadStatus::Eof, {}};
    }

private:
    Bytes bytes;
};

inline std::shared_ptr<Disk> memDisk(const uint8_t* data, size_t size) {
    return std::make_shared<Disk>(std::make_shared<MemSource>(data, size), int64_t(size), 512, "fuzz");
}

inline std::unique_ptr<Session> memSession(const uint8_t* data, size_t size) {
    return std::make_unique<Session>(memDisk(data, size));
}

}  // namespace qv::fuzz
