// Lost partition search: boot sectors met by the whole-disk signature search
// that start a volume no partition table entry lists any more.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/bytes.h"
#include "engine/carve/carve.h"
#include "engine/partitions.h"

namespace qv {

class Disk;

// How far after the volume's start the backup copy of boot sits; 0 when the
// file system keeps none (or the sector gives no usable figure).
int64_t backupDist(ByteView boot, const std::string& fs);

// Whether the volume boot describes really begins at byte start: a structure
// that must lie at a fixed place from the start is read and checked.
bool validStart(Disk& d, ByteView boot, const std::string& fs, int64_t start);

// New partitions, in candidate order, for candidates whose volume starts
// outside every listed partition; Index continues after the listed ones.
std::vector<Part> lostParts(Disk& d, const std::vector<partCand>& cands, const std::vector<Part>& listed);

}  // namespace qv
