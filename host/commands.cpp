/*
 * Maps the page's named calls to handler functions and runs them with argument checks. Host::call
 * looks the name up in a fixed table, hiding browser-only entries outside browser mode. It
 * requires an array of exactly the declared length with no out-of-range fractional number. It then
 * runs the handler and turns its Reply, or any exception it throws, into a CallResult. Handlers
 * read arguments through the arg helpers, which throw BadCall on a wrong shape, and reach tasks,
 * session, source and dialogs through Host.
 */
#include "host/commands.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>

#include "engine/lang/lang.h"
#include "engine/port.h"
#include "engine/output/list_export.h"
#include "engine/results_json.h"
#include "engine/selection.h"
#include "host/preview.h"
#include "host/system.h"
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

// Fractional numbers this large are never a real argument, and turning them
// into integers would be undefined; refuse them anywhere in the arguments.
bool hasWildFloat(const nlohmann::json& j) {
    if (j.is_number_float()) {
        double v = j.get<double>();
        // The bound is on magnitude, 2^31. So -2147483648.0 is refused even though it fits int32,
        // while 2147483647.5 passes.
        return !std::isfinite(v) || std::fabs(v) >= 2147483648.0;
    }
    // Iterating a JSON object yields its values, so nested objects and arrays are searched too.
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
    // Unsigned values above INT64_MAX, such as 2^63, fall through to BadCall.
    if (j.is_number_unsigned() && j.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()))
        return int64_t(j.get<uint64_t>());
    // Truncates toward zero: 3.9 becomes 3 and -3.9 becomes -3.
    if (j.is_number_float()) return int64_t(j.get<double>());  // range checked by hasWildFloat
    throw BadCall{"expected a number"};
}

// Ids and counts: anything outside int32 is refused rather than wrapped onto
// another file's id.
int32_t argInt32(const nlohmann::json& j) {
    // For example, 4294967296 is refused here instead of becoming 0.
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
    // A missing or null key gives an empty string or 0. A present key of the wrong type throws
    // BadCall.
    auto str = [&](const char* k) { return j.contains(k) && !j[k].is_null() ? argString(j[k]) : std::string(); };
    auto num = [&](const char* k) { return j.contains(k) && !j[k].is_null() ? argInt64(j[k]) : int64_t{0}; };
    s.kind = str("kind");
    s.letter = str("letter");
    s.path = str("path");
    // disk goes through argInt32, so it is range-checked, while off and size may use the full 64
    // bits.
    s.disk = j.contains("disk") && !j["disk"].is_null() ? argInt32(j["disk"]) : 0;
    s.off = num("off");
    s.size = num("size");
    return s;
}

std::vector<int32_t> argIds(const nlohmann::json& j) {
    // A null argument means no ids; a list must hold only int32 numbers.
    if (j.is_null()) return {};
    if (!j.is_array()) throw BadCall{"expected a list of ids"};
    std::vector<int32_t> ids;
    ids.reserve(j.size());
    for (const auto& v : j) ids.push_back(argInt32(v));
    return ids;
}

// Encoded as the two-element array [count, size].
json selTotals(const SelTotals& t) { return json::array({int64_t(t.Count), t.Size}); }

std::string withCsvExtension(std::string path) {
    std::string lower = path;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    // The test ignores case, so "a.CSV" is kept and "a" becomes "a.csv". The size test prevents
    // compare from starting before the string.
    if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".csv") != 0) path += ".csv";
    return path;
}

// What a command gives back: its result, or the error text the page shows.
struct Reply {
    json value;
    std::optional<std::string> error;
};

Reply done(json value = nullptr) { return Reply{std::move(value), std::nullopt}; }
Reply refused(std::string text) { return Reply{nullptr, std::move(text)}; }
// The result, unless the step before left an error text.
Reply doneUnless(const std::string& err, json value = nullptr) { return err.empty() ? done(std::move(value)) : refused(err); }

}  // namespace

// The commands, one function each. A friend of Host, so each reaches the
// tasks, dialogs and options it needs; none of them throws its error.
struct Commands {
    static Reply appInfo(Host& h, const json&) {
        // The browser and dialogs keys are added only when true, and demo only when set.
        json r = {{"admin", devicesReachable()}, {"version", QV_VERSION}};
        if (h.opts.browser) r["browser"] = true;
        if (h.opts.browser && h.opts.systemDialogs) r["dialogs"] = true;
        if (!h.opts.demoImage.empty()) r["demo"] = h.opts.demoImage;
        return done(r);
    }
    static Reply devices(Host&, const json&) { return done(json(qv::devices())); }
    static Reply getLang(Host&, const json&) { return done(qv::getLang()); }
    static Reply getDict(Host&, const json&) {
        json d = json::object();
        for (const auto& [k, v] : Dict()) d[k] = v;
        return done(d);
    }
    static Reply langs(Host&, const json&) {
        json list = json::array();
        for (const LangInfo& l : qv::langs()) list.push_back({{"code", l.code}, {"name", l.name}});
        return done(list);
    }
    static Reply setLang(Host&, const json& a) {
        qv::setLang(argString(a[0]));
        return done();
    }
    static Reply startScan(Host& h, const json& a) {
        // The scan source is passed both parsed and as the raw JSON.
        std::string err = h.tasks->startScan(argSource(a[0]), a[0], scanOptsFromJson(argObject(a[1])));
        // startScan closed the previous source, even when the new one failed to open.
        h.thumbCache->reset(h.tasks->generation());
        // The error is returned only after the cache reset, which runs even when the open failed.
        return doneUnless(err);
    }
    static Reply progress(Host& h, const json&) { return done(h.tasks->progress()); }
    static Reply stopTask(Host& h, const json&) {
        h.tasks->stopTask();
        return done();
    }
    static Reply summary(Host& h, const json&) {
        auto [cur, gen] = h.tasks->current();
        if (!cur) return done();
        json r = toJson(cur->Summary());
        r["gen"] = gen;  // the page builds its thumbnail addresses with it
        return done(r);
    }
    static Reply tree(Host& h, const json& a) {
        std::string path = argString(a[0]);
        bool delOnly = argBool(a[1]);
        std::shared_ptr<Session> s = h.session();
        // With no session this answers an empty array, not an error.
        return done(s ? toJson(s->Tree(path, delOnly)) : json::array());
    }
    static Reply query(Host& h, const json& a) {
        qv::Query q = queryFromJson(argObject(a[0]));
        std::shared_ptr<Session> s = h.session();
        return done(s ? toJson(s->Query(q)) : json(nullptr));
    }
    static Reply liveDeleted(Host& h, const json& a) {
        std::string search = argString(a[0]);
        int cat = argInt32(a[1]);
        int limit = argInt32(a[2]);
        std::shared_ptr<Session> s = h.session();
        // With no session this answers the same shape, with total 0 and no rows.
        return done(s ? toJson(s->LiveDeleted(search, cat, limit)) : json{{"total", 0}, {"rows", json::array()}});
    }
    static Reply selectIds(Host& h, const json& a) {
        std::vector<int32_t> ids = argIds(a[0]);
        bool on = argBool(a[1]);
        std::shared_ptr<Session> s = h.session();
        return done(s ? selTotals(s->Select(ids, on)) : selTotals({}));
    }
    static Reply selectQuery(Host& h, const json& a) {
        qv::Query q = queryFromJson(argObject(a[0]));
        bool on = argBool(a[1]);
        std::shared_ptr<Session> s = h.session();
        return done(s ? selTotals(s->SelectQuery(q, on)) : selTotals({}));
    }
    static Reply clearSel(Host& h, const json&) {
        if (std::shared_ptr<Session> s = h.session()) s->ClearSel();
        return done();
    }
    static Reply preview(Host& h, const json& a) {
        int32_t id = argInt32(a[0]);
        std::shared_ptr<Opened> o = h.source();
        auto [cur, gen] = h.tasks->current();
        std::string err;
        // The sector size is 0 when there is no source or it has no disk.
        json r = json(qv::preview(cur, gen, id, h.opts.token, o && o->d ? o->d->Sector : 0, err));
        return doneUnless(err, r);
    }
    static Reply pickFolder(Host& h, const json& a) {
        std::string title = argString(a[0]);
        std::shared_ptr<Opened> o = h.source();
        std::string kind = h.tasks->lastKind();
        // o and kind are captured by value, so the source stays alive while the dialog is open.
        auto isRefused = [o, kind](const std::string& p) { return destBlocked(o.get(), kind, p); };
        std::string warning = "⚠ " + L("원본 드라이브는 선택할 수 없습니다. 다른 드라이브(외장 하드·USB)를 선택하세요.");
        std::string start = firstOtherDrive(o.get(), kind);
        // Up to 10 attempts. A cancelled dialog (empty path) or an allowed path returns at once;
        // after 10 refusals the answer is an empty path.
        for (int i = 0; i < 10; i++) {
            std::string p = h.dialogs->pickFolder(title, isRefused, start, warning);
            if (p.empty() || !isRefused(p)) return done(p);
            h.dialogs->message(warning);
        }
        return done("");
    }
    static Reply pickImage(Host& h, const json&) { return done(h.dialogs->pickImage()); }
    static Reply pickSaveImage(Host& h, const json& a) { return done(h.dialogs->pickSaveImage(argString(a[0]))); }
    static Reply checkDest(Host& h, const json& a) {
        std::string path = argString(a[0]);
        std::shared_ptr<Opened> o = h.source();
        return done(json(qv::checkDest(o.get(), h.tasks->lastKind(), path)));
    }
    static Reply startSave(Host& h, const json& a) {
        std::string dest = argString(a[0]);
        return doneUnless(h.tasks->startSave(dest, saveOptsFromJson(argObject(a[1]))));
    }
    static Reply startImage(Host& h, const json& a) {
        SourceSpec src = argSource(a[0]);
        return doneUnless(h.tasks->startImage(src, argString(a[1]), !h.opts.browser));
    }
    static Reply openPath(Host& h, const json& a) {
        // Only the folder of the last save is shown: no page, frame or other
        // local user can make us start a helper on a path of its choosing.
        std::string saved = h.tasks->lastSaveFolder();
        std::string path = argString(a[0]);
        // The same folder by the system's own identity of it (names cross the
        // port, which keeps UTF-8 names whole on every system).
        port::PathInfo asked, last;
        // Any lookup failure, or a different volume or id, answers null without an error.
        if (saved.empty() || path.empty() || port::pathInfo(path, asked) != 0 || port::pathInfo(saved, last) != 0 ||
            asked.volume != last.volume || asked.id != last.id)
            return done();
        // A desktop helper started with every right would run the user's file
        // manager (and whatever it opens) with them too; say where the folder is.
        if (helpersRunAsAdmin()) return refused(strf(L("관리자 권한으로 실행 중이라 폴더를 열지 않았습니다. 저장 위치: %s"), saved));
        // Opens the stored folder, not the string the page sent.
        showFolder(saved);
        return done();
    }
    static Reply closeSource(Host& h, const json&) {
        h.closeSource();
        return done();
    }
    static Reply srcInfo(Host& h, const json&) {
        std::shared_ptr<Opened> o = h.source();
        if (!o || !o->d) return done();
        return done(json{{"name", o->name}, {"kind", o->kind}, {"size", o->d->Size()}, {"sector", o->d->Sector},
                         {"src", json(h.tasks->lastSource())}});
    }
    static Reply exportList(Host& h, const json&) {
        std::shared_ptr<Session> s = h.session();
        if (!s) return refused(L("결과 없음"));
        std::string path = h.dialogs->saveCsv(Host::exportFileName());
        // An empty path means the dialog was cancelled; that is answered as "", not as an error.
        if (path.empty()) return done("");
        path = withCsvExtension(path);
        // The path used, with its extension added, is what gets returned.
        if (Err e = writeTextFile(path, ListExportCsv(*s))) return refused(e->Error());
        return done(path);
    }
    static Reply listDir(Host&, const json& a) {
        std::string err;
        json r = json(qv::listDir(argString(a[0]), err));
        return doneUnless(err, r);
    }
};

namespace {

struct Command {
    std::string_view name;
    // The exact number of array elements the call must carry.
    size_t args;
    Reply (*run)(Host&, const json&);
    bool browserOnly = false;  // listDir: the page's own folder browser, in browser mode only
};

// Every command the page may call, in the order the page's bindings are made.
const std::vector<Command>& commandTable() {
    static const std::vector<Command> t = {
        {"appInfo", 0, Commands::appInfo},
        {"devices", 0, Commands::devices},
        {"getLang", 0, Commands::getLang},
        {"getDict", 0, Commands::getDict},
        {"langs", 0, Commands::langs},
        {"setLang", 1, Commands::setLang},
        {"startScan", 2, Commands::startScan},
        {"progress", 0, Commands::progress},
        {"stopTask", 0, Commands::stopTask},
        {"summary", 0, Commands::summary},
        {"tree", 2, Commands::tree},
        {"query", 1, Commands::query},
        {"liveDeleted", 3, Commands::liveDeleted},
        {"selectIds", 2, Commands::selectIds},
        {"selectQuery", 2, Commands::selectQuery},
        {"clearSel", 0, Commands::clearSel},
        {"preview", 1, Commands::preview},
        {"pickFolder", 1, Commands::pickFolder},
        {"pickImage", 0, Commands::pickImage},
        {"pickSaveImage", 1, Commands::pickSaveImage},
        {"checkDest", 1, Commands::checkDest},
        {"startSave", 2, Commands::startSave},
        {"startImage", 2, Commands::startImage},
        {"openPath", 1, Commands::openPath},
        {"closeSource", 0, Commands::closeSource},
        {"srcInfo", 0, Commands::srcInfo},
        {"exportList", 0, Commands::exportList},
        {"listDir", 1, Commands::listDir, true},
    };
    return t;
}

const Command* findCommand(const std::string& name, bool browser) {
    for (const Command& c : commandTable())
        if (c.name == name) return c.browserOnly && !browser ? nullptr : &c;
    return nullptr;
}

}  // namespace

const std::vector<std::string>& commandNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const Command& c : commandTable())
            if (!c.browserOnly) n.emplace_back(c.name);
        return n;
    }();
    return names;
}

Host::Host(std::shared_ptr<Dialogs> d, HostOptions o)
    : dialogs(std::move(d)), opts(std::move(o)), tasks(std::make_unique<Tasks>(opts.opener)), thumbCache(makeThumbCache()) {
    // A null dialog provider falls back to BrowserDialogs.
    if (!dialogs) dialogs = std::make_shared<BrowserDialogs>();
}

Host::~Host() = default;

void Host::setTaskDoneHook(std::function<void()> hook) { tasks->setDoneHook(std::move(hook)); }

std::shared_ptr<Session> Host::session() const { return tasks->session(); }
std::shared_ptr<Session> Host::sessionOf(uint64_t gen, bool& stale) const {
    auto [s, current] = tasks->current();
    // stale is set only when a session exists and its generation differs. With no session the
    // result is nullptr and stale is false.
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
    // The source is closed first, so the cache is reset to the generation after the close.
    tasks->closeSource();
    thumbCache->reset(tasks->generation());
}

bool Host::stopForExit(std::chrono::milliseconds grace) { return tasks->stopForExit(grace); }

CallResult Host::call(const std::string& name, const nlohmann::json& args) {
    using St = CallResult::Status;
    auto t0 = std::chrono::steady_clock::now();
    CallResult r;
    const Command* cmd = findCommand(name, opts.browser);
    if (!cmd) {
        r = {St::Unknown, "unknown command"};
    } else if (!args.is_array() || args.size() != cmd->args) {
        r = {St::BadArgs, "expected " + std::to_string(cmd->args) + " arguments"};
    } else if (hasWildFloat(args)) {
        r = {St::BadArgs, "number out of range"};
    } else {
        try {
            Reply rep = cmd->run(*this, args);
            r = rep.error ? CallResult{St::Error, *rep.error} : CallResult{St::Ok, std::move(rep.value)};
        } catch (const BadCall& b) {
            r = {St::BadArgs, b.text};
        } catch (const nlohmann::json::exception& e) {
            r = {St::BadArgs, e.what()};
        } catch (const std::exception& e) {
            r = {St::Error, e.what()};
        }
    }
    if (opts.log) {
        // Indexed by the status's integer value, so this order has to follow CallResult::Status.
        static const char* names[] = {"ok", "error", "bad arguments", "unknown"};
        // The time covers every call, including unknown names and refused arguments.
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        std::fprintf(stderr, "quorvex: %s -> %s (%.1f ms)\n", name.c_str(), names[int(r.status)], ms);
    }
    return r;
}

}  // namespace qv
