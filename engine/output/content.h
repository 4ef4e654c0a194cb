// Reading a found file's content: resident bytes, plain extents (with sparse
// holes) or NTFS-compressed extents. Session::WriteFile is the entry point.
#pragma once
#include <cstdint>
#include <span>

#include "engine/bytes.h"
#include "engine/err.h"

namespace qv {

// What a sink answers: how many bytes it took and its error, if any.
struct WriteRes {
    int64_t n = 0;
    Err err;
};

// A byte sink (a buffered file writer, a memory buffer).
class Sink {
public:
    virtual ~Sink() = default;
    virtual WriteRes Write(ByteView p) = 0;
};

// Collects everything written in memory.
class bytesW : public Sink {
public:
    WriteRes Write(ByteView p) override;
    Bytes b;
};

// Outcome of WriteFile: the bytes the sink accepted, and why it stopped.
// Short means the extents ended before the file did (err is empty then);
// err carries a stop, a sink failure or nothing.
struct ReadOut {
    int64_t n = 0;
    Err err;
    bool Short = false;
};

// Plain content moves in blocks of this size.
constexpr int64_t contentBlock = 1 << 20;

// LZNT1 decompression into dst, which the caller has filled with zeros.
// Damaged input never fails: what was not produced stays zero.
void lznt1(ByteView src, std::span<uint8_t> dst);

}  // namespace qv
