#include "host/server_pool.h"

#include <set>

#include "host/socket_watch.h"

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;

// The worker's pool and connection, for the server's handlers on that thread.
thread_local ServerPool* curPool = nullptr;
thread_local int64_t curConn = -1;

}  // namespace

ServerPool::ServerPool(int port, PoolLimits limits) : port(port), limits(limits) {
    for (size_t i = 0; i < limits.minThreads; i++) workers.emplace_back([this] { work(); });
    watcher = std::thread([this] { watch(); });
}

ServerPool::~ServerPool() { shutdown(); }

void ServerPool::enqueue(std::function<void()> fn) {
    std::unique_lock lk(mu);
    // When the list is full the listener waits, and further connections queue
    // in the kernel instead of in our memory.
    room.wait(lk, [this] { return jobs.size() < limits.maxWaiting || down; });
    int64_t conn = adoptNewest();
    jobs.push_back(Job{std::move(fn), conn});
    if (idle < jobs.size() && workers.size() < limits.maxThreads && !down) workers.emplace_back([this] { work(); });
    ready.notify_one();
}

void ServerPool::shutdown() {
    {
        std::lock_guard lk(mu);
        if (down && !watcher.joinable()) return;
        down = true;
    }
    ready.notify_all();
    room.notify_all();
    timer.notify_all();
    // The workers list no longer grows once down is set.
    for (auto& t : workers)
        if (t.joinable()) t.join();
    if (watcher.joinable()) watcher.join();
    std::lock_guard lk(mu);
    for (auto& [id, c] : conns) sockets::close(c.socket);
    conns.clear();
}

void ServerPool::requestRead() {
    if (curPool) curPool->arm(curConn, false);
}

void ServerPool::answerSent() {
    if (curPool) curPool->arm(curConn, true);
}

void ServerPool::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lk(mu);
            idle++;
            ready.wait(lk, [this] { return !jobs.empty() || down; });
            idle--;
            if (jobs.empty()) return;
            job = std::move(jobs.front());
            jobs.pop_front();
            room.notify_one();
        }
        curPool = this;
        curConn = job.conn;
        arm(job.conn, true);
        job.fn();
        release(job.conn);
        curPool = nullptr;
        curConn = -1;
    }
}

// Shuts down every connection whose request is overdue. Shutting the socket
// down (not closing it) makes the worker's read fail at once, and the server
// then closes it as it would any broken connection.
void ServerPool::watch() {
    std::unique_lock lk(mu);
    while (!down) {
        Clock::time_point next = Clock::time_point::max();
        const Clock::time_point now = Clock::now();
        for (auto& [id, c] : conns) {
            if (c.deadline <= now) {
                sockets::shutDown(c.socket);
                c.deadline = Clock::time_point::max();
            } else if (c.deadline < next) {
                next = c.deadline;
            }
        }
        if (next == Clock::time_point::max()) timer.wait(lk);
        else timer.wait_until(lk, next);
    }
}

// The server hands us the job, not the socket: the connection just accepted
// is the one socket on our port that no job holds yet. A duplicate of it is
// kept, so that its inode stays its own while it is watched. Called under mu.
int64_t ServerPool::adoptNewest() {
    std::set<uint64_t> held;
    for (const auto& [id, c] : conns) held.insert(c.identity);
    std::vector<sockets::Accepted> fresh;
    for (const sockets::Accepted& s : sockets::acceptedOn(port))
        if (!held.count(s.identity)) fresh.push_back(s);
    // More than one would leave us guessing which belongs to this job; then
    // none is watched and the connection keeps only the per-read timeout.
    if (fresh.size() != 1) return -1;
    sockets::Native dup = sockets::duplicate(fresh[0].socket);
    if (dup == sockets::none) return -1;
    int64_t id = nextConn++;
    conns[id] = Conn{dup, fresh[0].identity, Clock::time_point::max()};
    return id;
}

void ServerPool::arm(int64_t conn, bool reading) {
    std::lock_guard lk(mu);
    auto it = conns.find(conn);
    if (it == conns.end()) return;
    it->second.deadline = reading ? Clock::now() + limits.requestTime : Clock::time_point::max();
    timer.notify_one();
}

void ServerPool::release(int64_t conn) {
    std::lock_guard lk(mu);
    auto it = conns.find(conn);
    if (it == conns.end()) return;
    sockets::close(it->second.socket);
    conns.erase(it);
}

}  // namespace qv
