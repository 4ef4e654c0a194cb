// VMDK (monolithic sparse, or a descriptor with its extent files) through libvmdk.
#include <libbfio.h>
#include <libvmdk.h>

#include <filesystem>
#include <vector>

#include "platform/containers/chain_handle.h"
#include "platform/containers/libyal_error.h"

namespace qv {

namespace {

using VmdkError = LibyalError<libvmdk_error_t, libvmdk_error_backtrace_sprint, libvmdk_error_free>;

using BfioError = LibyalError<libbfio_error_t, libbfio_error_backtrace_sprint, libbfio_error_free>;

// VmdkFile owns one libvmdk handle and the bfio pool that holds its extent files. Copying is
// deleted because the destructor frees both, and the other methods use h exactly as open left it.
class VmdkFile {
public:
    VmdkFile() = default;
    // The handle is closed only if libvmdk_handle_open succeeded, which opened records. It is
    // freed whenever initialization gave one, so a failed open is still cleaned up.
    ~VmdkFile() {
        if (h) {
            if (opened) libvmdk_handle_close(h, nullptr);
            libvmdk_handle_free(&h, nullptr);
        }
        if (pool) libbfio_pool_free(&pool, nullptr);  // after the handle that reads through it
    }
    VmdkFile(const VmdkFile&) = delete;
    VmdkFile& operator=(const VmdkFile&) = delete;

    std::string open(const LibraryName& path, const ContainerFolder& folder) {
        VmdkError e;
        if (libvmdk_handle_initialize(&h, e.out()) != 1) return e.text();
        // If this fails, opened stays false, so the destructor frees h without closing it.
        if (QV_LIBYAL_NAMED(libvmdk_handle_open)(h, path.c_str(), LIBVMDK_OPEN_READ, e.out()) != 1) return e.text();
        opened = true;
        // Opening the descriptor does not read any extent data. openExtents supplies the extent
        // files, and its error text becomes open's result.
        return openExtents(folder);
    }
    std::string parentName() const {
        size_t size = 0;
        // The size counts the terminating NUL, so 0 or 1 means the image has no parent. A failure
        // to get the size is also reported as no parent, with "".
        if (libvmdk_handle_get_utf8_parent_filename_size(h, &size, nullptr) != 1 || size <= 1) return "";
        std::vector<uint8_t> name(size);
        // "?" marks a parent that exists but whose name could not be read, as distinct from "" for
        // no parent.
        if (libvmdk_handle_get_utf8_parent_filename(h, name.data(), size, nullptr) != 1) return "?";
        // Building the string from a char pointer stops at the NUL that the buffer ends with.
        return std::string(reinterpret_cast<const char*>(name.data()));
    }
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
    // The sector size is 512 for every VMDK, whatever the image holds.
    int sectorSize() const { return 512; }
    ssize_t read(uint8_t* p, size_t n, int64_t off, std::string& why) {
        VmdkError e;
        // A negative count fills why. A short count is passed back unchanged for the caller to
        // handle.
        ssize_t got = libvmdk_handle_read_buffer_at_offset(h, p, n, off, e.out());
        if (got < 0) why = e.text();
        return got;
    }

private:
    // The extent files the descriptor names are opened here, by file name in the
    // descriptor's folder only, and handed to the library through their
    // descriptors: an extent that is a link, a device or a FIFO is refused.
    std::string openExtents(const ContainerFolder& folder) {
        VmdkError e;
        BfioError be;
        int n = 0;
        // The pool gets exactly n slots, so slot i always belongs to extent i. That is why the
        // loop below indexes the pool by extent number.
        if (libvmdk_handle_get_number_of_extents(h, &n, e.out()) != 1) return e.text();
        if (libbfio_pool_initialize(&pool, n, LIBBFIO_POOL_UNLIMITED_NUMBER_OF_OPEN_HANDLES, be.out()) != 1) return be.text();
        for (int i = 0; i < n; i++) {
            std::string name;
            if (std::string why = extentName(i, name); !why.empty()) return why;
            // Slot i is left empty for a zero extent.
            if (name.empty()) continue;  // a zero extent has no file
            // An empty result means the extent is not in the image's folder, and the whole open
            // fails naming it.
            std::string base = findParent(folder, name);
            if (base.empty()) return strf(L("VMDK 익스텐트 파일을 찾을 수 없습니다: %s"), name);
            std::string why;
            FileHandle fd = folder.openBeside(base, why);
            if (!fd.ok()) return why;
            libbfio_handle_t* file = nullptr;
            // The library is given a name derived from the descriptor just opened in the folder,
            // not the descriptor's own file name. It therefore reads that very file.
            const LibraryName named = libraryName(fd);
            if (libbfio_file_initialize(&file, be.out()) != 1) return be.text();
            if (QV_LIBYAL_NAMED(libbfio_file_set_name)(file, named.c_str(), named.size(), be.out()) != 1 ||
                libbfio_pool_set_handle(pool, i, file, LIBBFIO_OPEN_READ, be.out()) != 1) {
                // The file is freed here only when it never reached the pool.
                libbfio_handle_free(&file, nullptr);
                return be.text();
            }
            extents.push_back(std::move(fd));
        }
        // Only after every named extent sits in its slot does libvmdk open the extent data through
        // the pool.
        if (libvmdk_handle_open_extent_data_files_file_io_pool(h, pool, e.out()) != 1) return e.text();
        return "";
    }
    // The file name extent i gives ("" for an extent without a file).
    std::string extentName(int i, std::string& name) {
        VmdkError e;
        libvmdk_extent_descriptor_t* d = nullptr;
        // d must be freed on every path from here on. Later failures are collected in why and
        // returned after the free.
        if (libvmdk_handle_get_extent_descriptor(h, i, &d, e.out()) != 1) return e.text();
        int type = 0;
        size_t size = 0;
        std::string why;
        if (libvmdk_extent_descriptor_get_type(d, &type, e.out()) != 1) why = e.text();
        else if (type != LIBVMDK_EXTENT_TYPE_ZERO &&
                 libvmdk_extent_descriptor_get_utf8_filename_size(d, &size, e.out()) == 1 && size > 1) {
            std::vector<uint8_t> b(size);
            if (libvmdk_extent_descriptor_get_utf8_filename(d, b.data(), size, e.out()) == 1)
                name = std::string(reinterpret_cast<const char*>(b.data()));
            else why = e.text();
        } else if (type != LIBVMDK_EXTENT_TYPE_ZERO) {
            why = L("VMDK 익스텐트에 파일 이름이 없습니다");
        }
        libvmdk_extent_descriptor_free(&d, nullptr);
        return why;
    }

    // This is null until open initializes it.
    libvmdk_handle_t* h = nullptr;
    bool opened = false;
    // The pool has one slot per extent. It is freed after h in the destructor.
    libbfio_pool_t* pool = nullptr;
    std::vector<FileHandle> extents;  // the pool's files reopen through these
};

}  // namespace

HandleOpener vmdkOpener(const std::string& path) { return chainOpener<VmdkFile>(path); }

}  // namespace qv
