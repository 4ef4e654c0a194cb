/*
 * Shares a pool of container handles among concurrent readers. Each ReadAt borrows an idle handle,
 * or opens a new one through the opener while fewer than limit exist, or else waits on freed; it
 * gives the handle back when done. open counts every existing handle, lent or idle, and mu guards
 * it together with idle, limit and closed. When the opener fails, limit shrinks to the handles
 * already open, so later borrowers wait instead of retrying. close marks the pool closed and frees
 * the idle handles; lent ones are freed as they come back.
 */
#include "host/platform/linux/containers/container_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qv {

ContainerReader::ContainerReader(HandleOpener op, std::unique_ptr<ContainerHandle> first, int maxHandles)
    : opener(std::move(op)), limit(std::max(1, maxHandles)) {
    idle.push_back(std::move(first));
    open = 1;
}

ContainerReader::~ContainerReader() = default;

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
        // All limit handles are lent: sleep until giveBack or close, then the loop checks closed
        // and idle again.
        freed.wait(lk);
    }
    // The slot is reserved before unlocking, so other borrowers opening at the same time cannot
    // push open past limit.
    open++;
    lk.unlock();
    std::string reason;
    std::unique_ptr<ContainerHandle> h = opener(reason);  // opened outside the lock: it reads headers
    if (h) return h;
    // No more handles to be had (descriptors, memory): make do with those open.
    lk.lock();
    open--;
    // No handle exists to wait for, so waiting would never end: the opener's reason is returned
    // instead.
    if (open == 0) {
        why = reason;
        return nullptr;
    }
    // For example, limit 8 with 3 open and a failing fourth open gives limit 3; the retry below
    // then waits for one of those 3.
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
        // close subtracted only the idle handles, so a handle lent at that time is counted down
        // here.
        open--;
    }
    h.reset();  // closed meanwhile: this handle goes now
}

ReadResult ContainerReader::ReadAt(std::span<uint8_t> buf, int64_t off) {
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
