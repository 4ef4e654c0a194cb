/*
 * Runs queued calls one at a time on a single worker thread. call() queues a Job carrying a
 * promise and a shared abandon flag, wakes loop(), and waits up to `wait` for the answer. loop()
 * takes jobs in arrival order, skips abandoned ones and fulfils each promise. The destructor sets
 * stopping, so loop() answers the jobs left in the queue with an error and returns before the
 * join.
 */
#include "host/command_thread.h"

#include "engine/lang/lang.h"

namespace qv {

CommandThread::CommandThread(Host& h, std::chrono::milliseconds w)
    : CommandThread([&h](const std::string& name, const nlohmann::json& args) { return h.call(name, args); }, w) {}

// th is the last member, so run and wait are already set when loop() starts.
CommandThread::CommandThread(Runner r, std::chrono::milliseconds w) : run(std::move(r)), wait(w), th([this] { loop(); }) {}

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
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lk(mu);
        if (stopping) return {CallResult::Status::Error, "shutting down"};
        queue.push_back(Job{name, args, {}, abandoned});
        answer = queue.back().done.get_future();
    }
    cv.notify_one();
    if (answer.wait_for(wait) == std::future_status::ready) return answer.get();
    // Only a job that has not yet started is skipped. One already running completes, and its
    // answer goes unread.
    abandoned->store(true);
    return {CallResult::Status::Error, L("프로그램이 앞선 요청을 처리하느라 응답하지 않습니다. 잠시 후 다시 시도해 주세요")};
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
        if (job.abandoned->load()) continue;  // its caller has gone: running it now would surprise the user
        // Host::call never throws; its answer goes straight back to the waiting request.
        job.done.set_value(run(job.name, job.args));
    }
}

}  // namespace qv
