// Openers for each container library; each returned opener opens one more
// independent handle on the same container (with its parents or segments).
#pragma once
#include <string>

#include "host/platform/linux/containers/container_reader.h"

namespace qv {

// E01/Ex01: the segment files (.E01, .E02, …) are found from the one given.
HandleOpener ewfOpener(const std::string& path);
// Dynamic and differencing VHD, VHDX; a parent is looked for where the child names it
// and beside the child.
HandleOpener vhdiOpener(const std::string& path);
// VMDK: a monolithic sparse file or a descriptor naming its extent files.
HandleOpener vmdkOpener(const std::string& path);
// QCOW and QCOW2, with a QCOW backing file.
HandleOpener qcowOpener(const std::string& path);

// Where the parent (backing) file a child names is: as named (relative names from
// the child's folder), else the same file name beside the child; "" when neither exists.
std::string findParent(const std::string& childPath, const std::string& named);

}  // namespace qv
