// The page's command table: every command the page can call, by name, with
// JSON arguments and a JSON answer. No HTTP and no GUI toolkit in here: the
// browser-mode server and the desktop window both call Host::call.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/records_json.h"
#include "engine/session.h"
#include "host/devices.h"

namespace qv {

class Tasks;
class ThumbCache;

// The system dialogs a command may show. The window gives GTK ones; browser
// mode has none (BrowserDialogs), and the page offers its own path field.
struct Dialogs {
    virtual ~Dialogs() = default;
    // A folder for saving; `refused` tells whether a folder may not be chosen
    // (the dialog should disable OK and show `warning` for it). "" = cancelled.
    virtual std::string pickFolder(const std::string& title, const std::function<bool(const std::string&)>& refused,
                                   const std::string& startFolder, const std::string& warning) = 0;
    // An existing disk-image file to open; "" = cancelled.
    virtual std::string pickImage() = 0;
    // Where to write a disk image, starting from `name`; "" = cancelled.
    virtual std::string pickSaveImage(const std::string& name) = 0;
    // Where to write the exported list (a save dialog asking before replacing); "" = cancelled.
    virtual std::string saveCsv(const std::string& defaultName) = 0;
    // A warning message box with one OK button.
    virtual void message(const std::string& text) = 0;
};

// Browser mode: no system dialogs; every pick answers "".
struct BrowserDialogs : Dialogs {
    std::string pickFolder(const std::string&, const std::function<bool(const std::string&)>&, const std::string&,
                           const std::string&) override {
        return "";
    }
    std::string pickImage() override { return ""; }
    std::string pickSaveImage(const std::string&) override { return ""; }
    std::string saveCsv(const std::string&) override { return ""; }
    void message(const std::string&) override {}
};

// The answer of one call.
struct CallResult {
    enum class Status {
        Ok,       // value is the result (null for commands without one)
        Error,    // value is the error text the page shows (the promise rejects)
        BadArgs,  // wrong number or shape of arguments; value is a short text
        Unknown,  // no such command; value is a short text
    };
    Status status = Status::Ok;
    json value;
};

struct HostOptions {
    bool browser = true;     // adds "browser": true to appInfo and enables listDir
    bool systemDialogs = false;  // browser mode with the system's dialogs: "dialogs": true in appInfo
    std::string demoImage;   // offered to the page as appInfo "demo" when not empty
    bool log = false;        // one line per command on stderr
    std::string token;       // the page token, placed in preview addresses
    // Opens a source record; empty = the device layer's openSource (tests give their own).
    std::function<std::shared_ptr<Opened>(const SourceSpec&, std::string& err)> opener;
};

// How long a closing program waits for a running task to stop.
constexpr std::chrono::milliseconds exitGrace{1200};

// The 27 commands in the order they are bound.
const std::vector<std::string>& commandNames();

class Host {
public:
    Host(std::shared_ptr<Dialogs> dialogs, HostOptions opts);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Runs one command. Never throws; call it from one thread only (the
    // window's thread or the browser-mode command thread), in arrival order.
    CallResult call(const std::string& name, const nlohmann::json& args);

    // Called on the worker thread when a background task has ended. The window
    // sets it to evaluate "window.__taskDone && window.__taskDone()" on its own
    // thread. Set it before the first call.
    void setTaskDoneHook(std::function<void()> hook);

    // What the page server reads from its request workers (any thread).
    std::shared_ptr<Session> session() const;
    // The current Session when gen is still the current scan generation;
    // stale is set when a Session is open but gen is an earlier one.
    std::shared_ptr<Session> sessionOf(uint64_t gen, bool& stale) const;
    std::shared_ptr<Opened> source() const;
    ThumbCache& thumbs();
    // The exported list as CSV text; sets err to L("결과 없음") when no scan is current.
    std::string exportCsv(std::string& err) const;
    // The translated default file name of the exported list.
    static std::string exportFileName();

    // Closes the open source (used at shutdown).
    void closeSource();
    // At shutdown: asks a running task to stop and waits at most grace for it.
    // false: the task did not end and has been given up (its unfinished
    // output removed); the caller leaves at once without waiting for it.
    bool stopForExit(std::chrono::milliseconds grace);

private:
    friend struct Commands;  // the command handlers (commands.cpp)

    std::shared_ptr<Dialogs> dialogs;
    HostOptions opts;
    std::unique_ptr<Tasks> tasks;
    std::shared_ptr<ThumbCache> thumbCache;
};

}  // namespace qv
