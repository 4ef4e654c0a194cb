#include "engine/tree.h"

#include <algorithm>
#include <string_view>

#include "engine/fs/desktop_ini.h"
#include "engine/session.h"

namespace qv {

namespace {

dirNode* nodeFor(dirTree& t, const std::string& path) {
    auto it = t.find(path);
    if (it != t.end()) return it->second.get();
    size_t cut = path.rfind('\\');
    std::string parentPath = cut == std::string::npos ? std::string() : path.substr(0, cut);
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    dirNode* parent = nodeFor(t, parentPath);
    auto node = std::make_unique<dirNode>();
    node->name = name;
    node->path = path;
    dirNode* raw = node.get();
    parent->kids[name] = raw;
    t.emplace(path, std::move(node));
    return raw;
}

// Entries are counted per folder first, then every folder's totals are added
// to it and each folder above it: one hash per entry, one walk per folder.
struct folderSum {
    int count = 0;
    int64_t size = 0;
};

dirTree makeTree(const std::vector<std::pair<std::string_view, folderSum>>& sums) {
    dirTree t;
    auto root = std::make_unique<dirNode>();
    t.emplace(std::string(), std::move(root));
    std::string d;
    for (const auto& [dir, sum] : sums) {
        d.assign(dir);
        while (true) {
            dirNode* n = nodeFor(t, d);
            n->count += sum.count;
            n->size += sum.size;
            if (d.empty()) break;
            size_t cut = d.rfind('\\');
            d.resize(cut == std::string::npos ? 0 : cut);
        }
    }
    return t;
}

}  // namespace

void Session::buildTree() {
    dirTree all, del;
    {
        std::shared_lock lk(mu);
        std::unordered_map<std::string_view, size_t> index;
        std::vector<std::pair<std::string_view, folderSum>> sumAll, sumDel;
        std::unordered_map<std::string_view, size_t> indexDel;
        for (const FileEntry* e : Files) {
            std::string_view d = e->Dir.str();
            auto [it, fresh] = index.try_emplace(d, sumAll.size());
            if (fresh) sumAll.push_back({d, {}});
            sumAll[it->second].second.count++;
            sumAll[it->second].second.size += e->Size;
            if (!e->Deleted) continue;
            auto [jt, freshDel] = indexDel.try_emplace(d, sumDel.size());
            if (freshDel) sumDel.push_back({d, {}});
            sumDel[jt->second].second.count++;
            sumDel[jt->second].second.size += e->Size;
        }
        all = makeTree(sumAll);
        del = makeTree(sumDel);
    }
    std::unique_lock lk(mu);
    tree = std::move(all);
    treeDel = std::move(del);
}

std::vector<TreeItem> Session::Tree(const std::string& path, bool delOnly) {
    std::shared_lock lk(mu);
    const dirTree& t = delOnly ? treeDel : tree;
    std::vector<TreeItem> out;
    auto it = t.find(path);
    if (it == t.end()) return out;
    std::vector<std::string> keys;
    for (const auto& [name, kid] : it->second->kids) {
        out.push_back(TreeItem{kid->name, kid->path, kid->count, kid->size, int(kid->kids.size())});
        keys.push_back(foldCase(kid->name));
    }
    std::vector<size_t> order(out.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    // Special folders ("[RAW 검색]", found partitions …) come after the ordinary ones.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        bool sa = !out[a].Name.empty() && out[a].Name[0] == '[';
        bool sb = !out[b].Name.empty() && out[b].Name[0] == '[';
        if (sa != sb) return sb;
        return keys[a] < keys[b];
    });
    std::vector<TreeItem> sorted;
    sorted.reserve(out.size());
    for (size_t i : order) sorted.push_back(std::move(out[i]));
    return sorted;
}

}  // namespace qv
