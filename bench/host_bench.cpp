// Round trips through the page server, as the page makes them:
//   1. POST /call/query for pages of 200 rows over a scanned volume, 1,000 calls,
//      while another client polls progress;
//   2. POST /call/progress while a deep scan of the same volume runs.
//
//   host_bench IMAGE [calls]
//
// IMAGE is normally the 220,000-file NTFS volume (bench/ntfs_volume.sh builds it).
// Goals: query page p95 < 20 ms, progress p95 < 5 ms.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/lang/lang.h"
#include "host/command_thread.h"
#include "host/commands.h"
#include "host/server.h"

using qv::BrowserDialogs;
using qv::CommandThread;
using qv::Host;
using qv::HostOptions;
using qv::PageServer;
using qv::makeToken;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

namespace {

// Gives the time since t0 in milliseconds with its fraction kept, so calls under a millisecond
// still show.
double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Holds one sample list per kind of round trip; each sample is the milliseconds of one call.
struct Stats {
    std::vector<double> ms;
    // Sorts the samples in place and takes index p% of the count, capped at the last, so pct(100)
    // is the maximum and an empty list gives 0. For example, 1,000 samples at p = 95 give index
    // 950.
    double pct(double p) {
        if (ms.empty()) return 0;
        std::sort(ms.begin(), ms.end());
        return ms[std::min(ms.size() - 1, size_t(p / 100.0 * double(ms.size())))];
    }
    void print(const char* what) {
        std::printf("%-34s n=%5zu  p50 %7.2f ms  p95 %7.2f ms  max %7.2f ms\n", what, ms.size(), pct(50), pct(95),
                    pct(100));
    }
};

// Runs a host, its command thread and a page server in this process. Members are destroyed in
// reverse order, so the server goes before the command thread and host it was given.
class Bench {
public:
    Bench() {
        HostOptions o;
        o.token = makeToken();
        host = std::make_unique<Host>(std::make_shared<BrowserDialogs>(), o);
        commands = std::make_unique<CommandThread>(*host);
        server = std::make_unique<PageServer>(*host, commands.get(), o.token);
        std::string err;
        // A negative result means the server did not start, and the bench stops; clients later
        // take the port from server->port().
        if (server->start(0, err) < 0) {
            std::fprintf(stderr, "host_bench: %s\n", err.c_str());
            std::exit(1);
        }
    }
    // Each client is its own connection. Keep-alive and no-delay keep connecting and small-packet
    // delays out of the timings, and the long read timeout covers slow calls.
    std::unique_ptr<httplib::Client> client() {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", server->port());
        c->set_read_timeout(600, 0);
        c->set_keep_alive(true);
        c->set_tcp_nodelay(true);
        return c;
    }
    // Posts args as JSON with the token in the query string. Any failure or non-200 answer ends
    // the process, so every timing is of a successful call; bytes receives the answer's size.
    json call(httplib::Client& c, const std::string& name, const json& args, size_t* bytes = nullptr) {
        auto r = c.Post(("/call/" + name + "?t=" + server->token()).c_str(), args.dump(), "application/json");
        if (!r || r->status != 200) {
            std::fprintf(stderr, "host_bench: %s failed: %s\n", name.c_str(), r ? r->body.c_str() : "no answer");
            std::exit(1);
        }
        if (bytes) *bytes = r->body.size();
        return json::parse(r->body);
    }
    // Polls progress every 100 ms until "running" is no longer true.
    void waitIdle(httplib::Client& c) {
        while (call(c, "progress", json::array())["running"] == true) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

private:
    std::unique_ptr<Host> host;
    std::unique_ptr<CommandThread> commands;
    std::unique_ptr<PageServer> server;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: host_bench IMAGE [calls]\n");
        return 2;
    }
    const std::string image = argv[1];
    const int calls = argc > 2 ? std::atoi(argv[2]) : 1000;
    qv::useLang("en");
    Bench b;
    auto c = b.client();
    const json src = {{"kind", "image"}, {"path", image}};

    auto t0 = Clock::now();
    // Waits for the quick scan to finish so the queries below see the whole catalogue.
    b.call(*c, "startScan", json::array({src, json{{"deep", false}}}));
    b.waitIdle(*c);
    json sum = b.call(*c, "summary", json::array());
    std::printf("quick scan: %d files in %.1f s\n", sum["total"].get<int>(), msSince(t0) / 1000);

    // 1. query pages while progress is polled from another connection
    std::atomic<bool> done{false};
    Stats pollDuringQueries;
    // Polls over a second connection, 5 ms apart, until done is set. Its samples are read only
    // after join.
    std::thread poller([&] {
        auto pc = b.client();
        while (!done) {
            auto t = Clock::now();
            b.call(*pc, "progress", json::array());
            pollDuringQueries.ms.push_back(msSince(t));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const int total = sum["total"];
    json q = {{"delOnly", false}, {"cat", -1},     {"dir", ""},      {"sub", true},   {"search", ""}, {"minQ", 0},
              {"minSize", 0},     {"sort", ""}, {"desc", false}, {"offset", 0},   {"limit", 200}, {"src", 0}};
    Stats pages;
    size_t bytes = 0;
    // The first query is timed apart; the printed line counts it as the filter and sort of the
    // whole catalogue, unlike the pages after it.
    auto first = Clock::now();
    b.call(*c, "query", json::array({q}), &bytes);
    double firstMs = msSince(first);
    for (int i = 0; i < calls; i++) {
        // Steps through the pages and wraps around: with 220,000 entries, i = 1,100 returns to
        // offset 0. max(total, 1) keeps an empty volume from a modulo by zero.
        q["offset"] = int64_t(i) * 200 % std::max(total, 1);
        auto t = Clock::now();
        b.call(*c, "query", json::array({q}), &bytes);
        pages.ms.push_back(msSince(t));
    }
    done = true;
    poller.join();
    std::printf("first query (filter and sort of %d entries): %.1f ms\n", total, firstMs);
    pages.print("query, page of 200 rows");
    std::printf("  (answer %zu bytes)\n", bytes);
    pollDuringQueries.print("progress while querying");

    // 2. progress during a deep scan
    b.call(*c, "startScan", json::array({src, json{{"deep", true}}}));
    Stats deep;
    for (int i = 0; i < calls; i++) {
        auto t = Clock::now();
        json p = b.call(*c, "progress", json::array());
        deep.ms.push_back(msSince(t));
        if (p["running"] != true) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // If "scan" is absent, the phase prints empty and the count as 0.
    json p = b.call(*c, "progress", json::array());
    std::printf("deep scan after %.1f s: phase \"%s\", %d files\n", p["elapsed"].get<double>(),
                p.contains("scan") ? p["scan"]["phase"].get<std::string>().c_str() : "", 
                p.contains("scan") ? p["scan"]["found"].get<int>() : 0);
    deep.print("progress during a deep scan");
    // Stops the deep scan and waits for it before the process exits.
    b.call(*c, "stopTask", json::array());
    b.waitIdle(*c);

    // Goals are checked only on the page and deep-scan samples; the polls taken during queries are
    // just printed.
    bool ok = pages.pct(95) < 20 && deep.pct(95) < 5;
    std::printf("goals (query p95 < 20 ms, progress p95 < 5 ms): %s\n", ok ? "met" : "NOT met");
    return 0;
}
