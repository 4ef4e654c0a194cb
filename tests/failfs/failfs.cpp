// A FUSE file system with one read-only file, "disk.img", whose bytes come
// from an image file and whose reads fail with EIO wherever they touch a
// chosen sector: a failing disk for end-to-end tests (a loop device over the
// file gives a failing block device).
//
// Usage: qv-failfs IMAGE MOUNTPOINT FIRST:COUNT [FIRST:COUNT...]
//   FIRST and COUNT in 512-byte sectors. Runs in the foreground until unmounted.
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* fileName = "/disk.img";
constexpr off_t sector = 512;

struct failState {
    int fd = -1;
    off_t size = 0;
    std::vector<std::pair<off_t, off_t>> bad;  // byte ranges [from, to)
};

failState state;

bool touchesBad(off_t off, size_t len) {
    for (const auto& [from, to] : state.bad)
        if (off < to && off + off_t(len) > from) return true;
    return false;
}

int getattrOp(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, fileName) != 0) return -ENOENT;
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = state.size;
    return 0;
}

int readdirOp(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill(buf, ".", nullptr, 0, fuse_fill_dir_flags(0));
    fill(buf, "..", nullptr, 0, fuse_fill_dir_flags(0));
    fill(buf, fileName + 1, nullptr, 0, fuse_fill_dir_flags(0));
    return 0;
}

int openOp(const char* path, fuse_file_info* fi) {
    if (std::strcmp(path, fileName) != 0) return -ENOENT;
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EACCES;
    fi->direct_io = 1;  // every read reaches us: no page cache hides a failure
    return 0;
}

int readOp(const char* path, char* buf, size_t len, off_t off, fuse_file_info*) {
    if (std::strcmp(path, fileName) != 0) return -ENOENT;
    if (off >= state.size) return 0;
    if (off_t(len) > state.size - off) len = size_t(state.size - off);
    if (touchesBad(off, len)) return -EIO;
    ssize_t n = ::pread(state.fd, buf, len, off);
    return n < 0 ? -errno : int(n);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s IMAGE MOUNTPOINT FIRST:COUNT...\n", argv[0]);
        return 2;
    }
    state.fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (state.fd < 0 || ::fstat(state.fd, &st) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    state.size = st.st_size;
    for (int i = 3; i < argc; i++) {
        long long first = 0, count = 0;
        if (std::sscanf(argv[i], "%lld:%lld", &first, &count) != 2 || first < 0 || count < 1) {
            std::fprintf(stderr, "bad range %s\n", argv[i]);
            return 2;
        }
        state.bad.push_back({off_t(first) * sector, off_t(first + count) * sector});
    }
    fuse_operations ops{};
    ops.getattr = getattrOp;
    ops.readdir = readdirOp;
    ops.open = openOp;
    ops.read = readOp;
    std::string prog = argv[0], mnt = argv[2];
    std::vector<char*> fargs{prog.data(), mnt.data(), const_cast<char*>("-f"), const_cast<char*>("-s"),
                             const_cast<char*>("-o"), const_cast<char*>("ro,default_permissions")};
    int rc = fuse_main(int(fargs.size()), fargs.data(), &ops, nullptr);
    ::close(state.fd);
    return rc;
}
