// QCOW and QCOW2 through libqcow.
#include <libqcow.h>

#include <vector>

#include "platform/containers/chain_handle.h"
#include "platform/containers/libyal_error.h"

namespace qv {

namespace {

using QcowError = LibyalError<libqcow_error_t, libqcow_error_backtrace_sprint, libqcow_error_free>;

// Owns one libqcow file object: the destructor is its only release, so copying is deleted to keep
// it from being closed or freed twice.
class QcowFile {
public:
    QcowFile() = default;
    ~QcowFile() {
        if (!f) return;
        // libqcow_file_initialize can succeed while the open fails, so the close is gated on
        // opened and the free only on f.
        if (opened) libqcow_file_close(f, nullptr);
        libqcow_file_free(&f, nullptr);
    }
    QcowFile(const QcowFile&) = delete;
    QcowFile& operator=(const QcowFile&) = delete;

    // The folder argument goes unused here. The result is "" on success, else the library's
    // reason.
    std::string open(const LibraryName& path, const ContainerFolder&) {
        QcowError e;
        if (libqcow_file_initialize(&f, e.out()) != 1) return e.text();
        if (QV_LIBYAL_NAMED(libqcow_file_open)(f, path.c_str(), LIBQCOW_OPEN_READ, e.out()) != 1) return e.text();
        opened = true;
        // Without the key the library would hand back the ciphertext as disk content.
        uint32_t method = 0;
        // A failure to read the method is reported as an error rather than taken as unencrypted.
        if (libqcow_file_get_encryption_method(f, &method, e.out()) != 1) return e.text();
        if (method != LIBQCOW_ENCRYPTION_METHOD_NONE) return L("암호화된 디스크는 열 수 없습니다");
        return "";
    }
    std::string parentName() const {
        size_t size = 0;
        // The size counts the closing NUL, so 0 or 1 means no backing file and gives "". A name
        // that exists but cannot be fetched gives "?" instead, so it is not mistaken for having no
        // parent.
        if (libqcow_file_get_utf8_backing_filename_size(f, &size, nullptr) != 1 || size <= 1) return "";
        std::vector<uint8_t> name(size);
        if (libqcow_file_get_utf8_backing_filename(f, name.data(), size, nullptr) != 1) return "?";
        return std::string(reinterpret_cast<const char*>(name.data()));
    }
    std::string setParent(QcowFile& p) {
        QcowError e;
        return libqcow_file_set_parent_file(f, p.f, e.out()) == 1 ? "" : e.text();
    }
    std::string mediaSize(int64_t& size) const {
        QcowError e;
        size64_t s = 0;
        if (libqcow_file_get_media_size(f, &s, e.out()) != 1) return e.text();
        size = int64_t(s);
        return "";
    }
    // The library is not asked for a sector size; QCOW is always read as 512.
    int sectorSize() const { return 512; }
    ssize_t read(uint8_t* p, size_t n, int64_t off, std::string& why) {
        QcowError e;
        ssize_t got = libqcow_file_read_buffer_at_offset(f, p, n, off, e.out());
        // Only a negative result sets why; 0 and short counts go back to the caller unchanged.
        if (got < 0) why = e.text();
        return got;
    }

private:
    libqcow_file_t* f = nullptr;
    bool opened = false;
};

}  // namespace

HandleOpener qcowOpener(const std::string& path) { return chainOpener<QcowFile>(path); }

}  // namespace qv
