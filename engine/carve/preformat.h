// Files from before a format: NTFS file records of an earlier MFT that the
// signature search met outside the current MFT (carver::oldRec, inCurMFT,
// finishOld in preformat.cpp), and the removal of carved files that merely
// repeat a file found another way.
#pragma once
#include <cstdint>
#include <map>

#include "engine/carve/carve.h"
#include "engine/session.h"

namespace qv {

// Cluster size of the volume the old records come from, which a format may
// have changed: each uncompressed file of two or more clusters allows just
// one power of two between its size and its cluster count, and the most
// common answer wins. fallback (the current cluster size) when none tells.
int64_t oldClusterSize(const std::map<uint32_t, mftRec>& recs, int64_t fallback);

// An allocation bitmap of clusters of fromCS bytes re-expressed in clusters
// of toCS bytes: a cluster is in use when any part of it was, or lies past
// the end of the original. Both sizes are powers of two.
Bytes regridBitmap(ByteView bm, int64_t fromCS, int64_t toCS);

// Drops carved (SrcRaw) entries whose first data byte is also the first data
// byte of an entry found another way, numbers the rest again from 0 and
// recounts the progress. Runs at the end of every deep scan.
void dedupeRaw(Session& s);

}  // namespace qv
