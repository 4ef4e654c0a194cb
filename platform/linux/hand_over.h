// A descriptor that closes itself, and the answer of whoever was asked to open a device for us.
#pragma once
#include <unistd.h>

#include <string>
#include <utility>

namespace qv {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// How asking someone else to open a device ended.
enum class HandOver {
    Opened,       // fd holds the device, read-only
    Refused,      // asked, and the answer was no (or the prompt was cancelled)
    Failed,       // allowed, but the device could not be opened (detail says why)
    Unavailable,  // nobody to ask: try the next way
};

struct HandOverResult {
    HandOver outcome = HandOver::Unavailable;
    UniqueFd fd;
    std::string detail;  // why, for the log and the message
};

}  // namespace qv
