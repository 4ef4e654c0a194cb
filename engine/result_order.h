// Sort orders of the results list. One order is a stable ascending
// permutation of a list of entries by one sort key, with the ties marked so
// that the descending order can keep equal entries in ascending ID order.
// The orders over the whole catalogue are made once per scan (the name order
// as the scan ends, the others when first asked for) and a query then only
// filters along them.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace qv {

struct FileEntry;
struct foldedNames;
struct entryFacts;

enum class sortKey : uint8_t { name, dir, ext, size, time, q };
constexpr int numSortKeys = 6;

// The key a query's sort text names; anything unknown sorts by name.
sortKey sortKeyOf(std::string_view s);

struct entryOrder {
    std::vector<uint32_t> pos;  // positions in the list that was ordered, ascending
    std::vector<bool> tie;      // tie[i]: the entry at pos[i] sorts level with the one at pos[i - 1]
};

// Orders list (which is in ascending ID order) by the key: names in natural
// order, folders and extensions byte for byte, numbers by value.
entryOrder orderBy(const std::vector<FileEntry*>& list, sortKey k);

// The name order of entries whose case-folded names are names (the same
// order as orderBy(…, sortKey::name), without folding again).
entryOrder orderByFoldedNames(const foldedNames& names);

// The size or grade order of a whole catalogue from its facts (the same as
// orderBy over its entries, without reading them).
entryOrder orderByFacts(const std::vector<entryFacts>& facts, sortKey k);

// Calls emit(position) along the order, ascending or descending; ties keep
// ascending positions either way.
template <typename F>
void walkOrder(const entryOrder& o, bool desc, F&& emit) {
    const size_t n = o.pos.size();
    if (!desc) {
        for (size_t i = 0; i < n; i++) emit(o.pos[i]);
        return;
    }
    for (size_t end = n; end > 0;) {
        size_t start = end - 1;
        while (start > 0 && o.tie[start]) start--;
        for (size_t i = start; i < end; i++) emit(o.pos[i]);
        end = start;
    }
}

}  // namespace qv
