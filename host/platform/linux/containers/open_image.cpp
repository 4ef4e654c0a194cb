/*
 * Turns a path into an ImageSource for reading a disk image. A regular file whose content sniffs
 * as a known container is read through a ContainerReader pool built on that container library's
 * opener. Anything else, including block devices, goes to FileReader. The first handle is opened
 * eagerly: it supplies media size and sector size, lets a failure be reported with the container
 * kind and file name, and then seeds the pool. findParent resolves the parent or backing file
 * names that child containers record.
 */
#include "host/platform/linux/containers/open_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/format.h"
#include "engine/lang/lang.h"
#include "host/platform/linux/containers/container_reader.h"
#include "host/platform/linux/containers/libraries.h"
#include "host/platform/linux/containers/sniff.h"
#include "host/platform/linux/file_reader.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// The container in a regular file at path; None for anything else or when unreadable
// (the raw reader then reports why).
Container sniffPath(const std::string& path) {
    // An unopenable path yields None, so FileReader::open below tries it and writes the error
    // message.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Container::None;
    struct stat st {};
    // Only regular files are sniffed; a block device is always read raw.
    Container c = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? sniffContainer(fd) : Container::None;
    ::close(fd);
    return c;
}

HandleOpener openerFor(Container c, const std::string& path) {
    switch (c) {
        case Container::E01:
        case Container::Ex01: return ewfOpener(path);
        case Container::VhdDynamic:
        case Container::VhdDifferencing:
        case Container::Vhdx: return vhdiOpener(path);
        case Container::Vmdk: return vmdkOpener(path);
        case Container::Qcow: return qcowOpener(path);
        case Container::None: break;
    }
    // The empty opener for None is never used, because openImageSource calls openContainer only
    // when c is not None.
    return {};
}

std::optional<ImageSource> openContainer(Container c, const std::string& path, std::string& err, int maxHandles) {
    const std::string kind = containerName(c);
    const std::string name = fs::path(path).filename().string();
    HandleOpener opener = openerFor(c, path);
    std::string reason;
    std::unique_ptr<ContainerHandle> first = opener(reason);
    if (!first) {
        if (reason.empty()) reason = L("알 수 없는 오류");
        // Debian's libewf reads only the first EWF version; its glob then complains of the name.
        if (c == Container::Ex01) reason = L("이 시스템의 libewf는 Ex01 형식을 읽지 못합니다");
        err = strf(L("%s 이미지를 열 수 없습니다 (%s): %v"), kind, name, reason);
        return std::nullopt;
    }
    ImageSource s;
    s.size = first->mediaSize();
    s.sector = first->sectorSize();
    s.kind = kind;
    // A size of zero or below leaves nothing to read, so the image is refused even though it
    // opened.
    if (s.size <= 0) {
        err = strf(L("%s 이미지를 열 수 없습니다 (%s): %v"), kind, name, L("디스크 크기가 0입니다"));
        return std::nullopt;
    }
    // The first handle becomes the pool's first idle handle, so the first read does not open
    // another.
    auto r = std::make_shared<ContainerReader>(std::move(opener), std::move(first), maxHandles);
    s.reader = r;
    s.close = [r] { r->close(); };
    return s;
}

}  // namespace

std::optional<ImageSource> openImageSource(const std::string& path, std::string& err, int maxHandles) {
    if (Container c = sniffPath(path); c != Container::None) return openContainer(c, path, err, maxHandles);
    auto r = FileReader::open(path, err);
    if (!r) return std::nullopt;
    ImageSource s;
    s.size = r->size();
    s.sector = r->sectorSize();
    s.kind = r->kind();
    s.reader = r;
    s.close = [r] { r->close(); };
    return s;
}

std::string findParent(const std::string& childPath, const std::string& named) {
    std::string n = named;
    // Backslashes become slashes so a Windows-style name splits into folder and file name on
    // Linux.
    std::replace(n.begin(), n.end(), '\\', '/');
    const fs::path dir = fs::path(childPath).parent_path();
    const fs::path given(n);
    std::vector<fs::path> tries;
    if (given.is_absolute()) tries.push_back(given);
    else if (!n.empty() && n.find(':') == std::string::npos) tries.push_back(dir / given);
    // Whatever the folder part was, the bare file name beside the child is tried last.
    if (given.has_filename()) tries.push_back(dir / given.filename());
    // Only a regular file: a name written in the container never leads to a device.
    for (const fs::path& p : tries) {
        std::error_code ec;
        // The error_code overload makes a missing or unreadable path count as not found instead of
        // throwing.
        if (fs::is_regular_file(p, ec)) return p.string();
    }
    return "";
}

}  // namespace qv
