#include "host/window_rules.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "host/json_depth.h"

namespace qv {
namespace fs = std::filesystem;
using nlohmann::json;

std::string bindingScript(const std::vector<std::string>& names, const std::string& event) {
    json list = names;
    return "(function(){"
           "const pending=new Map();let next=1;const ev=" + json(event).dump() + ";"
           "window.__qv_settle=function(id,ok,v){const p=pending.get(id);if(!p)return;pending.delete(id);"
           "if(ok)p.res(v);else p.rej(typeof v==='string'?v:String(v));};"
           "for(const name of " + list.dump() + "){"
           "window[name]=(...args)=>new Promise((res,rej)=>{const id=next++;pending.set(id,{res,rej});"
           "document.dispatchEvent(new CustomEvent(ev,{detail:JSON.stringify({id:id,name:name,args:args})}));});}"
           "})();";
}

std::string relayScript(const std::string& event, const std::string& handler) {
    return "(function(){const post=window.webkit.messageHandlers[" + json(handler).dump() + "];"
           "document.addEventListener(" + json(event).dump() + ",function(e){"
           "if(typeof e.detail==='string')post.postMessage(e.detail);});})();";
}

bool parsePageCall(const std::string& text, PageCall& out) {
    bool tooDeep = false;
    json m = parseShallowJson(text, tooDeep);
    if (tooDeep || !m.is_object()) return false;
    auto id = m.find("id");
    auto name = m.find("name");
    auto args = m.find("args");
    if (id == m.end() || !id->is_number_integer()) return false;
    if (name == m.end() || !name->is_string()) return false;
    if (args == m.end() || !args->is_array()) return false;
    out.id = id->get<int64_t>();
    out.name = name->get<std::string>();
    out.args = *args;
    return true;
}

std::string settleScript(int64_t id, bool ok, const json& value) {
    return "window.__qv_settle(" + std::to_string(id) + "," + (ok ? "true" : "false") + "," +
           value.dump(-1, ' ', true, json::error_handler_t::replace) + ");";
}

std::string originOf(const std::string& address) {
    size_t scheme = address.find("://");
    if (scheme == std::string::npos) return "";
    size_t end = address.find_first_of("/?#", scheme + 3);
    return address.substr(0, end);
}

bool navigationAllowed(const std::string& uri, const std::string& origin) {
    if (uri == "about:blank" || uri == "about:srcdoc") return true;
    if (origin.empty() || uri.compare(0, origin.size(), origin) != 0) return false;
    // The origin must end where the address's host and port end: "…:8000" is
    // not the origin of "…:80001/".
    return uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
           uri[origin.size()] == '#';
}

std::string profileFolder(const char* xdgCacheHome, const char* home) {
    fs::path base;
    if (xdgCacheHome && fs::path(xdgCacheHome).is_absolute()) {
        base = xdgCacheHome;
    } else if (home && fs::path(home).is_absolute()) {
        base = fs::path(home) / ".cache";
    } else {
        return "";
    }
    return (base / "Quorvex" / "webview").string();
}

namespace {
bool isProfileFolder(const fs::path& p) {
    return p.is_absolute() && p.filename() == "webview" && p.parent_path().filename() == "Quorvex";
}
}  // namespace

void emptyProfileFolder(const std::string& folder) {
    fs::path p(folder);
    if (!isProfileFolder(p)) return;
    std::error_code ec;
    fs::remove_all(p, ec);
}

void makePrivateProfileFolder(const std::string& folder) {
    fs::path p(folder);
    if (!isProfileFolder(p)) return;
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    // Made closed, not closed after: nothing is ever written there while others may look.
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return;
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) ::chmod(p.c_str(), 0700);
}

}  // namespace qv
