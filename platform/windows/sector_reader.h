// Reads through a raw disk or volume handle, which refuses a read whose
// offset, length or buffer address is not a multiple of the sector size.
// Requests that already fit go straight to the device; any other is rounded
// out to whole sectors in an aligned buffer of its own and the asked-for bytes
// are copied out. The Disk above never asks past the end of the source, so the
// only rounded read that can pass the device's end is the last partial sector
// of a source whose size is not a whole number of sectors: the device's answer
// to it is passed on, and the Disk's own sector walk counts what it refused.
#pragma once
#include <memory>

#include "engine/disk.h"

namespace qv::windows {

class SectorReader : public RawReader {
public:
    // sector: the device's bytes per sector (a power of two; 512 otherwise).
    SectorReader(std::shared_ptr<RawReader> device, int sector);
    ReadResult ReadAt(std::span<uint8_t> buf, int64_t off) override;
    std::string Stopped() override { return dev->Stopped(); }

private:
    std::shared_ptr<RawReader> dev;
    int64_t sector;
};

}  // namespace qv::windows
