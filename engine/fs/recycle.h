// Former folders and names of items emptied out of an NTFS recycle bin.
// The operations that need a volume are members of ntfsVol (ntfs_scan.h).
#pragma once
#include <string>

#include "engine/bytes.h"

namespace qv {

// The former path, without its drive letter, recorded in a "$I" file
// (it begins with "\"); empty when the bytes are not a usable "$I" file.
std::string recyclePath(ByteView data);

}  // namespace qv
