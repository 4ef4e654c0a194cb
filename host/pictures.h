// Picture decoding for thumbnails (JPEG, PNG, GIF, BMP, WebP, TIFF, netpbm,
// HEIC and AVIF, recognised by content), the shrink to thumbnail size, EXIF orientation and JPEG encoding.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "engine/bytes.h"

namespace qv {

// Decoded pictures larger than this many pixels are refused, so that a damaged
// header claiming a huge size cannot make a huge allocation.
constexpr int64_t maxPicturePixels = 40'000'000;

// A decoded picture: ch samples a pixel (3: RGB; 4: RGBA, not premultiplied),
// rows top to bottom. fullW/fullH are the size the picture has; w/h the size
// decoded, smaller when a JPEG was decoded at a reduced scale.
struct Picture {
    int w = 0, h = 0, ch = 3;
    int fullW = 0, fullH = 0;
    Bytes px;
};

// Decodes the picture in data. fit > 0 lets a JPEG decode at the smallest
// reduced scale that still covers a fit × fit thumbnail. nullopt when the
// content is no picture of these formats, is too damaged to decode, or is
// larger than maxPicturePixels.
std::optional<Picture> decodePicture(ByteView data, int fit);

// The thumbnail-size copy: target size from fullW × fullH scaled to fit limit
// (never enlarged), each target pixel the mean of three to five samples per
// direction of its source span, alpha-premultiplied onto black. Always RGB.
Picture shrink(const Picture& img, int limit);

// EXIF orientation (1 to 8) of a JPEG; 1 when it has none.
int exifOrientation(ByteView jpeg);
// The RGB picture turned as the orientation says it is meant to be seen.
Picture orient(const Picture& rgb, int orientation);

// Baseline JPEG of an RGB picture; "" on failure.
std::string encodeJpeg(const Picture& rgb, int quality);

}  // namespace qv
