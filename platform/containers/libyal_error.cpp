#include "platform/containers/libyal_error.h"

namespace qv {

std::string libyalReason(const std::string& backtrace) {
    // The first line is the deepest cause; "function: message." loses the function.
    std::string line = backtrace.substr(0, backtrace.find('\n'));
    if (size_t colon = line.find(": "); colon != std::string::npos && line.find(' ') > colon) line = line.substr(colon + 2);
    while (!line.empty() && (line.back() == '.' || line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line;
}

}  // namespace qv
