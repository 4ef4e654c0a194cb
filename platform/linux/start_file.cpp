/*
 * Writes a small HTML page that forwards to the given address into a private folder, and deletes
 * it when the StartFile ends. The folder is the runtime folder when runtimeFolder accepts it,
 * otherwise a fresh mkdtemp folder under tmpDir or /tmp, which remove deletes as well.
 */
#include "host/start_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace qv {
namespace {

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // EINTR retries; 0 or another error ends with false, and a partial write continues from
        // done.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

std::string forwardingPage(const std::string& address) {
    // The address is ours: digits, letters and the few signs of a URL, with
    // nothing that could end the attribute.
    return "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
           "<meta http-equiv=\"refresh\" content=\"0;url=" + address + "\"><title>Quorvex</title></head>"
           "<body><a href=\"" + address + "\">Quorvex</a></body></html>\n";
}

}  // namespace

std::string runtimeFolder(const char* xdgRuntimeDir) {
    if (!xdgRuntimeDir || xdgRuntimeDir[0] != '/') return "";
    struct stat st {};
    if (::stat(xdgRuntimeDir, &st) != 0 || !S_ISDIR(st.st_mode)) return "";
    // Refused unless owned by the effective user with no group or other permission bits set.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return "";
    return xdgRuntimeDir;
}

StartFile::StartFile(const std::string& address, const char* xdgRuntimeDir, const char* tmpDir) {
    std::string folder = runtimeFolder(xdgRuntimeDir);
    if (folder.empty()) {
        std::string base = tmpDir && tmpDir[0] == '/' ? tmpDir : "/tmp";
        std::vector<char> name(base.begin(), base.end());
        const std::string pattern = "/quorvex-XXXXXX";
        name.insert(name.end(), pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!::mkdtemp(name.data())) return;  // made 0700 by mkdtemp
        folder = ownFolder = name.data();
    }
    std::string path = folder + "/quorvex-start-XXXXXX.html";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    // The 5 keeps the last five characters, .html, fixed while the six X before them are replaced.
    int fd = ::mkostemps(name.data(), 5, O_CLOEXEC);  // created 0600, never an existing file
    if (fd < 0) {
        remove();
        return;
    }
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, forwardingPage(address));
    ok = ::close(fd) == 0 && ok;
    // file is set even on failure, so remove below unlinks the half-written page.
    file = name.data();
    if (!ok) remove();
}

StartFile::~StartFile() { remove(); }

void StartFile::remove() {
    if (!file.empty()) ::unlink(file.c_str());
    // The page is unlinked first, since rmdir only removes an empty folder.
    if (!ownFolder.empty()) ::rmdir(ownFolder.c_str());
    file.clear();
    ownFolder.clear();
}

}  // namespace qv
