/*
 * Runs one background task at a time (a scan, a save of selected files, or a disk image) on the
 * single worker thread, and publishes the current session, source and scan generation for the page
 * server and the commands. Each start method refuses while busy, prepares and checks its inputs,
 * then calls begin and launch. launch runs the work and always ends in finish, which clears
 * running, records the end time, wakes stopForExit and calls doneHook. Task state is guarded by
 * taskMu; the published session, source and generation are guarded by pubMu.
 */
#include "host/tasks.h"

#include <filesystem>

#include "engine/format.h"
#include "engine/lang/lang.h"
#include "engine/output/image.h"
#include "engine/port.h"
#include "engine/results_json.h"
#include "engine/selection.h"

namespace qv {
namespace fs = std::filesystem;

namespace {

// Values for ScanOpts::VerifyMax: the first by default, the second when the opened disk reports a
// seek penalty of 0.
constexpr int verifyMaxDefault = 50000;
constexpr int verifyMaxRotating = 8000;

// Seconds as a double, so 1500 ms apart gives 1.5.
double secondsBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// A disk image must never land on a device: a user who swaps source and
// destination would destroy the disk being rescued. An existing file is
// replaced only when a system dialog has already asked the user about it.
std::string imageDestProblem(const std::string& dest, bool replaceAsked) {
    // Returns "" when the destination may be used, otherwise the translated reason.
    if (dest.empty()) return L("이미지 파일을 저장할 위치를 선택하세요");
    port::PathInfo st;
    // A nonzero result from pathInfo lets the destination pass with no problem reported.
    if (port::pathInfo(dest, st) != 0) return "";
    if (st.kind == port::Kind::DiskDevice || st.kind == port::Kind::OtherDevice)
        return L("이미지는 장치가 아닌 파일로 저장해야 합니다");
    if (st.kind == port::Kind::Link) return strf(L("링크에는 이미지를 저장하지 않습니다: %s"), dest);
    if (replaceAsked && st.kind == port::Kind::File) return "";
    // Anything else that exists is refused here, such as a folder, or a file the user was never
    // asked to replace.
    return L("이미 있는 파일에는 이미지를 저장할 수 없습니다");
}

}  // namespace

// Physical is set only for a disk read from offset 0. A disk with a positive offset is scanned
// over Base=off and Size=size, so off 1048576 gives Base 1048576 and Physical false. Other source
// kinds reset both to 0, and a disk at offset 0 keeps the caller's Base and Size.
ScanOpts completeScanOpts(ScanOpts o, const SourceSpec& src, int openedDisk,
                          const std::function<int(int)>& seekPenaltyOf) {
    const bool disk = src.kind == "disk";
    o.Physical = disk && src.off == 0;
    if (disk && src.off > 0) {
        o.Base = src.off;
        o.Size = src.size;
    } else if (!disk) {
        o.Base = 0;
        o.Size = 0;
    }
    o.VerifyMax = verifyMaxDefault;
    // Rotating disks pay a seek per verified file; check fewer of them.
    if (openedDisk >= 0 && seekPenaltyOf && seekPenaltyOf(openedDisk) == 0) o.VerifyMax = verifyMaxRotating;
    return o;
}

// Without an injected opener, openSource is used.
Tasks::Tasks(SourceOpener o) : opener(std::move(o)) {
    if (!opener) opener = [](const SourceSpec& src, std::string& err) { return openSource(src, err); };
}

// Stops first so that the join does not wait for a whole task; finish has run before any member is
// destroyed.
Tasks::~Tasks() {
    stopTask();
    joinWorker();
}

void Tasks::joinWorker() {
    if (worker.joinable()) worker.join();
}

bool Tasks::busy() {
    std::lock_guard lk(taskMu);
    return running;
}

std::shared_ptr<Session> Tasks::session() const {
    std::lock_guard lk(pubMu);
    return cur;
}

Tasks::Current Tasks::current() const {
    std::lock_guard lk(pubMu);
    return {cur, gen};
}

uint64_t Tasks::generation() const {
    std::lock_guard lk(pubMu);
    return gen;
}

std::shared_ptr<Opened> Tasks::source() const {
    std::lock_guard lk(pubMu);
    return open;
}

nlohmann::json Tasks::lastSource() const {
    std::lock_guard lk(pubMu);
    return lastSrc;
}

std::string Tasks::lastKind() const {
    std::lock_guard lk(pubMu);
    return lastSrc.is_object() && lastSrc.contains("kind") && lastSrc["kind"].is_string() ? lastSrc["kind"].get<std::string>()
                                                                                        : "";
}

void Tasks::begin(const std::string& k) {
    // The previous worker has called finish; let its thread end before reuse.
    joinWorker();
    std::lock_guard lk(taskMu);
    kind = k;
    running = true;
    err.clear();
    start = std::chrono::steady_clock::now();
    end.reset();
    stopFlag = false;
    awake = std::make_unique<AwakeHold>("Quorvex " + k);
}

void Tasks::finish(const std::optional<std::string>& e) {
    std::unique_ptr<AwakeHold> hold;
    {
        // The awake hold is moved out under the lock and released only after it, along with the
        // session's Stop and doneHook, so none of that work holds taskMu.
        std::lock_guard lk(taskMu);
        running = false;
        end = std::chrono::steady_clock::now();
        if (e) err = *e;
        hold = std::move(awake);
    }
    ended.notify_all();
    // Clears a stop request so that it does not carry over to the next task on the same session.
    if (auto s = session()) s->Stop = false;
    hold.reset();
    if (doneHook) doneHook();
}

// failKey is an untranslated format with %v. A thrown exception's what() fills it, and anything
// else thrown gives "?".
void Tasks::launch(std::function<std::optional<std::string>()> work, std::string failKey) {
    worker = std::thread([this, work = std::move(work), failKey = std::move(failKey)] {
        std::optional<std::string> e;
        try {
            e = work();
        } catch (const std::exception& x) {
            e = strf(L(failKey), std::string(x.what()));
        } catch (...) {
            e = strf(L(failKey), std::string("?"));
        }
        finish(e);
    });
}

// "" means the scan started. closeSource already bumps gen, and publishing the new session bumps
// it again, so file addresses of the earlier scan no longer match.
std::string Tasks::startScan(const SourceSpec& src, const nlohmann::json& srcJson, const ScanOpts& opts) {
    if (busy()) return L("다른 작업이 진행 중입니다");
    closeSource();
    std::string openErr;
    std::shared_ptr<Opened> o = opener(src, openErr);
    if (!o) return openErr;
    auto s = std::make_shared<Session>(o->d);
    {
        std::lock_guard lk(pubMu);
        open = o;
        lastSrc = srcJson;
        cur = s;
        gen++;
    }
    // The scan options are derived from the opened disk here, before begin marks the task running.
    ScanOpts full = completeScanOpts(opts, src, o->disk, [](int n) { return seekPenalty(n); });
    begin("scan");
    launch(
        [s, full]() -> std::optional<std::string> {
            Err e = s->Run(full);
            if (e) return e->Error();
            return std::nullopt;
        },
        "스캔 중 오류: %v");
    return "";
}

std::string Tasks::lastSaveFolder() {
    // The shared result is copied under taskMu, and Dest is then read under the result's own
    // mutex, so the two locks are never held together.
    std::shared_ptr<SaveResult> r;
    {
        std::lock_guard lk(taskMu);
        r = saveRes;
    }
    if (!r) return "";
    std::lock_guard lk(r->mu);
    return r->Dest;
}

// The checks run in order, and the first failure's message is returned. Each one comes before the
// save folder is made.
std::string Tasks::startSave(const std::string& dest, const SaveOpts& opts) {
    if (busy()) return L("다른 작업이 진행 중입니다");
    std::shared_ptr<Session> s = session();
    if (!s) return L("스캔 결과가 없습니다");
    std::vector<FileEntry*> files = s->Selected();
    if (files.empty()) return L("복구할 파일을 선택해 주세요");
    if (dest.empty()) return L("저장 위치를 선택하세요");
    std::shared_ptr<Opened> o = source();
    if (destBlocked(o.get(), lastKind(), dest))
        return L("원본 드라이브에는 저장할 수 없습니다. 복구할 데이터를 덮어쓸 수 있습니다");
    // The dated name is predictable: it is made new here, never entered when taken.
    auto folderFd = std::make_shared<FileHandle>();
    std::string folder;
    if (Err e = makeSaveFolder(dest, *folderFd, folder)) return strf(L("저장 중 오류: %v"), e->Error());
    auto res = std::make_shared<SaveResult>();
    {
        std::lock_guard lk(taskMu);
        saveRes = res;
    }
    begin("save");
    s->Stop = false;
    launch(
        [this, s, files = std::move(files), folderFd, folder, opts, res]() -> std::optional<std::string> {
            s->Save(files, folderFd->get(), folder, opts, *res, stopFlag);
            return std::nullopt;
        },
        "저장 중 오류: %v");
    return "";
}

// This opens its own source, separate from the scan's. It is closed on refusal here, and in the
// worker by Release however the copy ends.
std::string Tasks::startImage(const SourceSpec& src, const std::string& dest, bool replaceAsked) {
    if (busy()) return L("다른 작업이 진행 중입니다");
    std::string openErr;
    std::shared_ptr<Opened> o = opener(src, openErr);
    if (!o) return openErr;
    DestConflict c = destConflict(*o, dest);
    std::string problem = imageDestProblem(dest, replaceAsked);
    if (c.sameVol || c.sameDisk) problem = L("원본 드라이브에는 이미지를 저장할 수 없습니다");
    if (!problem.empty()) {
        if (o->close) o->close();
        return problem;
    }
    {
        std::lock_guard lk(taskMu);
        imgDisk = o->d;
        imgTot = o->d->Size();
        imgDest = dest;
    }
    imgDone = 0;
    begin("image");
    launch(
        [this, o, dest, replaceAsked]() -> std::optional<std::string> {
            // The source is released however the copy ends.
            struct Release {
                std::shared_ptr<Opened> o;
                ~Release() {
                    if (o->close) o->close();
                }
            } release{o};
            Err e = CopyImage(*o->d, dest, stopFlag, imgDone, replaceAsked);
            // The bad-sector report is written only after a successful copy from a disk that
            // counted bad reads.
            if (!e && o->d->Bad > 0) writeBadReport(*o->d, dest, replaceAsked);
            if (e) return e->Error();
            return std::nullopt;
        },
        "저장 중 오류: %v");
    return "";
}

// pubMu is taken inside taskMu here (through current and source), so pubMu must never be held
// while taking taskMu.
json Tasks::progress() {
    std::lock_guard lk(taskMu);
    json r;
    r["kind"] = kind;
    r["running"] = running;
    r["err"] = err;
    double elapsed = 0;
    // elapsed runs from start to end once finished, or to now while running. It stays 0 when no
    // task has run yet.
    if (!kind.empty()) elapsed = secondsBetween(start, !running && end ? *end : std::chrono::steady_clock::now());
    r["elapsed"] = elapsed;
    auto [s, g] = current();
    r["gen"] = g;
    if (kind == "save" && saveRes) r["save"] = toJson(*saveRes);
    if (kind == "scan" && s) r["scan"] = toJson(s->Prog());
    r["imgDone"] = kind == "image" ? imgDone.load() : int64_t{0};
    r["imgTot"] = kind == "image" ? imgTot : int64_t{0};
    std::shared_ptr<Disk> d = kind == "image" ? imgDisk : nullptr;
    // For scans and saves, speed and bad counts come from the scan's source, and they are 0 when
    // there is none.
    if (!d)
        if (auto o = source()) d = o->d;
    r["speed"] = d ? d->Speed() : 0.0;
    r["bad"] = d ? d->Bad.load() : int64_t{0};
    return r;
}

// stopFlag is read by save and image, and the session's Stop flag by the scan.
void Tasks::stopTask() {
    stopFlag = true;
    if (auto s = session()) s->Stop = true;
}

// Returns true when the task ended within grace. Otherwise the unfinished output is removed and
// false is returned, while the worker may still be running.
bool Tasks::stopForExit(std::chrono::milliseconds grace) {
    stopTask();
    std::unique_lock lk(taskMu);
    if (ended.wait_for(lk, grace, [this] { return !running; })) return true;
    if (kind == "save" && saveRes) {
        std::lock_guard rl(saveRes->mu);
        saveRes->Abandoned = true;
        // The list would be cut short too; a list of a save that never ended
        // must not pass for the record of a finished one.
        for (const std::string& p : {saveRes->Writing, saveRes->List})
            if (!p.empty()) port::removeAt(port::cwd, p);
    }
    if (kind == "image" && !imgDest.empty()) {
        // An image is written under a working name until it is whole.
        std::string work = imgDest + ".part";
        port::PathInfo st;
        if (port::pathInfo(work, st) == 0 && st.kind == port::Kind::File) port::removeAt(port::cwd, work);
    }
    return false;
}

void Tasks::closeSource() {
    std::shared_ptr<Opened> o;
    {
        std::lock_guard lk(pubMu);
        o = std::move(open);
        open.reset();
        cur.reset();
        gen++;
    }
    // The reader's close never waits for a read in flight on a failing disk
    // beyond that read; workers still holding the Disk get errors afterwards.
    if (o && o->close) o->close();
}

}  // namespace qv
