#include "host/commands.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>

#include "engine/lang/lang.h"
#include "engine/output/list_export.h"
#include "engine/results_json.h"
#include "engine/selection.h"
#include "platform/linux/device_access.h"
#include "host/preview.h"
#include "host/process.h"
#include "host/tasks.h"
#include "host/thumbs.h"
#include "version.h"

namespace qv {
namespace fs = std::filesystem;

namespace {

// A call whose arguments do not fit the command (wrong count or shape).
struct BadCall {
    std::string text;
};

const std::vector<std::string> kCommands = {
    "appInfo",     "devices",    "getLang",   "getDict",       "langs",     "setLang",    "startScan",
    "progress",    "stopTask",   "summary",   "tree",          "query",     "liveDeleted", "selectIds",
    "selectQuery", "clearSel",   "preview",   "pickFolder",    "pickImage", "pickSaveImage", "checkDest",
    "startSave",   "startImage", "openPath",  "closeSource",   "srcInfo",   "exportList",
};

// Number of arguments of every command; listDir exists in browser mode only.
const std::map<std::string, size_t>& argCounts() {
    static const std::map<std::string, size_t> m = {
        {"appInfo", 0},    {"devices", 0},     {"getLang", 0},     {"getDict", 0},    {"langs", 0},
        {"setLang", 1},    {"startScan", 2},   {"progress", 0},    {"stopTask", 0},   {"summary", 0},
        {"tree", 2},       {"query", 1},       {"liveDeleted", 3}, {"selectIds", 2},  {"selectQuery", 2},
        {"clearSel", 0},   {"preview", 1},     {"pickFolder", 1},  {"pickImage", 0},  {"pickSaveImage", 1},
        {"checkDest", 1},  {"startSave", 2},   {"startImage", 2},  {"openPath", 1},   {"closeSource", 0},
        {"srcInfo", 0},    {"exportList", 0},  {"listDir", 1},
    };
    return m;
}

// Fractional numbers this large are never a real argument, and turning them
// into integers would be undefined; refuse them anywhere in the arguments.
bool hasWildFloat(const nlohmann::json& j) {
    if (j.is_number_float()) {
        double v = j.get<double>();
        return !std::isfinite(v) || std::fabs(v) >= 2147483648.0;
    }
    if (j.is_structured())
        for (const auto& item : j)
            if (hasWildFloat(item)) return true;
    return false;
}

std::string argString(const nlohmann::json& j) {
    if (!j.is_string()) throw BadCall{"expected a string"};
    return j.get<std::string>();
}

bool argBool(const nlohmann::json& j) {
    if (!j.is_boolean()) throw BadCall{"expected true or false"};
    return j.get<bool>();
}

int64_t argInt64(const nlohmann::json& j) {
    if (j.is_number_integer() && !j.is_number_unsigned()) return j.get<int64_t>();
    if (j.is_number_unsigned() && j.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()))
        return int64_t(j.get<uint64_t>());
    if (j.is_number_float()) return int64_t(j.get<double>());  // range checked by hasWildFloat
    throw BadCall{"expected a number"};
}

// Ids and counts: anything outside int32 is refused rather than wrapped onto
// another file's id.
int32_t argInt32(const nlohmann::json& j) {
    int64_t v = argInt64(j);
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        throw BadCall{"number out of range"};
    return int32_t(v);
}

const nlohmann::json& argObject(const nlohmann::json& j) {
    if (!j.is_object()) throw BadCall{"expected an object"};
    return j;
}

SourceSpec argSource(const nlohmann::json& j) {
    argObject(j);
    SourceSpec s;
    auto str = [&](const char* k) { return j.contains(k) && !j[k].is_null() ? argString(j[k]) : std::string(); };
    auto num = [&](const char* k) { return j.contains(k) && !j[k].is_null() ? argInt64(j[k]) : int64_t{0}; };
    s.kind = str("kind");
    s.letter = str("letter");
    s.path = str("path");
    s.disk = j.contains("disk") && !j["disk"].is_null() ? argInt32(j["disk"]) : 0;
    s.off = num("off");
    s.size = num("size");
    return s;
}

std::vector<int32_t> argIds(const nlohmann::json& j) {
    if (j.is_null()) return {};
    if (!j.is_array()) throw BadCall{"expected a list of ids"};
    std::vector<int32_t> ids;
    ids.reserve(j.size());
    for (const auto& v : j) ids.push_back(argInt32(v));
    return ids;
}

json selTotals(const SelTotals& t) { return json::array({int64_t(t.Count), t.Size}); }

std::string withCsvExtension(std::string path) {
    std::string lower = path;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".csv") != 0) path += ".csv";
    return path;
}

}  // namespace

const std::vector<std::string>& commandNames() { return kCommands; }

Host::Host(std::shared_ptr<Dialogs> d, HostOptions o)
    : dialogs(std::move(d)), opts(std::move(o)), tasks(std::make_unique<Tasks>(opts.opener)), thumbCache(makeThumbCache()) {
    if (!dialogs) dialogs = std::make_shared<BrowserDialogs>();
}

Host::~Host() = default;

void Host::setTaskDoneHook(std::function<void()> hook) { tasks->setDoneHook(std::move(hook)); }

std::shared_ptr<Session> Host::session() const { return tasks->session(); }
std::shared_ptr<Session> Host::sessionOf(uint64_t gen, bool& stale) const {
    auto [s, current] = tasks->current();
    stale = s && gen != current;
    return stale ? nullptr : s;
}

std::shared_ptr<Opened> Host::source() const { return tasks->source(); }
ThumbCache& Host::thumbs() { return *thumbCache; }

std::string Host::exportFileName() { return L("쿼벡스_복구가능목록.csv"); }

std::string Host::exportCsv(std::string& err) const {
    std::shared_ptr<Session> s = session();
    if (!s) {
        err = L("결과 없음");
        return "";
    }
    return ListExportCsv(*s);
}

void Host::closeSource() {
    tasks->closeSource();
    thumbCache->reset(tasks->generation());
}

bool Host::stopForExit(std::chrono::milliseconds grace) { return tasks->stopForExit(grace); }

CallResult Host::call(const std::string& name, const nlohmann::json& args) {
    using St = CallResult::Status;
    auto t0 = std::chrono::steady_clock::now();
    CallResult r;
    auto count = argCounts().find(name);
    if (count == argCounts().end() || (name == "listDir" && !opts.browser)) {
        r = {St::Unknown, "unknown command"};
    } else if (!args.is_array() || args.size() != count->second) {
        r = {St::BadArgs, "expected " + std::to_string(count->second) + " arguments"};
    } else if (hasWildFloat(args)) {
        r = {St::BadArgs, "number out of range"};
    } else {
        try {
            r = {St::Ok, dispatch(name, args)};
        } catch (const BadCall& b) {
            r = {St::BadArgs, b.text};
        } catch (const std::string& text) {
            r = {St::Error, text};
        } catch (const nlohmann::json::exception& e) {
            r = {St::BadArgs, e.what()};
        } catch (const std::exception& e) {
            r = {St::Error, e.what()};
        }
    }
    if (opts.log) {
        static const char* names[] = {"ok", "error", "bad arguments", "unknown"};
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        std::fprintf(stderr, "quorvex: %s -> %s (%.1f ms)\n", name.c_str(), names[int(r.status)], ms);
    }
    return r;
}

// Each command either returns its result or throws its error text (a
// std::string), so the table below reads like the command list.
json Host::dispatch(const std::string& name, const nlohmann::json& a) {
    auto fail = [](const std::string& text) { throw text; };
    auto failIf = [&](const std::string& text) {
        if (!text.empty()) fail(text);
    };
    std::shared_ptr<Session> s = session();

    if (name == "appInfo") {
        json r = {{"admin", devicesReachable()}, {"version", QV_VERSION}};
        if (opts.browser) r["browser"] = true;
        if (!opts.demoImage.empty()) r["demo"] = opts.demoImage;
        return r;
    }
    if (name == "devices") return json(qv::devices());
    if (name == "getLang") return getLang();
    if (name == "getDict") {
        json d = json::object();
        for (const auto& [k, v] : Dict()) d[k] = v;
        return d;
    }
    if (name == "langs") {
        json list = json::array();
        for (const LangInfo& l : qv::langs()) list.push_back({{"code", l.code}, {"name", l.name}});
        return list;
    }
    if (name == "setLang") {
        qv::setLang(argString(a[0]));
        return nullptr;
    }
    if (name == "startScan") {
        std::string err = tasks->startScan(argSource(a[0]), a[0], scanOptsFromJson(argObject(a[1])));
        // startScan closed the previous source, even when the new one failed to open.
        thumbCache->reset(tasks->generation());
        failIf(err);
        return nullptr;
    }
    if (name == "progress") return tasks->progress();
    if (name == "stopTask") {
        tasks->stopTask();
        return nullptr;
    }
    if (name == "summary") {
        auto [cur, gen] = tasks->current();
        if (!cur) return nullptr;
        json r = toJson(cur->Summary());
        r["gen"] = gen;  // the page builds its thumbnail addresses with it
        return r;
    }
    if (name == "tree") {
        std::string path = argString(a[0]);
        bool delOnly = argBool(a[1]);
        return s ? toJson(s->Tree(path, delOnly)) : json::array();
    }
    if (name == "query") {
        qv::Query q = queryFromJson(argObject(a[0]));
        return s ? toJson(s->Query(q)) : json(nullptr);
    }
    if (name == "liveDeleted") {
        std::string search = argString(a[0]);
        int cat = argInt32(a[1]);
        int limit = argInt32(a[2]);
        return s ? toJson(s->LiveDeleted(search, cat, limit)) : json{{"total", 0}, {"rows", json::array()}};
    }
    if (name == "selectIds") {
        std::vector<int32_t> ids = argIds(a[0]);
        bool on = argBool(a[1]);
        return s ? selTotals(s->Select(ids, on)) : selTotals({});
    }
    if (name == "selectQuery") {
        qv::Query q = queryFromJson(argObject(a[0]));
        bool on = argBool(a[1]);
        return s ? selTotals(s->SelectQuery(q, on)) : selTotals({});
    }
    if (name == "clearSel") {
        if (s) s->ClearSel();
        return nullptr;
    }
    if (name == "preview") {
        int32_t id = argInt32(a[0]);
        std::shared_ptr<Opened> o = source();
        auto [cur, gen] = tasks->current();
        std::string err;
        json r = json(qv::preview(cur, gen, id, opts.token, o && o->d ? o->d->Sector : 0, err));
        failIf(err);
        return r;
    }
    if (name == "pickFolder") {
        std::string title = argString(a[0]);
        std::shared_ptr<Opened> o = source();
        std::string kind = tasks->lastKind();
        auto refused = [o, kind](const std::string& p) { return destBlocked(o.get(), kind, p); };
        std::string warning = "⚠ " + L("원본 드라이브는 선택할 수 없습니다. 다른 드라이브(외장 하드·USB)를 선택하세요.");
        std::string start = firstOtherDrive(o.get(), kind);
        for (int i = 0; i < 10; i++) {
            std::string p = dialogs->pickFolder(title, refused, start, warning);
            if (p.empty() || !refused(p)) return p;
            dialogs->message(warning);
        }
        return "";
    }
    if (name == "pickImage") return dialogs->pickImage();
    if (name == "pickSaveImage") return dialogs->pickSaveImage(argString(a[0]));
    if (name == "checkDest") {
        std::string path = argString(a[0]);
        std::shared_ptr<Opened> o = source();
        return json(qv::checkDest(o.get(), tasks->lastKind(), path));
    }
    if (name == "startSave") {
        std::string dest = argString(a[0]);
        failIf(tasks->startSave(dest, saveOptsFromJson(argObject(a[1]))));
        return nullptr;
    }
    if (name == "startImage") {
        SourceSpec src = argSource(a[0]);
        failIf(tasks->startImage(src, argString(a[1]), !opts.browser));
        return nullptr;
    }
    if (name == "openPath") {
        // Only the folder of the last save is shown: no page, frame or other
        // local user can make us start a helper on a path of its choosing.
        std::string saved = tasks->lastSaveFolder();
        std::string path = argString(a[0]);
        std::error_code ec;
        if (saved.empty() || path.empty() || !fs::equivalent(path, saved, ec)) return nullptr;
        // A desktop helper started as root would run the user's file manager
        // (and whatever it opens) with every right; say where the folder is.
        if (::geteuid() == 0) fail(strf(L("관리자 권한으로 실행 중이라 폴더를 열지 않았습니다. 저장 위치: %s"), saved));
        fs::path p = fs::absolute(saved, ec);  // absolute: a name starting with "-" never reads as an option
        if (!ec) spawnDetached({"xdg-open", p.string()});
        return nullptr;
    }
    if (name == "closeSource") {
        closeSource();
        return nullptr;
    }
    if (name == "srcInfo") {
        std::shared_ptr<Opened> o = source();
        if (!o || !o->d) return nullptr;
        return json{{"name", o->name}, {"kind", o->kind}, {"size", o->d->Size()}, {"sector", o->d->Sector}, {"src", json(tasks->lastSource())}};
    }
    if (name == "exportList") {
        if (!s) fail(L("결과 없음"));
        std::string path = dialogs->saveCsv(exportFileName());
        if (path.empty()) return "";
        path = withCsvExtension(path);
        if (Err e = writeTextFile(path, ListExportCsv(*s))) fail(e->Error());
        return path;
    }
    if (name == "listDir") {
        std::string err;
        json r = json(qv::listDir(argString(a[0]), err));
        failIf(err);
        return r;
    }
    throw BadCall{"unknown command"};
}

}  // namespace qv
