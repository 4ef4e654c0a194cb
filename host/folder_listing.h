// The browser-mode folder browser's view of one folder, shared by each system's
// listDir: they differ only in how a path becomes UTF-8 text and what lies above
// a root.
#pragma once
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv {

// A folder of a million files must not become a reply of a million rows.
constexpr size_t folderListingMax = 5000;

// dir's subfolders and files, each sorted by name, at most folderListingMax in
// all, shown as {path, parent, dirs, files: [{n, s}]}; nameOf turns an entry's
// path into UTF-8. Null with ec set when dir cannot be read.
template <class NameOf>
nlohmann::json listFolder(const std::filesystem::path& dir, std::string path, std::string parent, NameOf nameOf,
                          std::error_code& ec) {
    namespace fs = std::filesystem;
    fs::directory_iterator it(dir, ec);
    if (ec) return nullptr;
    std::vector<std::string> dirs;
    std::vector<std::pair<std::string, int64_t>> files;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code e2;
        std::string name = nameOf(it->path().filename());
        if (it->is_directory(e2)) {
            dirs.push_back(std::move(name));
        } else {
            uintmax_t s = it->is_regular_file(e2) ? it->file_size(e2) : 0;
            files.emplace_back(std::move(name), e2 ? 0 : int64_t(s));
        }
    }
    if (ec) return nullptr;
    std::sort(dirs.begin(), dirs.end());
    std::sort(files.begin(), files.end());
    dirs.resize(std::min(dirs.size(), folderListingMax));
    files.resize(std::min(files.size(), folderListingMax - dirs.size()));
    nlohmann::json j{{"path", std::move(path)}, {"parent", std::move(parent)}, {"dirs", dirs}, {"files", nlohmann::json::array()}};
    for (const auto& [n, s] : files) j["files"].push_back(nlohmann::json{{"n", n}, {"s", s}});
    return j;
}

}  // namespace qv
