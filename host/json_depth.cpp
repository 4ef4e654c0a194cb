#include "host/json_depth.h"

namespace qv {
namespace {
struct TooDeep {};
}  // namespace

nlohmann::json parseShallowJson(std::string_view text, bool& tooDeep) {
    tooDeep = false;
    // The parser itself keeps its levels on the heap; the callback stops it at
    // the first level past the limit, before that level's value is made.
    auto guard = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > maxJsonDepth) throw TooDeep{};
        return true;
    };
    try {
        return nlohmann::json::parse(text, guard, false);
    } catch (const TooDeep&) {
        tooDeep = true;
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
}

std::string tooDeepMessage() {
    return "the body nests more than " + std::to_string(maxJsonDepth) + " levels deep";
}

}  // namespace qv
