// The jbd2 journal of an ext3/ext4 volume read as history: every committed
// transaction still in the log, wrapped or not, gives older copies of the
// metadata blocks it logged (inode tables, extent and indirect blocks,
// directory blocks). Deleted files get their block maps and names back from
// the copies made while they were alive.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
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
    // Reads count journal blocks from journal block pos into out, which it
    // sizes to count blocks (zeros where unreadable); out's memory is reused.
    using BlockReader = std::function<void(uint32_t pos, uint32_t count, Bytes& out)>;

    // Walks the whole log, or its first limit blocks (the journal file's
    // length); none when the journal superblock is not valid.
    static std::optional<extJournal> load(const BlockReader& rd, uint32_t limit = UINT32_MAX);

    // Copies of a volume block, newest first, from committed transactions
    // whose blocks no later transaction wrote over.
    std::span<const jbdCopy> copies(uint64_t block) const;
    // Whether copy c shows its block in the same use as at transaction ref
    // (none: as the block is now): a committed revoke of the block between
    // the two means it was freed in between, and c held something else.
    bool sameUse(const jbdCopy& c, std::optional<uint32_t> ref) const;
    // A copy's bytes with the escaped magic restored; empty when the copy
    // fails its checksum.
    Bytes read(const jbdCopy& c) const;
    // Bytes [off, off + len) of a copy as read gives them; empty when the
    // copy fails its checksum or is shorter. Cheaper than read for one
    // inode of an inode-table block: the checksum's answer is kept.
    Bytes part(const jbdCopy& c, size_t off, size_t len) const;
    // a is a later transaction than b (sequence numbers wrap).
    static bool newer(uint32_t a, uint32_t b) { return int32_t(a - b) > 0; }

    const jbdSuper& super() const { return js; }
    size_t transactions() const { return committed; }
    size_t copyCount() const { return all.size(); }

private:
    struct revoke {
        uint64_t block;
        uint32_t seq;
    };
    jbdSuper js;
    BlockReader rd;
    std::vector<jbdCopy> all;     // by block, newest first within a block
    std::vector<revoke> revokes;  // by block
    size_t committed = 0;
    // Log blocks by window of neighbours, in two generations (a full one is
    // kept as the older while the next fills): lookups of neighbouring inodes
    // and folder blocks meet the same copies again and again.
    mutable std::unordered_map<uint32_t, Bytes> cache, older;
    mutable std::vector<Bytes> spare;  // buffers of dropped windows, read into again
    mutable std::vector<int8_t> verdict;  // by place in all: -1 not checked yet, else whether the checksum holds
    ByteView raw(uint32_t pos) const;
    bool checked(const jbdCopy& c, ByteView block) const;
};

}  // namespace qv
