// E01 (EnCase) evidence files through libewf.
#include <libewf.h>

#include <cstring>
#include <vector>

#include "engine/format.h"
#include "engine/lang/lang.h"
#include "host/platform/linux/containers/libraries.h"
#include "host/platform/linux/containers/libyal_error.h"

namespace qv {

namespace {

using EwfError = LibyalError<libewf_error_t, libewf_error_backtrace_sprint, libewf_error_free>;

// One libewf handle on a whole segment set. readAt, mediaSize and sectorSize are only meaningful
// after open returned "".
class EwfHandle : public ContainerHandle {
public:
    // Close runs only after libewf_handle_open succeeded. Free runs whenever initialize set h,
    // including after a failed open.
    ~EwfHandle() override {
        if (!h) return;
        if (opened) libewf_handle_close(h, nullptr);
        libewf_handle_free(&h, nullptr);
    }

    // Opens the segment files as one image; "" on success, else the reason.
    std::string open(const std::vector<std::string>& segments) {
        EwfError e;
        if (libewf_handle_initialize(&h, e.out()) != 1) return e.text();
        std::vector<char*> names;
        // The pointers point into segments, which outlives the open call.
        for (const std::string& s : segments) names.push_back(const_cast<char*>(s.c_str()));
        if (libewf_handle_open(h, names.data(), int(names.size()), LIBEWF_OPEN_READ, e.out()) != 1) return e.text();
        opened = true;
        // A cut-short or incomplete set would answer its lost chunks with read errors,
        // each of which costs libewf a chunk buffer it never frees: refused whole.
        if (libewf_handle_segment_files_corrupted(h, nullptr) != 0) return L("세그먼트 파일이 잘렸거나 빠져 있습니다");
        size64_t size = 0;
        uint32_t bps = 0;
        if (libewf_handle_get_media_size(h, &size, e.out()) != 1) return e.text();
        if (libewf_handle_get_bytes_per_sector(h, &bps, e.out()) != 1) return e.text();
        media = int64_t(size);
        // A sector size outside 512 to 4096, such as 0, falls back to 512.
        sector = bps >= 512 && bps <= 4096 ? int(bps) : 512;
        return "";
    }

    ReadResult readAt(std::span<uint8_t> buf, int64_t off) override {
        size_t done = 0;
        // libewf may return fewer bytes than asked, so the loop keeps reading at off plus done
        // until buf is full. A zero return (past the media end) gives Eof, and an error gives
        // Error; both carry the count already read.
        while (done < buf.size()) {
            EwfError e;
            ssize_t n = libewf_handle_read_random(h, buf.data() + done, buf.size() - done, off + int64_t(done), e.out());
            if (n < 0) return {int64_t(done), ReadStatus::Error, e.text()};
            if (n == 0) return {int64_t(done), ReadStatus::Eof, {}};
            done += size_t(n);
        }
        return {int64_t(done), ReadStatus::Ok, {}};
    }
    int64_t mediaSize() const override { return media; }
    int sectorSize() const override { return sector; }
    bool costlyReads() const override { return true; }

private:
    libewf_handle_t* h = nullptr;
    bool opened = false;
    int64_t media = 0;
    int sector = 512;
};

// The segment file names libewf derives from the one given, or the reason it cannot.
std::vector<std::string> globSegments(const std::string& path, std::string& reason) {
    EwfError e;
    char** names = nullptr;
    int count = 0;
    if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, e.out()) != 1) {
        reason = e.text();
        return {};
    }
    // The names are copied into strings before libewf_glob_free releases libewf's array.
    std::vector<std::string> out(names, names + count);
    libewf_glob_free(names, count, nullptr);
    return out;
}

}  // namespace

HandleOpener ewfOpener(const std::string& path) {
    std::string globFailure;
    std::vector<std::string> segments = globSegments(path, globFailure);
    // Globbing runs once, when the opener is made. Every call reuses segments, and after a failed
    // glob each call hands back the same failure text without globbing again.
    return [segments, globFailure](std::string& reason) -> std::unique_ptr<ContainerHandle> {
        if (segments.empty()) {
            reason = globFailure;
            return nullptr;
        }
        // Each call creates an independent handle. On failure the half-opened handle is freed by
        // its destructor when the unique_ptr is dropped.
        auto h = std::make_unique<EwfHandle>();
        reason = h->open(segments);
        if (!reason.empty()) return nullptr;
        return h;
    };
}

}  // namespace qv
