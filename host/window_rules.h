// The window's rules that need no GUI toolkit: the script that binds the
// commands into the page, the page's call messages and their answers, which
// addresses the window may show, and where the web view keeps its profile.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qv {

// Script run in the page before the page's own script: one global function per
// command that hands {id, name, args} as JSON text to the relay below, through
// a DOM event named `event` on the document, and returns a promise, settled
// later by window.__qv_settle(id, ok, value).
std::string bindingScript(const std::vector<std::string>& names, const std::string& event);

// Script for the top frame's own script world, the only place where the
// message handler `handler` exists: passes the binding's calls on to it.
// Nothing a frame runs, nor any script of the page's world, can reach the
// handler itself; a frame cannot even reach the top document's events unless
// it is of the page's own origin.
std::string relayScript(const std::string& event, const std::string& handler);

// One call posted by the page.
struct PageCall {
    int64_t id = 0;
    std::string name;
    nlohmann::json args;  // always an array
};
// Reads a posted message; false when it is not {id: integer, name: string, args: array}.
bool parsePageCall(const std::string& text, PageCall& out);

// Script that settles call `id`: resolves with `value` or rejects with the text
// in `value`. Written in ASCII with invalid UTF-8 replaced, so that no file
// name can break the script or throw.
std::string settleScript(int64_t id, bool ok, const nlohmann::json& value);

// "http://127.0.0.1:PORT" of a page address.
std::string originOf(const std::string& address);
// Whether the window may load `uri`: the page's own origin, or an empty frame
// (about:blank, about:srcdoc). Everything else would receive the bound commands.
bool navigationAllowed(const std::string& uri, const std::string& origin);

}  // namespace qv
