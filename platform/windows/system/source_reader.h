// Sources on Windows: image files and the raw devices "\\.\X:" (a volume) and
// "\\.\PhysicalDriveN" (a whole disk), read by position through their HANDLE.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/disk.h"
#include "engine/port.h"

namespace qv::windows {

// Positional reads with ReadFile and an OVERLAPPED offset; several threads
// may read at once. After close() reads fail instead of touching a closed handle.
class HandleReader : public RawReader {
public:
    explicit HandleReader(FileHandle h);
    ReadResult ReadAt(std::span<uint8_t> buf, int64_t off) override;
    void close();
    FileHandle::Native native() const;

private:
    mutable std::mutex mu_;  // guards h_ only; never held across a read
    std::shared_ptr<const FileHandle> h_;
};

// "\\.\…" names a device rather than a file.
bool isDevicePath(const std::string& path);

// An image file (a container read through its library, a raw image, a fixed VHD) as a
// Disk named after the file; nullptr with error set. close, when given, receives what
// ends every later read; kind, the image's format as shown beside its name.
std::shared_ptr<Disk> openImageFile(const std::string& path, std::string& error,
                                    std::function<void()>* close = nullptr, std::string* kind = nullptr);
// A raw volume or disk as a Disk (reads rounded to whole sectors); nullptr with error
// set, and denied true when the system refused for lack of rights. A volume
// ("\\.\X:") is opened so that its last sectors, beyond what its file system
// claims, can be read too.
std::shared_ptr<Disk> openDevice(const std::string& path, std::string& error, bool& denied,
                                 std::shared_ptr<HandleReader>* reader = nullptr);
// "\\.\X:" names a volume by its drive letter.
bool isVolumePath(const std::string& path);

}  // namespace qv::windows
