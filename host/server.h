// The page server on the loopback interface: the page, file contents and
// thumbnails behind the page token, and in browser mode the command calls
// (POST /call/<name>) and the list download (GET /export).
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "host/command_thread.h"
#include "host/commands.h"

namespace httplib {
class Server;
}

namespace qv {

// 32 lower-case hex digits from the system's random source.
std::string makeToken();
// Same length and same bytes, in time that does not depend on where they differ.
bool sameToken(std::string_view given, std::string_view token);
// The id in the last piece of a "/file/…" path: a piece that is not a number
// reads as 0; -1 when the number does not fit an id (no file has it).
int32_t fileIdOf(std::string_view path);

// "/file/<gen>/<id>" and "/thumb/<gen>/<id>": the scan generation and the id.
// nullopt when the path has no generation that is a number (an address of
// another form names no file of any scan).
struct FileAddress {
    uint64_t gen = 0;
    int32_t id = 0;
};
std::optional<FileAddress> fileAddressOf(std::string_view path);

class PageServer {
public:
    // commands: the browser-mode command thread; nullptr in window mode
    // (no /call and no /export then).
    PageServer(Host& host, CommandThread* commands, std::string token);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    // Listens on 127.0.0.1:port (0 = chosen by the system) and serves on a
    // background thread. Returns the port, or -1 with err set.
    int start(int port, std::string& err);
    void stop();

    int port() const { return port_; }
    const std::string& token() const { return token_; }
    // "http://127.0.0.1:PORT/?t=TOKEN"
    std::string address() const;

    // Set before start(): run once, on a worker, by the first request that
    // carries the right token (the page has been opened).
    void onFirstTokenUse(std::function<void()> fn) { firstUse = std::move(fn); }

private:
    void routes();

    Host& host;
    CommandThread* commands;
    std::string token_;
    int port_ = -1;
    std::unique_ptr<httplib::Server> svr;
    std::thread th;
    std::atomic<bool> listenEnded{false};
    std::function<void()> firstUse;
    std::once_flag firstUseOnce;
};

}  // namespace qv
