// Openers for each container library; each returned opener opens one more
// independent handle on the same container (with its parents or segments).
#pragma once
#include <functional>
#include <string>

#include "platform/containers/container_files.h"
#include "platform/containers/container_reader.h"

namespace qv {

// E01/Ex01: the segment files (.E01, .E02, …) are found from the one given; a
// single evidence file may have any name. problem, when given, is set to what
// tells whether the evidence file proved too damaged to read ("" while it is not).
HandleOpener ewfOpener(const std::string& path, std::function<std::string()>* problem = nullptr);
// Dynamic and differencing VHD, VHDX; a parent is looked for beside the child.
HandleOpener vhdiOpener(const std::string& path);
// VMDK: a monolithic sparse file or a descriptor naming its extent files, which
// must be regular files beside it.
HandleOpener vmdkOpener(const std::string& path);
// QCOW and QCOW2, with a QCOW backing file beside it.
HandleOpener qcowOpener(const std::string& path);

// The file name of the parent (backing) file a child names, when something of
// that name is in the child's folder; "" otherwise. Whatever folder the name
// gives is ignored.
std::string findParent(const ContainerFolder& folder, const std::string& named);

}  // namespace qv
