// Browser mode with a display: the browser is sent to the page through a
// private file, never with the tokened address on its command line, which
// every local user can read in /proc/<pid>/cmdline.
#pragma once
#include <string>

namespace qv {

// The user's own runtime folder when XDG_RUNTIME_DIR names one (absolute, a
// folder owned by us, closed to everyone else); "" otherwise.
std::string runtimeFolder(const char* xdgRuntimeDir);

// An HTML file, readable by us alone (0600), that forwards to the address.
// It lives in the runtime folder, or else in a 0700 folder of its own under
// TMPDIR (or /tmp); both are removed with the object or by remove().
class StartFile {
public:
    StartFile(const std::string& address, const char* xdgRuntimeDir, const char* tmpDir);
    ~StartFile();
    StartFile(const StartFile&) = delete;
    StartFile& operator=(const StartFile&) = delete;

    // "" when no private file could be made.
    const std::string& path() const { return file; }
    // Removes the file (and a folder made for it); later calls do nothing.
    void remove();

private:
    std::string file;
    std::string ownFolder;  // made by us, removed with the file
};

}  // namespace qv
