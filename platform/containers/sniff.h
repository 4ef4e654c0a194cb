// Recognising a disk-image container by its content, never by its file name.
#pragma once
#include <string>

#include "engine/port.h"

namespace qv {

enum class Container { None, E01, Ex01, VhdDynamic, VhdDifferencing, Vhdx, Vmdk, Qcow };

// The container an open file holds; None for raw images, fixed VHDs and anything else.
Container sniffContainer(FileHandle::Native f);
// The name shown beside the source's name ("E01", "VHDX", …).
std::string containerName(Container c);

}  // namespace qv
