// Sources that end early or fail: a cut-short image, a failing disk read by
// the signature search, and a failing file and block device end to end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "engine/carve/carve.h"
#include "engine/lang/lang.h"
#include "engine/output/save.h"
#include "engine/session.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;
namespace fs = std::filesystem;

namespace {

Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(i * 7 + i / 512 + 1);
    return b;
}

const FileEntry* findByName(Session& s, const std::string& dir, const std::string& name) {
    std::shared_lock lk(s.mu);
    for (const FileEntry* e : s.Files)
        if (e->Name == name && e->Dir.str() == dir) return e;
    return nullptr;
}

int countLines(const std::vector<std::string>& log, const std::string& part) {
    int n = 0;
    for (const std::string& l : log) n += l.find(part) != std::string::npos;
    return n;
}

}  // namespace

// An NTFS image cut short inside a live file: the volume runs past the end
// of the source. That file is graded and saved as damaged, never as good; files
// wholly before the cut are unaffected.
TEST(DamagedSource, CutShortImageGradesAndSavesPastEndAsDamaged) {
    LangGuard en("en");
    const Bytes whole = readBytes(fixture("ntfs.img"));
    ASSERT_FALSE(whole.empty());

    // the live file that starts last, and one that ends well before it
    Session full(memDisk(whole));
    ASSERT_FALSE(full.Run({}));
    const FileEntry* last = nullptr;
    const FileEntry* early = nullptr;
    {
        std::shared_lock lk(full.mu);
        for (const FileEntry* e : full.Files) {
            if (e->Deleted || e->Size < 2048 || e->Start() < 0 || e->Comp > 0) continue;
            if (!last || e->Start() > last->Start()) last = e;
            if (!early || e->Start() < early->Start()) early = e;
        }
    }
    ASSERT_TRUE(last && early && early != last);
    const int64_t cut = last->Start() + 512;
    ASSERT_LT(early->Start() + early->Size, cut);

    auto disk = memDisk(Bytes(whole.begin(), whole.begin() + cut));
    Session s(disk);
    ASSERT_FALSE(s.Run({}));
    EXPECT_EQ(countLines(s.logLines(), "The volume runs past the end of the source"), 1);

    const FileEntry* past = findByName(s, last->Dir.str(), last->Name);
    const FileEntry* before = findByName(s, early->Dir.str(), early->Name);
    ASSERT_TRUE(past && before);
    EXPECT_EQ(past->Q, QPoor);
    EXPECT_EQ(past->Note.str(), "Partly past the end of the source (unreadable)");
    EXPECT_EQ(before->Q, early->Q);
    EXPECT_EQ(before->Note.str(), early->Note.str());

    TempDir out;
    SaveResult r;
    std::atomic<bool> stop{false};
    s.Save({const_cast<FileEntry*>(past), const_cast<FileEntry*>(before)}, out.str(), SaveOpts{false, false}, r, stop);
    EXPECT_EQ(r.OK, 1);
    EXPECT_EQ(r.Partial, 1);
    EXPECT_EQ(r.Fail, 0);
    // the bytes past the end were counted as unreadable, once however often read
    const int64_t missing = (past->Size + 511) / 512 - 1;
    EXPECT_GE(disk->Bad.load(), missing);
    const int64_t bad = disk->Bad.load();
    SaveResult again;
    s.Save({const_cast<FileEntry*>(past)}, out.str(), SaveOpts{false, false}, again, stop);
    EXPECT_EQ(again.Partial, 1);
    EXPECT_EQ(disk->Bad.load(), bad);
}

// The search reads the next block ahead; when a carved file moves the walk
// past it, the block is read again. Its bad sectors are counted once.
TEST(DamagedSource, SearchCountsEachBadSectorOnce) {
    const int64_t MiB = 1 << 20;
    Bytes data(size_t(12 * MiB), 0);
    // a 7z start header at 1 MiB whose file runs to 6 MiB
    const Bytes sig{'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4};
    std::copy(sig.begin(), sig.end(), data.begin() + MiB);
    put64(data, size_t(MiB + 12), uint64_t(5 * MiB - 32 - 100));
    put64(data, size_t(MiB + 20), 100);
    std::shared_ptr<MemReader> r;
    auto disk = memDisk(std::move(data), 512, &r);
    const int64_t firstBad = 13 * MiB / 2 / 512;  // inside the block read ahead and read again
    for (int64_t k = 0; k < 128; k++) r->failSector((firstBad + k) * 512);

    Session s(disk);
    carver c = carve(s, {qv::Run{0, disk->Size()}}, nullptr, CarveOpts{});
    ASSERT_EQ(s.fileCount(), 1u);
    EXPECT_EQ(s.Files[0]->Size, 5 * MiB);
    EXPECT_EQ(disk->Bad.load(), 128);
    EXPECT_EQ(disk->BadAt().size(), 128u);
}

namespace {

// The FUSE file system of tests/failfs, mounted for the life of the object.
class FailingMount {
public:
    FailingMount(const std::string& image, const fs::path& dir, const std::vector<std::string>& ranges) : dir(dir) {
        fs::create_directories(dir);
        pid = fork();
        if (pid == 0) {
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            std::vector<std::string> args{QV_FAILFS, image, dir.string()};
            args.insert(args.end(), ranges.begin(), ranges.end());
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        for (int i = 0; i < 100 && !fs::exists(file()); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~FailingMount() {
        runCommand({"umount", dir.string()});
        int status = 0;
        // The file system ends once unmounted; one that does not within
        // seconds is ended by signal.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid, SIGTERM);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    fs::path file() const { return dir / "disk.img"; }
    bool ok() const { return fs::exists(file()); }

private:
    fs::path dir;
    pid_t pid = -1;
};

// Sector numbers of an image's bad-sector list.
std::set<int64_t> listedSectors(const std::string& list) {
    std::set<int64_t> out;
    std::istringstream in(readText(list));
    std::string word;
    while (in >> word)
        if (word == "Sector") {
            int64_t n;
            if (in >> n) out.insert(n);
        }
    return out;
}

}  // namespace

// A disk with 128 consecutive bad sectors (across a 64 KiB chunk boundary)
// and one more: imaged through a failing file and through a loop device over
// it, every bad sector is listed once and the readable ones after the run
// are copied.
TEST(DamagedSource, FailingFileAndBlockDeviceImage) {
    TempDir t;
    const Bytes src = pattern(2 << 20);
    {
        std::ofstream f(t / "src.img", std::ios::binary);
        f.write(reinterpret_cast<const char*>(src.data()), std::streamsize(src.size()));
    }
    FailingMount m(t / "src.img", t.p / "mnt", {"88:128", "2000:1"});
    if (!m.ok()) GTEST_SKIP() << "FUSE mount not available";
    std::set<int64_t> failing{2000};
    for (int64_t k = 88; k < 88 + 128; k++) failing.insert(k);

    auto checkImage = [&](const std::string& out, int64_t pageSectors) {
        Bytes img = readBytes(out);
        ASSERT_EQ(img.size(), src.size());
        std::set<int64_t> listed = listedSectors(out + ".badsectors.txt");
        for (int64_t sct : failing) EXPECT_TRUE(listed.count(sct)) << "sector " << sct << " not listed";
        for (int64_t sct : listed) {
            // a block device may fail whole pages around a bad sector, never more
            bool near = false;
            for (int64_t f : failing) near = near || sct / pageSectors == f / pageSectors;
            EXPECT_TRUE(near) << "sector " << sct << " listed";
        }
        for (int64_t sct = 0; sct < int64_t(src.size() / 512); sct++) {
            const uint8_t* got = img.data() + sct * 512;
            if (listed.count(sct)) {
                EXPECT_TRUE(std::all_of(got, got + 512, [](uint8_t v) { return v == 0; })) << sct;
            } else {
                ASSERT_TRUE(std::equal(got, got + 512, src.begin() + sct * 512)) << "sector " << sct;
            }
        }
    };

    CliResult r = runCli({"--lang", "en", "image", m.file().string(), t / "file.img"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("129"), std::string::npos) << r.out;
    checkImage(t / "file.img", 1);
    EXPECT_EQ(listedSectors(t / "file.img.badsectors.txt").size(), 129u);

    CliResult lo = runCommand({"losetup", "-r", "-f", "--show", m.file().string()});
    std::string dev = lo.out.substr(0, lo.out.find('\n'));
    if (lo.code != 0 || dev.empty()) GTEST_SKIP() << "no loop device: " << lo.err;
    CliResult rd = runCli({"--lang", "en", "image", dev, t / "dev.img"});
    runCommand({"losetup", "-d", dev});
    ASSERT_EQ(rd.code, 0) << rd.err;
    checkImage(t / "dev.img", 8);
}
