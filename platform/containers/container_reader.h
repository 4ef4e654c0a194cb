// A disk-image container (E01, VHD/VHDX, VMDK, QCOW2) read through its
// library as a positional reader.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/disk.h"

namespace qv {

// One open handle of a container library. The libraries keep a current
// offset and caches in their handles, so one handle serves one read at a time.
class ContainerHandle {
public:
    virtual ~ContainerHandle() = default;
    virtual ReadResult readAt(std::span<uint8_t> buf, int64_t off) = 0;
    virtual int64_t mediaSize() const = 0;
    virtual int sectorSize() const { return 512; }
    // Decoding costs more than handing a piece to another thread (E01's checksums),
    // so large reads are worth cutting into pieces.
    virtual bool costlyReads() const { return false; }
};

// Opens one more handle on the same container; on failure returns nullptr
// and sets reason (the library's text).
using HandleOpener = std::function<std::unique_ptr<ContainerHandle>(std::string& reason)>;

// Concurrent reads borrow a handle each from a small pool, opened on demand up
// to maxHandles; with maxHandles 1 reads are serialised on one handle. Where
// decoding is costly, a large read (the deep scan reads 4 MiB at a time) is cut
// into pieces read side by side on several handles: E01 checks a checksum on
// every 32 KiB chunk, which bounds its speed. For the other formats a read is
// little more than a copy and cutting it only adds hand-overs.
class ContainerReader : public RawReader {
public:
    // first is the handle opened to recognise the container; it joins the pool.
    ContainerReader(HandleOpener opener, std::unique_ptr<ContainerHandle> first, int maxHandles);
    ~ContainerReader() override;
    ContainerReader(const ContainerReader&) = delete;
    ContainerReader& operator=(const ContainerReader&) = delete;

    ReadResult ReadAt(std::span<uint8_t> buf, int64_t off) override;
    std::string Stopped() override { return problem ? problem() : std::string(); }
    // Where Stopped learns whether the container proved too damaged to read.
    void setProblem(std::function<std::string()> p) { problem = std::move(p); }
    // Returns at once: idle handles close now, borrowed ones when their read ends;
    // later reads fail.
    void close();
    // Handles opened so far (for the benchmark and tests).
    int handlesOpen();

    // Reads smaller than two pieces are not cut.
    static constexpr size_t minPiece = 512 << 10;

private:
    std::unique_ptr<ContainerHandle> borrow(std::string& why);
    void giveBack(std::unique_ptr<ContainerHandle> h);
    ReadResult readOne(std::span<uint8_t> buf, int64_t off);
    ReadResult readPieces(std::span<uint8_t> buf, int64_t off, size_t pieces);
    void run(std::function<void()> job);
    void work();

    HandleOpener opener;
    std::function<std::string()> problem;
    std::mutex mu;
    std::condition_variable freed;
    std::vector<std::unique_ptr<ContainerHandle>> idle;
    int open = 0;   // handles alive, idle or borrowed
    int limit;      // lowered when the library will not open another one
    const int maxPieces;  // what a large read is cut into: maxHandles, or 1 for cheap reads
    bool closed = false;

    // Helpers reading the pieces of large reads; started on the first one.
    std::mutex jobMu;
    std::condition_variable jobCv;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::vector<std::thread> helpers;  // last: joined before the rest goes
};

}  // namespace qv
