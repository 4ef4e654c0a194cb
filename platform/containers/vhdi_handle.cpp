// Dynamic and differencing VHD, and VHDX, through libvhdi.
#include <libvhdi.h>

#include <vector>

#include "platform/containers/chain_handle.h"
#include "platform/containers/libyal_error.h"

namespace qv {

namespace {

using VhdiError = LibyalError<libvhdi_error_t, libvhdi_error_backtrace_sprint, libvhdi_error_free>;

// Owns one libvhdi file object, released only by the destructor. Copying is deleted so it is never
// freed twice.
class VhdiFile {
public:
    VhdiFile() = default;
    ~VhdiFile() {
        if (!f) return;
        // Initialize may succeed while the open fails, so close runs only after a successful open,
        // and free runs whenever f exists.
        if (opened) libvhdi_file_close(f, nullptr);
        libvhdi_file_free(&f, nullptr);
    }
    VhdiFile(const VhdiFile&) = delete;
    VhdiFile& operator=(const VhdiFile&) = delete;

    // The folder is unused, and unlike QCOW there is no encryption check. The result is "" on
    // success, else the library's reason.
    std::string open(const LibraryName& path, const ContainerFolder&) {
        VhdiError e;
        if (libvhdi_file_initialize(&f, e.out()) != 1) return e.text();
        if (QV_LIBYAL_NAMED(libvhdi_file_open)(f, path.c_str(), LIBVHDI_OPEN_READ, e.out()) != 1) return e.text();
        opened = true;
        return "";
    }
    // Only a differencing disk has a parent; the name field may be set in others.
    std::string parentName() const {
        uint32_t type = 0;
        // If the type cannot be read, the disk is treated as having no parent.
        if (libvhdi_file_get_disk_type(f, &type, nullptr) != 1 || type != LIBVHDI_DISK_TYPE_DIFFERENTIAL) return "";
        size_t size = 0;
        // A differencing disk must name a parent. An empty or unreadable name gives "?", which is
        // distinct from "" (no parent).
        if (libvhdi_file_get_utf8_parent_filename_size(f, &size, nullptr) != 1 || size == 0) return "?";
        std::vector<uint8_t> name(size);
        if (libvhdi_file_get_utf8_parent_filename(f, name.data(), size, nullptr) != 1) return "?";
        return std::string(reinterpret_cast<const char*>(name.data()));
    }
    std::string setParent(VhdiFile& p) {
        VhdiError e;
        return libvhdi_file_set_parent_file(f, p.f, e.out()) == 1 ? "" : e.text();
    }
    std::string mediaSize(int64_t& size) const {
        VhdiError e;
        size64_t s = 0;
        if (libvhdi_file_get_media_size(f, &s, e.out()) != 1) return e.text();
        size = int64_t(s);
        return "";
    }
    // Only values from 512 to 4096 are kept. For example, 4096 stays as it is, while 0, a failed
    // query or 8192 fall back to 512.
    int sectorSize() const {
        uint32_t bps = 0;
        if (libvhdi_file_get_bytes_per_sector(f, &bps, nullptr) == 1 && bps >= 512 && bps <= 4096) return int(bps);
        return 512;
    }
    ssize_t read(uint8_t* p, size_t n, int64_t off, std::string& why) {
        VhdiError e;
        ssize_t got = libvhdi_file_read_buffer_at_offset(f, p, n, off, e.out());
        // why is set only for a negative result; 0 and short counts pass through to the caller.
        if (got < 0) why = e.text();
        return got;
    }

private:
    libvhdi_file_t* f = nullptr;
    bool opened = false;
};

}  // namespace

HandleOpener vhdiOpener(const std::string& path) { return chainOpener<VhdiFile>(path); }

}  // namespace qv
