// The page server's workers. Any local user can connect to the loopback
// port, token or not, so a client that sends its request slowly must not be
// able to hold the workers the page needs: every request has to arrive whole
// within a time limit (its connection is shut down otherwise), and the pool
// grows while all of its workers are busy.
#pragma once
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace qv {

struct PoolLimits {
    size_t minThreads = 16;   // browsers keep 6 connections per host; leave headroom
    size_t maxThreads = 96;   // grown into only while slow clients hold workers
    size_t maxWaiting = 256;  // accepted connections waiting for a worker
    std::chrono::milliseconds requestTime{5000};  // to receive one whole request
};

class ServerPool : public httplib::TaskQueue {
public:
    // port: the server's own port, by which a freshly accepted connection is known.
    ServerPool(int port, PoolLimits limits);
    ~ServerPool() override;

    // Called by the server's listener right after it accepted a connection.
    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

    // On a worker's thread: the request being read has arrived whole.
    static void requestRead();
    // On a worker's thread: the answer is out; the next request on the same
    // connection must again arrive within the limit.
    static void answerSent();

private:
    struct Conn {
        std::intptr_t socket = -1;  // our own duplicate, so the socket stays the same while watched
        uint64_t identity = 0;
        std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    };
    struct Job {
        std::function<void()> fn;
        int64_t conn = -1;
    };
    void work();
    void watch();
    int64_t adoptNewest();
    void arm(int64_t conn, bool reading);
    void release(int64_t conn);

    const int port;
    const PoolLimits limits;
    std::mutex mu;
    std::condition_variable ready, room, timer;
    std::deque<Job> jobs;
    size_t idle = 0;
    bool down = false;
    std::vector<std::thread> workers;
    std::map<int64_t, Conn> conns;
    int64_t nextConn = 1;
    std::thread watcher;
};

}  // namespace qv
