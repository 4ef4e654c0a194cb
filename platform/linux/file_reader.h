// Positional reader over an image file or a block device (Linux).
#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "engine/disk.h"
#include "engine/err.h"

namespace qv {

class FileReader : public RawReader {
public:
    // Opens path read-only; fails with a message when it cannot.
    static std::shared_ptr<FileReader> open(const std::string& path, std::string& error);
    // Takes over a descriptor opened elsewhere (a device handed over by udisks2 or
    // the opener); it is closed on failure too. path names it in messages.
    static std::shared_ptr<FileReader> adopt(int fd, const std::string& path, std::string& error);
    ~FileReader() override;
    ReadResult ReadAt(std::span<uint8_t> buf, int64_t off) override;
    // Returns at once; later reads fail instead of touching a closed descriptor.
    void close();

    int64_t size() const { return size_; }
    int sectorSize() const { return sector_; }
    bool isBlockDevice() const { return block_; }
    // L("RAW 이미지") or L("VHD(고정)") for a file, "" for a device.
    const std::string& kind() const { return kind_; }

private:
    // The descriptor closes when its last holder lets go: close() drops the
    // reader's hold at once, a read in flight keeps its own, so close never
    // waits behind a slow read and no read touches a reused descriptor number.
    struct Fd {
        int fd = -1;
        explicit Fd(int f) : fd(f) {}
        ~Fd();
        Fd(const Fd&) = delete;
        Fd& operator=(const Fd&) = delete;
    };
    std::shared_ptr<const Fd> hold();

    FileReader() = default;
    std::mutex mu_;  // guards fd_ only; never held across a read
    std::shared_ptr<const Fd> fd_;
    int64_t size_ = 0;
    int sector_ = 512;
    bool block_ = false;
    std::string kind_;
};

// Opens an image file (raw, fixed VHD or a container) or block device as a Disk named after the file.
std::shared_ptr<Disk> openSourceFile(const std::string& path, std::string& error);

}  // namespace qv
