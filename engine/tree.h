// Folder trees over the catalogue: every folder with the number and total size
// of the entries beneath it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

// The entries in one folder itself: how many, and their total size.
struct folderSum {
    int count = 0;
    int64_t size = 0;
};

// One folder of a tree. Its texts point into the catalogue's folder texts,
// which live as long as the session.
struct dirNode {
    std::string_view path;
    std::string_view name;
    uint32_t parent = 0;  // the root is its own parent
    uint32_t kidsFrom = 0;  // the direct subfolders: kids [kidsFrom, kidsFrom + kidsN) of the tree
    uint32_t kidsN = 0;
    int count = 0;
    int64_t size = 0;
};

// One tree, flat: nodes by number (the root, "", is node 0, and a folder
// always comes before the folders inside it), found through an open hash
// table of node numbers. Building it copies no text and makes no allocation
// per folder.
class dirTree {
public:
    // Totals of entries per folder in; every folder above one is made too.
    explicit dirTree(const std::vector<std::pair<std::string_view, folderSum>>& sums = {});
    // The node of path, or nullptr.
    const dirNode* find(std::string_view path) const;
    // The node of path; throws std::out_of_range when there is none.
    const dirNode* at(std::string_view path) const;
    size_t count(std::string_view path) const { return find(path) ? 1 : 0; }
    size_t size() const { return nodes.size(); }
    // The i-th direct subfolder of n.
    const dirNode& kid(const dirNode& n, uint32_t i) const { return nodes[kids[n.kidsFrom + i]]; }

private:
    // The slot that holds path's node, or the empty slot where it would go.
    size_t slotOf(std::string_view path, size_t hash) const;
    uint32_t nodeFor(std::string_view path);
    void grow();
    std::vector<dirNode> nodes;
    std::vector<size_t> hashes;  // hashes[i]: of nodes[i].path
    std::vector<uint32_t> slots;  // node number + 1; 0 is free. A power of two long, at most half full.
    std::vector<uint32_t> kids;  // node numbers, grouped by parent
};

// One child folder as the page lists it.
struct TreeItem {
    std::string Name;
    std::string Path;
    int Count = 0;
    int64_t Size = 0;
    int Kids = 0;
};

}  // namespace qv
