// Work split between this thread and one more: the machines this runs on
// have at least two cores, and the large walks (matching, parsing, trees)
// divide evenly.
#pragma once
#include <exception>
#include <thread>
#include <utility>

namespace qv {

// Calls f, keeping the first exception it throws in failed instead of letting
// it leave a thread.
template <typename F>
void catchInto(std::exception_ptr& failed, F&& f) noexcept {
    try {
        std::forward<F>(f)();
    } catch (...) {
        if (!failed) failed = std::current_exception();
    }
}

// Runs there on a second thread while here runs on this one, and returns once
// both are done. An exception from here wins; otherwise one from there is
// thrown again on this thread.
template <typename Here, typename There>
void onTwoCores(Here&& here, There&& there) {
    std::exception_ptr failed;
    {
        std::jthread helper([&] { catchInto(failed, there); });
        here();
    }
    if (failed) std::rethrow_exception(failed);
}

}  // namespace qv
