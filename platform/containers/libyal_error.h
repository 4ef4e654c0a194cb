// The libyal libraries report failures as a chain of "function: message."
// lines in an error object the caller frees.
#pragma once
#include <string>

namespace qv {

// The most telling line of a libyal error backtrace (its first cause), with
// the function name cut off.
std::string libyalReason(const std::string& backtrace);

// Owns a libyal error object: E is the library's error type, Sprint its
// backtrace printer and Free its release function.
template <class E, int (*Sprint)(E*, char*, size_t), void (*Free)(E**)>
class LibyalError {
public:
    LibyalError() = default;
    ~LibyalError() {
        if (e) Free(&e);
    }
    LibyalError(const LibyalError&) = delete;
    LibyalError& operator=(const LibyalError&) = delete;
    E** out() { return &e; }
    std::string text() const {
        if (!e) return "";
        char buf[4096] = {};
        Sprint(e, buf, sizeof buf);
        return libyalReason(buf);
    }

private:
    E* e = nullptr;
};

}  // namespace qv
