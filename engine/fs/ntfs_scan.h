// Quick scan of one NTFS volume.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/err.h"
#include "engine/fs/ntfs_records.h"
#include "engine/session.h"

namespace qv {

struct ntfsVol {
    Session* s = nullptr;
    ntfsGeo g;
    std::vector<Run> mft;  // the MFT's extents on the source, in VCN order
    int64_t nrec = 0;
    std::map<uint32_t, mftRec> recs;
    std::map<uint32_t, std::vector<dataExt>> ext;
    Bytes bitmap;  // empty when unreadable
    std::map<uint32_t, std::string> paths;
    std::string root;
    uint8_t src = SrcNTFS;

    int64_t lcnOff(int64_t lcn) const { return g.base + lcn * g.cs; }
    bool allocated(int64_t lcn) const {
        if (lcn < 0 || uint64_t(lcn / 8) >= bitmap.size()) return true;
        return bitmap[size_t(lcn / 8)] & (1u << (lcn % 8));
    }
    int64_t clusterCount() const { return g.cs > 0 ? g.totSec * g.bps / g.cs : 0; }
};

}  // namespace qv
