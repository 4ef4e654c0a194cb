/*
 * Works out, empties and recreates the web view's profile folder. profileFolder builds the path
 * from absolute environment values only, and emptyProfileFolder and makePrivateProfileFolder both
 * refuse any path isProfileFolder rejects, so a wrong argument cannot remove or change an
 * unrelated folder.
 */
#include "platform/linux/profile_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace qv {

namespace fs = std::filesystem;

std::string profileFolder(const char* xdgCacheHome, const char* home) {
    fs::path base;
    if (xdgCacheHome && fs::path(xdgCacheHome).is_absolute()) {
        base = xdgCacheHome;
    } else if (home && fs::path(home).is_absolute()) {
        base = fs::path(home) / ".cache";
    } else {
        return "";
    }
    return (base / "Quorvex" / "webview").string();
}

namespace {
bool isProfileFolder(const fs::path& p) {
    return p.is_absolute() && p.filename() == "webview" && p.parent_path().filename() == "Quorvex";
}
}  // namespace

void emptyProfileFolder(const std::string& folder) {
    fs::path p(folder);
    if (!isProfileFolder(p)) return;
    std::error_code ec;
    fs::remove_all(p, ec);
}

void makePrivateProfileFolder(const std::string& folder) {
    fs::path p(folder);
    if (!isProfileFolder(p)) return;
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    // Made closed, not closed after: nothing is ever written there while others may look.
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return;
    struct stat st {};
    // The chmod narrows a folder that already existed, and only when it is a real folder owned by
    // this user, not a link.
    if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) ::chmod(p.c_str(), 0700);
}

}  // namespace qv
