#include "engine/records_json.h"

namespace qv {

json toJson(const Part& p) {
    return json{{"index", p.Index}, {"off", p.Off},     {"size", p.Size}, {"fs", p.FS},
                {"label", p.Label}, {"type", p.Type},   {"lost", p.Lost}, {"letter", p.Letter}};
}

json toJson(const RecentFile& r) {
    return json{{"id", r.ID}, {"n", r.Name}, {"d", r.Dir}, {"s", r.Size}, {"c", r.Cat}, {"e", r.Ext}, {"o", r.Src}};
}

json toJson(const Progress& p) {
    json j{{"phase", p.Phase},       {"done", p.Done},   {"total", p.Total}, {"speed", p.Speed},
           {"found", p.Found},       {"delFound", p.DelFound}, {"bad", p.Bad}, {"byCat", p.ByCat},
           {"delByCat", p.DelByCat}};
    if (!p.RecentDel.empty()) {
        json rows = json::array();
        for (const RecentFile& r : p.RecentDel) rows.push_back(toJson(r));
        j["recentDel"] = std::move(rows);
    }
    j["elapsed"] = p.Elapsed;
    j["bytes"] = p.Bytes;
    return j;
}

json rowJson(const FileEntry& e, bool sel) {
    json j{{"id", e.ID}, {"n", e.Name}, {"d", e.Dir.str()}, {"s", e.Size}, {"t", e.MTime}, {"c", e.Cat},
           {"e", e.Ext}, {"q", e.Q},    {"x", e.Deleted},   {"o", e.Src}};
    if (!e.Note.empty()) j["note"] = e.Note.str();
    j["sel"] = sel;
    return j;
}

ScanOpts scanOptsFromJson(const nlohmann::json& j) {
    ScanOpts o;
    o.Deep = j.value("deep", false);
    if (auto it = j.find("cats"); it != j.end() && it->is_array())
        for (size_t i = 0; i < o.Cats.size() && i < it->size(); i++) o.Cats[i] = (*it)[i].is_boolean() && (*it)[i].get<bool>();
    o.Physical = j.value("physical", false);
    o.Base = j.value("base", int64_t(0));
    o.Size = j.value("size", int64_t(0));
    o.FreeOnly = j.value("freeOnly", false);
    o.SkipLive = j.value("skipLive", false);
    o.VerifyMax = j.value("verifyMax", 0);
    return o;
}

std::string dumpJson(const json& j, int indent) {
    return j.dump(indent, ' ', false, json::error_handler_t::replace);
}

}  // namespace qv
