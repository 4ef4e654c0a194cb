// Decoding of NTFS structures: boot sector, file-record fixup, run lists and
// file records. Pure: callers hand in bytes. Damaged input yields "no" or a
// shortened result, never an error.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/bytes.h"

namespace qv {

struct ntfsGeo {
    int64_t base = 0;  // byte offset of the volume on the source (set by the caller)
    int64_t bps = 0;
    int64_t cs = 0;
    int64_t rec = 0;
    int64_t totSec = 0;
    int64_t mftLCN = 0;
    int64_t mirrLCN = 0;
};

struct lrun {
    int64_t lcn = 0;  // -1: sparse
    int64_t n = 0;
    bool operator==(const lrun&) const = default;
};

struct dataExt {
    int64_t vcn = 0;
    std::vector<lrun> runs;
    int64_t size = 0;
    Bytes res;
    bool resident = false;
    uint16_t flags = 0;  // 0x0001 compressed, 0x4000 encrypted
    int64_t cu = 0;
};

struct fnAttr {
    uint64_t parent = 0;  // record number (low 48 bits) and sequence (top 16)
    std::string name;
    uint8_t ns = 0;  // 0 POSIX, 1 Win32, 2 DOS, 3 Win32+DOS
    int64_t ctime = 0;
    int64_t mtime = 0;
    int64_t size = 0;
};

struct mftRec {
    uint32_t num = 0;
    uint16_t seq = 0;
    uint16_t flags = 0;
    uint64_t base = 0;
    std::vector<fnAttr> names;
    int64_t ctime = 0;
    int64_t mtime = 0;
    std::vector<dataExt> data;
    bool hasData = false;

    bool inUse() const { return flags & 0x0001; }
    bool isDir() const { return flags & 0x0002; }
    const fnAttr* bestName() const;
};

std::optional<ntfsGeo> parseNTFSBoot(ByteView sector);
bool ntfsFixup(std::span<uint8_t> rec);
std::vector<lrun> decodeRuns(ByteView b);
std::optional<mftRec> parseRec(ByteView rec, uint32_t fallbackNum);

// The fixed header of a fixed-up record, read without parsing its
// attributes; none exactly where parseRec gives none.
struct recHead {
    uint32_t num = 0;
    uint16_t flags = 0;
    uint64_t base = 0;
};
std::optional<recHead> peekRec(ByteView rec, uint32_t fallbackNum);
// Whether one of the record's file names starts with the ASCII characters a
// and b, the second in either case.
bool nameStarts(ByteView rec, char a, char b);
bool looksMFTRecord(ByteView b);

}  // namespace qv
