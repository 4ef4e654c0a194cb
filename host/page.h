// The user-interface page, assembled from host/ui at build time.
#pragma once
#include <string_view>

namespace qv {
// The whole HTML document (style inside), served unchanged at "/".
std::string_view pageDocument();
// The page's script, served at "/page.js": the page's security policy allows
// no inline script.
std::string_view pageScript();
// The program's icon as a 32 × 32 PNG, served at "/favicon.ico".
std::string_view pageIcon();
}  // namespace qv
