// File-system labels of partitions and volumes, read with libblkid.
#pragma once
#include <cstdint>
#include <string>

namespace qv::labels {

// The label of the file system at byte off (size bytes long, 0 = to the end)
// of an open disk or partition; "" when there is none or it cannot be read.
std::string at(int fd, int64_t off, int64_t size);

// The label of the file system on a device node. A node this user may not
// read answers what blkid last saw there (its cache, written whenever the
// system probed the device), so no root is needed for a label already known.
std::string ofDevice(const std::string& devPath);

}  // namespace qv::labels
