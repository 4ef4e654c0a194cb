/*
 * Tests the translation tables, lookup and the saved language choice. Korean strings are the keys:
 * in ko the key is the text, and every table in kTables must hold every key. Each entry must keep
 * the key's placeholders, markup order and control characters. SettingsDir points XDG_CONFIG_HOME
 * at a fresh folder, so saving and loading touch only that folder's Quorvex/lang.txt.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "engine/lang/lang.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;
namespace fs = std::filesystem;

namespace {

// Every language of langs() except ko, whose text is the key itself.
const char* kTables[] = {"en", "ja", "zh-CN", "zh-TW", "es", "fr", "de", "vi", "ru"};

// A multiset keeps counts but not order. A translation may reorder %d and %s, but must use each as
// often as the key does.
std::multiset<std::string> tokens(const std::string& s, const std::regex& re) {
    std::multiset<std::string> out;
    for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it) out.insert(it->str());
    return out;
}

// Unlike tokens, tags keep their order, so markup must appear in the same sequence in every
// language.
std::vector<std::string> tags(const std::string& s) {
    static const std::regex tag("<[^>]*>");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(s.begin(), s.end(), tag); it != std::sregex_iterator(); ++it) out.push_back(it->str());
    return out;
}

// Counts non-overlapping matches, resuming the search just past each one.
size_t countOf(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + what.size())) n++;
    return n;
}

// Points the settings file at a fresh folder for one test and restores the language.
struct SettingsDir {
    fs::path dir;
    // Set by its initializer before the constructor body runs, so the destructor restores the
    // language in use when the guard was made.
    std::string oldLang = getLang();
    std::string oldXdg;
    bool hadXdg;
    SettingsDir() {
        // The pid keeps concurrent test processes apart. The folder itself is created only by
        // write.
        dir = fs::temp_directory_path() / ("qv-lang-" + std::to_string(::getpid()) + "-" + std::to_string(rand()));
        const char* x = std::getenv("XDG_CONFIG_HOME");
        hadXdg = x != nullptr;
        if (x) oldXdg = x;
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
    ~SettingsDir() {
        // Restores the variable exactly, unsetting it again if it was unset before.
        if (hadXdg) setenv("XDG_CONFIG_HOME", oldXdg.c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
        useLang(oldLang);
        fs::remove_all(dir);
    }
    void write(const std::string& content) {
        fs::create_directories(dir / "Quorvex");
        std::ofstream(dir / "Quorvex" / "lang.txt", std::ios::binary) << content;
    }
    std::string read() { return readText(dir / "Quorvex" / "lang.txt"); }
};

}  // namespace

TEST(LangTables, EveryTableHoldsEveryKeyWithMatchingPlaceholders) {
    const auto& keys = langKeys();
    ASSERT_GT(keys.size(), 250u);
    std::set<std::string> keySet(keys.begin(), keys.end());
    EXPECT_EQ(keySet.size(), keys.size()) << "duplicate keys";
    // Printf-style verbs: %d, %s, %v, %q, %% and %.1f.
    static const std::regex verbs("%(\\.1f|[dsvq%])");
    // Named placeholders: one lowercase letter in braces.
    static const std::regex names("\\{[a-z]\\}");
    for (const char* code : kTables) {
        SCOPED_TRACE(code);
        const auto& t = langTable(code);
        ASSERT_EQ(t.size(), keys.size());
        for (const auto& key : keys) {
            auto it = t.find(key);
            ASSERT_NE(it, t.end()) << "missing key " << key;
            const std::string& v = it->second;
            EXPECT_FALSE(v.empty()) << key;
            EXPECT_EQ(tokens(v, verbs), tokens(key, verbs)) << key << " => " << v;
            EXPECT_EQ(tokens(v, names), tokens(key, names)) << key << " => " << v;
            // "@" keys name a block of page markup: their markup is the English block's
            const std::string& markup = key[0] == '@' ? langTable("en").at(key) : key;
            EXPECT_EQ(tags(v), tags(markup)) << key << " => " << v;
            for (const char* ctl : {"\r", "\n", "\t", "\xEF\xBB\xBF"}) EXPECT_EQ(countOf(v, ctl), countOf(key, ctl)) << key;
        }
    }
}

TEST(LangTables, QuotedEnglishTexts) {
    const auto& en = langTable("en");
    std::pair<const char*, const char*> quoted[] = {
        {"음수 위치", "Negative offset"},
        {"MFT 읽는 중", "Reading MFT"},
        {"%s 빠른 스캔 실패: %v", "%s quick scan failed: %v"},
        {"\\[찾은 파티션%d] (%s)", "\\[Found partition %d] (%s)"},
        {"\\파티션%d", "\\Partition %d"},
        {"파티션 없음", "No partition"},
        {"섹터 %d (위치 %d)\r\n", "Sector %d (offset %d)\r\n"},
        {"디스크 전체 이미지(%s, 파티션 %d개)로 인식", "Recognized as a whole-disk image (%s, %d partitions)"},
    };
    for (auto [k, v] : quoted) EXPECT_EQ(en.at(k), v);
}

TEST(LangLookup, FallbacksAndDict) {
    SettingsDir guard;
    useLang("ko");
    // In ko the key is returned as the text, and Dict is empty.
    EXPECT_EQ(L("MFT 읽는 중"), "MFT 읽는 중");
    EXPECT_TRUE(Dict().empty());
    useLang("de");
    EXPECT_EQ(L("MFT 읽는 중"), langTable("de").at("MFT 읽는 중"));
    EXPECT_EQ(L("없는 키"), "없는 키");  // missing everywhere: the key itself
    auto d = Dict();
    // For any other language, Dict maps each key to that language's text, one entry per English
    // table entry.
    EXPECT_EQ(d.size(), langTable("en").size());
    EXPECT_EQ(d.at("음수 위치"), langTable("de").at("음수 위치"));
}

TEST(LangSettings, SavedChoice) {
    SettingsDir s;
    loadSavedLang();
    EXPECT_EQ(getLang(), "en");  // no settings file
    // Surrounding spaces and the newline are trimmed. An unknown code such as jp falls back to en.
    s.write("  ja \n");
    loadSavedLang();
    EXPECT_EQ(getLang(), "ja");
    s.write("jp");
    loadSavedLang();
    EXPECT_EQ(getLang(), "en");

    // setLang both applies the language and saves it. An unknown code changes neither.
    setLang("fr");
    EXPECT_EQ(getLang(), "fr");
    EXPECT_EQ(s.read(), "fr");
    setLang("xx");
    EXPECT_EQ(getLang(), "fr");
    EXPECT_EQ(s.read(), "fr");
    EXPECT_TRUE(useLang("vi"));  // this run only
    EXPECT_EQ(s.read(), "fr");
}

TEST(LangSettings, LanguageList) {
    const auto& l = langs();
    // The list includes ko, which kTables leaves out, so it holds one more entry than kTables.
    ASSERT_EQ(l.size(), 10u);
    EXPECT_EQ(l[0].code, "ko");
    EXPECT_EQ(l[0].name, "한국어");
    EXPECT_EQ(l[3].code, "zh-CN");
    EXPECT_EQ(l[9].code, "ru");
    EXPECT_EQ(l[9].name, "Русский");
}
