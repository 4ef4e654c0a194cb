// The page's source record, the same on every system.
#include "host/devices.h"

namespace qv {

using njson = nlohmann::json;

void from_json(const njson& j, SourceSpec& s) {
    s.kind = j.value("kind", std::string());
    s.letter = j.value("letter", std::string());
    s.disk = j.value("disk", 0);
    s.path = j.value("path", std::string());
    s.off = j.value("off", int64_t{0});
    s.size = j.value("size", int64_t{0});
}
void to_json(njson& j, const SourceSpec& s) {
    j = {{"kind", s.kind}, {"letter", s.letter}, {"disk", s.disk}, {"path", s.path}, {"off", s.off}, {"size", s.size}};
}

}  // namespace qv
