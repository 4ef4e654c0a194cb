// One MFT file record: update-sequence fix-up, attributes and run lists.
#include "engine/fs/ntfs_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qv::Bytes rec(data, data + size);
    qv::looksMFTRecord(rec);
    qv::decodeRuns(rec);
    if (qv::ntfsFixup(rec)) qv::parseRec(rec, 42);
    qv::parseRec(qv::ByteView(data, size), 7);  // also without the fix-up's check
    return 0;
}
