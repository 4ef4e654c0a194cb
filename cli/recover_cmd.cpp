/*
 * Runs the recover command and holds the checks that keep output off the medium being recovered,
 * here implemented for Unix. A recovery first validates the --out folder and the source. It
 * refuses a destination on the source's volume (or on its disk, for whole-disk scans), runs the
 * scan and turns the filter options into a Query. It then saves the selected entries into a newly
 * claimed folder while SaveProgress polls the shared save result and relays Ctrl-C. A
 * destination's volume is found by matching its nearest existing real folder against
 * /proc/self/mountinfo, and devices are related to their disks through /sys/dev/block.
 */
#include "cli/recover_cmd.h"
#include "engine/utf8_path.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/common.h"
#include "cli/dir_match.h"
#include "cli/text.h"
#include "engine/format.h"
#include "engine/lang/lang.h"
#include "engine/output/save.h"
#include "engine/selection.h"

namespace qv::cli {

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
// "\040" and friends in mountinfo fields.
std::string unescapeMount(const std::string& s) {
    // Example: "/mnt/my\040disk" becomes "/mnt/my disk", octal 040 being 32, a space. A backslash
    // not followed by three octal digits is copied as is.
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        auto oct = [&](size_t k) { return s[k] >= '0' && s[k] <= '7'; };
        if (s[i] == '\\' && i + 3 < s.size() && oct(i + 1) && oct(i + 2) && oct(i + 3)) {
            out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool underMount(const std::string& path, const std::string& mnt) {
    if (mnt == "/") return true;
    // Matches whole path components: "/mnt/a" covers itself and "/mnt/a/b" but not "/mnt/ab". The
    // root mount covers every path.
    return path == mnt || (path.size() > mnt.size() && path.compare(0, mnt.size(), mnt) == 0 && path[mnt.size()] == '/');
}

// The nearest folder of path that exists, with links resolved.
std::optional<fs::path> existingReal(const std::string& path) {
    std::error_code ec;
    // Climbs toward the root until something exists, so a destination still to be created is
    // judged by where it would be made. canonical then resolves links so that paths compare with
    // real mount points.
    fs::path p = fs::absolute(path, ec);
    if (ec) return std::nullopt;
    while (!fs::exists(p, ec)) {
        if (!p.has_relative_path()) return std::nullopt;
        p = p.parent_path();
    }
    fs::path real = fs::canonical(p, ec);
    if (ec) return std::nullopt;
    return real;
}

// The volume holding path: the device behind the mount with the longest
// mount point above it (the mount's block device when it has one, so that
// btrfs subvolumes and bind mounts count as their device).
std::optional<dev_t> destVolume(const std::string& path) {
    auto real = existingReal(path);
    if (!real) return std::nullopt;
    std::ifstream in("/proc/self/mountinfo");
    std::string line, best;
    std::optional<dev_t> vol;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string id, parent, majmin, root, mnt;
        // The leading fields are the mount id, the parent id, major:minor, the root within the
        // file system and the mount point. Lines lacking them are skipped.
        if (!(f >> id >> parent >> majmin >> root >> mnt)) continue;
        mnt = unescapeMount(mnt);
        // Only mounts above the path are kept. A deeper mount point replaces a shallower one, and
        // on equal length the later line wins.
        if (!underMount(real->string(), mnt) || mnt.size() < best.size()) continue;
        std::string w, fstype, source;
        // Skips the optional fields up to the "-" separator; the file system type and the mount
        // source follow it.
        while (f >> w && w != "-") {
        }
        f >> fstype >> source;
        unsigned ma = 0, mi = 0;
        if (std::sscanf(majmin.c_str(), "%u:%u", &ma, &mi) != 2) continue;
        best = mnt;
        vol = makedev(ma, mi);
        struct stat st {};
        // When the mount source is a block device node, its device number replaces major:minor, so
        // subvolumes and bind mounts resolve to the underlying device.
        if (!source.empty() && source[0] == '/' && ::stat(unescapeMount(source).c_str(), &st) == 0 && S_ISBLK(st.st_mode))
            vol = st.st_rdev;
    }
    return vol;
}

// sysfs name of the whole disk a block device belongs to ("" when unknown).
std::string parentDisk(dev_t d) {
    std::error_code ec;
    // /sys/dev/block/MAJ:MIN links into the device tree. A partition's folder has a "partition"
    // file and sits inside its disk's folder, so a partition resolving to .../sda/sda1 gives sda.
    fs::path sys = fs::canonical(strf("/sys/dev/block/%d:%d", major(d), minor(d)), ec);
    if (ec) return "";
    if (fs::exists(sys / "partition", ec)) return sys.parent_path().filename().string();
    return sys.filename().string();
}
#endif

// Shows the running save on stderr (when it is a terminal) and passes Ctrl-C
// on to both stop flags.
class SaveProgress {
public:
    // r is the result the save writes into; the loop only reads it.
    SaveProgress(Session& s, const SaveResult& r, std::atomic<bool>& stop) : s(s), r(r), stop(stop), tty(stderrIsTerminal()) {
        th = std::thread([this] { loop(); });
    }
    ~SaveProgress() {
        done.store(true);
        th.join();
        if (tty) std::fprintf(stderr, "\r\033[K");
    }

private:
    void loop() {
        using namespace std::chrono_literals;
        while (!done.load()) {
            if (interrupted().load()) {
                stop.store(true);
                // Sets both the stop flag passed to Save and the session's own Stop, so the save
                // ends whichever of the two it checks.
                s.Stop.store(true);
            }
            if (tty) {
                SaveResult c = r;
                std::fprintf(stderr, "\r\033[K%s %d/%d · %s", L("저장하는 중…").c_str(), c.Done, c.Total, c.Cur.c_str());
                std::fflush(stderr);
            }
            std::this_thread::sleep_for(200ms);
        }
    }
    Session& s;
    const SaveResult& r;
    std::atomic<bool>& stop;
    bool tty;
    std::atomic<bool> done{false};
    std::thread th;
};

}  // namespace

#ifndef _WIN32
SourceId identifySource(const std::string& path, bool window) {
    SourceId id;
    struct stat st {};
    // A path that cannot be stat'ed yields an empty id: not a block device, volume 0, no disk.
    if (::stat(path.c_str(), &st) != 0) return id;
    if (S_ISBLK(st.st_mode)) {
        id.block = true;
        id.vol = st.st_rdev;
        id.disk = parentDisk(st.st_rdev);
        std::error_code ec;
        // diskKind is true for a whole-disk device, and for a partition only when the scan treats
        // it as a disk or a window of one.
        bool partition = fs::exists(strf("/sys/dev/block/%d:%d/partition", major(st.st_rdev), minor(st.st_rdev)), ec);
        id.diskKind = window || !partition;
    } else {
        // For an image file, the volume is the file system the file lives on.
        id.vol = st.st_dev;
    }
    return id;
}

DestConflict destConflict(const SourceId& src, const std::string& dest) {
    DestConflict c;
    std::optional<dev_t> v = destVolume(dest);
    if (!v) {
        // Unknown volume: compare the file system the destination lies on.
        auto real = existingReal(dest);
        struct stat st {};
        // When no mount is found, the device of the nearest existing folder is compared with
        // src.vol. A match counts as both the same volume and the same disk.
        if (real && ::stat(real->c_str(), &st) == 0 && st.st_dev == src.vol) c.sameVol = c.sameDisk = true;
        return c;
    }
    if (!src.block) return c;  // an image file never blocks an identified volume
    c.sameVol = *v == src.vol;
    std::string d = parentDisk(*v);
    // Same disk means the same volume, or both devices resolving to the same whole-disk name; an
    // empty name never matches.
    c.sameDisk = c.sameVol || (!d.empty() && d == src.disk);
    return c;
}

#endif

bool destBlocked(const SourceId& src, const std::string& dest) {
    DestConflict c = destConflict(src, dest);
    // Example: a source of /dev/sdb1 with a destination on /dev/sdb2 gives sameDisk true but
    // diskKind false, so saving is allowed. With --whole-disk the same pair is refused.
    return c.sameVol || (c.sameDisk && src.diskKind);
}

void addRecoverOptions(CLI::App& cmd, RecoverArgs& a) {
    addScanOptions(cmd, a.scan);
    cmd.add_option("--out", a.out, "Folder to save into (on another drive than the source); made when missing")
        ->required()
        ->check([](const std::string& v) { return v.empty() ? "a folder is expected (on another drive than the source)" : ""; });
    cmd.add_flag("--all", a.all, "Recover every entry found, live ones too (default: deleted entries only)");
    cmd.add_option("--search", a.search, "Only entries whose folder or name contains this text (case-insensitive)");
    cmd.add_option("--cat", a.cat, "Only one category: photo, document, video, music, archive, other (or 1,2,3,4,5,0)")
        ->check([](const std::string& v) {
            auto c = parseCats(v);
            // Accepts a list that parses and names exactly one category, so "photo,photo" passes
            // but "photo,video" does not.
            if (c && std::count(c->begin(), c->end(), true) == 1) return std::string();
            std::string why = catsProblem(v);
            // When the list parses but names several categories, catsProblem returns nothing, so
            // this message is given instead.
            return why.empty() ? "one category only; use --cats with scan for several" : why;
        });
    // 0, the default, sets no grade limit; filterText mentions --min-q only when it is above 0.
    cmd.add_option("--min-q", a.minQ, "Lowest recoverability grade: 1 poor, 2 fair, 3 good")->check(CLI::Range(0, 3));
    cmd.add_option("--dir", a.dir, "Only entries in this folder and below it (for example \\Users\\me or /Users/me)");
    cmd.add_flag("--by-category", a.byCategory, "Save into one folder per category instead of the original folders");
    cmd.add_flag("--set-time", a.setTime, "Give saved files their original modification times");
}

namespace {

// The nearest folder of path that exists (path itself when it does).
fs::path nearestExisting(const fs::path& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    while (!fs::exists(p, ec) && p.has_relative_path()) p = p.parent_path();
    return p;
}

#ifndef _WIN32
// Whether a file can be made in folder: tried, since permission bits alone
// do not tell (root, read-only mounts, full quotas).
std::string writeProblem(const fs::path& folder) {
    // mkstemp replaces the trailing XXXXXX with a unique suffix and creates the file exclusively,
    // so the probe never overwrites an existing file.
    std::string probe = (folder / ".quorvex-write-test-XXXXXX").string();
    int fd = ::mkstemp(probe.data());
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return "";
}
#else
std::string writeProblem(const fs::path& folder) {
    int err = 0;
    FileHandle dir = port::openFolder(utf8String(folder), err);
    if (!dir.ok()) return port::errorText(err);
    // The process id keeps concurrent runs from probing under the same name.
    const std::string probe = ".quorvex-write-test-" + std::to_string(port::processId());
    FileHandle f = port::createNewAt(dir.get(), probe, port::Access::OwnerOnly, err);
    if (!f.ok()) return port::errorText(err);
    f.reset();
    port::removeAt(dir.get(), probe);
    return "";
}
#endif

}  // namespace

void checkOutFolder(const std::string& out) {
    if (out.empty()) throw Failure{"--out is empty: give the folder to save into (on another drive than the source)", ExitUsage};
    std::error_code ec;
    // An existing non-folder fails at once. A missing folder is judged by its nearest existing
    // ancestor, which must be a folder the process can create files in.
    if (fs::exists(utf8Path(out), ec) && !fs::is_directory(utf8Path(out), ec)) throw Failure{"--out " + out + " is a file, not a folder"};
    fs::path base = nearestExisting(utf8Path(out));
    if (!fs::is_directory(base, ec))
        throw Failure{"--out " + out + " cannot be made: " + utf8String(base) + " is a file, not a folder"};
    if (std::string why = writeProblem(base); !why.empty())
        throw Failure{"--out " + out + " is not writable (" + utf8String(base) + ": " + why + ")"};
}

std::string claimSaveFolder(const std::string& out, FileHandle& folder) {
    std::error_code ec;
    fs::create_directories(utf8Path(out), ec);
    // create_directories also succeeds when the folder already exists, so only real failures stop
    // here.
    if (ec) throw Failure{"--out " + out + " cannot be made: " + ec.message()};
    // mkdir either makes the folder or finds the name taken, so two saves started
    // in the same second never share one and a link planted there is never entered.
    std::string made;
    if (Err e = makeSaveFolder(out, folder, made)) throw Failure{"cannot make a new folder under " + out + ": " + e->Error()};
    return made;
}

namespace {

// Rebuilds the filters as typed, for the nothing-matched message; --all is not a filter and is
// left out.
std::string filterText(const RecoverArgs& a) {
    std::string f;
    if (!a.search.empty()) f += " --search " + a.search;
    if (!a.cat.empty()) f += " --cat " + a.cat;
    if (a.minQ > 0) f += " --min-q " + std::to_string(a.minQ);
    if (!a.dir.empty()) f += " --dir " + a.dir;
    return f;
}

// Nothing selected: say what was asked for and what the scan did find.
Failure nothingMatched(const RecoverArgs& a, Session& s) {
    size_t total = 0, deleted = 0;
    {
        // Counted under the session's shared lock so both numbers come from one state of the list.
        std::shared_lock lk(s.mu);
        total = s.Files.size();
        for (const FileEntry* e : s.Files) deleted += e->Deleted;
    }
    std::string what = a.all ? "no entry" : "no deleted entry";
    std::string filters = filterText(a);
    std::string msg = "nothing to recover: " + what + (filters.empty() ? "" : " matches" + filters) + " (the scan found " +
                      std::to_string(total) + " entries, " + std::to_string(deleted) + " of them deleted).";
    // Example: 120 entries, none deleted, no --all gives the --all hint. --deep is suggested
    // whenever the scan was not deep.
    if (!a.all && deleted == 0 && total > 0) msg += " --all also saves live entries.";
    if (!a.scan.deep) msg += " --deep searches every sector.";
    return Failure{msg};
}

void warnFreeSpace(const std::string& out, const std::vector<FileEntry*>& files) {
    int64_t need = 0;
    // A shortage only prints a warning and the recovery goes on. Failing to read the free space
    // skips the warning silently.
    for (const FileEntry* e : files) need += e->Size;
#ifdef _WIN32
    std::error_code ec;
    const fs::space_info sp = fs::space(nearestExisting(utf8Path(out)), ec);
    if (ec) return;
    int64_t free = int64_t(sp.available);
#else
    struct statvfs v {};
    if (::statvfs(nearestExisting(out).c_str(), &v) != 0) return;
    // f_bavail counts the blocks open to an unprivileged user. Example: 1,000,000 blocks of 4096
    // bytes is about 4.1 GB.
    int64_t free = int64_t(v.f_bavail) * int64_t(v.f_frsize);
#endif
    if (free >= need) return;
    std::fprintf(stderr, "quorvex-cli: %s\n",
                 fillVars(L("빈 공간({a})이 선택한 파일({b})보다 적습니다."), {{"a", humanSize(free)}, {"b", humanSize(need)}}).c_str());
}

}  // namespace

int recoverCommand(const RecoverArgs& a) {
    // These checks run before the scan, so a bad --out or source fails in moments rather than
    // after a long scan.
    checkOutFolder(a.out);
    checkSource(a.scan.source);
    // --whole-disk or a --base above 0 counts as a window, which also refuses other partitions of
    // the same disk.
    SourceId src = identifySource(a.scan.source, a.scan.wholeDisk || a.scan.base > 0);
    if (destBlocked(src, a.out)) throw Failure{L("원본 드라이브에는 저장할 수 없습니다. 복구할 데이터를 덮어쓸 수 있습니다")};

    ScanRun run = runScan(a.scan);
    // A stopped scan saves nothing, since its list would be incomplete.
    if (run.stopped) throw Failure{L("중지됨 — 지금까지 찾은 것만 표시합니다 (목록이 완전하지 않음)"), ExitStopped};
    Session& s = *run.s;

    qv::Query q;
    q.DelOnly = !a.all;
    if (!a.cat.empty()) {
        // The --cat check already allowed only one category, so the first true slot is its number;
        // for example, "video" gives 3.
        auto cats = *parseCats(a.cat);
        q.Cat = int(std::find(cats.begin(), cats.end(), true) - cats.begin());
    }
    q.MinQ = a.minQ;
    q.Search = a.search;
    q.Dir = resolveDir(s, a.dir);
    // Sub also selects entries in folders below Dir, as --dir promises.
    q.Sub = true;
    s.SelectQuery(q, true);
    std::vector<FileEntry*> files = s.Selected();
    if (files.empty()) throw nothingMatched(a, s);
    warnFreeSpace(a.out, files);

    FileHandle folder;
    // The folder is claimed only after something was selected, so a run with nothing to save
    // leaves no empty folder.
    std::string dest = claimSaveFolder(a.out, folder);
    SaveOpts opts;
    opts.KeepDirs = !a.byCategory;
    opts.SetTime = a.setTime;
    SaveResult res;
    std::atomic<bool> stop{false};
    // Resets the session's Stop so the save starts unstopped.
    s.Stop.store(false);
    {
        // As with the image progress, the thread is joined at the end of this block, before res is
        // read below.
        SaveProgress progress(s, res, stop);
        s.Save(files, folder.get(), dest, opts, res, stop);
    }
    SaveResult r = res;
    std::printf("%s\n", fillVars(L("정상 저장 {a}개 · 일부 손상 가능 {b}개 · 실패 {c}개"),
                                 {{"a", std::to_string(r.OK)}, {"b", std::to_string(r.Partial)}, {"c", std::to_string(r.Fail)}})
                            .c_str());
    std::printf("%s: %s (%lld)\n", L("저장한 용량").c_str(), humanSize(r.Bytes).c_str(), (long long)r.Bytes);
    std::printf("%s: %.1f s\n", L("경과 시간").c_str(), r.Secs);
    std::printf("%s: %s\n", L("저장 위치").c_str(), r.Dest.c_str());
    if (!r.List.empty()) std::printf("%s%s\n", L("저장했습니다: ").c_str(), r.List.c_str());
    for (const std::string& e : r.Errors) std::fprintf(stderr, "%s\n", e.c_str());
    // A stopped save still prints what it managed, then exits with the stopped code, which takes
    // precedence over failed files.
    if (stop.load()) throw Failure{L("중지됨"), ExitStopped};
    // Any failed file makes the exit code the failed one, even when other files were saved.
    return r.Fail > 0 ? ExitFailed : ExitOk;
}

}  // namespace qv::cli
