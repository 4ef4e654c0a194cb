#include "platform/containers/open_image.h"

#include <algorithm>

#include "engine/format.h"
#include "engine/lang/lang.h"
#include "engine/utf8_path.h"
#include "platform/containers/container_files.h"
#include "platform/containers/container_reader.h"
#include "platform/containers/libraries.h"
#include "platform/containers/sniff.h"

namespace qv {

namespace {

// The container in a regular file at path; None for anything else or when unreadable
// (the raw reader then reports why).
Container sniffPath(const std::string& path) {
    std::string why;
    FileHandle f = openContainerFile(path, why);  // never waits on a FIFO
    return f.ok() ? sniffContainer(f.get()) : Container::None;
}

HandleOpener openerFor(Container c, const std::string& path, std::function<std::string()>* problem) {
    switch (c) {
        case Container::E01:
        case Container::Ex01: return ewfOpener(path, problem);
        case Container::VhdDynamic:
        case Container::VhdDifferencing:
        case Container::Vhdx: return vhdiOpener(path);
        case Container::Vmdk: return vmdkOpener(path);
        case Container::Qcow: return qcowOpener(path);
        case Container::None: break;
    }
    return {};
}

std::optional<ImageSource> openContainer(Container c, const std::string& path, std::string& err, int maxHandles) {
    const std::string kind = containerName(c);
    const std::string name = utf8String(utf8Path(path).filename());
    std::function<std::string()> problem;
    HandleOpener opener = openerFor(c, path, &problem);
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
    if (s.size <= 0) {
        err = strf(L("%s 이미지를 열 수 없습니다 (%s): %v"), kind, name, L("디스크 크기가 0입니다"));
        return std::nullopt;
    }
    auto r = std::make_shared<ContainerReader>(std::move(opener), std::move(first), maxHandles);
    if (problem) r->setProblem(std::move(problem));
    s.reader = r;
    s.close = [r] { r->close(); };
    return s;
}

}  // namespace

std::optional<ImageSource> openContainerImage(const std::string& path, std::string& err, int maxHandles) {
    err.clear();
    if (Container c = sniffPath(path); c != Container::None) return openContainer(c, path, err, maxHandles);
    return std::nullopt;
}

std::string findParent(const ContainerFolder& folder, const std::string& named) {
    std::string n = named;
    std::replace(n.begin(), n.end(), '\\', '/');
    // Only the file name counts, looked for beside the child: a name written in a
    // container (an absolute path, "../x") never leads elsewhere.
    std::string base = n.substr(n.find_last_of('/') == std::string::npos ? 0 : n.find_last_of('/') + 1);
    if (base.empty() || base == "." || base == "..") return "";
    return folder.has(base) ? base : "";
}

}  // namespace qv
