// The web view's profile folder on Linux: the window's cache, emptied at
// start and kept from other users, since it holds the page's addresses with
// their token and pictures found on the disk.
#pragma once
#include <string>

namespace qv {

// ${XDG_CACHE_HOME:-$HOME/.cache}/Quorvex/webview; "" when neither gives an
// absolute folder, so that nothing relative to the working folder is used.
std::string profileFolder(const char* xdgCacheHome, const char* home);
// Removes the profile folder with its contents; ignores failures and refuses
// anything but an absolute path that ends in Quorvex/webview.
void emptyProfileFolder(const std::string& folder);
// Makes the (emptied) profile folder again, open to its owner only: the web
// view keeps the page's addresses, with their token, and found pictures in
// its cache there. Ignores failures; refuses what emptyProfileFolder refuses.
void makePrivateProfileFolder(const std::string& folder);

}  // namespace qv
