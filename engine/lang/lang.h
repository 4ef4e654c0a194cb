// Message lookup by Korean key, the nine language tables and the saved choice.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct LangInfo {
    std::string code;
    std::string name;
};

// The ten languages in display order, Korean first.
const std::vector<LangInfo>& langs();

// The key in the current language, falling back to English, then to the key.
std::string L(std::string_view key);

// The page's dictionary: empty for Korean, else English overlaid with the
// current language's non-empty texts.
std::map<std::string, std::string> Dict();

std::string getLang();
bool isLangCode(std::string_view code);
// Makes code current and saves it (for this run only when there is no settings
// folder); an unknown code changes nothing.
void setLang(std::string_view code);
// Makes code current for this run only (nothing saved); false if unknown.
bool useLang(std::string_view code);
// Reads the settings file and makes its language current ("en" when absent or invalid).
void loadSavedLang();
// The settings file: lang.txt in Quorvex under XDG_CONFIG_HOME or ~/.config;
// "" when neither names an existing folder.
std::string settingsPath();

// Every key the tables must hold, in one place.
const std::vector<std::string>& langKeys();
// The raw table of one language (empty when it has none, as for "ko").
const std::map<std::string, std::string>& langTable(std::string_view code);

}  // namespace qv
