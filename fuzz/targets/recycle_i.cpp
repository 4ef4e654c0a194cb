// Recycle-bin "$I" records.
#include "engine/fs/recycle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string p = qv::recyclePath(qv::ByteView(data, size));
    // Any non-empty path recyclePath returns must begin with a backslash.
    if (!p.empty() && p[0] != '\\') __builtin_trap();
    return 0;
}
