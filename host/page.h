// The user-interface page, assembled from host/ui at build time.
#pragma once
#include <string_view>

namespace qv {
// The whole HTML document (style and script inside), served unchanged at "/".
std::string_view pageDocument();
}  // namespace qv
