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

class Session;
struct FileEntry;

// Bytes the content reader can give of e when at most max bytes are asked
// (max <= 0: the whole file): the size, cut by max and by the extents (or the
// resident bytes) when they end early.
int64_t ContentLen(const FileEntry& e, int64_t max);

// The content bytes [off, off + len) of e, cut at its size, into w. Plain
// extents are entered at off; compressed units before off are passed over
// without being read. Plain content is read only as far as the range goes,
// with one buffer of at most contentBlock bytes. Results as WriteFile (n
// counts from off); ReadRange(0, max) gives the bytes of WriteFile(max).
ReadOut ReadRange(Session& s, const FileEntry& e, Sink& w, int64_t off, int64_t len);

// LZNT1 decompression into dst, which the caller has filled with zeros.
// Damaged input never fails: what was not produced stays zero.
void lznt1(ByteView src, std::span<uint8_t> dst);

}  // namespace qv
