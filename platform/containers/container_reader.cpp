/*
 * Pools a container's open handles among reading threads. borrow hands out an idle handle, opens
 * another through the opener up to limit, or waits on freed; giveBack returns it. ReadAt reads
 * through one handle, or splits a large buffer into pieces when the first handle reports costly
 * reads. Those pieces are read in parallel by helper threads and the caller. After close, borrows
 * fail with EBADF and handles still out are destroyed on return. The destructor lets the helpers
 * finish queued jobs and joins them.
 */
#include "platform/containers/container_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qv {

ContainerReader::ContainerReader(HandleOpener op, std::unique_ptr<ContainerHandle> first, int maxHandles)
    : opener(std::move(op)),
      limit(std::max(1, maxHandles)),
      maxPieces(first->costlyReads() ? std::max(1, maxHandles) : 1) {
    idle.push_back(std::move(first));
    open = 1;
}

ContainerReader::~ContainerReader() {
    {
        std::lock_guard lk(jobMu);
        stopping = true;
    }
    jobCv.notify_all();
    for (std::thread& t : helpers) t.join();
}

std::unique_ptr<ContainerHandle> ContainerReader::borrow(std::string& why) {
    std::unique_lock lk(mu);
    for (;;) {
        if (closed) {
            why = std::strerror(EBADF);
            return nullptr;
        }
        if (!idle.empty()) {
            auto h = std::move(idle.back());
            idle.pop_back();
            return h;
        }
        if (open < limit) break;
        freed.wait(lk);
    }
    // Counted before unlocking so that threads opening at the same time cannot pass limit.
    open++;
    lk.unlock();
    std::string reason;
    std::unique_ptr<ContainerHandle> h = opener(reason);  // opened outside the lock: it reads headers
    if (h) return h;
    // No more handles to be had (descriptors, memory): make do with those open.
    lk.lock();
    open--;
    if (open == 0) {
        why = reason;
        return nullptr;
    }
    // Example: limit 8 with 3 open and the fourth open failing sets limit to 3, so later borrows
    // wait for a handle instead of trying the opener again.
    limit = open;
    lk.unlock();
    return borrow(why);
}

void ContainerReader::giveBack(std::unique_ptr<ContainerHandle> h) {
    {
        std::lock_guard lk(mu);
        if (!closed) {
            idle.push_back(std::move(h));
            freed.notify_one();
            return;
        }
        // Only when closed: close already subtracted the idle handles, so a handle out at that
        // time is uncounted here.
        open--;
    }
    h.reset();  // closed meanwhile: this handle goes now
}

ReadResult ContainerReader::ReadAt(std::span<uint8_t> buf, int64_t off) {
    // Each piece is at least minPiece bytes; fewer than two pieces means a plain read.
    const size_t pieces = std::min(size_t(maxPieces), buf.size() / minPiece);
    if (pieces >= 2) return readPieces(buf, off, pieces);
    return readOne(buf, off);
}

// The pieces are read on the helpers and this thread; the result is that of a
// plain read: the bytes up to the first piece that came back short.
ReadResult ContainerReader::readPieces(std::span<uint8_t> buf, int64_t off, size_t pieces) {
    constexpr size_t align = 64 << 10;
    // Rounded up to a multiple of 64 KiB. Example: 1,000,000 bytes in 3 pieces gives step 393,216,
    // and the last piece is 213,568 bytes. With 200,000 bytes, step is 131,072 and the third piece
    // is empty.
    const size_t step = (buf.size() / pieces + align - 1) / align * align;
    std::vector<ReadResult> results(pieces);
    std::mutex doneMu;
    std::condition_variable doneCv;
    // The jobs capture these locals by reference, so the wait below must finish before this
    // function returns.
    size_t left = pieces - 1;
    for (size_t i = 1; i < pieces; i++) {
        const size_t from = std::min(buf.size(), i * step);
        const size_t len = std::min(buf.size() - from, step);
        run([&, i, from, len] {
            ReadResult r = readOne(buf.subspan(from, len), off + int64_t(from));
            std::lock_guard lk(doneMu);
            results[i] = std::move(r);
            if (--left == 0) doneCv.notify_one();
        });
    }
    // The caller reads piece 0 itself, so helpers are needed only for the rest.
    results[0] = readOne(buf.first(std::min(step, buf.size())), off);
    {
        std::unique_lock lk(doneMu);
        doneCv.wait(lk, [&] { return left == 0; });
    }
    int64_t n = 0;
    for (size_t i = 0; i < pieces; i++) {
        const int64_t want = int64_t(std::min(buf.size() - std::min(buf.size(), i * step), step));
        n += results[i].n;
        // The sum stops at the first short or failed piece; bytes read by later pieces are not
        // counted.
        if (results[i].n < want || !results[i].ok()) return {n, results[i].st, results[i].msg};
    }
    return {n, ReadStatus::Ok, {}};
}

void ContainerReader::run(std::function<void()> job) {
    {
        std::lock_guard lk(jobMu);
        jobs.push_back(std::move(job));
        // Helpers number at most maxPieces minus one and stay until destruction.
        if (helpers.size() + 1 < size_t(maxPieces)) helpers.emplace_back([this] { work(); });
    }
    jobCv.notify_one();
}

void ContainerReader::work() {
    std::unique_lock lk(jobMu);
    for (;;) {
        jobCv.wait(lk, [&] { return stopping || !jobs.empty(); });
        // Returns only on an empty queue, so jobs queued before stopping still run.
        if (jobs.empty()) return;  // stopping, nothing left
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        lk.unlock();
        job();
        lk.lock();
    }
}

ReadResult ContainerReader::readOne(std::span<uint8_t> buf, int64_t off) {
    std::string why;
    std::unique_ptr<ContainerHandle> h = borrow(why);
    if (!h) return {0, ReadStatus::Error, why};
    ReadResult r = h->readAt(buf, off);
    giveBack(std::move(h));
    return r;
}

void ContainerReader::close() {
    std::vector<std::unique_ptr<ContainerHandle>> going;
    {
        std::lock_guard lk(mu);
        closed = true;
        going.swap(idle);
        open -= int(going.size());
        freed.notify_all();
    }
    // going closes here, outside the lock
}

int ContainerReader::handlesOpen() {
    std::lock_guard lk(mu);
    return open;
}

}  // namespace qv
