// Sector-rounded reads for raw device handles.
#include "platform/windows/sector_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace qv::windows {

namespace {

// Deleter paired with the aligned array new in alignedBuffer; it frees with the same alignment
// that the allocation was made with.
struct AlignedFree {
    std::align_val_t align;
    void operator()(uint8_t* p) const { ::operator delete[](p, align); }
};
using AlignedBytes = std::unique_ptr<uint8_t[], AlignedFree>;

AlignedBytes alignedBuffer(size_t n, int64_t align) {
    std::align_val_t a{size_t(align)};
    return AlignedBytes(static_cast<uint8_t*>(::operator new[](n, a)), AlignedFree{a});
}

}  // namespace

// A sector below 512 or not a power of two (s & (s-1) nonzero, as for 520) falls back to 512, so
// the rounding below divides evenly.
SectorReader::SectorReader(std::shared_ptr<RawReader> device, int s)
    : dev(std::move(device)), sector(s >= 512 && (s & (s - 1)) == 0 ? s : 512) {}

ReadResult SectorReader::ReadAt(std::span<uint8_t> buf, int64_t off) {
    if (buf.empty() || off < 0) return dev->ReadAt(buf, off);
    const int64_t len = int64_t(buf.size());
    // With sector 512, off 700 and len 100 give start 512 and end 1024, so one whole sector is
    // read and its bytes 188 to 287 are copied out.
    const int64_t start = off / sector * sector;
    const int64_t end = (off + len + sector - 1) / sector * sector;
    const bool addressFits = reinterpret_cast<uintptr_t>(buf.data()) % uintptr_t(sector) == 0;
    if (start == off && end == off + len && addressFits) return dev->ReadAt(buf, off);

    AlignedBytes tmp = alignedBuffer(size_t(end - start), sector);
    ReadResult r = dev->ReadAt(std::span<uint8_t>(tmp.get(), size_t(end - start)), start);
    const int64_t lead = off - start;
    // The count drops the lead bytes and is held to 0..len, so a short device read yields fewer
    // bytes but never more than were asked for.
    const int64_t n = std::clamp<int64_t>(r.n - lead, 0, len);
    if (n > 0) std::memcpy(buf.data(), tmp.get() + lead, size_t(n));
    // The rounding beyond the asked-for bytes is the reader's own business.
    if (n == len) return {n, ReadStatus::Ok, {}};
    return {n, r.st == ReadStatus::Ok ? ReadStatus::Eof : r.st, r.msg};
}

}  // namespace qv::windows
