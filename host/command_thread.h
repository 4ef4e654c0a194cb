// Browser mode: one thread that runs the page's calls one at a time, in the
// order they arrive (the window runs them on its own thread instead).
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "host/commands.h"

namespace qv {

class CommandThread {
public:
    explicit CommandThread(Host& host);
    // Finishes the call in progress, answers queued ones with an error, then ends.
    ~CommandThread();
    CommandThread(const CommandThread&) = delete;
    CommandThread& operator=(const CommandThread&) = delete;

    // Queues a call and waits for its answer.
    CallResult call(const std::string& name, const nlohmann::json& args);

private:
    struct Job {
        std::string name;
        nlohmann::json args;
        std::promise<CallResult> done;
    };
    void loop();

    Host& host;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Job> queue;
    bool stopping = false;
    std::thread th;
};

}  // namespace qv
