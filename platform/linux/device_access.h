// Opening a block device as an ordinary user: directly when the user may,
// else through udisks2, else through the pkexec opener. Only the opening is
// privileged; the program reads the descriptor it is handed with pread.
#pragma once
#include <memory>
#include <string>

#include "host/system.h"
#include "platform/linux/file_reader.h"

namespace qv {

struct DeviceOpen {
    std::shared_ptr<FileReader> reader;
    std::string why;          // the reason when reader is null
    bool permission = false;  // why is the full "needs an administrator's permission" text, shown alone
};

// Opens the block device (or image file) at path read-only.
DeviceOpen openDevice(const std::string& path);


}  // namespace qv
