// Thumbnails of the photo grid: made from a found file's content, kept by file
// id until the source closes or the cache grows past 3,000 entries.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/bytes.h"

namespace qv {

// Side of the square a thumbnail fits in, its JPEG quality, and the most of a
// file read to make one.
constexpr int thumbSide = 240;
constexpr int thumbQuality = 80;
constexpr int64_t thumbSourceBytes = 41943040;

class ThumbCache {
public:
    // Past this many entries the cache starts again empty.
    static constexpr size_t maxEntries = 3000;

    // Thumbnails belong to one scan generation; a look-up or a store for
    // another one misses or is dropped, so a picture decoded from an earlier
    // scan's file can never be served for a later scan's id.
    std::shared_ptr<const std::string> find(uint64_t gen, int32_t id);
    // Stores a thumbnail; a cache that already holds more than maxEntries is emptied first.
    void store(uint64_t gen, int32_t id, std::shared_ptr<const std::string> jpeg);
    // Empties the cache and makes gen its generation.
    void reset(uint64_t gen);
    void clear();
    size_t size();

private:
    std::mutex mu;
    uint64_t gen = 0;
    std::unordered_map<int32_t, std::shared_ptr<const std::string>> byId;
};

// The thumbnail JPEG of a picture's bytes, upright as its EXIF orientation
// says; nullopt when they do not decode.
std::optional<std::string> makeThumb(ByteView picture);

}  // namespace qv
