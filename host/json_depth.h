// JSON from the page with a bound on nesting. Copying, walking and freeing a
// value recurse once per level, so a body nested hundreds of thousands deep
// would overflow the stack long after parsing it had succeeded.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace qv {

// Deeper than any argument the commands take (a query object in a list).
constexpr int maxJsonDepth = 32;

// Parses text without exceptions: a discarded value when it is not JSON.
// When it nests deeper than maxJsonDepth, tooDeep is set and the value is
// discarded; no level past the limit is ever built.
nlohmann::json parseShallowJson(std::string_view text, bool& tooDeep);

// The error for a refused body.
std::string tooDeepMessage();

}  // namespace qv
