// FAT12/16/32 boot-sector validation and geometry.
#pragma once
#include <cstdint>

#include "engine/bytes.h"

namespace qv {

// Geometry of a FAT volume as derived from its boot sector; the FAT scan
// adds its own working state beside it.
struct fatGeo {
    int64_t bps = 0;          // bytes per sector
    int64_t spc = 0;          // sectors per cluster
    int64_t cs = 0;           // cluster size in bytes
    int64_t fatType = 0;      // 12, 16 or 32
    int64_t fatOff = 0;       // first FAT, from the volume start
    int64_t rootOff = 0;      // fixed root folder (FAT12/16)
    int64_t rootSize = 0;     // fixed root folder size in whole sectors (FAT12/16)
    int64_t dataOff = 0;      // cluster 2
    uint32_t clusters = 0;    // valid cluster numbers are 2 .. clusters+1
    uint32_t rootClus = 0;    // FAT32 root folder cluster
    int64_t fatSize = 0;      // bytes of one FAT (sectors per FAT x bytes per sector)
    int64_t totalBytes = 0;   // total sectors x bytes per sector
};

// Valid only when the sector is a FAT boot sector; g is filled then.
bool fatBoot(ByteView sector, fatGeo& g);

}  // namespace qv
