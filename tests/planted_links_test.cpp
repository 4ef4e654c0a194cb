// Files the program writes (disk images, their bad-sector lists, saves and the
// language setting) where another local user may have planted a link or a file
// under the name the program is about to use: nothing is written through the
// link and nothing found there is replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "engine/lang/lang.h"
#include "engine/output/image.h"
#include "engine/output/save.h"
#include "engine/session.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;
namespace fs = std::filesystem;

namespace {

void writeText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

bool isLink(const fs::path& p) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(p, ec));
}

// Every file found under dir (links not followed), relative to it.
std::vector<std::string> filesUnder(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

// A victim: a file another user owns, and a folder that must stay empty.
struct Victim {
    TempDir dir;
    fs::path file = dir.p / "victim.txt";
    fs::path folder = dir.p / "victim-folder";
    Victim() {
        writeText(file, "precious");
        fs::create_directory(folder);
    }
    void untouched() const {
        EXPECT_EQ(readText(file), "precious");
        EXPECT_TRUE(filesUnder(folder).empty()) << "written into the victim folder";
    }
};

}  // namespace

// The working name OUT.part is predictable: a link planted there must not make
// the program write through it, with or without --force.
TEST(PlantedLinks, ImageWorkFileLinkIsRefusedByTheCli) {
    Victim v;
    TempDir out;
    const std::string img = out / "copy.img";
    fs::create_symlink(v.file, img + ".part");
    for (bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "no --force");
        std::vector<std::string> args{"--lang", "en", "image", fixture("fat12.img"), img};
        if (force) args.push_back("--force");
        CliResult r = runCli(args);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find("The image is not saved through a link: " + img + ".part"), std::string::npos) << r.err;
        v.untouched();
        EXPECT_FALSE(fs::exists(fs::symlink_status(img)));
        EXPECT_TRUE(isLink(img + ".part"));
    }

    // OUT itself a link: refused too, even with --force (it would be written through).
    fs::remove(img + ".part");
    fs::create_symlink(v.file, img);
    for (bool force : {false, true}) {
        std::vector<std::string> args{"--lang", "en", "image", fixture("fat12.img"), img};
        if (force) args.push_back("--force");
        CliResult r = runCli(args);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find("The image is not saved through a link: " + img), std::string::npos) << r.err;
        v.untouched();
        EXPECT_TRUE(isLink(img));
    }
}

// A file that appears under the image's name while the copy runs is never
// replaced: the copy stays under its working name and the user is told.
TEST(PlantedLinks, ImageNeverReplacesANameThatAppearedMeanwhile) {
    LangGuard en("en");
    TempDir d;
    const std::string img = d / "disk.img";
    class planter : public RawReader {
    public:
        explicit planter(std::string at) : at(std::move(at)) {}
        ReadResult ReadAt(std::span<uint8_t> buf, int64_t) override {
            if (!fs::exists(at)) writeText(at, "someone else's");
            std::fill(buf.begin(), buf.end(), uint8_t(7));
            return {int64_t(buf.size()), ReadStatus::Ok, {}};
        }
        std::string at;
    };
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replace" : "new");
        fs::remove(img);
        fs::remove(img + ".part");
        Disk disk(std::make_shared<planter>(img), 1 << 20, 512, "p");
        std::atomic<bool> stop{false};
        std::atomic<int64_t> progress{0};
        Err e = CopyImage(disk, img, stop, progress, replace);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->Error(), img + " appeared while the image was being made; the image was kept as " + img + ".part");
        EXPECT_EQ(readText(img), "someone else's");
        EXPECT_EQ(fs::file_size(img + ".part"), uintmax_t(1 << 20));
    }

    // Replacing is for the file that was there at the start, and it keeps the
    // image private to its owner (a whole disk's files are in it).
    writeText(img, "old image");
    fs::remove(img + ".part");
    auto small = memDisk(Bytes(4096, 9));
    std::atomic<bool> stop{false};
    std::atomic<int64_t> progress{0};
    ASSERT_FALSE(CopyImage(*small, img, stop, progress, true));
    EXPECT_EQ(readBytes(img), Bytes(4096, 9));
    EXPECT_EQ(fs::status(img).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// The bad-sector list beside the image: a link under its name is never written through.
TEST(PlantedLinks, BadSectorListLinkIsNotFollowed) {
    LangGuard en("en");
    Victim v;
    TempDir d;
    std::shared_ptr<MemReader> r;
    auto disk = memDisk(Bytes(64 << 10, 1), 512, &r);
    r->failSector(1024);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> progress{0};
    const std::string img = d / "bad.img";
    ASSERT_FALSE(CopyImage(*disk, img, stop, progress));
    fs::create_symlink(v.file, img + ".badsectors.txt");
    EXPECT_EQ(writeBadReport(*disk, img), "");  // a new list cannot go where the link is
    v.untouched();
    // With replace (an image written with --force) the link itself gives way to the list.
    EXPECT_EQ(writeBadReport(*disk, img, true), img + ".badsectors.txt");
    v.untouched();
    EXPECT_FALSE(isLink(img + ".badsectors.txt"));
    EXPECT_EQ(readText(img + ".badsectors.txt"), badReport(*disk));
}

// The dated save folder's name is predictable to the second: links planted under
// the names of the coming seconds are never entered; the save makes its own folder.
TEST(PlantedLinks, RecoverNeverEntersAPlantedSaveFolder) {
    Victim v;
    TempDir out;
    std::vector<fs::path> planted;
    {
        LangGuard en("en");
        std::time_t now = std::time(nullptr);
        for (int s = 0; s < 120; s++) {
            std::time_t t = now + s;
            std::tm tm{};
            localtime_r(&t, &tm);
            char buf[32];
            std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
            planted.push_back(out.p / (L("복구_") + buf));
            fs::create_directory_symlink(v.folder, planted.back());
        }
    }
    CliResult r = runCli({"--lang", "en", "recover", fixture("fat16.img"), "--all", "--out", out.str()});
    ASSERT_EQ(r.code, 0) << r.err;
    v.untouched();
    for (const fs::path& p : planted) EXPECT_TRUE(isLink(p));
    // The save went into a real folder of its own: "<planted name> (2)".
    size_t at = r.out.find("Saved to: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string dest = r.out.substr(at + 10, r.out.find('\n', at) - at - 10);
    EXPECT_TRUE(dest.ends_with(" (2)")) << dest;
    EXPECT_FALSE(isLink(dest));
    EXPECT_TRUE(fs::exists(fs::path(dest) / "RecoveryList.csv"));
}

// Inside the save folder every file and folder is made through its descriptor:
// a link planted under a subfolder's or the list's name is not followed.
TEST(PlantedLinks, SaveMakesNothingThroughLinksInsideItsFolder) {
    LangGuard en("en");
    Victim v;
    TempDir d;
    const fs::path dest = d.p / "save";
    fs::create_directory(dest);
    fs::create_directory_symlink(v.folder, dest / "sub");
    fs::create_symlink(v.file, dest / "RecoveryList.csv");
    fs::create_symlink(v.file, dest / "a.txt");

    Bytes data(4096, 'x');
    Session s(memDisk(data));
    auto add = [&](std::string name, std::string dir) {
        FileEntry e;
        e.Name = std::move(name);
        e.Dir = std::move(dir);
        e.Size = 100;
        e.Q = QGood;
        e.Runs = {{0, 100}};
        s.add(e);
    };
    add("a.txt", "");
    add("b.txt", "\\sub");
    add("c.txt", "\\sub\\deeper");
    std::vector<FileEntry*> files;
    {
        std::shared_lock lk(s.mu);
        files = s.Files;
    }
    SaveResult res;
    std::atomic<bool> stop{false};
    s.Save(files, dest.string(), SaveOpts{true, false}, res, stop);
    v.untouched();
    EXPECT_EQ(res.OK, 1);    // a.txt, as "a (2).txt" beside the planted link
    EXPECT_EQ(res.Fail, 2);  // the two under the planted "sub"
    EXPECT_EQ(readText(dest / "a (2).txt"), std::string(100, 'x'));
    EXPECT_EQ(res.List, (dest / "RecoveryList (2).csv").string());
    EXPECT_TRUE(isLink(dest / "sub"));

    // A missing save folder is made; one that is itself a link is refused whole.
    SaveResult fresh;
    s.Save(files, (d.p / "fresh").string(), SaveOpts{true, false}, fresh, stop);
    EXPECT_EQ(fresh.OK, 3);
    fs::create_directory_symlink(v.folder, d.p / "planted");
    SaveResult refused;
    s.Save(files, (d.p / "planted").string(), SaveOpts{true, false}, refused, stop);
    EXPECT_EQ(refused.Fail, 3);
    v.untouched();
}

namespace {

// Runs the body with HOME and XDG_CONFIG_HOME as given (nullptr: unset) and
// TMPDIR in a fresh folder; restores all three and the language after.
class SettingsEnv {
public:
    SettingsEnv(const char* home, const char* xdg) : lang(getLang()) {
        for (const char* k : {"HOME", "XDG_CONFIG_HOME", "TMPDIR"}) {
            const char* v = std::getenv(k);
            saved.push_back({k, v ? std::optional<std::string>(v) : std::nullopt});
        }
        set("HOME", home);
        set("XDG_CONFIG_HOME", xdg);
        set("TMPDIR", tmp.str().c_str());
    }
    ~SettingsEnv() {
        for (auto& [k, v] : saved) set(k, v ? v->c_str() : nullptr);
        useLang(lang);
    }
    TempDir tmp;

private:
    static void set(const char* k, const char* v) {
        if (v) setenv(k, v, 1);
        else unsetenv(k);
    }
    std::string lang;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

}  // namespace

// Without a home the choice lasts for the run: nothing goes to a shared folder
// where another user could have prepared the file.
TEST(PlantedLinks, LanguageWithoutAHomeIsKeptForTheRunOnly) {
    for (const char* home : {(const char*)nullptr, "", "relative/home", "/nonexistent/home"}) {
        SCOPED_TRACE(home ? home : "(unset)");
        SettingsEnv env(home, nullptr);
        EXPECT_EQ(settingsPath(), "");
        setLang("fr");
        EXPECT_EQ(getLang(), "fr");
        EXPECT_TRUE(filesUnder(env.tmp.p).empty());
        loadSavedLang();
        EXPECT_EQ(getLang(), "en");
    }
}

// lang.txt a link to someone else's file: the file stays as it was; lang.txt
// becomes a file of its own. A FIFO there does not hold the start.
TEST(PlantedLinks, LanguageFileLinkIsReplacedNotWrittenThrough) {
    Victim v;
    TempDir cfg;
    SettingsEnv env(nullptr, cfg.str().c_str());
    fs::create_directories(cfg.p / "Quorvex");
    const fs::path lang = cfg.p / "Quorvex" / "lang.txt";
    fs::create_symlink(v.file, lang);
    loadSavedLang();  // a link is not read either
    EXPECT_EQ(getLang(), "en");
    setLang("de");
    v.untouched();
    EXPECT_FALSE(isLink(lang));
    EXPECT_EQ(readText(lang), "de");
    loadSavedLang();
    EXPECT_EQ(getLang(), "de");
    EXPECT_EQ(filesUnder(cfg.p / "Quorvex"), std::vector<std::string>{"lang.txt"});  // no temporary file left

    fs::remove(lang);
    ASSERT_EQ(::mkfifo(lang.c_str(), 0600), 0);
    loadSavedLang();  // returns at once: a FIFO is not a settings file
    EXPECT_EQ(getLang(), "en");
}
