/*
 * Builds a session's two folder trees and answers the tree page. Session::buildTree sums entry
 * counts and sizes per folder number from the facts under a shared lock, then builds one tree over
 * every entry and one over deleted entries on two threads. It swaps both in under an exclusive
 * lock. A dirTree makes a flat node for every path and each folder above it through an open hash
 * table, carries totals upward, and groups child numbers by parent. Tree lists one node's children
 * in natural order.
 */
#include "engine/tree.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "engine/fs/desktop_ini.h"
#include "engine/session.h"
#include "engine/sort_key.h"
#include "engine/two_cores.h"

namespace qv {

namespace {

// "a\b\c" gives "a\b"; a path with no backslash gives "", the root.
std::string_view parentOf(std::string_view path) {
    size_t cut = path.rfind('\\');
    return cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
}

}  // namespace

dirTree::dirTree(const std::vector<std::pair<std::string_view, folderSum>>& sums) {
    nodes.reserve(sums.size() + sums.size() / 4 + 1);
    hashes.reserve(nodes.capacity());
    slots.assign(64, 0);
    // The root is made first, so it is node 0, and its parent 0 is itself.
    nodeFor(std::string_view());
    for (const auto& [dir, sum] : sums) {
        dirNode& n = nodes[nodeFor(dir)];
        n.count += sum.count;
        n.size += sum.size;
    }
    // totals carried up from the deepest folders
    for (size_t i = nodes.size(); i-- > 1;) {
        // nodeFor makes a parent before its child, so walking back from the last node completes
        // each node's totals before they are added to its parent.
        dirNode& parent = nodes[nodes[i].parent];
        parent.count += nodes[i].count;
        parent.size += nodes[i].size;
        parent.kidsN++;
    }
    // Running sum: each kidsFrom becomes where that node's children start. kidsN is reset so the
    // next loop can use it as a fill cursor. Example: root with 2 children and node 1 with 1 child
    // gives kidsFrom 0 and 2.
    uint32_t at = 0;
    for (dirNode& n : nodes) {
        n.kidsFrom = at;
        at += n.kidsN;
        n.kidsN = 0;
    }
    kids.resize(at);
    for (size_t i = 1; i < nodes.size(); i++) {
        dirNode& parent = nodes[nodes[i].parent];
        // Children are stored in node number order, not sorted; Tree sorts them.
        kids[parent.kidsFrom + parent.kidsN++] = uint32_t(i);
    }
}

size_t dirTree::slotOf(std::string_view path, size_t hash) const {
    const size_t mask = slots.size() - 1;
    // Linear probing ends because the table is never more than half full.
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        uint32_t n = slots[i];
        if (n == 0 || (hashes[n - 1] == hash && nodes[n - 1].path == path)) return i;
    }
}

void dirTree::grow() {
    slots.assign(slots.size() * 2, 0);
    const size_t mask = slots.size() - 1;
    for (size_t n = 0; n < nodes.size(); n++) {
        size_t i = hashes[n] & mask;
        while (slots[i] != 0) i = (i + 1) & mask;
        slots[i] = uint32_t(n + 1);
    }
}

// The node of path, made with any missing folders above it (the highest first).
uint32_t dirTree::nodeFor(std::string_view path) {
    const std::hash<std::string_view> hasher;
    size_t hash = hasher(path);
    if (uint32_t n = slots[slotOf(path, hash)]) return n - 1;
    // The recursion makes missing ancestors first, so a parent's number is below its child's.
    uint32_t parent = path.empty() ? 0 : nodeFor(parentOf(path));
    // With 64 slots, 32 nodes fit. Adding the 33rd doubles the table to 128.
    if ((nodes.size() + 1) * 2 > slots.size()) grow();
    uint32_t n = uint32_t(nodes.size());
    dirNode& d = nodes.emplace_back();
    d.path = path;
    size_t cut = path.rfind('\\');
    d.name = cut == std::string_view::npos ? path : path.substr(cut + 1);
    d.parent = parent;
    hashes.push_back(hash);
    // Looked up again: the recursive call and grow may have changed the table since the first
    // probe.
    slots[slotOf(path, hash)] = n + 1;
    return n;
}

const dirNode* dirTree::find(std::string_view path) const {
    uint32_t n = slots[slotOf(path, std::hash<std::string_view>()(path))];
    return n ? &nodes[n - 1] : nullptr;
}

const dirNode* dirTree::at(std::string_view path) const {
    if (const dirNode* n = find(path)) return n;
    throw std::out_of_range("no folder " + std::string(path));
}

void Session::buildTree() {
    dirTree all, del;
    {
        std::shared_lock lk(mu);
        // Every distinct folder text has a number (given by add), so entries
        // are summed by number along their facts: no entry is read.
        std::vector<folderSum> sumAll(folders.size()), sumDel(folders.size());
        // Folder numbers index folders, so sums need no lookup by text.
        for (const entryFacts& f : facts) {
            sumAll[f.dir].count++;
            sumAll[f.dir].size += f.size;
            if (!f.del) continue;
            sumDel[f.dir].count++;
            sumDel[f.dir].size += f.size;
        }
        // folders without entries (dropped ones) are in neither tree
        std::vector<std::pair<std::string_view, folderSum>> byAll, byDel;
        for (size_t n = 0; n < folders.size(); n++) {
            if (sumAll[n].count > 0) byAll.push_back({folders[n].str(), sumAll[n]});
            if (sumDel[n].count > 0) byDel.push_back({folders[n].str(), sumDel[n]});
        }
        // the two trees are made side by side
        onTwoCores([&] { all = dirTree(byAll); }, [&] { del = dirTree(byDel); });
    }
    // Readers see either the old trees or the finished ones, never a half-built tree.
    std::unique_lock lk(mu);
    tree = std::move(all);
    treeDel = std::move(del);
}

std::vector<TreeItem> Session::Tree(const std::string& path, bool delOnly) {
    std::shared_lock lk(mu);
    const dirTree& t = delOnly ? treeDel : tree;
    std::vector<TreeItem> out;
    const dirNode* at = t.find(path);
    if (!at) return out;
    std::vector<std::string> keys;
    for (uint32_t i = 0; i < at->kidsN; i++) {
        const dirNode& kid = t.kid(*at, i);
        out.push_back(TreeItem{std::string(kid.name), std::string(kid.path), kid.count, kid.size, int(kid.kidsN)});
        // Keys are made once per child, not in each comparison.
        keys.push_back(naturalKey(kid.name));
    }
    std::vector<size_t> order(out.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    // Special folders ("[RAW 검색]", found partitions …) come after the ordinary ones.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        bool sa = !out[a].Name.empty() && out[a].Name[0] == '[';
        bool sb = !out[b].Name.empty() && out[b].Name[0] == '[';
        // Names starting with '[' sort after ordinary names.
        if (sa != sb) return sb;
        if (keys[a] != keys[b]) return keys[a] < keys[b];  // natural order: "Set 2" before "Set 10"
        // Names with equal keys ("A" and "a") fall back to byte order, so the order is fixed.
        return out[a].Name < out[b].Name;
    });
    std::vector<TreeItem> sorted;
    sorted.reserve(out.size());
    for (size_t i : order) sorted.push_back(std::move(out[i]));
    return sorted;
}

}  // namespace qv
