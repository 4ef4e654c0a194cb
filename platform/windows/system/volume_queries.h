// The system's answers the destination rules (dest_rules.h) ask for, and the
// listed drive letters.
#pragma once
#include <string>
#include <vector>

#include "platform/windows/dest_rules.h"

namespace qv::windows {

// Final path names, volume GUIDs, first extents and free space, asked of Windows.
const VolumeQueries& systemVolumeQueries();
// "C:", "D:"… of the volumes the start screen lists, in letter order.
std::vector<std::string> listedLetters();
// The volume GUID path ("\\?\Volume{…}\") of a drive letter "D:", "" when unknown.
std::string volumeGuidOf(const std::string& letter);

}  // namespace qv::windows
