// VMDK (monolithic sparse, or a descriptor with its extent files) through libvmdk.
#include <libvmdk.h>

#include <filesystem>
#include <vector>

#include "host/platform/linux/containers/chain_handle.h"
#include "host/platform/linux/containers/libyal_error.h"

namespace qv {

namespace {

using VmdkError = LibyalError<libvmdk_error_t, libvmdk_error_backtrace_sprint, libvmdk_error_free>;

// Wraps one libvmdk handle together with its extent files. It is the per-file type that
// chainOpener is instantiated with below.
class VmdkFile {
public:
    VmdkFile() = default;
    ~VmdkFile() {
        if (!h) return;
        if (opened) libvmdk_handle_close(h, nullptr);
        libvmdk_handle_free(&h, nullptr);
    }
    // Copying is deleted because two copies would both close and free the same h.
    VmdkFile(const VmdkFile&) = delete;
    VmdkFile& operator=(const VmdkFile&) = delete;

    std::string open(const std::string& path) {
        VmdkError e;
        if (libvmdk_handle_initialize(&h, e.out()) != 1) return e.text();
        if (libvmdk_handle_open(h, path.c_str(), LIBVMDK_OPEN_READ, e.out()) != 1) return e.text();
        opened = true;
        // Extent files are named relative to the descriptor's folder.
        const std::filesystem::path parent = std::filesystem::path(path).parent_path();
        // A bare file name has an empty parent path, so "." makes the extents resolve from the
        // working folder.
        const std::string dir = parent.empty() ? std::string(".") : parent.string();
        if (libvmdk_handle_set_extent_data_files_path(h, dir.c_str(), dir.size(), e.out()) != 1) return e.text();
        // Extent files are opened only after the folder is set, since their names are resolved
        // against it.
        if (libvmdk_handle_open_extent_data_files(h, e.out()) != 1) return e.text();
        return "";
    }
    std::string parentName() const {
        size_t size = 0;
        // A size of 0 or 1 leaves no characters, so it counts as no parent. "?" marks a parent
        // whose size was reported but whose name could not be read.
        if (libvmdk_handle_get_utf8_parent_filename_size(h, &size, nullptr) != 1 || size <= 1) return "";
        std::vector<uint8_t> name(size);
        if (libvmdk_handle_get_utf8_parent_filename(h, name.data(), size, nullptr) != 1) return "?";
        // The string runs up to the first NUL in the buffer.
        return std::string(reinterpret_cast<const char*>(name.data()));
    }
    // Links p as this handle's parent, so reads of blocks missing here fall through to it.
    std::string setParent(VmdkFile& p) {
        VmdkError e;
        return libvmdk_handle_set_parent_handle(h, p.h, e.out()) == 1 ? "" : e.text();
    }
    std::string mediaSize(int64_t& size) const {
        VmdkError e;
        size64_t s = 0;
        if (libvmdk_handle_get_media_size(h, &s, e.out()) != 1) return e.text();
        size = int64_t(s);
        return "";
    }
    // Always 512, whatever the descriptor holds.
    int sectorSize() const { return 512; }
    ssize_t read(uint8_t* p, size_t n, int64_t off, std::string& why) {
        VmdkError e;
        ssize_t got = libvmdk_handle_read_buffer_at_offset(h, p, n, off, e.out());
        // Only a negative result sets why. A non-negative count may be shorter than n, and the
        // caller deals with that.
        if (got < 0) why = e.text();
        return got;
    }

private:
    libvmdk_handle_t* h = nullptr;
    bool opened = false;
};

}  // namespace

HandleOpener vmdkOpener(const std::string& path) { return chainOpener<VmdkFile>(path); }

}  // namespace qv
