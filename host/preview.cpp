// Placeholder until preview and thumbnails land: the no-scan and unknown-id
// answers, an empty preview, and no content.
#include "host/preview.h"

#include <httplib.h>

#include "engine/lang/lang.h"

namespace qv {

class ThumbCache {};

nlohmann::json preview(const std::shared_ptr<Session>& s, int32_t id, const std::string&, int, std::string& err) {
    if (!s) {
        err = L("스캔 결과가 없습니다");
        return nullptr;
    }
    if (!s->File(id)) {
        err = L("파일 없음");
        return nullptr;
    }
    return {{"kind", "none"}, {"url", ""}, {"text", ""}, {"hex", ""}, {"headOK", -1}, {"info", nlohmann::json::object()}};
}

void serveFile(const std::shared_ptr<Session>&, const FileEntry&, const httplib::Request&, httplib::Response& res) {
    res.status = 501;
    res.set_content("not built yet", "text/plain");
}

std::shared_ptr<ThumbCache> makeThumbCache() { return std::make_shared<ThumbCache>(); }
void clearThumbs(ThumbCache&) {}
void serveThumb(ThumbCache&, const std::shared_ptr<Session>&, const FileEntry&, httplib::Response& res) {
    res.status = 415;
    res.set_content("decode", "text/plain");
}

}  // namespace qv
