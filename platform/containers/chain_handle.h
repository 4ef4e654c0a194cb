// A container file and the parents (backing files) it reads unwritten blocks
// from, opened together as one handle.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/format.h"
#include "engine/lang/lang.h"
#include "platform/containers/container_files.h"
#include "platform/containers/container_reader.h"
#include "platform/containers/libraries.h"

namespace qv {

// Chains deeper than this are taken as a loop.
constexpr int maxParents = 16;

// File wraps one open file of a library and offers:
//   std::string open(const LibraryName& name, const ContainerFolder& folder)
//                                                     "" or the reason; name opens the
//                                                     file checked here, folder is its folder
//   std::string parentName()                          "" when it has no parent
//   std::string setParent(File& parent)               "" or the reason
//   std::string mediaSize(int64_t& size)              "" or the reason
//   int sectorSize()
//   ssize_t read(uint8_t* p, size_t n, int64_t off, std::string& why)   -1 on error
// Every file of the chain is opened here first and checked (a regular file;
// parents only beside the first, never through a link); the library opens
// exactly those files through their descriptors.
template <class File>
class ChainHandle : public ContainerHandle {
public:
    ~ChainHandle() override {
        while (!chain.empty()) chain.erase(chain.begin());  // a child goes before its parent
    }

    std::string open(const std::string& path) {
        if (std::string why = folder.open(path); !why.empty()) return why;
        std::string at = path;
        for (int depth = 0;; depth++) {
            std::string why;
            FileHandle fd = depth == 0 ? openContainerFile(path, why) : folder.openBeside(at, why);
            if (fd.ok()) {
                chain.push_back(std::make_unique<File>());
                why = chain.back()->open(libraryName(fd), folder);
                files.push_back(std::move(fd));
            }
            if (!why.empty()) return depth == 0 ? why : strf(L("부모 디스크를 열 수 없습니다: %s: %v"), at, why);
            std::string named = chain.back()->parentName();
            if (named.empty()) break;
            if (depth == maxParents) return L("부모 디스크가 너무 많이 이어집니다");
            std::string parent = findParent(folder, named);
            if (parent.empty()) return strf(L("차분 디스크의 부모 파일을 찾을 수 없습니다: %s"), named);
            at = parent;
        }
        for (size_t i = chain.size() - 1; i > 0; i--)
            if (std::string why = chain[i - 1]->setParent(*chain[i]); !why.empty()) return why;
        if (std::string why = chain[0]->mediaSize(media); !why.empty()) return why;
        sector = chain[0]->sectorSize();
        return "";
    }

    ReadResult readAt(std::span<uint8_t> buf, int64_t off) override {
        size_t done = 0;
        while (done < buf.size()) {
            std::string why;
            int64_t n = chain[0]->read(buf.data() + done, buf.size() - done, off + int64_t(done), why);
            if (n < 0) return {int64_t(done), ReadStatus::Error, why};
            if (n == 0) return {int64_t(done), ReadStatus::Eof, {}};
            done += size_t(n);
        }
        return {int64_t(done), ReadStatus::Ok, {}};
    }
    int64_t mediaSize() const override { return media; }
    int sectorSize() const override { return sector; }

private:
    // Declared first, closed last: the library's files are reopened through them.
    ContainerFolder folder;
    std::vector<FileHandle> files;
    std::vector<std::unique_ptr<File>> chain;
    int64_t media = 0;
    int sector = 512;
};

// An opener of ChainHandle<File> handles on path.
template <class File>
HandleOpener chainOpener(const std::string& path) {
    return [path](std::string& reason) -> std::unique_ptr<ContainerHandle> {
        auto h = std::make_unique<ChainHandle<File>>();
        reason = h->open(path);
        if (!reason.empty()) return nullptr;
        return h;
    };
}

}  // namespace qv
