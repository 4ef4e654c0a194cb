#include "host/command_thread.h"

namespace qv {

CommandThread::CommandThread(Host& h) : host(h), th([this] { loop(); }) {}

CommandThread::~CommandThread() {
    {
        std::lock_guard lk(mu);
        stopping = true;
    }
    cv.notify_all();
    th.join();
}

CallResult CommandThread::call(const std::string& name, const nlohmann::json& args) {
    std::future<CallResult> answer;
    {
        std::lock_guard lk(mu);
        if (stopping) return {CallResult::Status::Error, "shutting down"};
        queue.push_back(Job{name, args, {}});
        answer = queue.back().done.get_future();
    }
    cv.notify_one();
    return answer.get();
}

void CommandThread::loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lk(mu);
            cv.wait(lk, [this] { return stopping || !queue.empty(); });
            if (stopping) {
                for (Job& left : queue) left.done.set_value({CallResult::Status::Error, "shutting down"});
                queue.clear();
                return;
            }
            job = std::move(queue.front());
            queue.pop_front();
        }
        // Host::call never throws; its answer goes straight back to the waiting request.
        job.done.set_value(host.call(job.name, job.args));
    }
}

}  // namespace qv
