// Browser mode: one thread that runs the page's calls one at a time, in the
// order they arrive (the window runs them on its own thread instead).
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "host/commands.h"

namespace qv {

// How long a caller waits for its answer before it is told the program is busy.
constexpr std::chrono::milliseconds commandWait{30000};

class CommandThread {
public:
    using Runner = std::function<CallResult(const std::string&, const nlohmann::json&)>;

    explicit CommandThread(Host& host, std::chrono::milliseconds wait = commandWait);
    // Runs calls through run instead of a Host (for tests).
    CommandThread(Runner run, std::chrono::milliseconds wait);
    // Finishes the call in progress, answers queued ones with an error, then ends.
    ~CommandThread();
    CommandThread(const CommandThread&) = delete;
    CommandThread& operator=(const CommandThread&) = delete;

    // Queues a call and waits for its answer, at most the wait given: a call
    // that hangs (a stalled device) must not hold every later caller, and the
    // server's workers with them, for ever. A call given up on before it began
    // is not run.
    CallResult call(const std::string& name, const nlohmann::json& args);

private:
    struct Job {
        std::string name;
        nlohmann::json args;
        std::promise<CallResult> done;
        std::shared_ptr<std::atomic<bool>> abandoned;
    };
    void loop();

    Runner run;
    std::chrono::milliseconds wait;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Job> queue;
    bool stopping = false;
    std::thread th;
};

}  // namespace qv
