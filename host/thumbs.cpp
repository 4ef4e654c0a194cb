/*
 * Makes photo-grid thumbnails and keeps them in a mutex-guarded map from file id to shared JPEG
 * text, tagged with one scan generation. serveThumb looks in the cache first. On a miss it reads
 * the file's first bytes, has makeThumb decode, shrink, orient and encode them, then stores the
 * result under the caller's generation. A fresh cache has generation 0, so its stores for any
 * other generation are dropped until reset gives it the caller's.
 */
#include "host/thumbs.h"

#include <httplib.h>

#include <algorithm>
#include <stdexcept>

#include "engine/output/content.h"
#include "host/pictures.h"
#include "host/preview.h"

namespace qv {

std::shared_ptr<const std::string> ThumbCache::find(uint64_t g, int32_t id) {
    std::lock_guard lk(mu);
    if (g != gen) return nullptr;
    auto it = byId.find(id);
    return it == byId.end() ? nullptr : it->second;
}

void ThumbCache::store(uint64_t g, int32_t id, std::shared_ptr<const std::string> jpeg) {
    std::lock_guard lk(mu);
    if (g != gen) return;
    // Size is checked before inserting, so the map can hold 3,001 entries; the next store, even
    // one replacing an existing id, empties it first.
    if (byId.size() > maxEntries) byId.clear();
    byId[id] = std::move(jpeg);
}

void ThumbCache::reset(uint64_t g) {
    std::lock_guard lk(mu);
    gen = g;
    byId.clear();
}

void ThumbCache::clear() {
    std::lock_guard lk(mu);
    byId.clear();
}

size_t ThumbCache::size() {
    std::lock_guard lk(mu);
    return byId.size();
}

std::optional<std::string> makeThumb(ByteView picture) {
    try {
        std::optional<Picture> p = decodePicture(picture, thumbSide);
        if (!p) return std::nullopt;
        Picture small = shrink(*p, thumbSide);
        // Orientation is read from the original bytes and applied after shrinking, so the turn
        // works on the small picture.
        int o = exifOrientation(picture);
        std::string jpeg = encodeJpeg(orient(small, o), thumbQuality);
        if (jpeg.empty()) return std::nullopt;
        return jpeg;
    } catch (const std::out_of_range&) {  // a structure cut short inside a header
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::shared_ptr<ThumbCache> makeThumbCache() { return std::make_shared<ThumbCache>(); }

void clearThumbs(ThumbCache& c) { c.clear(); }

void serveThumb(ThumbCache& c, uint64_t gen, const std::shared_ptr<Session>& s, const FileEntry& e,
                httplib::Response& res) {
    std::shared_ptr<const std::string> jpeg = c.find(gen, e.ID);
    if (!jpeg) {
        bytesW content;
        // one allocation: growing by doubling would copy a large photo twice more
        if (e.Size > 0) content.b.reserve(size_t(std::min<int64_t>(e.Size, thumbSourceBytes)));
        ReadRange(*s, e, content, 0, thumbSourceBytes);
        std::optional<std::string> made = makeThumb(content.b);
        // A failed decode is not cached, so every request for this file decodes again.
        if (!made) {
            res.status = 415;
            res.set_content("decode", "text/plain");
            return;
        }
        jpeg = std::make_shared<const std::string>(std::move(*made));
        // If the generation changed meanwhile, store drops the thumbnail, but this response still
        // sends it.
        c.store(gen, e.ID, jpeg);
    }
    res.status = 200;
    res.set_header("Cache-Control", "max-age=3600");
    res.set_content(*jpeg, "image/jpeg");
}

}  // namespace qv
