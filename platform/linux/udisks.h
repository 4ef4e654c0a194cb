// Asking udisks2 on the system bus for a read-only descriptor of a block
// device; the daemon asks the desktop's polkit agent for the password.
#pragma once
#include <string>

#include "platform/linux/hand_over.h"

namespace qv::udisks {

// Whether org.freedesktop.UDisks2 runs on the system bus or can be started there.
bool present();

// Finds the Block object of the device at path (Manager.ResolveDevice, else a
// walk over the managed objects) and calls Block.OpenDevice("r"), or
// Block.OpenForBackup on daemons without it. The descriptor handed back must be
// that very block device.
HandOverResult openForReading(const std::string& path);

}  // namespace qv::udisks
