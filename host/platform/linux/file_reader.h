// Positional reader over an image file or a block device (Linux).
#pragma once
#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>

#include "engine/disk.h"
#include "engine/err.h"

namespace qv {

class FileReader : public RawReader {
public:
    // Opens path read-only; fails with a message when it cannot.
    static std::shared_ptr<FileReader> open(const std::string& path, std::string& error);
    ~FileReader() override;
    ReadResult ReadAt(std::span<uint8_t> buf, int64_t off) override;
    // Later reads fail instead of touching a closed descriptor.
    void close();

    int64_t size() const { return size_; }
    int sectorSize() const { return sector_; }
    bool isBlockDevice() const { return block_; }

private:
    FileReader() = default;
    // Reads hold it shared; close takes it exclusively, so no read ever
    // touches a descriptor number that was closed (and perhaps reused).
    std::shared_mutex mu_;
    int fd_ = -1;
    int64_t size_ = 0;
    int sector_ = 512;
    bool block_ = false;
};

// Opens an image file or block device as a Disk named after the file.
std::shared_ptr<Disk> openSourceFile(const std::string& path, std::string& error);

}  // namespace qv
