// The picture formats whose decoders (libtiff, libheif) the Windows build has
// no library for yet: such pictures are recognised by no decoder, and the
// page shows them as having no preview instead of a broken picture.
#include "host/picture_decoders.h"

namespace qv {

bool looksTiff(ByteView) { return false; }
std::optional<Picture> decodeTiff(ByteView) { return std::nullopt; }
bool looksHeif(ByteView) { return false; }
std::optional<Picture> decodeHeif(ByteView) { return std::nullopt; }

}  // namespace qv
