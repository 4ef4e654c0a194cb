// JSON forms of the results and recovery records (queries, pages, tree items,
// the summary, the live list and the save result), with the page's keys.
#pragma once
#include <vector>

#include "engine/output/save.h"
#include "engine/query.h"
#include "engine/records_json.h"
#include "engine/selection.h"
#include "engine/tree.h"

namespace qv {

json toJson(const Row& r);
json toJson(const Page& p);
json toJson(const TreeItem& t);
json toJson(const std::vector<TreeItem>& items);
json toJson(const Summary& s);
json toJson(const LiveDelPage& p);
// A consistent copy of a running save, taken under its lock.
json toJson(const SaveResult& r);
// Missing keys keep the defaults of Query (everything, sorted by name).
qv::Query queryFromJson(const nlohmann::json& j);
SaveOpts saveOptsFromJson(const nlohmann::json& j);

}  // namespace qv
