// Built with ThreadSanitizer: a deep scan of a disk image while other threads
// do what the page server and the command thread do at the same time, and the
// source is closed under the scan. Any data race fails the run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "engine/output/content.h"
#include "engine/output/save.h"
#include "engine/selection.h"
#include "engine/session.h"
#include "platform/linux/file_reader.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A missing image marks the test failed but the path is still returned, so open then fails and
// ASSERT_TRUE on the disk stops the test.
std::string fixture(const char* name) {
    std::string p = std::string(QV_FIXTURE_DIR) + "/" + name;
    if (!fs::exists(p)) ADD_FAILURE() << "fixture missing: " << p;
    return p;
}

// The reader is kept beside the Disk so the second scan can close it while the Disk still reads
// through it.
struct Opened {
    std::shared_ptr<FileReader> reader;
    std::shared_ptr<Disk> disk;
};

// A failed open leaves disk null; size and sector size come from the reader.
Opened open(const std::string& path) {
    std::string err;
    Opened o;
    o.reader = FileReader::open(path, err);
    EXPECT_TRUE(o.reader) << err;
    if (o.reader) o.disk = std::make_shared<Disk>(o.reader, o.reader->size(), o.reader->sectorSize(), "stress");
    return o;
}

// The readers of a running scan: progress and live list pollers, queries and
// selections, content reads and one save, each on its own thread.
class Crowd {
public:
    // Holds a reference to the Session, so stop must run before the Session goes out of scope.
    Crowd(Session& s, const std::string& saveDir) : s(s), saveDir(saveDir) {}

    void start() {
        threads.emplace_back([this] { poll(); });
        threads.emplace_back([this] { query(); });
        threads.emplace_back([this] { readFiles(); });
        threads.emplace_back([this] { readFiles(); });
        threads.emplace_back([this] { save(); });
    }
    // Sets done, which each loop checks once per pass, then joins; stop must come before the Crowd
    // is destroyed, since a joinable std::thread terminates the process in its destructor.
    void stop() {
        done = true;
        for (std::thread& t : threads) t.join();
        threads.clear();
    }
    // Each counts completed passes of one kind; the two file readers share reads.
    std::atomic<int64_t> polls{0}, queries{0}, reads{0}, saved{0};

private:
    void poll() {
        while (!done.load()) {
            // Results are thrown away; each call only has to run alongside the scan's writes.
            Progress p = s.Prog();
            (void)p;
            s.LiveDeleted("", -1, 100);
            s.LiveDeleted("jpg", 1, 20);
            Summary sum = s.Summary();
            (void)sum;
            s.D->Speed();
            s.D->BadAt();
            s.logLines();
            polls++;
        }
    }
    void query() {
        const char* sorts[] = {"", "name", "size", "q", "mtime", "dir"};
        int k = 0;
        while (!done.load()) {
            Query q;
            // k varies sort order, deleted-only, minimum grade (0 to 3) and offset (0, 50, 100)
            // from pass to pass.
            q.Sort = sorts[k % 6];
            q.DelOnly = k % 2;
            q.MinQ = k % 4;
            q.Limit = 200;
            q.Offset = (k % 3) * 50;
            Page p = s.Query(q);
            // Even passes select the first row's ID and odd ones deselect it; each seventh pass
            // selects all photos and each eleventh clears the selection.
            if (!p.Rows.empty()) s.Select({p.Rows.front().ID}, k % 2 == 0);
            if (k % 7 == 0) {
                Query photos;
                photos.Cat = CatPhoto;
                s.SelectQuery(photos, true);
            }
            if (k % 11 == 0) s.ClearSel();
            s.Tree("", k % 2);
            queries++;
            k++;
        }
    }
    void readFiles() {
        // Seeded from the thread id, so the two readers draw different sequences.
        std::mt19937 rnd(std::hash<std::thread::id>()(std::this_thread::get_id()));
        while (!done.load()) {
            size_t n = s.fileCount();
            if (n == 0) {
                std::this_thread::yield();
                continue;
            }
            // A null from File is skipped; up to 256 KiB of each file's content goes into an
            // in-memory writer.
            FileEntry* e = s.File(int32_t(rnd() % n));
            if (!e) continue;
            bytesW w;
            s.WriteFile(*e, w, 256 << 10);
            reads++;
        }
    }
    // Waits for five entries before saving, though done ends the wait early.
    void save() {
        while (!done.load() && s.fileCount() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (int round = 0; !done.load() && round < 2; round++) {
            // IDs past the end of the catalogue are ignored by Select, as the selection tests
            // check.
            s.Select({1, 3, 5, 7, 9, 11}, true);
            std::vector<FileEntry*> files = s.Selected();
            SaveResult res;
            std::atomic<bool> stop{false};
            // Each round saves into its own folder; stop is never set, so each save runs to its
            // end.
            s.Save(files, saveDir + "/round" + std::to_string(round), SaveOpts{}, res, stop);
            saved += res.Done;
        }
    }

    Session& s;
    std::string saveDir;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
};

std::string tempDir() {
    std::string t = (fs::temp_directory_path() / "qvstress-XXXXXX").string();
    // mkdtemp replaces XXXXXX in place; on failure the empty string makes the test stop.
    return mkdtemp(t.data()) ? t : std::string();
}

TEST(Stress, DeepScanWithReadersThenCloseUnderIt) {
    const std::string out = tempDir();
    ASSERT_FALSE(out.empty());
    // A whole-disk image: partitions, volume facts, carving, lost-partition
    // search, duplicate removal and the recoverability check all run.
    Opened o = open(fixture("mbr.img"));
    ASSERT_TRUE(o.disk);
    {
        // Scoped so this Session and its Crowd end before the second scan starts.
        Session s(o.disk);
        Crowd crowd(s, out + "/a");
        crowd.start();
        ScanOpts opts;
        opts.Deep = true;
        auto t0 = Clock::now();
        EXPECT_FALSE(s.Run(opts));
        // The readers keep running until Run returns, then are joined.
        crowd.stop();
        double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("scan %.1fs: %zu files, %lld polls, %lld queries, %lld reads, %lld saved\n", secs, s.fileCount(),
                    (long long)crowd.polls, (long long)crowd.queries, (long long)crowd.reads, (long long)crowd.saved);
        EXPECT_GT(s.fileCount(), 0u);
        EXPECT_GT(crowd.queries.load(), 0);
    }

    // Second scan: the source is closed in the middle, as closeSource does.
    Opened again = open(fixture("ntfs.img"));
    ASSERT_TRUE(again.disk);
    Session s(again.disk);
    Crowd crowd(s, out + "/b");
    crowd.start();
    std::thread scan([&] {
        ScanOpts opts;
        opts.Deep = true;
        s.Run(opts);
    });
    while (s.Prog().Done == 0 && s.fileCount() < 50) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The wait above lets the scan show progress or reach 50 entries before the close is timed.
    auto t0 = Clock::now();
    // Closing the reader under the scan makes later reads fail, and the Disk counts those sectors
    // in Bad, checked below.
    again.reader->close();
    double closeMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    // The scan's result is not checked, only that it ends with the readers still running.
    scan.join();
    crowd.stop();
    std::printf("close took %.3f ms; %lld sectors unreadable after it\n", closeMs, (long long)again.disk->Bad.load());
    EXPECT_GT(again.disk->Bad.load(), 0);
    // Removes the output folders of both scans.
    fs::remove_all(out);
}

}  // namespace
}  // namespace qv
