#include "engine/lang/lang.h"
#include "engine/utf8_path.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/lang/lang_data.h"
#include "engine/output/new_files.h"
#include "engine/port.h"

namespace qv {

namespace {

using Table = std::map<std::string, std::string>;

const std::array<LangInfo, 10> kLangs{{
    {"ko", "한국어"},
    {"en", "English"},
    {"ja", "日本語"},
    {"zh-CN", "简体中文"},
    {"zh-TW", "繁體中文"},
    {"es", "Español"},
    {"fr", "Français"},
    {"de", "Deutsch"},
    {"vi", "Tiếng Việt"},
    {"ru", "Русский"},
}};

int langIndex(std::string_view code) {
    for (size_t i = 0; i < kLangs.size(); i++)
        if (kLangs[i].code == code) return int(i);
    return -1;
}

// Tables are parsed once from the files compiled into the program and never change.
struct Tables {
    std::array<Table, kLangs.size()> byLang;
    std::vector<std::string> keys;
    Tables() {
        for (size_t i = 0; i < kLangs.size(); i++) {
            std::string_view raw = embeddedLangFile(kLangs[i].code + ".json");
            if (raw.empty()) continue;
            auto j = nlohmann::json::parse(raw, nullptr, false);
            if (j.is_discarded() || !j.is_object()) continue;
            Table t;
            bool valid = true;
            for (auto& [k, v] : j.items()) {
                if (!v.is_string()) {
                    valid = false;
                    break;
                }
                t[k] = v.get<std::string>();
            }
            if (valid) byLang[i] = std::move(t);
        }
        auto k = nlohmann::json::parse(embeddedLangFile("keys.json"), nullptr, false);
        if (k.is_array())
            for (auto& v : k)
                if (v.is_string()) keys.push_back(v.get<std::string>());
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

// Index into kLangs; swapped atomically so a lookup always sees one whole code.
std::atomic<int> current{0};

const Table& tableAt(int i) { return tables().byLang[size_t(i)]; }

}  // namespace

const std::vector<LangInfo>& langs() {
    static const std::vector<LangInfo> v(kLangs.begin(), kLangs.end());
    return v;
}

bool isLangCode(std::string_view code) { return langIndex(code) >= 0; }

std::string L(std::string_view key) {
    int cur = current.load();
    if (cur == 0) return std::string(key);
    std::string k(key);
    const Table& t = tableAt(cur);
    if (auto it = t.find(k); it != t.end() && !it->second.empty()) return it->second;
    const Table& en = tableAt(1);
    if (auto it = en.find(k); it != en.end() && !it->second.empty()) return it->second;
    return k;
}

std::map<std::string, std::string> Dict() {
    int cur = current.load();
    if (cur == 0) return {};
    Table d = tableAt(1);
    for (auto& [k, v] : tableAt(cur))
        if (!v.empty()) d[k] = v;
    return d;
}

std::string getLang() { return kLangs[size_t(current.load())].code; }

bool useLang(std::string_view code) {
    int i = langIndex(code);
    if (i < 0) return false;
    current.store(i);
    return true;
}

namespace {

constexpr size_t maxSettingsFile = 256;

}  // namespace

std::string settingsPath() {
    const std::string folder = port::settingsFolder();
    if (folder.empty()) return "";  // no home of our own: a shared folder would let others choose for us
    return utf8String(utf8Path(folder) / "lang.txt");
}

void setLang(std::string_view code) {
    if (!useLang(code)) return;
    const std::string path = settingsPath();
    if (path.empty()) return;  // kept for this run only
    std::error_code ec;
    std::filesystem::create_directories(utf8Path(path).parent_path(), ec);
    // A new file moved into place: an existing lang.txt (or a link put there) is
    // replaced by name, never opened and truncated.
    writeNewFile(path, code, true);
}

void loadSavedLang() {
    std::string s;
    const std::string path = settingsPath();
    // Only a small regular file is read: never a link, a FIFO or a device.
    if (!path.empty()) s = port::readSmallFile(path, maxSettingsFile).value_or("");
    const char* ws = " \t\r\n\v\f";
    size_t a = s.find_first_not_of(ws);
    size_t b = s.find_last_not_of(ws);
    s = a == std::string::npos ? "" : s.substr(a, b - a + 1);
    if (!useLang(s)) useLang("en");
}

const std::vector<std::string>& langKeys() { return tables().keys; }

const std::map<std::string, std::string>& langTable(std::string_view code) {
    static const Table empty;
    int i = langIndex(code);
    return i < 0 ? empty : tableAt(i);
}

}  // namespace qv
