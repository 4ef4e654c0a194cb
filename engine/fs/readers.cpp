#include "engine/fs/readers.h"

#include <array>

namespace qv {

namespace {
// One line per file system the quick scan can read.
const std::array<FsReaderEntry, 0> kReaders{{}};
}  // namespace

std::span<const FsReaderEntry> fsReaders() { return kReaders; }

}  // namespace qv
