// Background tasks (scan, save, disk image), one at a time, with the record the
// page polls; and the open source and current Session they publish.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "engine/output/save.h"
#include "engine/records_json.h"
#include "engine/session.h"
#include "host/devices.h"
#include "host/process.h"

namespace qv {

// How a scan source's options are completed before the scan starts.
// seekPenaltyOf answers 1 (solid state), 0 (rotating) or -1 for a disk number.
ScanOpts completeScanOpts(ScanOpts o, const SourceSpec& src, int openedDisk,
                          const std::function<int(int)>& seekPenaltyOf);

// How a source record becomes an open source (openSource of the device layer
// unless a test gives its own).
using SourceOpener = std::function<std::shared_ptr<Opened>(const SourceSpec&, std::string& err)>;

class Tasks {
public:
    explicit Tasks(SourceOpener opener = {});
    // Stops a running task and waits for its worker.
    ~Tasks();
    Tasks(const Tasks&) = delete;
    Tasks& operator=(const Tasks&) = delete;

    // Each start returns "" or the error text for the page.
    // raw is the source record exactly as the page sent it (kept for srcInfo).
    std::string startScan(const SourceSpec& src, const nlohmann::json& raw, const ScanOpts& opts);
    std::string startSave(const std::string& dest, const SaveOpts& opts);
    // replaceAsked: the destination came from a save dialog that asked before
    // replacing a file (window mode), so an existing regular file may go.
    std::string startImage(const SourceSpec& src, const std::string& dest, bool replaceAsked = false);
    // progResp.
    json progress();
    void stopTask();
    // For leaving the program: asks a running task to stop and waits up to
    // grace for it to end. true: no task runs any more. false: the task is
    // still stuck (a read on a failing disk); it has been given up, and what it
    // was writing was removed, so nothing half-done stays under a final name.
    // The caller then leaves without waiting for the worker.
    bool stopForExit(std::chrono::milliseconds grace);
    // Drops the host's hold on the source and the Session; a running task keeps its own.
    void closeSource();
    bool busy();

    std::shared_ptr<Session> session() const;
    // The current Session with the scan generation it belongs to. The
    // generation goes up with every startScan and closeSource, so addresses
    // of an earlier scan's files never reach the files of a later one.
    struct Current {
        std::shared_ptr<Session> s;
        uint64_t gen = 0;
    };
    Current current() const;
    uint64_t generation() const;
    std::shared_ptr<Opened> source() const;
    // The source record of the last started scan, as the page sent it (null before).
    nlohmann::json lastSource() const;
    std::string lastKind() const;
    // The folder the last save wrote into, "" before any save.
    std::string lastSaveFolder();

    // Called on the worker after a task has ended.
    void setDoneHook(std::function<void()> hook) { doneHook = std::move(hook); }

private:
    void begin(const std::string& kind);
    void finish(const std::optional<std::string>& err);
    // Runs work on a fresh worker; a fault that escapes it ends the task with
    // failText (a format with %v) filled with the fault's text.
    void launch(std::function<std::optional<std::string>()> work, std::string failKey);
    void joinWorker();

    // Published state, read by page-server workers.
    mutable std::mutex pubMu;
    std::shared_ptr<Opened> open;
    std::shared_ptr<Session> cur;
    uint64_t gen = 1;
    nlohmann::json lastSrc;

    // The last task (guarded by taskMu).
    std::mutex taskMu;
    std::condition_variable ended;  // notified by finish
    std::string kind;
    bool running = false;
    std::string err;
    std::chrono::steady_clock::time_point start{};
    std::optional<std::chrono::steady_clock::time_point> end;
    std::shared_ptr<SaveResult> saveRes;
    std::shared_ptr<Disk> imgDisk;
    int64_t imgTot = 0;
    std::string imgDest;

    SourceOpener opener;
    std::atomic<bool> stopFlag{false};
    std::atomic<int64_t> imgDone{0};
    std::unique_ptr<AwakeHold> awake;
    std::function<void()> doneHook;
    std::thread worker;
};

}  // namespace qv
