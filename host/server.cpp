#include "host/server.h"

#include <httplib.h>

#include <chrono>
#include <charconv>
#include <limits>
#include <mutex>

#include "engine/lang/lang.h"
#include "host/file_route.h"
#include "host/json_depth.h"
#include "host/page.h"
#include "host/preview.h"
#include "host/server_pool.h"
#include "host/system.h"

namespace qv {
namespace {

constexpr time_t keepAliveSecs = 1;    // an idle kept-alive connection holds a worker
constexpr size_t maxCallBody = 16 << 20;  // a selectIds list of many ids

const char* kText = "text/plain; charset=utf-8";

// The page runs only its own script and style and loads only from this
// server; found files reach it as images, media and the PDF frame. Inline
// style attributes stay allowed (the lists colour their dots with them); they
// cannot run anything, and nothing may be loaded from elsewhere.
const char* kPagePolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' blob: data:; "
    "media-src 'self' blob:; frame-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

void answer(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text, kText);
}

void forbidden(httplib::Response& res) { answer(res, 403, "forbidden"); }
void notFound(httplib::Response& res) { answer(res, 404, "404 page not found"); }

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Only pages of this server may talk to it: the Host header must name the
// loopback address with our port (no DNS rebinding), and an Origin, when
// sent, must be that same origin (no calls from other sites).
bool fromOurOrigin(const httplib::Request& req, int port) {
    const std::string host = req.get_header_value("Host");
    const std::string p = std::to_string(port);
    if (host != "127.0.0.1:" + p && host != "localhost:" + p) return false;
    if (!req.has_header("Origin")) return true;
    return req.get_header_value("Origin") == "http://" + host;
}

std::string percentEncode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// attachment with the translated name, and a plain ASCII name for old clients.
std::string attachment(const std::string& name) {
    bool ascii = true;
    for (unsigned char c : name)
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') ascii = false;
    return "attachment; filename=\"" + (ascii ? name : std::string("Quorvex_RecoverableList.csv")) +
           "\"; filename*=UTF-8''" + percentEncode(name);
}

}  // namespace

std::string makeToken() {
    unsigned char b[16];
    // Without a random source there is no safe token; refuse to run.
    if (!randomBytes(b, sizeof b)) throw std::runtime_error("no system random source");
    static const char* hex = "0123456789abcdef";
    std::string t;
    for (unsigned char c : b) {
        t += hex[c >> 4];
        t += hex[c & 15];
    }
    return t;
}

bool sameToken(std::string_view given, std::string_view token) {
    size_t diff = given.size() ^ token.size();
    for (size_t i = 0; i < token.size(); i++) {
        unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        diff |= size_t(g ^ static_cast<unsigned char>(token[i]));
    }
    return diff == 0;
}

int32_t fileIdOf(std::string_view path) {
    std::string_view last = path.substr(path.rfind('/') + 1);
    int64_t v = 0;
    auto [end, ec] = std::from_chars(last.data(), last.data() + last.size(), v);
    if (ec == std::errc::result_out_of_range) return -1;
    if (ec != std::errc() || end != last.data() + last.size()) return 0;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return -1;
    return int32_t(v);
}

std::optional<FileAddress> fileAddressOf(std::string_view path) {
    // path is "/file/…" or "/thumb/…": the generation is the third piece
    size_t genAt = path.find('/', 1);
    if (genAt == std::string_view::npos) return std::nullopt;
    std::string_view rest = path.substr(genAt + 1);
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view g = rest.substr(0, slash);
    uint64_t gen = 0;
    auto [end, ec] = std::from_chars(g.data(), g.data() + g.size(), gen);
    if (ec != std::errc() || end != g.data() + g.size() || g.empty()) return std::nullopt;
    return FileAddress{gen, fileIdOf(rest.substr(slash))};
}

PageServer::PageServer(Host& h, CommandThread* c, std::string token)
    : host(h), commands(c), token_(std::move(token)), svr(std::make_unique<httplib::Server>()) {
    routes();
}

PageServer::~PageServer() { stop(); }

std::string PageServer::address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/?t=" + token_; }

int PageServer::start(int port, std::string& err) {
    bool ok = port == 0 ? (port_ = svr->bind_to_any_port("127.0.0.1")) > 0 : svr->bind_to_port("127.0.0.1", port);
    if (!ok) {
        err = port == 0 ? "cannot listen on 127.0.0.1" : "cannot listen on 127.0.0.1:" + std::to_string(port);
        port_ = -1;
        return -1;
    }
    if (port != 0) port_ = port;
    listenEnded = false;
    th = std::thread([this] {
        svr->listen_after_bind();
        listenEnded = true;
    });
    return port_;
}

void PageServer::stop() {
    if (!th.joinable()) return;
    // The library's stop() does nothing until the listening loop has begun, so
    // a stop right after start (a quick SIGTERM under load) would leave join()
    // waiting for ever: wait for the loop to run, or to have ended, first.
    while (!svr->is_running() && !listenEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    svr->stop();
    th.join();
}

void PageServer::routes() {
    svr->new_task_queue = [this] { return new ServerPool(port_, PoolLimits{}); };
    svr->set_logger([](const httplib::Request&, const httplib::Response&) { ServerPool::answerSent(); });
    svr->set_keep_alive_timeout(keepAliveSecs);
    // Headers and body go out in separate writes; without this, Nagle's rule
    // and the client's delayed ACK hold every answer on a kept-alive
    // connection back by about 40 ms.
    svr->set_tcp_nodelay(true);
    svr->set_payload_max_length(maxCallBody);
    svr->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        answer(res, 500, "internal error");
    });
    svr->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // Answers travel over loopback only, where compressing them costs far
        // more than it saves (the library's brotli took 0.4 s for a page of
        // 200 rows). The library compresses whatever the client accepts, so
        // the request's offer is withdrawn; the request object is not const.
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
        // No answer of ours is to be read as another type than it says, nor
        // hand the tokened address on to anything it links to.
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "no-referrer");
        if (fromOurOrigin(req, port_)) return httplib::Server::HandlerResponse::Unhandled;
        forbidden(res);
        return httplib::Server::HandlerResponse::Handled;
    });

    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
        ServerPool::requestRead();
        const std::string& path = req.path;
        auto tokenOk = [&] {
            bool ok = sameToken(req.get_param_value("t"), token_);
            if (ok && firstUse) std::call_once(firstUseOnce, firstUse);
            return ok;
        };
        if (path == "/") {
            res.set_header("Cache-Control", "no-store");
            res.set_header("Content-Security-Policy", kPagePolicy);
            std::string_view page = pageDocument();
            res.set_content(page.data(), page.size(), "text/html; charset=utf-8");
            return;
        }
        if (path == "/page.js") {
            res.set_header("Cache-Control", "no-store");
            std::string_view script = pageScript();
            res.set_content(script.data(), script.size(), "text/javascript; charset=utf-8");
            return;
        }
        if (path == "/favicon.ico") {
            std::string_view icon = pageIcon();
            res.set_header("Cache-Control", "max-age=86400");
            res.set_content(icon.data(), icon.size(), "image/png");
            return;
        }
        if (path == "/file" || path == "/thumb") {
            res.set_redirect(path + "/" + (req.params.empty() ? "" : "?t=" + req.get_param_value("t")), 301);
            return;
        }
        const bool thumb = startsWith(path, "/thumb/");
        if (thumb || startsWith(path, "/file/")) {
            res.set_header("Content-Security-Policy", std::string(foundFilePolicy("")));
            if (!tokenOk() || !host.session()) return forbidden(res);
            // Ids start again at 0 with every scan: an address of an earlier
            // scan must not show the picture of a later scan's file.
            std::optional<FileAddress> at = fileAddressOf(path);
            bool stale = false;
            std::shared_ptr<Session> s = at ? host.sessionOf(at->gen, stale) : nullptr;
            if (!s) return stale || !at ? notFound(res) : forbidden(res);
            FileEntry* e = s->File(at->id);
            if (!e) return notFound(res);
            if (thumb)
                serveThumb(host.thumbs(), at->gen, s, *e, res);
            else
                serveFile(s, *e, req, res);
            return;
        }
        if (commands && startsWith(path, "/call/")) {
            if (!tokenOk()) return forbidden(res);
            if (req.method != "POST") return answer(res, 405, "method not allowed");
            bool tooDeep = false;
            nlohmann::json args = parseShallowJson(req.body, tooDeep);
            if (tooDeep) return answer(res, 400, tooDeepMessage());
            if (args.is_discarded() || !args.is_array()) return answer(res, 400, "the body must be a JSON array");
            CallResult r = commands->call(path.substr(6), args);
            switch (r.status) {
                case CallResult::Status::Ok:
                    res.set_content(dumpJson(r.value), "application/json");
                    return;
                case CallResult::Status::Error:
                    return answer(res, 422, r.value.is_string() ? r.value.get<std::string>() : dumpJson(r.value));
                case CallResult::Status::BadArgs:
                    return answer(res, 400, r.value.get<std::string>());
                case CallResult::Status::Unknown:
                    return answer(res, 404, r.value.get<std::string>());
            }
            return;
        }
        if (commands && path == "/export") {
            if (!tokenOk()) return forbidden(res);
            std::string err;
            std::string csv = host.exportCsv(err);
            if (!err.empty()) return answer(res, 404, err);
            res.set_header("Content-Disposition", attachment(Host::exportFileName()));
            res.set_header("Cache-Control", "no-store");
            res.body = std::move(csv);
            res.set_header("Content-Type", "text/csv; charset=utf-8");
            return;
        }
        notFound(res);
    };
    // The method is not examined: every method reaches the same routes.
    svr->Get(".*", handle);
    svr->Post(".*", handle);
    svr->Put(".*", handle);
    svr->Patch(".*", handle);
    svr->Delete(".*", handle);
    svr->Options(".*", handle);
}

}  // namespace qv
