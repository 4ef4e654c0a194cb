/*
 * Builds the page-to-window bridge. bindingScript gives the page promise-returning functions that
 * dispatch a DOM event. relayScript forwards that event's JSON text to the native handler, and
 * parsePageCall checks what arrives. settleScript then resolves or rejects the waiting promise by
 * id. Names are spliced through json dump, so each becomes a quoted script literal. originOf and
 * navigationAllowed restrict loads to the page's own origin.
 */
#include "host/window_rules.h"

#include <filesystem>

#include "host/json_depth.h"

namespace qv {
namespace fs = std::filesystem;
using nlohmann::json;

std::string bindingScript(const std::vector<std::string>& names, const std::string& event) {
    json list = names;
    // Ids start at 1 and each is deleted on settling, so a second or unknown settle is ignored; a
    // non-string rejection value is turned into text.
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
    // A message flagged too deep, or not an object, is refused before any field is read.
    if (tooDeep || !m.is_object()) return false;
    auto id = m.find("id");
    auto name = m.find("name");
    auto args = m.find("args");
    // A number such as 1.0 parses as floating point and fails the integer check.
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
    // An empty origin, from an address without "://", refuses everything except the two empty
    // frames.
    if (origin.empty() || uri.compare(0, origin.size(), origin) != 0) return false;
    // The origin must end where the address's host and port end: "…:8000" is
    // not the origin of "…:80001/".
    return uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
           uri[origin.size()] == '#';
}

}  // namespace qv
