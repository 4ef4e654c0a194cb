/*
 * Turns the engine's result records into JSON objects with short keys, and reads queries and save
 * options back out of JSON. Each record's toJson builds its object field by field, and the list
 * forms call the per-item toJson to fill an array. The readers start from a default-constructed
 * record and overwrite only the keys that are present.
 */
#include "engine/results_json.h"

namespace qv {

json toJson(const Row& r) {
    json j{{"id", r.ID}, {"n", r.Name}, {"d", r.Dir}, {"s", r.Size}, {"t", r.MTime}, {"c", r.Cat},
           {"e", r.Ext}, {"q", r.Q},    {"x", r.Del}, {"o", r.Src}};
    // The "note" key appears only when the row has a note, so rows without one carry no such key
    // at all.
    if (!r.Note.empty()) j["note"] = r.Note;
    j["sel"] = r.Sel;
    return j;
}

json toJson(const Page& p) {
    json rows = json::array();
    for (const Row& r : p.Rows) rows.push_back(toJson(r));
    return json{{"total", p.Total}, {"size", p.Size}, {"rows", std::move(rows)}, {"selCount", p.SelCount}, {"selSize", p.SelSize}};
}

json toJson(const TreeItem& t) { return json{{"n", t.Name}, {"p", t.Path}, {"c", t.Count}, {"s", t.Size}, {"k", t.Kids}}; }

json toJson(const std::vector<TreeItem>& items) {
    json a = json::array();
    for (const TreeItem& t : items) a.push_back(toJson(t));
    return a;
}

json toJson(const Summary& s) {
    json j{{"total", s.Total},   {"deleted", s.Deleted}, {"byCat", s.ByCat}, {"delByCat", s.DelByCat},
           {"byQ", s.ByQ},       {"delSize", s.DelSize}, {"bySrc", s.BySrc}};
    // An empty parts list is written as null rather than an empty array, and the log below is
    // treated the same way.
    if (s.Parts.empty()) {
        j["parts"] = nullptr;
    } else {
        json parts = json::array();
        for (const Part& p : s.Parts) parts.push_back(toJson(p));
        j["parts"] = std::move(parts);
    }
    // Starting from json::object() means an empty Info map still gives {} rather than null.
    json info = json::object();
    for (const auto& [k, v] : s.Info) info[k] = v;
    j["info"] = std::move(info);
    j["log"] = s.Log.empty() ? json(nullptr) : json(s.Log);
    j["bad"] = s.Bad;
    return j;
}

json toJson(const LiveDelPage& p) {
    json rows = json::array();
    for (const RecentFile& r : p.Rows) rows.push_back(toJson(r));
    return json{{"total", p.Total}, {"rows", std::move(rows)}};
}

json toJson(const SaveResult& live) {
    // Every field below is read from this one copy r, never from live.
    SaveResult r = live;
    return json{{"dest", r.Dest},     {"total", r.Total},   {"done", r.Done},     {"ok", r.OK},
                {"partial", r.Partial}, {"fail", r.Fail},   {"bytes", r.Bytes},   {"byCat", r.ByCat},
                {"bySize", r.BySize}, {"cur", r.Cur},       {"errors", r.Errors}, {"secs", r.Secs},
                {"stopped", r.Stopped}};
}

// Each j.value call falls back to the field's own default, so a missing key changes nothing, while
// a present key of an incompatible type makes nlohmann throw.
qv::Query queryFromJson(const nlohmann::json& j) {
    qv::Query q;
    q.DelOnly = j.value("delOnly", q.DelOnly);
    q.Cat = j.value("cat", q.Cat);
    q.Dir = j.value("dir", q.Dir);
    q.Sub = j.value("sub", q.Sub);
    q.Search = j.value("search", q.Search);
    q.MinQ = j.value("minQ", q.MinQ);
    q.MinSize = j.value("minSize", q.MinSize);
    q.Sort = j.value("sort", q.Sort);
    q.Desc = j.value("desc", q.Desc);
    q.Offset = j.value("offset", q.Offset);
    q.Limit = j.value("limit", q.Limit);
    q.Src = j.value("src", q.Src);
    return q;
}

SaveOpts saveOptsFromJson(const nlohmann::json& j) {
    SaveOpts o;
    o.KeepDirs = j.value("keepDirs", o.KeepDirs);
    o.SetTime = j.value("setTime", o.SetTime);
    return o;
}

}  // namespace qv
