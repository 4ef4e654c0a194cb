// The jbd2 journal of an ext3/ext4 volume read as history: every committed
// transaction still in the log, wrapped or not, gives older copies of the
// metadata blocks it logged (inode tables, extent and indirect blocks,
// directory blocks). Deleted files get their block maps and names back from
// the copies made while they were alive.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/bytes.h"
#include "engine/fs/ext_records.h"

namespace qv {

// One logged copy of a volume block.
struct jbdCopy {
    uint32_t seq = 0;   // transaction
    uint32_t pos = 0;   // journal block holding the copy
    jbdTag tag;
};

class extJournal {
public:
    // Reads count journal blocks from journal block pos (zeros where unreadable).
    using BlockReader = std::function<Bytes(uint32_t pos, uint32_t count)>;

    // Walks the whole log, or its first limit blocks (the journal file's
    // length); none when the journal superblock is not valid.
    static std::optional<extJournal> load(const BlockReader& rd, uint32_t limit = UINT32_MAX);

    // Copies of a volume block, newest first, from committed transactions
    // whose blocks no later transaction wrote over.
    const std::vector<jbdCopy>& copies(uint64_t block) const;
    // A copy's bytes with the escaped magic restored; empty when the copy
    // fails its checksum.
    Bytes read(const jbdCopy& c) const;
    // a is a later transaction than b (sequence numbers wrap).
    static bool newer(uint32_t a, uint32_t b) { return int32_t(a - b) > 0; }

    const jbdSuper& super() const { return js; }
    size_t transactions() const { return committed; }
    size_t copyCount() const { return ncopies; }

private:
    jbdSuper js;
    BlockReader rd;
    std::unordered_map<uint64_t, std::vector<jbdCopy>> byBlock;
    size_t committed = 0;
    size_t ncopies = 0;
};

}  // namespace qv
