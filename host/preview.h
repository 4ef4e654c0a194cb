// What the preview pane and the photo grid get: the preview answer, file
// content with byte ranges, and cached thumbnails.
#pragma once
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/bytes.h"
#include "engine/session.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace qv {

// Largest file given a viewer address, and the most the file route serves.
constexpr int64_t maxViewBytes = 314572800;

// prevResp for entry id, or an error text in err (no scan, unknown id).
// sourceSector: sector size of the open source's Disk (0 when none).
// gen: the scan generation of s, part of the file's address.
nlohmann::json preview(const std::shared_ptr<Session>& s, uint64_t gen, int32_t id, const std::string& token,
                       int sourceSector, std::string& err);

// Sixteen bytes a line: offset, the bytes in hexadecimal, the printable ones as text.
std::string hexDump(ByteView b);

// Answer of "/file/<gen>/<id>" for an entry already looked up (token checked).
void serveFile(const std::shared_ptr<Session>& s, const FileEntry& e, const httplib::Request& req,
               httplib::Response& res);

// Thumbnails by file id; emptied by closeSource and past 3,000 entries.
class ThumbCache;
std::shared_ptr<ThumbCache> makeThumbCache();
void clearThumbs(ThumbCache& c);
// Answer of "/thumb/<gen>/<id>"; gen is the generation of s.
void serveThumb(ThumbCache& c, uint64_t gen, const std::shared_ptr<Session>& s, const FileEntry& e,
                httplib::Response& res);

}  // namespace qv
