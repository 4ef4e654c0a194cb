// E01 (EnCase) evidence files through libewf.
#include <libewf.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "engine/format.h"
#include "engine/lang/lang.h"
#include "engine/utf8_path.h"
#include "platform/containers/container_files.h"
#include "platform/containers/libraries.h"
#include "platform/containers/libyal_error.h"
#ifdef _WIN32
#include "platform/windows/wide.h"
#endif

namespace qv {

namespace {

using EwfError = LibyalError<libewf_error_t, libewf_error_backtrace_sprint, libewf_error_free>;

// A damaged evidence file makes libewf keep a chunk buffer for every chunk it
// fails to read. So a failed chunk is read through the library once only (its
// sectors are unreadable from then on), and past this many failed chunks the
// image is not read at all any more.
constexpr size_t maxFailedChunks = 64;
constexpr int64_t defaultChunk = 32 << 10;

// The chunks that failed, shared by every handle on one evidence file.
class FailedChunks {
public:
    bool known(int64_t chunk) {
        std::lock_guard lk(mu);
        return bad.count(chunk) > 0;
    }
    void add(int64_t chunk) {
        std::lock_guard lk(mu);
        bad.insert(chunk);
    }
    bool givenUp() {
        std::lock_guard lk(mu);
        return bad.size() >= maxFailedChunks;
    }
    std::string problem() {
        if (!givenUp()) return "";
        return strf(L("증거 파일이 손상되었습니다: 읽지 못한 청크가 %d개에 이르러 이미지를 더 읽지 않습니다"), int(maxFailedChunks));
    }

private:
    std::mutex mu;
    std::set<int64_t> bad;
};

// The segment files of one evidence file, opened and checked by the program
// (regular files; segments after the first only beside it, never through a
// link). libewf opens them through their descriptors, so the name of the file
// given no longer matters: an E01 renamed to .img opens too.
std::string fileName(const std::string& path) { return utf8String(utf8Path(path).filename()); }

struct EwfFiles {
    std::vector<FileHandle> fds;
    std::vector<LibraryName> names;

    std::string open(const std::string& path) {
        std::string why;
        FileHandle first = openContainerFile(path, why);
        if (!first.ok()) return why;
        names.push_back(libraryName(first));
        fds.push_back(std::move(first));
        // Further segments (.E02, …) exist only for a name libewf recognises.
        for (const std::string& base : otherSegments(path, names.front())) {
            if (fds.size() == 1)
                if (std::string e = folder.open(path); !e.empty()) return e;
            FileHandle f = folder.openBeside(base, why);
            if (!f.ok()) return why;
            names.push_back(libraryName(f));
            fds.push_back(std::move(f));
        }
        return "";
    }

private:
    // The file names (without their folder) of the segment files libewf derives
    // from the one given (path, opened as first), but for that one; none when it
    // does not recognise the name.
    static std::vector<std::string> otherSegments(const std::string& path, const LibraryName& first);
    ContainerFolder folder;
};

#ifdef _WIN32
// libewf makes the name it globs full by putting the current folder before any
// name without a drive or server, "/data/x.E01" (rooted on the current drive
// for Windows) among them, and then finds nothing: it is given the opened
// file's own full name instead (which also spells it as the folder does).
std::vector<std::string> EwfFiles::otherSegments(const std::string&, const LibraryName& first) {
    wchar_t** found = nullptr;
    int count = 0;
    if (libewf_glob_wide(first.c_str(), first.size(), LIBEWF_FORMAT_UNKNOWN, &found, &count, nullptr) != 1) return {};
    const std::string given = fileName(fromWide(first));
    std::vector<std::string> out;
    for (int i = 0; i < count; i++)
        if (std::string base = fileName(fromWide(found[i])); base != given) out.push_back(base);
    libewf_glob_wide_free(found, count, nullptr);
    return out;
}
#else
std::vector<std::string> EwfFiles::otherSegments(const std::string& path, const LibraryName&) {
    char** found = nullptr;
    int count = 0;
    if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &found, &count, nullptr) != 1) return {};
    const std::string given = fileName(path);
    std::vector<std::string> out;
    for (int i = 0; i < count; i++)
        if (std::string base = fileName(found[i]); base != given) out.push_back(base);
    libewf_glob_free(found, count, nullptr);
    return out;
}
#endif

class EwfHandle : public ContainerHandle {
public:
    EwfHandle(std::shared_ptr<const EwfFiles> files, std::shared_ptr<FailedChunks> failed)
        : files(std::move(files)), failed(std::move(failed)) {}
    ~EwfHandle() override {
        if (!h) return;
        if (opened) libewf_handle_close(h, nullptr);
        libewf_handle_free(&h, nullptr);
    }

    // Opens the segment files as one image; "" on success, else the reason.
    std::string open() {
        EwfError e;
        if (libewf_handle_initialize(&h, e.out()) != 1) return e.text();
        std::vector<LibraryName::value_type*> names;
        for (const LibraryName& s : files->names) names.push_back(const_cast<LibraryName::value_type*>(s.c_str()));
        if (QV_LIBYAL_NAMED(libewf_handle_open)(h, names.data(), int(names.size()), LIBEWF_OPEN_READ, e.out()) != 1)
            return e.text();
        opened = true;
        // A cut-short or incomplete set would answer its lost chunks with read errors,
        // each of which costs libewf a chunk buffer it never frees: refused whole.
        if (libewf_handle_segment_files_corrupted(h, nullptr) != 0) return L("세그먼트 파일이 잘렸거나 빠져 있습니다");
        size64_t size = 0;
        uint32_t bps = 0;
        size32_t chunkSize = 0;
        if (libewf_handle_get_media_size(h, &size, e.out()) != 1) return e.text();
        if (libewf_handle_get_bytes_per_sector(h, &bps, e.out()) != 1) return e.text();
        if (libewf_handle_get_chunk_size(h, &chunkSize, nullptr) == 1 && chunkSize > 0) chunk = int64_t(chunkSize);
        media = int64_t(size);
        sector = bps >= 512 && bps <= 4096 ? int(bps) : 512;
        return "";
    }

    // Read a chunk at a time, so that a chunk known to fail never reaches the library again.
    ReadResult readAt(std::span<uint8_t> buf, int64_t off) override {
        size_t done = 0;
        while (done < buf.size()) {
            const int64_t at = off + int64_t(done);
            const int64_t c = at / chunk;
            if (failed->givenUp()) return {int64_t(done), ReadStatus::Error, failed->problem()};
            if (failed->known(c)) return {int64_t(done), ReadStatus::Error, std::strerror(EIO)};
            const size_t len = std::min(buf.size() - done, size_t((c + 1) * chunk - at));
            EwfError e;
            ssize_t n = libewf_handle_read_random(h, buf.data() + done, len, at, e.out());
            if (n < 0 || chunkDamaged(c)) {
                failed->add(c);
                return {int64_t(done), ReadStatus::Error, n < 0 ? e.text() : std::string(std::strerror(EIO))};
            }
            if (n == 0) return {int64_t(done), ReadStatus::Eof, {}};
            done += size_t(n);
        }
        return {int64_t(done), ReadStatus::Ok, {}};
    }
    int64_t mediaSize() const override { return media; }
    int sectorSize() const override { return sector; }
    bool costlyReads() const override { return true; }

private:
    // A chunk libewf could not decode (its table or data damaged) comes back as
    // zeros without an error; the library records its sectors as a checksum error.
    bool chunkDamaged(int64_t c) {
        uint32_t n = 0;
        if (libewf_handle_get_number_of_checksum_errors(h, &n, nullptr) != 1 || n == 0) return false;
        const uint64_t first = uint64_t(c * chunk / sector), last = uint64_t((c + 1) * chunk / sector);
        for (uint32_t i = 0; i < n; i++) {
            uint64_t start = 0, count = 0;
            if (libewf_handle_get_checksum_error(h, i, &start, &count, nullptr) != 1) continue;
            if (start < last && start + count > first) return true;
        }
        return false;
    }

    std::shared_ptr<const EwfFiles> files;  // the library reopens these through their descriptors
    std::shared_ptr<FailedChunks> failed;
    libewf_handle_t* h = nullptr;
    bool opened = false;
    int64_t media = 0;
    int sector = 512;
    int64_t chunk = defaultChunk;
};

}  // namespace

HandleOpener ewfOpener(const std::string& path, std::function<std::string()>* problem) {
    auto files = std::make_shared<EwfFiles>();
    std::string openFailure = files->open(path);
    auto failed = std::make_shared<FailedChunks>();
    if (problem) *problem = [failed] { return failed->problem(); };
    return [files = std::shared_ptr<const EwfFiles>(files), failed, openFailure](std::string& reason) -> std::unique_ptr<ContainerHandle> {
        if (!openFailure.empty()) {
            reason = openFailure;
            return nullptr;
        }
        auto h = std::make_unique<EwfHandle>(files, failed);
        reason = h->open();
        if (!reason.empty()) return nullptr;
        return h;
    };
}

}  // namespace qv
