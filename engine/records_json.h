// JSON forms of the engine's records, with the short keys the page and the
// command line share.
#pragma once
#include <nlohmann/json.hpp>

#include "engine/partitions.h"
#include "engine/session.h"

namespace qv {

using json = nlohmann::ordered_json;

json toJson(const Part& p);
json toJson(const RecentFile& r);
json toJson(const Progress& p);
// A catalogue entry as a result row; sel tells whether it is selected.
json rowJson(const FileEntry& e, bool sel);
// The same row without "sel", appended as compact JSON text: the bulk path
// for catalogues of millions of entries.
void appendRowJson(std::string& out, const FileEntry& e);
// text as a JSON string; invalid UTF-8 becomes U+FFFD.
void appendJsonString(std::string& out, std::string_view text);
ScanOpts scanOptsFromJson(const nlohmann::json& j);

// Dumps without throwing on invalid UTF-8 in found names.
std::string dumpJson(const json& j, int indent = -1);

}  // namespace qv
