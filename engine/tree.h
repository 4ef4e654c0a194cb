// Folder trees over the catalogue: every folder with the number and total size
// of the entries beneath it.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

namespace qv {

struct dirNode {
    std::string name;
    std::string path;
    std::map<std::string, dirNode*> kids;  // owned by the tree's map
    int count = 0;
    int64_t size = 0;
};

// Folder path -> node; holds the root under "" once built.
using dirTree = std::unordered_map<std::string, std::unique_ptr<dirNode>>;

// One child folder as the page lists it.
struct TreeItem {
    std::string Name;
    std::string Path;
    int Count = 0;
    int64_t Size = 0;
    int Kids = 0;
};

}  // namespace qv
