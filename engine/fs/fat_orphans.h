// Folder entries of deleted FAT folders that no walk reaches: a folder that
// grew into a cluster elsewhere on the volume keeps the entries listed there,
// but once deleted nothing points at that cluster any more. These helpers
// tell folder-entry clusters from data and list what the orphans hold.
#pragma once
#include <cstdint>
#include <string>

#include "engine/bytes.h"

namespace qv {

struct fatVol;
enum class OrphanSearch : uint8_t;

// Most free space a quick scan reads for the search. The search reads every
// free cluster, so its cost is the volume's free space (bench/fat_orphans_bench.sh:
// 4 GB free took 1 to 6 s from the page cache, against 0.03 to 0.16 s for the
// walk); a quick scan reads metadata only. 64 MiB is about 2 s from a slow
// USB 2 stick.
constexpr int64_t quickOrphanBudget = int64_t(64) << 20;

// Whether to search: always in a deep scan; in a quick one only when a deleted
// folder was met that goes on elsewhere and the free space fits the budget.
bool orphanSearchWanted(OrphanSearch mode, size_t openFolders, int64_t freeBytes);
// Bytes of the free clusters that no walk read: what the search reads.
int64_t unreadFreeBytes(const fatVol& v);

// How a cluster reads as folder entries.
struct dirLook {
    bool entries = false;  // every slot before the end mark is a plausible entry, one at least a file or folder
    bool dotPair = false;  // starts with the "." and ".." entries of a folder's first cluster
    bool ended = false;    // holds the end mark (a slot starting with 0): the folder stops here
    uint32_t self = 0;     // the "." entry's cluster, when dotPair
};

// Judges the bytes of one cluster against the volume's geometry: names made
// of 8.3 characters, long-name parts with their fixed fields, attributes,
// times, start clusters and sizes inside the volume, nothing but end marks
// after the end mark. Data (a JPEG, text, random bytes) fails at its first slot.
dirLook lookAsDir(ByteView cluster, const fatVol& v);

// Median start cluster of the files listed in folder bytes (0 when none).
uint32_t medianStart(ByteView dir, const fatVol& v);

// True when the 32-byte slot is a plausible short entry / long-name part.
bool plausibleShortEntry(ByteView e, const fatVol& v);
bool plausibleLfnPart(ByteView e);

// Searches the free clusters that no folder walk read for folder entries and
// lists their files: under the deleted folder they continue when that can be
// told, else under lostPath. Reads every free cluster once, in large blocks.
void listOrphanEntries(fatVol& v, const std::string& lostPath);

}  // namespace qv
