// Partition tables (MBR with extended chains, GPT) and file-system detection.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/bytes.h"

namespace qv {

class Disk;

struct Part {
    int Index = 0;
    int64_t Off = 0;
    int64_t Size = 0;
    std::string FS;
    std::string Label;
    std::string Type;
    bool Lost = false;
    std::string Letter;
};

struct PartTable {
    std::string style;  // "MBR", "GPT" or "NONE"
    std::vector<Part> parts;
};

PartTable Partitions(Disk& d);
// Bytes from a volume's start that DetectFS needs to see every file system
// it knows (the ext superblock lies at 1024..2047).
constexpr size_t fsProbeBytes = 2048;
// "BitLocker", "NTFS", "exFAT", "ReFS", "FAT32", "FAT", "ext2", "ext3",
// "ext4" or "". The ext names need fsProbeBytes bytes; a single sector
// gives the others.
std::string DetectFS(ByteView sector);
// Volume length in bytes written in a boot sector; 0 when unknown.
int64_t bootSize(ByteView sector, const std::string& fs);
std::string guidStr(ByteView b);
// UTF-16LE code units to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16le(ByteView b);

}  // namespace qv
