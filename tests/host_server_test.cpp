// The host as the page sees it: the page server started in-process, spoken to
// over HTTP, with scans, saves and images of fixture images.
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/lang/lang.h"
#include "engine/selection.h"
#include "host/command_thread.h"
#include "host/commands.h"
#include "host/json_depth.h"
#include "host/page.h"
#include "host/server.h"
#include "host/tasks.h"
#include "host/window_rules.h"
#include "host/window_size.h"
#include "tests/support/test_support.h"
#include "version.h"

namespace qv {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using test::TempDir;

// Each case gives a screen's dpi and size and the expected window and minimum sizes. The scale
// follows dpi/96, so at 144 dpi (scale 1.5) the 1320x820 cap becomes 1980x1230 and the 1100x680
// minimum becomes 1650x1020. A 1366x768 screen at scale 1 gets a window below the cap.
TEST(WindowSize, ScreensAndScales) {
    struct Case {
        double dpi;
        int w, h;
        WindowSize want;
    } cases[] = {
        {96, 1920, 1080, {1320, 820, 1100, 680}},
        {96, 1366, 768, {1284, 691, 1100, 680}},
        {144, 2560, 1440, {1980, 1230, 1650, 1020}},
        {0, 0, 0, {1320, 820, 1100, 680}},  // nothing known: the caps at scale 1
    };
    for (const Case& c : cases) {
        WindowSize got = windowSize(c.dpi, c.w, c.h);
        EXPECT_EQ(got.width, c.want.width) << c.w;
        EXPECT_EQ(got.height, c.want.height) << c.h;
        EXPECT_EQ(got.minWidth, c.want.minWidth) << c.dpi;
        EXPECT_EQ(got.minHeight, c.want.minHeight) << c.dpi;
    }
}

// Tokens are 32 lowercase hex characters and two calls give different values. sameToken accepts
// only the exact string: empty, one character short, one extra, another token and the upper-cased
// form are all refused.
TEST(PageToken, FreshHexAndExactCompare) {
    std::string a = makeToken(), b = makeToken();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
    EXPECT_NE(a, b);
    EXPECT_TRUE(sameToken(a, a));
    std::string upper = a;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& wrong : {std::string(), a.substr(0, 31), a + "0", b, upper}) {
        if (wrong == a) continue;  // an all-digit token has no upper case
        EXPECT_FALSE(sameToken(wrong, a)) << wrong;
    }
}

// fileIdOf reads the last path segment as a signed 32-bit id. Text that is not wholly a number
// gives 0, and a number outside int32 (2147483648 or -2147483649) gives -1. "/file/a/5" yields 5
// because only the last segment counts.
TEST(PageToken, FileIdOfPath) {
    std::pair<const char*, int32_t> cases[] = {
        {"/file/3", 3},      {"/thumb/17", 17},           {"/file/abc", 0},         {"/file/", 0},
        {"/file/3x", 0},     {"/file/-1", -1},            {"/file/2147483648", -1}, {"/file/-2147483649", -1},
        {"/file/99999999999999999999999", -1}, {"/file/a/5", 5},
    };
    for (auto [path, id] : cases) EXPECT_EQ(fileIdOf(path), id) << path;
}

// fileAddressOf needs two segments, a generation and then an id. A missing, empty, negative or too
// large generation makes it fail. An id too large for int32 is still accepted and comes back as
// -1.
TEST(PageToken, FileAddressCarriesTheScanGeneration) {
    struct Case {
        const char* path;
        bool ok;
        uint64_t gen;
        int32_t id;
    } cases[] = {
        {"/file/2/3", true, 2, 3},       {"/thumb/7/17", true, 7, 17},    {"/file/2/2147483648", true, 2, -1},
        {"/file/3", false, 0, 0},        {"/thumb/17", false, 0, 0},      {"/file/x/3", false, 0, 0},
        {"/file//3", false, 0, 0},       {"/file/-1/3", false, 0, 0},     {"/file/99999999999999999999999/1", false, 0, 0},
    };
    for (const Case& c : cases) {
        std::optional<FileAddress> a = fileAddressOf(c.path);
        ASSERT_EQ(a.has_value(), c.ok) << c.path;
        if (!a) continue;
        EXPECT_EQ(a->gen, c.gen) << c.path;
        EXPECT_EQ(a->id, c.id) << c.path;
    }
}

// completeScanOpts fills Physical, Base, Size and VerifyMax from the source kind and a seek probe.
// The probes named rotating, solid and unknown return 0, 1 and -1.
TEST(ScanOptions, CompletedFromTheSource) {
    auto rotating = [](int) { return 0; };
    auto solid = [](int) { return 1; };
    auto unknown = [](int) { return -1; };
    ScanOpts sent;
    sent.Deep = true;
    sent.Base = 7;  // a whole disk keeps what came with the options
    struct Case {
        SourceSpec src;
        int openedDisk;
        std::function<int(int)> seek;
        bool physical;
        int64_t base, size;
        int verifyMax;
    } cases[] = {
        {{"disk", "", 1, "", 1048576, 536870912}, 1, solid, false, 1048576, 536870912, 50000},
        {{"disk", "", 1, "", 0, 0}, 1, rotating, true, 7, 0, 8000},
        {{"vol", "/media/usb", 0, "", 4096, 8192}, 2, unknown, false, 0, 0, 50000},
        {{"vol", "/media/usb", 0, "", 0, 0}, 2, rotating, false, 0, 0, 8000},
        {{"image", "", 0, "/x.img", 0, 0}, -1, rotating, false, 0, 0, 50000},
    };
    // A disk with offset 1048576 and size 536870912 keeps both as Base and Size. A whole rotating
    // disk is Physical, keeps the sent Base 7 and gets VerifyMax 8000. Both volume cases get Base
    // and Size 0. The image gets 50000 even with the rotating probe, and Deep passes through
    // unchanged in every case.
    for (const Case& c : cases) {
        ScanOpts o = completeScanOpts(sent, c.src, c.openedDisk, c.seek);
        SCOPED_TRACE(c.src.kind + " off " + std::to_string(c.src.off));
        EXPECT_EQ(o.Physical, c.physical);
        EXPECT_EQ(o.Base, c.base);
        EXPECT_EQ(o.Size, c.size);
        EXPECT_EQ(o.VerifyMax, c.verifyMax);
        EXPECT_TRUE(o.Deep);
    }
}

// A stop right after start (a quick SIGTERM) must end the server even when its
// listening thread has not begun yet.
TEST(HostServer, StopRightAfterStartEnds) {
    HostOptions o;
    o.browser = true;
    o.token = makeToken();
    Host host(std::make_shared<BrowserDialogs>(), o);
    CommandThread commands(host);
    // The fifty start/stop rounds run on their own thread. A stop() that hangs then shows up as
    // the 60 s wait timing out, and the test itself does not block.
    auto rounds = std::async(std::launch::async, [&] {
        for (int i = 0; i < 50; i++) {
            PageServer server(host, &commands, o.token);
            std::string err;
            // Port 0 asks the system for a free port. A result of 0 or less means start failed,
            // which ends the rounds with false.
            if (server.start(0, err) <= 0) return false;
            server.stop();
        }
        return true;
    });
    ASSERT_EQ(rounds.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "stop() never returned";
    EXPECT_TRUE(rounds.get());
}

// A host with its browser-mode server on a system-chosen port, and a client.
struct Running {
    // Port 0 lets the system pick the port, so no fixed one is needed. The host, command thread
    // and server are built in this order because each later one is given the earlier ones.
    explicit Running(HostOptions o = {}) {
        o.browser = true;
        o.token = makeToken();
        host = std::make_unique<Host>(std::make_shared<BrowserDialogs>(), o);
        commands = std::make_unique<CommandThread>(*host);
        server = std::make_unique<PageServer>(*host, commands.get(), o.token);
        std::string err;
        port = server->start(0, err);
        EXPECT_GT(port, 0) << err;
        cli = std::make_unique<httplib::Client>("127.0.0.1", port);
        // This read timeout applies to every request this client sends, progress polls included.
        cli->set_read_timeout(60, 0);
    }
    // The token is read back from the server, which was given the one placed in the host options.
    const std::string& token() const { return server->token(); }

    struct Answer {
        int status = 0;
        std::string body;
        // json::parse throws on text that is not JSON, so j is only called on answers known to
        // carry a JSON result.
        json j() const { return json::parse(body); }
    };
    // Every command is a POST to /call/<name>, with the page token in the t query parameter and
    // the arguments as a JSON array. A failed connection yields status 0 and an empty body.
    Answer post(const std::string& name, const std::string& body) {
        auto r = cli->Post(("/call/" + name + "?t=" + token()).c_str(), body, "application/json");
        if (!r) return {};
        return {r->status, r->body};
    }
    // A call that must succeed; its result.
    json ok(const std::string& name, const json& args = json::array()) {
        Answer a = post(name, args.dump());
        EXPECT_EQ(a.status, 200) << name << ": " << a.body;
        // On any status but 200 it returns null json, so later checks fail instead of parsing an
        // error text.
        return a.status == 200 ? a.j() : json();
    }
    // A call that must be refused by the command; its error text.
    std::string refused(const std::string& name, const json& args) {
        Answer a = post(name, args.dump());
        // 422 is the status for a well-formed call that the command itself turns down, as opposed
        // to 400 for malformed arguments.
        EXPECT_EQ(a.status, 422) << name << ": " << a.body;
        return a.body;
    }
    // Polls progress until the task has ended; its last record.
    json waitIdle(std::chrono::seconds limit = 300s) {
        // A record without a "running" key counts as still running, so polling goes on every 50 ms
        // until running is false or the limit passes.
        auto until = std::chrono::steady_clock::now() + limit;
        json p;
        do {
            p = ok("progress");
            if (!p.value("running", true)) return p;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < until);
        ADD_FAILURE() << "task still running: " << p.dump();
        return p;
    }
    // Returns 0 when no answer came, which no HTTP status uses. The body is filled only when a
    // pointer is given.
    int get(const std::string& path, const httplib::Headers& h = {}, std::string* body = nullptr) {
        auto r = cli->Get(path.c_str(), h);
        if (!r) return 0;
        if (body) *body = r->body;
        return r->status;
    }

    // Members are destroyed in reverse order of declaration. The client and server therefore go
    // before the command thread and host they were built from.
    std::unique_ptr<Host> host;
    std::unique_ptr<CommandThread> commands;
    std::unique_ptr<PageServer> server;
    std::unique_ptr<httplib::Client> cli;
    int port = 0;
};

// Source spec naming an image file by path, in the form startScan and startImage take and srcInfo
// reports back.
json imageSource(const std::string& path) { return {{"kind", "image"}, {"path", path}}; }

TEST(HostServer, RouteTable) {
    // The guard sets English for this test, so the expected texts below match.
    test::LangGuard en("en");
    Running r;
    auto page = r.cli->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // The page is served as UTF-8 HTML that the browser must not cache.
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(page->body, std::string(pageDocument()));
    auto script = r.cli->Get("/page.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(script->body, std::string(pageScript()));
    // The page holds no script of its own: the policy would block it.
    EXPECT_EQ(std::string(pageDocument()).find("<script>"), std::string::npos);
    EXPECT_NE(std::string(pageDocument()).find("<script src=\"/page.js\"></script>"), std::string::npos);
    // Loopback answers go out uncompressed whatever the browser offers.
    const httplib::Headers offer{{"Accept-Encoding", "br, gzip, deflate"}};
    auto plain = r.cli->Get("/", offer);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->get_header_value("Content-Encoding"), "");
    // A command call that offers every encoding is still answered uncompressed.
    auto info = r.cli->Post(("/call/appInfo?t=" + r.token()).c_str(), offer, "[]", "application/json");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, 200);
    EXPECT_EQ(info->get_header_value("Content-Encoding"), "");
    // A POST to the page path with a wrong token and an extra query still gets 200, because the
    // page route takes no token.
    auto posted = r.cli->Post("/?x=1&t=zz", "", "text/plain");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 200);

    std::string body;
    // Paths outside the route table get a 404 with a fixed text.
    EXPECT_EQ(r.get("/index.html", {}, &body), 404);
    EXPECT_EQ(body, "404 page not found");
    // The tab's icon is the program's own, without a token like the page.
    auto icon = r.cli->Get("/favicon.ico");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->status, 200);
    EXPECT_EQ(icon->get_header_value("Content-Type"), "image/png");
    EXPECT_TRUE(icon->body == test::readText(std::string(QV_SOURCE_DIR) + "/platform/linux/icons/quorvex-32.png"));

    std::string upper = r.token();
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    // No token, a wrong one, the right one in upper case, and the right one before any scan.
    for (const std::string& q : {std::string(), std::string("?t=0123"), "?t=" + upper, "?t=" + r.token()}) {
        // An all-digit token equals its upper-case form, which would then be the right token, so
        // that case is skipped.
        if (q == "?t=" + upper && upper == r.token()) continue;
        // Content routes answer 403 for every token variant here, even the right one, while no
        // scan has been made.
        for (const char* route : {"/file/1/3", "/thumb/1/3"}) {
            EXPECT_EQ(r.get(route + q, {}, &body), 403) << route << q;
            EXPECT_EQ(body, "forbidden");
        }
    }
    // "/file" without a trailing slash is redirected to an address starting "/file/" instead of
    // being answered.
    auto redirect = r.cli->Get("/file");
    ASSERT_TRUE(redirect);
    EXPECT_EQ(redirect->status, 301);
    EXPECT_EQ(redirect->get_header_value("Location").rfind("/file/", 0), 0u);

    // Export checks the token first: without it the answer is 403, and with it 404 "No results",
    // since nothing was scanned.
    EXPECT_EQ(r.get("/export"), 403);
    EXPECT_EQ(r.get("/export?t=" + r.token(), {}, &body), 404);
    EXPECT_EQ(body, "No results");
    auto call = r.cli->Post("/call/appInfo?t=nope", "[]", "application/json");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->status, 403);
    EXPECT_EQ(call->body, "forbidden");
}

// Nesting is refused before any value is built: 500,000 levels would
// overflow the stack when the value is copied, walked or freed.
TEST(HostServer, DeeplyNestedBodiesAreRefused) {
    bool tooDeep = false;
    // Exactly maxJsonDepth levels of nesting still parse to an array and leave tooDeep false.
    std::string ok = std::string(maxJsonDepth, '[') + std::string(maxJsonDepth, ']');
    EXPECT_TRUE(parseShallowJson(ok, tooDeep).is_array());
    EXPECT_FALSE(tooDeep);
    // One level past the limit and 500,000 levels are both refused, for arrays and for objects.
    // tooDeep is set in each case, so the caller can tell a depth refusal from bad syntax.
    for (size_t depth : {size_t(maxJsonDepth) + 1, size_t(500000)}) {
        for (const char* open : {"[", "{\"a\":"}) {
            std::string text;
            for (size_t i = 0; i < depth; i++) text += open;
            text += "1";
            // Each closer matches its opener: ']' for each "[" and '}' for each {"a": level.
            for (size_t i = 0; i < depth; i++) text += open[0] == '[' ? ']' : '}';
            EXPECT_TRUE(parseShallowJson(text, tooDeep).is_discarded()) << depth << open;
            EXPECT_TRUE(tooDeep) << depth << open;
            PageCall c;
            // The same nesting inside a page call's args makes the whole call fail to parse.
            EXPECT_FALSE(parsePageCall(R"({"id":1,"name":"selectIds","args":)" + text + "}", c));
        }
    }
    // A truncated body is discarded too, but tooDeep stays false, which marks it as a syntax
    // error.
    EXPECT_TRUE(parseShallowJson("[1,", tooDeep).is_discarded());
    EXPECT_FALSE(tooDeep);

    Running r;
    std::string deep = std::string(500000, '[') + std::string(500000, ']');
    // Over HTTP the deep body gets 400 with the depth message. The next call is still answered, so
    // the server kept running.
    auto res = r.cli->Post(("/call/selectIds?t=" + r.token()).c_str(), deep, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(res->body, tooDeepMessage());
    auto info = r.cli->Post(("/call/appInfo?t=" + r.token()).c_str(), "[]", "application/json");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, 200);
}

// Each case sends a Host header, plus an Origin header when one is set, both to the page and to a
// command. Both requests must give the same status.
TEST(HostServer, HostAndOriginRules) {
    Running r;
    const std::string p = std::to_string(r.port);
    const std::string self = "127.0.0.1:" + p;
    struct Case {
        std::string host, origin;
        int want;
    } cases[] = {
        {self, "", 200},
        {"localhost:" + p, "", 200},
        {"localhost:" + p, "http://localhost:" + p, 200},
        {self, "http://" + self, 200},
        {"evil.example:" + p, "", 403},          // DNS rebinding
        {"127.0.0.1:" + std::to_string(r.port + 1), "", 403},
        {"127.0.0.1", "", 403},
        {self, "http://evil.example", 403},      // a call from another site
        {self, "null", 403},
        {self, "https://" + self, 403},
    };
    for (const Case& c : cases) {
        httplib::Headers h = {{"Host", c.host}};
        if (!c.origin.empty()) h.emplace("Origin", c.origin);
        SCOPED_TRACE(c.host + " / " + c.origin);
        EXPECT_EQ(r.get("/", h), c.want);
        auto call = r.cli->Post(("/call/getLang?t=" + r.token()).c_str(), h, "[]", "application/json");
        ASSERT_TRUE(call);
        EXPECT_EQ(call->status, c.want);
    }
}

// The status depends on the fault. A body that is not a JSON array, or an argument of the wrong
// type, count or range, gets 400. An unknown command gets 404, a command refusing a valid call
// (preview of id -1) gets 422, and a GET on a call route gets 405.
TEST(HostServer, BadCallsAreRefusedAndTheCommandThreadGoesOn) {
    test::LangGuard en("en");
    Running r;
    struct Case {
        const char* name;
        const char* body;
        int want;
    } cases[] = {
        {"appInfo", "not json", 400},
        {"appInfo", "{}", 400},
        {"appInfo", "[1]", 400},
        {"setLang", "[]", 400},
        {"tree", "[\"\"]", 400},
        {"noSuchCommand", "[]", 404},
        {"preview", "[\"abc\"]", 400},
        {"preview", "[1e300]", 400},
        {"preview", "[4294967296]", 400},
        {"preview", "[2.5e9]", 400},
        {"selectIds", "[[1, \"x\"], true]", 400},
        {"selectIds", "[[99999999999], true]", 400},
        {"tree", "[5, false]", 400},
        {"startScan", "[\"disk\", {}]", 400},
        {"startScan", "[{\"kind\": \"image\", \"off\": \"x\"}, {}]", 400},
        {"query", "[{\"limit\": \"many\"}]", 400},
        {"preview", "[-1]", 422},
    };
    // 4294967296 is 2^32 and 2.5e9 exceeds 2147483647, so both fall outside a 32-bit id and are
    // refused with 400, like text and 1e300.
    for (const Case& c : cases) EXPECT_EQ(r.post(c.name, c.body).status, c.want) << c.name << " " << c.body;
    auto get = r.cli->Get(("/call/progress?t=" + r.token()).c_str());
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 405);
    // Still serving, in order.
    EXPECT_EQ(r.ok("getLang"), "en");
}

// Before any scan, the result commands answer null or zero counts instead of failing, and the
// pickers answer an empty string. appInfo reports browser mode, whether the process runs as root,
// and the version.
TEST(HostServer, AnswersBeforeAnyScan) {
    test::LangGuard en("en");
    Running r;
    const json q = {{"delOnly", false}, {"cat", -1}, {"dir", ""}, {"sub", true}, {"search", ""}, {"minQ", 0},
                    {"minSize", 0}, {"sort", ""}, {"desc", false}, {"offset", 0}, {"limit", 200}, {"src", 0}};
    struct Case {
        const char* name;
        json args;
        json want;
    } results[] = {
        {"summary", json::array(), nullptr},
        {"query", json::array({q}), nullptr},
        {"tree", {"", false}, json::array()},
        {"liveDeleted", {"", -1, 100}, {{"total", 0}, {"rows", json::array()}}},
        {"selectIds", {{1, 2}, true}, {0, 0}},
        {"selectQuery", {q, true}, {0, 0}},
        {"clearSel", json::array(), nullptr},
        {"srcInfo", json::array(), nullptr},
        {"stopTask", json::array(), nullptr},
        {"closeSource", json::array(), nullptr},
        {"pickFolder", {"title"}, ""},
        {"pickImage", json::array(), ""},
        {"pickSaveImage", {"disk.img"}, ""},
        {"getLang", json::array(), "en"},
        {"appInfo", json::array(), {{"admin", geteuid() == 0}, {"browser", true}, {"version", QV_VERSION}}},
    };
    for (const Case& c : results) EXPECT_EQ(r.ok(c.name, c.args), c.want) << c.name;

    struct Refusal {
        const char* name;
        json args;
        const char* text;
    } refusals[] = {
        {"preview", {0}, "No scan results"},
        {"startSave", {"/tmp", {{"keepDirs", true}, {"setTime", false}}}, "No scan results"},
        {"exportList", json::array(), "No results"},
        {"startScan", {{{"kind", "tape"}}, json::object()}, "Unknown source"},
    };
    // Commands that need results or a known source kind are refused with 422 and a readable text.
    for (const Refusal& c : refusals) EXPECT_EQ(r.refused(c.name, c.args), c.text) << c.name;

    // With no task, progress has an empty kind and running false. It still carries every counter
    // but holds neither a scan nor a save section.
    json p = r.ok("progress");
    EXPECT_EQ(p["kind"], "");
    EXPECT_EQ(p["running"], false);
    for (const char* key : {"imgDone", "imgTot", "speed", "bad", "err", "elapsed"}) EXPECT_TRUE(p.contains(key)) << key;
    EXPECT_FALSE(p.contains("scan"));
    EXPECT_FALSE(p.contains("save"));

    // checkDest on /tmp reports it neither blocked nor on the same volume as the source.
    json check = r.ok("checkDest", {"/tmp"});
    EXPECT_EQ(check["blocked"], false);
    EXPECT_EQ(check["sameVol"], false);
    // The language list has ten entries and the dictionary is not empty.
    EXPECT_EQ(r.ok("langs").size(), 10u);
    EXPECT_FALSE(r.ok("getDict").empty());
}

// Every deleted file the exFAT image keeps in one piece comes back byte for byte.
TEST(HostServer, ScanResultsSaveAndExport) {
    test::LangGuard en("en");
    const std::string image = test::fixture("exfat.img");
    Running r;
    // A quick, non-deep scan of the exFAT fixture. startScan answers null at once, and the work is
    // followed through progress.
    ASSERT_EQ(r.ok("startScan", {imageSource(image), {{"deep", false}}}), nullptr);
    json p = r.waitIdle();
    EXPECT_EQ(p["kind"], "scan");
    EXPECT_EQ(p["err"], "");
    ASSERT_TRUE(p.contains("scan"));
    EXPECT_GT(p["scan"]["found"].get<int>(), 0);

    json sum = r.ok("summary");
    ASSERT_TRUE(sum.is_object());
    EXPECT_GT(sum["total"].get<int>(), 0);
    json top = r.ok("tree", {"", true});
    ASSERT_TRUE(top.is_array());
    EXPECT_FALSE(top.empty());
    json deleted = {{"delOnly", true}, {"limit", 200}};
    json page = r.ok("query", json::array({deleted}));
    ASSERT_TRUE(page.is_object());
    // The deleted-only count is the yardstick: selecting with the same query and then saving the
    // selection must both reach this number.
    const int nDeleted = page["total"];
    EXPECT_GT(nDeleted, 0);
    json totals = r.ok("selectQuery", json::array({deleted, true}));
    EXPECT_EQ(totals[0], nDeleted);
    json info = r.ok("srcInfo");
    EXPECT_EQ(info["src"], imageSource(image));
    // srcInfo echoes the source spec and reports a 512-byte sector and a raw image kind.
    EXPECT_EQ(info["sector"], 512);
    EXPECT_EQ(info["kind"], "RAW image");

    TempDir dest;
    // An empty destination is refused before any save starts.
    EXPECT_EQ(r.refused("startSave", {"", {{"keepDirs", true}}}), "Choose a destination");
    ASSERT_EQ(r.ok("startSave", {dest.str(), {{"keepDirs", true}, {"setTime", false}}}), nullptr);
    p = r.waitIdle();
    EXPECT_EQ(p["kind"], "save");
    ASSERT_TRUE(p.contains("save")) << p.dump();
    // The save's done count equals the number of deleted files selected above. The progress record
    // now has a save section in place of the scan one.
    EXPECT_EQ(p["save"]["done"], nDeleted);
    EXPECT_FALSE(p.contains("scan"));

    std::vector<fs::path> folders;
    for (const auto& d : fs::directory_iterator(dest.p)) folders.push_back(d.path());
    // The save writes a single folder whose name starts with "Recovered_", with the manifest's
    // folder paths kept below it.
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].filename().string().rfind("Recovered_", 0), 0u);
    int compared = 0;
    // Only deleted files tagged contiguous are compared byte for byte, and at least three of them
    // must be found.
    for (const test::ManifestRow& row : test::manifestRows("exfat.img")) {
        if (row.state != "deleted" || row.kind != "file" || !row.hasTag("contiguous")) continue;
        fs::path saved = folders[0] / row.path;
        EXPECT_EQ(test::readBytes(saved), test::originalBytes("exfat.img", row.path)) << saved;
        compared++;
    }
    EXPECT_GE(compared, 3);

    auto csv = r.cli->Get(("/export?t=" + r.token()).c_str());
    ASSERT_TRUE(csv);
    EXPECT_EQ(csv->status, 200);
    // The CSV starts with a UTF-8 byte order mark and a fixed header line ending in CRLF, and it
    // is sent as an attachment.
    EXPECT_EQ(csv->body.rfind("\xEF\xBB\xBF" "Folder,Name,Size,Modified,Type,Status,Found by,Note\r\n", 0), 0u);
    EXPECT_NE(csv->get_header_value("Content-Disposition").find("attachment"), std::string::npos);

    // Closing drops the results; the page server forgets them too.
    const std::string file0 = "/file/" + std::to_string(sum["gen"].get<uint64_t>()) + "/0?t=" + r.token();
    EXPECT_EQ(r.get(file0), 200);
    EXPECT_EQ(r.ok("closeSource"), nullptr);
    EXPECT_EQ(r.ok("summary"), nullptr);
    EXPECT_EQ(r.get(file0), 403);
}

// A deep scan over a large sparse image with a FAT volume at its start runs long
// enough to be interrupted.
std::string longScanImage(const TempDir& dir) {
    // Copies the FAT32 fixture and grows the copy to 16 GiB (16 << 30 = 17179869184 bytes). The
    // added length reads back as zeros.
    std::string path = dir / "big.img";
    fs::copy_file(test::fixture("fat32.img"), path);
    fs::resize_file(path, int64_t(16) << 30);
    return path;
}

TEST(HostServer, OneTaskAtATimeAndStopKeepsResults) {
    test::LangGuard en("en");
    TempDir dir;
    const std::string image = longScanImage(dir);
    Running r;
    // A deep scan of the 16 GiB image holds the single task slot. Every other start is refused
    // with the same text.
    ASSERT_EQ(r.ok("startScan", {imageSource(image), {{"deep", true}}}), nullptr);
    const std::string busy = "Another task is in progress";
    EXPECT_EQ(r.refused("startScan", {imageSource(image), {{"deep", false}}}), busy);
    EXPECT_EQ(r.refused("startSave", {dir.str(), {{"keepDirs", true}}}), busy);
    EXPECT_EQ(r.refused("startImage", {imageSource(image), dir / "copy.img"}), busy);
    // The refused image start created no file.
    EXPECT_FALSE(fs::exists(dir / "copy.img"));

    // Stop once the volume's files are in the catalogue.
    auto until = std::chrono::steady_clock::now() + 120s;
    // Polls every 20 ms until the scan has found something, has ended, or 120 s have passed. The
    // stop must arrive while the scan still runs.
    json p;
    do {
        p = r.ok("progress");
        std::this_thread::sleep_for(20ms);
    } while (p["running"] == true && p["scan"]["found"].get<int>() == 0 && std::chrono::steady_clock::now() < until);
    ASSERT_EQ(p["running"], true) << "the scan ended before it could be stopped";
    EXPECT_EQ(r.ok("stopTask"), nullptr);
    p = r.waitIdle(120s);
    EXPECT_EQ(p["kind"], "scan");
    // After the stop, elapsed stays frozen: a reading taken 100 ms later is equal.
    double elapsed = p["elapsed"];
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(r.ok("progress")["elapsed"].get<double>(), elapsed);

    // Results found before the stop stay available to summary and query.
    json sum = r.ok("summary");
    ASSERT_TRUE(sum.is_object());
    EXPECT_GT(sum["total"].get<int>(), 0);
    json page = r.ok("query", json::array({json{{"limit", 5}}}));
    EXPECT_FALSE(page["rows"].empty());
    // The next task starts once the stopped one has ended.
    EXPECT_EQ(r.ok("startScan", {imageSource(test::fixture("fat12.img")), json::object()}), nullptr);
    EXPECT_EQ(r.waitIdle()["err"], "");
}

// A source whose reads fail on two sectors, or throw.
struct FakeSource {
    // memDisk fills this in when the source is opened. The test then reaches the data and marks
    // the failing sectors.
    std::shared_ptr<test::MemReader> reader;
    // Set by the opened source's close callback, so the test can see that the task closed the
    // source it opened.
    std::atomic<bool> closed{false};
    bool throwing = false;

    struct Throwing : RawReader {
        // Every read throws, and the exception's message later appears in the task's error text.
        ReadResult ReadAt(std::span<uint8_t>, int64_t) override { throw std::runtime_error("device vanished"); }
    };

    HostOptions options() {
        HostOptions o;
        // The opener ignores the spec and builds a fresh 64 KiB disk of 512-byte sectors at each
        // open. Byte i holds i*7+1 modulo 256, so a sector later filled with zeros differs from
        // what was there.
        o.opener = [this](const SourceSpec&, std::string&) {
            auto op = std::make_shared<Opened>();
            Bytes data(64 * 1024);
            for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7 + 1);
            if (throwing) {
                op->d = std::make_shared<Disk>(std::make_shared<Throwing>(), int64_t(data.size()), 512, "fake");
            } else {
                op->d = test::memDisk(data, 512, &reader);
                // failSector takes byte offsets: 1024 and 4096 are sectors 2 and 8 of 512 bytes,
                // as the bad-sector list reports further down.
                reader->failSector(1024);
                reader->failSector(4096);
            }
            op->name = "fake";
            op->close = [this] { closed = true; };
            return op;
        };
        return o;
    }
};

TEST(HostServer, ImageWithUnreadableSectors) {
    test::LangGuard en("en");
    FakeSource src;
    Running r(src.options());
    TempDir dir;
    const std::string dest = dir / "disk.img";
    // Imaging needs no scan first; the source is opened through the fake opener.
    ASSERT_EQ(r.ok("startImage", {imageSource("fake"), dest}), nullptr);
    json p = r.waitIdle();
    EXPECT_EQ(p["kind"], "image");
    EXPECT_EQ(p["err"], "");
    // All 65536 bytes count as done, although two sectors could not be read.
    EXPECT_EQ(p["imgDone"], 65536);
    EXPECT_EQ(p["imgTot"], 65536);
    EXPECT_EQ(p["bad"], 2);  // from the imaged disk, though no scan source is open
    EXPECT_TRUE(src.closed);

    Bytes want = src.reader->data;
    // The expected image is the source data with its two unreadable 512-byte sectors zeroed.
    std::fill(want.begin() + 1024, want.begin() + 1536, 0);
    std::fill(want.begin() + 4096, want.begin() + 4608, 0);
    EXPECT_EQ(test::readBytes(dest), want);
    // Beside the image, a ".badsectors.txt" list names each unreadable sector by number and byte
    // offset, with CRLF line ends.
    EXPECT_EQ(test::readText(dest + ".badsectors.txt"),
              "Unreadable sectors: 2 (filled with zeros)\r\n\r\nSector 2 (offset 1024)\r\nSector 8 (offset 4096)\r\n");

    // Never over an existing file, never onto a device.
    EXPECT_EQ(r.refused("startImage", {imageSource("fake"), dest}), "An image cannot be written over an existing file");
    EXPECT_EQ(r.refused("startImage", {imageSource("fake"), "/dev/null"}), "The image must be saved as a file, not onto a device");
    EXPECT_EQ(r.refused("startImage", {imageSource("fake"), ""}), "Choose where to save the image file");
    // The refused attempts leave the earlier image untouched.
    EXPECT_EQ(test::readBytes(dest), want);
}

TEST(HostServer, FaultInAWorkerEndsOnlyItsTask) {
    test::LangGuard en("en");
    FakeSource src;
    src.throwing = true;
    Running r(src.options());
    TempDir dir;
    ASSERT_EQ(r.ok("startImage", {imageSource("fake"), dir / "x.img"}), nullptr);
    json p = r.waitIdle();
    // A throwing read ends the imaging task with the exception's text in err. The source is still
    // closed, and no bad-sector list is written.
    EXPECT_EQ(p["err"], "Error while saving: device vanished");
    EXPECT_TRUE(src.closed);
    EXPECT_FALSE(fs::exists(dir / "x.img.badsectors.txt"));
    // The host accepts a new task afterwards. A scan of the same throwing source fails the same
    // way, and commands keep answering.
    ASSERT_EQ(r.ok("startScan", {imageSource("fake"), json::object()}), nullptr);
    p = r.waitIdle();
    EXPECT_EQ(p["err"], "Error during scan: device vanished");
    EXPECT_EQ(r.ok("getLang"), "en");
}

// A source whose reads hang once the gate is shut, as a failing disk's do,
// until it opens again.
struct StuckSource : RawReader {
    // Holds the real bytes; every read is passed through to it once the gate is open.
    std::shared_ptr<test::MemReader> inner;
    std::mutex m;
    std::condition_variable cv;
    bool shut = false;
    // Fulfilled by the first read that finds the gate shut, so the test knows a worker is blocked
    // inside a read.
    std::promise<void> entered;
    // Makes set_value run only once, since a second set_value on the same promise throws.
    bool told = false;

    explicit StuckSource(Bytes data) : inner(std::make_shared<test::MemReader>(std::move(data))) {}
    ReadResult ReadAt(std::span<uint8_t> buf, int64_t off) override {
        std::unique_lock lk(m);
        if (shut && !told) {
            told = true;
            entered.set_value();
        }
        // Waits until shut is false, with the lock released during the wait. The lock is dropped
        // again before the inner read, so reads do not queue behind each other.
        cv.wait(lk, [this] { return !shut; });
        lk.unlock();
        return inner->ReadAt(buf, off);
    }
    // Reopens the gate under the lock and wakes every waiting read.
    void open() {
        std::lock_guard lk(m);
        shut = false;
        cv.notify_all();
    }
};

// Leaving the program while a save hangs on a read: the task is given up after
// the grace time, the half-written file and the unfinished list are gone, and
// nothing under a final name looks complete.
TEST(HostTasks, LeavingGivesUpAStuckSaveAndRemovesItsUnfinishedFiles) {
    test::LangGuard en("en");
    auto stuck = std::make_shared<StuckSource>(test::readBytes(test::fixture("fat12.img")));
    // Tasks gets an opener that wraps the stuck source in a Disk of the fixture's size with
    // 512-byte sectors, whatever spec is passed.
    Tasks t([&](const SourceSpec&, std::string&) {
        auto o = std::make_shared<Opened>();
        o->d = std::make_shared<Disk>(stuck, int64_t(stuck->inner->data.size()), 512, "stuck");
        o->name = "stuck";
        return o;
    });
    // The scan runs with the gate still open. busy is polled until it ends, and the session must
    // then hold files to save.
    ASSERT_EQ(t.startScan(SourceSpec{"image", "", 0, "stuck.img"}, json::object(), ScanOpts{}), "");
    while (t.busy()) std::this_thread::sleep_for(10ms);
    std::shared_ptr<Session> s = t.session();
    ASSERT_TRUE(s);
    Query all;
    all.DelOnly = false;
    ASSERT_GT(s->SelectQuery(all, true).Count, 0);
    // Already answered: a leave without a running task does not wait.
    EXPECT_TRUE(t.stopForExit(0ms));

    TempDir dest;
    {
        std::lock_guard lk(stuck->m);
        // The gate is shut under the source's mutex, so the next read that reaches the check
        // blocks.
        stuck->shut = true;
    }
    std::future<void> entered = stuck->entered.get_future();
    ASSERT_EQ(t.startSave(dest.str(), SaveOpts{}), "");
    // Once a save read is blocked, leaving is asked for with a 300 ms grace. stopForExit reports
    // false for the task it gave up, and it must return well within 5 s.
    ASSERT_EQ(entered.wait_for(60s), std::future_status::ready);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(t.stopForExit(300ms));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    // With the task given up, no regular file may remain anywhere under the destination.
    std::vector<std::string> left;
    for (const auto& f : fs::recursive_directory_iterator(dest.p))
        if (f.is_regular_file()) left.push_back(f.path().string());
    // The failure message, and with it left[0], is only built when the check fails, that is when
    // left holds at least one path.
    EXPECT_TRUE(left.empty()) << left.size() << " files left, first " << left[0];
    // The worker, once its read returns, starts no further file.
    stuck->open();
    while (t.busy()) std::this_thread::sleep_for(10ms);
    // Once the gate opens and the worker ends, the destination must still hold no file.
    left.clear();
    for (const auto& f : fs::recursive_directory_iterator(dest.p))
        if (f.is_regular_file()) left.push_back(f.path().string());
    EXPECT_TRUE(left.empty()) << left.size() << " files left, first " << left[0];
}

// The program in browser mode leaves within moments of SIGTERM, also in the
// middle of a deep scan of a 16 GiB source.
TEST(HostProgram, SigtermDuringAScanLeavesAtOnce) {
    TempDir dir;
    const std::string image = longScanImage(dir);
    // The child's standard output goes into this pipe, and the parent reads from it the address
    // the program prints.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        // The child gets a private config folder under the temp dir, no leak report at exit, and
        // no display variables before it runs the program in browser mode. _exit(127) ends the
        // child if exec fails.
        setenv("XDG_CONFIG_HOME", (dir.p / "config").c_str(), 1);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        execl(QV_APP, QV_APP, "--browser", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    // Ready once it prints its address.
    std::string printed;
    char buf[256];
    ssize_t n;
    while (printed.find('\n') == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0) printed.append(buf, size_t(n));
    close(out[0]);
    size_t at = printed.find("http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << printed;
    int port = std::stoi(printed.substr(at + 17));
    std::string token = printed.substr(printed.find("?t=") + 3, 32);
    httplib::Client cli("127.0.0.1", port);
    json args = {imageSource(image), {{"deep", true}}};
    // SIGTERM is sent right after the deep scan has been accepted, so the scan is under way when
    // the signal arrives.
    auto started = cli.Post(("/call/startScan?t=" + token).c_str(), args.dump(), "application/json");
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 200) << started->body;
    auto t0 = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The program must exit normally with status 0, not be ended by the signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // the grace a task gets is 1.2 s; a sanitized build on a loaded machine needs a little more to end
    EXPECT_LT(secs, 10.0);
    std::printf("left %.2f s after SIGTERM\n", secs);
}

// Many parallel content requests while a scan runs: every one is answered and
// the commands keep answering.
TEST(HostServer, FloodOfFileRequestsDuringAScan) {
    TempDir dir;
    const std::string image = longScanImage(dir);
    Running r;
    ASSERT_EQ(r.ok("startScan", {imageSource(image), {{"deep", true}}}), nullptr);
    const std::string gen = std::to_string(r.ok("progress")["gen"].get<uint64_t>());
    // 25 clients send 20 requests each, 500 in all, alternating file and thumbnail addresses over
    // ids 0 to 39. Any HTTP answer counts, refusals included; only a request with no answer counts
    // as failed.
    std::atomic<int> answered{0}, failed{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 25; t++) {
        clients.emplace_back([&, t] {
            httplib::Client c("127.0.0.1", r.port);
            c.set_read_timeout(60, 0);
            for (int i = 0; i < 20; i++) {
                // For t = 3 and i = 5 the id is (60 + 5) % 40 = 25, on the thumb route because i
                // is odd.
                std::string path = std::string(i % 2 ? "/thumb/" : "/file/") + gen + "/" + std::to_string((t * 20 + i) % 40) +
                                   "?t=" + r.token();
                auto res = c.Get(path.c_str());
                (res && res->status > 0 ? answered : failed)++;
            }
        });
    }
    for (auto& c : clients) c.join();
    EXPECT_EQ(answered, 500);
    EXPECT_EQ(failed, 0);
    // The progress record must still report a scan after the flood. The scan is then stopped, and
    // the test waits for it to end.
    EXPECT_EQ(r.ok("progress")["kind"], "scan");
    EXPECT_EQ(r.ok("stopTask"), nullptr);
    r.waitIdle(120s);
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Window mode: the system dialogs answer what the user typed.
struct TypedDialogs : BrowserDialogs {
    // What the save dialog returns; an empty string is treated as a cancelled dialog.
    std::string typed;
    std::string saveCsv(const std::string&) override { return typed; }
};

// Calls a command directly on the host, without HTTP, and expects an Ok result.
json callOk(Host& h, const std::string& name, const nlohmann::json& args = nlohmann::json::array()) {
    CallResult r = h.call(name, args);
    EXPECT_EQ(r.status, CallResult::Status::Ok) << name << ": " << r.value.dump();
    return r.value;
}

TEST(HostCommands, WindowModeReplacesAnImageTheDialogAskedAbout) {
    test::LangGuard en("en");
    FakeSource src;
    HostOptions o = src.options();
    o.browser = false;  // the save chooser has already asked before replacing
    Host h(std::make_shared<BrowserDialogs>(), o);
    TempDir dir;
    const std::string dest = dir / "old.img";
    {
        std::ofstream(dest) << "old image";
    }
    // In window mode an existing file at the destination is replaced, ending up as the 64 KiB
    // image.
    callOk(h, "startImage", {imageSource("fake"), dest});
    // Polls up to 6000 times at 10 ms, about 60 s in all.
    for (int i = 0; i < 6000 && callOk(h, "progress").value("running", true); i++) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(test::readBytes(dest).size(), 65536u);
    // A device destination is refused in window mode too.
    CallResult dev = h.call("startImage", {imageSource("fake"), "/dev/null"});
    EXPECT_EQ(dev.status, CallResult::Status::Error);
    EXPECT_EQ(dev.value, "The image must be saved as a file, not onto a device");
}

TEST(HostCommands, ExportListNamesAndTheTaskDoneHook) {
    test::LangGuard en("en");
    auto dialogs = std::make_shared<TypedDialogs>();
    HostOptions o;
    o.browser = false;
    Host h(dialogs, o);
    std::atomic<int> ended{0};
    // The hook counts each task end; it is atomic because the test polls it while the task runs.
    h.setTaskDoneHook([&] { ended++; });
    // listDir exists only in browser mode, so here it is an unknown command, and appInfo carries
    // no browser key.
    EXPECT_EQ(h.call("listDir", nlohmann::json::array({""})).status, CallResult::Status::Unknown);  // browser mode only
    EXPECT_EQ(callOk(h, "appInfo").contains("browser"), false);

    callOk(h, "startScan", {{{"kind", "image"}, {"path", test::fixture("fat16.img")}}, nlohmann::json::object()});
    // The notice follows the end of the task; it comes once.
    for (int i = 0; i < 6000 && ended == 0; i++) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(callOk(h, "progress")["running"], false);
    // The 50 ms wait after the task has ended gives a second call of the hook time to show up in
    // the count.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ended, 1);

    TempDir dir;
    // A name without an extension gets ".csv" added, and an upper-case ".CSV" is kept. Another
    // extension gets ".csv" appended after it.
    std::pair<std::string, std::string> names[] = {
        {"list", "list.csv"}, {"list.CSV", "list.CSV"}, {"list.txt", "list.txt.csv"}};
    for (const auto& [typed, written] : names) {
        dialogs->typed = dir / typed;
        EXPECT_EQ(callOk(h, "exportList"), dir / written);
        std::string text = test::readText(dir / written);
        EXPECT_EQ(text.rfind("\xEF\xBB\xBF" "Folder,Name,", 0), 0u) << written;
    }
    dialogs->typed = "";
    EXPECT_EQ(callOk(h, "exportList"), "");  // cancelled: nothing written, no error
    // A path inside a folder that does not exist gives an Error status.
    dialogs->typed = (dir.p / "missing" / "list.csv").string();
    EXPECT_EQ(h.call("exportList", nlohmann::json::array()).status, CallResult::Status::Error);
}

// A container opened from the page: srcInfo names its format beside its name.
TEST(HostServer, ContainerSourceShowsItsKind) {
    test::LangGuard en("en");
    const std::string image = test::fixture("containers/mbr.vhdx");
    Running r;
    ASSERT_EQ(r.ok("startScan", {imageSource(image), {{"deep", false}}}), nullptr);
    json p = r.waitIdle();
    EXPECT_EQ(p["err"], "");
    json info = r.ok("srcInfo");
    // srcInfo names the container file and its VHDX kind. The size it reports equals the size of
    // the fixture mbr.img, not of the .vhdx file.
    EXPECT_EQ(info["name"], "mbr.vhdx");
    EXPECT_EQ(info["kind"], "VHDX");
    EXPECT_EQ(info["size"], int64_t(fs::file_size(test::fixture("mbr.img"))));
    EXPECT_GT(r.ok("summary")["total"].get<int>(), 10);
}

}  // namespace
}  // namespace qv
