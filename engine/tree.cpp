#include "engine/tree.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/fs/desktop_ini.h"
#include "engine/session.h"
#include "engine/sort_key.h"

namespace qv {

namespace {

// The node of path, made with any missing folders above it; every node made
// is appended to made, a folder always before the folders inside it.
dirNode* nodeFor(dirTree& t, const std::string& path, std::vector<std::pair<dirNode*, dirNode*>>& made) {
    auto [it, fresh] = t.try_emplace(path);
    if (!fresh) return it->second.get();
    // the new slot stays where it is while the folders above are added
    std::unique_ptr<dirNode>& slot = it->second;
    slot = std::make_unique<dirNode>();
    dirNode* raw = slot.get();
    size_t cut = path.rfind('\\');
    raw->name = cut == std::string::npos ? path : path.substr(cut + 1);
    raw->path = path;
    dirNode* parent = nodeFor(t, cut == std::string::npos ? std::string() : path.substr(0, cut), made);
    parent->kids[raw->name] = raw;
    made.push_back({raw, parent});
    return raw;
}

// Entries are counted per folder first; each folder then gets its own totals,
// and the totals are carried up the tree from the deepest folders: one hash
// per folder, however deep it lies.
struct folderSum {
    int count = 0;
    int64_t size = 0;
};

dirTree makeTree(const std::vector<std::pair<std::string_view, folderSum>>& sums) {
    dirTree t;
    t.reserve(sums.size() + sums.size() / 4 + 1);
    t.emplace(std::string(), std::make_unique<dirNode>());
    std::vector<std::pair<dirNode*, dirNode*>> made;
    made.reserve(sums.size());
    std::string d;
    for (const auto& [dir, sum] : sums) {
        d.assign(dir);
        dirNode* n = nodeFor(t, d, made);
        n->count += sum.count;
        n->size += sum.size;
    }
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        it->second->count += it->first->count;
        it->second->size += it->first->size;
    }
    return t;
}

}  // namespace

void Session::buildTree() {
    dirTree all, del;
    {
        std::shared_lock lk(mu);
        // Every distinct folder text has a number (given by add), so entries
        // are summed by number along their facts: no entry is read.
        std::vector<folderSum> sumAll(folders.size()), sumDel(folders.size());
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
        std::exception_ptr failed;
        {
            std::jthread other([&] {
                try {
                    del = makeTree(byDel);
                } catch (...) {
                    failed = std::current_exception();
                }
            });
            all = makeTree(byAll);
        }
        if (failed) std::rethrow_exception(failed);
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
