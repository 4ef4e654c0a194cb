// Decoders of the picture formats beyond the web's own (TIFF, the netpbm
// family, HEIF/AVIF), each bytes in and an RGBA or RGB Picture out.
#pragma once
#include <optional>

#include "engine/bytes.h"
#include "host/pictures.h"

namespace qv {

// TIFF through libtiff: the first page, turned upright, as RGBA.
std::optional<Picture> decodeTiff(ByteView b);
bool looksTiff(ByteView b);

// PBM, PGM and PPM, plain (P1-P3) and raw (P4-P6), as RGB.
std::optional<Picture> decodeNetpbm(ByteView b);
bool looksNetpbm(ByteView b);

// HEIC and AVIF through libheif: the primary image, turned as its container
// says, as RGBA. nullopt too where this libheif has no decoder for the codec.
std::optional<Picture> decodeHeif(ByteView b);
bool looksHeif(ByteView b);

}  // namespace qv
