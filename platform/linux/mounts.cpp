/*
 * Reads the kernel's mount table and answers which mount holds a path and how much room it has.
 * parse feeds each line to parseLine, which keeps the fields of a Mount and decodes escaped paths
 * with unescape; read gives parse the text of procRoot/self/mountinfo. holding and space first
 * resolve the path with realAncestor, so a path not yet made is judged by its nearest existing
 * folder.
 */
#include "platform/linux/mounts.h"

#include <sys/statvfs.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace qv::mounts {

namespace fs = std::filesystem;

namespace {

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string unescape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 3 < s.size() && isOctal(s[i + 1]) && isOctal(s[i + 2]) && isOctal(s[i + 3])) {
            // \040 gives 0*64 + 4*8 + 0 = 32, a space; a backslash without three octal digits
            // after it is kept as it is.
            out.push_back(char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::optional<Mount> parseLine(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> f;
    for (std::string w; in >> w;) f.push_back(w);
    // ID PARENT MAJ:MIN ROOT POINT OPTS [optional...] - FSTYPE SOURCE SUPEROPTS
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") dash++;
    // A line with no separator, or without both fstype and source after it, is malformed.
    if (dash + 2 >= f.size()) return std::nullopt;
    if (f[2].find(':') == std::string::npos) return std::nullopt;
    Mount m;
    m.majmin = f[2];
    m.root = unescape(f[3]);
    m.point = unescape(f[4]);
    m.fstype = f[dash + 1];
    m.source = unescape(f[dash + 2]);
    return m;
}

bool under(const std::string& path, const std::string& point) {
    // Any other point must match up to a separator: /mnt holds /mnt/a but not /mnt2.
    if (point == "/") return !path.empty() && path[0] == '/';
    return path == point || (path.size() > point.size() && path.compare(0, point.size(), point) == 0 &&
                             path[point.size()] == '/');
}

}  // namespace

std::vector<Mount> parse(const std::string& text) {
    std::vector<Mount> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (auto m = parseLine(line)) out.push_back(std::move(*m));
    return out;
}

std::vector<Mount> read(const std::string& procRoot) {
    std::ifstream in(procRoot + "/self/mountinfo");
    if (!in) return {};
    std::stringstream ss;
    ss << in.rdbuf();
    return parse(ss.str());
}

std::string realAncestor(const std::string& path) {
    if (path.empty()) return "";
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) return "";
    for (;;) {
        std::unique_ptr<char, decltype(&std::free)> r(::realpath(p.c_str(), nullptr), &std::free);
        if (r) return r.get();
        fs::path up = p.parent_path();
        // parent_path of / is / itself, so the climb stops there with an empty result.
        if (up == p) return "";
        p = up;
    }
}

std::optional<Mount> holding(const std::vector<Mount>& all, const std::string& path) {
    std::string real = realAncestor(path);
    if (real.empty()) return std::nullopt;
    const Mount* best = nullptr;
    for (const Mount& m : all)
        if (under(real, m.point) && (!best || m.point.size() >= best->point.size())) best = &m;
    if (!best) return std::nullopt;
    return *best;
}

std::optional<Space> space(const std::string& path) {
    std::string real = realAncestor(path);
    struct statvfs st {};
    if (real.empty() || ::statvfs(real.c_str(), &st) != 0) return std::nullopt;
    // Block counts are in f_frsize units, with f_bsize when that reads zero: 1000 blocks of 4096
    // bytes give 4096000.
    const int64_t unit = int64_t(st.f_frsize ? st.f_frsize : st.f_bsize);
    return Space{int64_t(st.f_blocks) * unit, int64_t(st.f_bfree) * unit, int64_t(st.f_bavail) * unit};
}

}  // namespace qv::mounts
