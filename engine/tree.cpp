#include "engine/tree.h"

#include <algorithm>
#include <string_view>

#include "engine/fs/desktop_ini.h"
#include "engine/session.h"
#include "engine/sort_key.h"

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
        // Entries share their folder's text buffer (interned by add), and a
        // folder's files mostly follow each other: entries are summed per
        // buffer, buffers of equal text are then merged by text.
        std::unordered_map<const std::string*, size_t> slot;
        std::vector<const std::string*> dirs;
        std::vector<folderSum> sumAll, sumDel;
        const std::string* last = nullptr;
        size_t at = 0;
        for (const FileEntry* e : Files) {
            const std::string* d = &e->Dir.str();
            if (d != last) {
                auto [it, fresh] = slot.try_emplace(d, dirs.size());
                if (fresh) {
                    dirs.push_back(d);
                    sumAll.push_back({});
                    sumDel.push_back({});
                }
                last = d;
                at = it->second;
            }
            sumAll[at].count++;
            sumAll[at].size += e->Size;
            if (!e->Deleted) continue;
            sumDel[at].count++;
            sumDel[at].size += e->Size;
        }
        std::unordered_map<std::string_view, size_t> index;
        std::vector<std::pair<std::string_view, folderSum>> byAll, byDel;
        for (size_t i = 0; i < dirs.size(); i++) {
            auto [it, fresh] = index.try_emplace(*dirs[i], byAll.size());
            if (fresh) {
                byAll.push_back({*dirs[i], {}});
                byDel.push_back({*dirs[i], {}});
            }
            for (auto [sum, to] : {std::pair{&sumAll[i], &byAll}, std::pair{&sumDel[i], &byDel}}) {
                (*to)[it->second].second.count += sum->count;
                (*to)[it->second].second.size += sum->size;
            }
        }
        // folders holding no deleted entry are not in the deleted tree
        std::erase_if(byDel, [](const auto& d) { return d.second.count == 0; });
        all = makeTree(byAll);
        del = makeTree(byDel);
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
        keys.push_back(naturalKey(kid->name));
    }
    std::vector<size_t> order(out.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    // Special folders ("[RAW 검색]", found partitions …) come after the ordinary ones.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        bool sa = !out[a].Name.empty() && out[a].Name[0] == '[';
        bool sb = !out[b].Name.empty() && out[b].Name[0] == '[';
        if (sa != sb) return sb;
        return keys[a] < keys[b];  // natural order: "Set 2" before "Set 10"
    });
    std::vector<TreeItem> sorted;
    sorted.reserve(out.size());
    for (size_t i : order) sorted.push_back(std::move(out[i]));
    return sorted;
}

}  // namespace qv
