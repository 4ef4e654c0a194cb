// Sources that try to lead the program elsewhere or hold it: container files
// naming extents, parents or segments outside their folder or through links,
// FIFOs where an image should be, a damaged evidence file, and a command that
// never returns. Each is the smallest hostile input that showed the fault.
#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "engine/lang/lang.h"
#include "host/command_thread.h"
#include "host/commands.h"
#include "host/devices.h"
#include "platform/containers/open_image.h"
#include "platform/linux/file_reader.h"
#include "host/server.h"
#include "tests/support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

std::string container(const std::string& name) { return test::fixture("containers/" + name); }

void writeText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// mbr-flat.vmdk's descriptor (qemu-img's) naming another extent file.
void flatDescriptor(const fs::path& at, const std::string& extent) {
    std::string text = test::readText(container("mbr-flat.vmdk"));
    const std::string was = "\"mbr-flat-flat.vmdk\"";
    text.replace(text.find(was), was.size(), "\"" + extent + "\"");
    writeText(at, text);
}

// Opens path as the host does, on another thread: a FIFO must not hold it. When
// the open is still waiting after the limit, the FIFO is opened for writing to
// let it go and the test fails.
std::string openFails(const std::string& path, const std::string& fifo = "") {
    auto f = std::async(std::launch::async, [path] {
        std::string err;
        auto d = openSourceFile(path, err);
        return d ? std::string("opened") : err;
    });
    if (f.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "opening " << path << " waited on a FIFO";
        int w = ::open((fifo.empty() ? path : fifo).c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0) ::close(w);
    }
    return f.get();
}

}  // namespace

// A VMDK extent is a regular file in the descriptor's folder, taken by its file
// name only: a link (here to another disk's image, as it could be to /dev/sdX),
// a FIFO or a path leading out of the folder never becomes the scanned disk.
TEST(HostileSources, VmdkExtentsStayInTheirFolder) {
    test::LangGuard en("en");
    TempDir d;
    const std::string raw = test::fixture("mbr.img");
    fs::create_directory(d.p / "vm");
    const fs::path vmdk = d.p / "vm" / "disk.vmdk";
    struct Case {
        const char* what;
        std::string extent;                       // as the descriptor names it
        std::function<void()> plant;              // what is put where
        std::string says;                         // the refusal ("" = opens)
    } cases[] = {
        {"a link beside the descriptor", "x-flat.vmdk", [&] { fs::create_symlink(raw, d.p / "vm" / "x-flat.vmdk"); },
         "Cannot open the VMDK image (disk.vmdk): x-flat.vmdk is a link, which is not followed"},
        {"a FIFO beside the descriptor", "x-flat.vmdk", [&] { ::mkfifo((d.p / "vm" / "x-flat.vmdk").c_str(), 0600); },
         "Cannot open the VMDK image (disk.vmdk): x-flat.vmdk is not a regular file"},
        {"a path out of the folder", "../x-flat.vmdk", [&] { fs::copy_file(raw, d.p / "x-flat.vmdk"); },
         "Cannot open the VMDK image (disk.vmdk): The VMDK extent file is missing: ../x-flat.vmdk"},
        {"an absolute path elsewhere", (d.p / "x-flat.vmdk").string(), [&] { fs::copy_file(raw, d.p / "x-flat.vmdk"); },
         "Cannot open the VMDK image (disk.vmdk): The VMDK extent file is missing: " + (d.p / "x-flat.vmdk").string()},
        {"an absolute path, the file beside the descriptor", "/elsewhere/x-flat.vmdk",
         [&] { fs::copy_file(raw, d.p / "vm" / "x-flat.vmdk"); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(d.p / "vm" / "x-flat.vmdk");
        fs::remove(d.p / "x-flat.vmdk");
        flatDescriptor(vmdk, c.extent);
        c.plant();
        std::string got = openFails(vmdk, (d.p / "vm" / "x-flat.vmdk").string());
        if (c.says.empty()) {
            EXPECT_EQ(got, "opened");
            continue;
        }
        EXPECT_EQ(got, c.says);
        // the real program says the same and ends
        test::CliResult r = test::runCli({"--lang", "en", "scan", vmdk.string()});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

// A parent named by an absolute path is looked for by its file name beside the
// child only: a hostile child cannot pull another disk into the scan.
TEST(HostileSources, ParentsAreLookedForBesideTheChildOnly) {
    test::LangGuard en("en");
    if (test::runCommand({"qemu-img", "--version"}).code != 0) GTEST_SKIP() << "qemu-img is missing";
    TempDir d;
    fs::create_directory(d.p / "other");
    fs::create_directory(d.p / "vm");
    const fs::path base = d.p / "other" / "base.qcow2";
    fs::copy_file(container("mbr.qcow2"), base);
    const fs::path child = d.p / "vm" / "child.qcow2";
    ASSERT_EQ(test::runCommand({"qemu-img", "create", "-q", "-f", "qcow2", "-b", base.string(), "-F", "qcow2", child.string()}).code, 0);
    EXPECT_EQ(openFails(child.string()),
              "Cannot open the QCOW2 image (child.qcow2): The parent file of the differencing disk is missing: " + base.string());

    // the same name beside the child, a link: not followed
    fs::create_symlink(base, d.p / "vm" / "base.qcow2");
    EXPECT_EQ(openFails(child.string()),
              "Cannot open the QCOW2 image (child.qcow2): Cannot open the parent disk: base.qcow2: base.qcow2 is a link, which is not followed");

    // a copy beside the child is the parent
    fs::remove(d.p / "vm" / "base.qcow2");
    fs::copy_file(base, d.p / "vm" / "base.qcow2");
    std::string err;
    auto disk = openSourceFile(child.string(), err);
    ASSERT_TRUE(disk) << err;
    EXPECT_EQ(disk->read(510, 2), (Bytes{0x55, 0xAA}));
}

// An E01 opens whatever its name: renamed to .img it is still read as E01. Its
// further segments are taken beside it and never through a link.
TEST(HostileSources, EvidenceFilesOpenByContentAndSegmentsStayInTheirFolder) {
    test::LangGuard en("en");
    TempDir d;
    fs::copy_file(container("mbr.E01"), d.p / "evidence.img");
    std::string err;
    std::shared_ptr<Opened> o = openSource(SourceSpec{"image", "", 0, d / "evidence.img"}, err);
    ASSERT_TRUE(o) << err;
    EXPECT_EQ(o->kind, "E01");
    const std::string raw = test::fixture("mbr.img");
    ASSERT_EQ(o->d->Size(), int64_t(fs::file_size(raw)));
    int fd = ::open(raw.c_str(), O_RDONLY | O_CLOEXEC);
    Bytes want(1 << 20);
    ASSERT_EQ(::pread(fd, want.data(), want.size(), 0), ssize_t(want.size()));
    ::close(fd);
    EXPECT_TRUE(o->d->read(0, want.size()) == want);
    o->close();

    fs::create_directory(d.p / "seg");
    for (const auto& e : fs::directory_iterator(fs::path(container("ntfs-split.E01")).parent_path()))
        if (e.path().stem() == "ntfs-split") {
            if (e.path().extension() == ".E02") fs::create_symlink(e.path(), d.p / "seg" / "ntfs-split.E02");
            else fs::copy_file(e.path(), d.p / "seg" / e.path().filename());
        }
    EXPECT_EQ(openFails(d / "seg/ntfs-split.E01"),
              "Cannot open the E01 image (ntfs-split.E01): ntfs-split.E02 is a link, which is not followed");
}

// Damaged chunk tables (the same few entries in both copies) make libewf fail
// every chunk after them, keeping a chunk buffer for each. Each failed chunk is
// read through the library once and, past a bound, the image is not read any
// more: what leaks stays small and the log says the evidence file is damaged.
// Run under ASan with the leak check on, against the real program.
TEST(HostileSources, DamagedEvidenceFileLeaksBoundedAndSaysSo) {
    TempDir d;
    Bytes e01 = test::readBytes(container("mbr.E01"));
    // The two table sections of mbr.E01 (ewfacquire's layout): offsets of 7360 chunks.
    const std::string kTable("table\0\0\0\0\0\0\0\0\0\0\0", 16), kTable2("table2\0\0\0\0\0\0\0\0\0\0", 16);
    int damaged = 0;
    for (const std::string& name : {kTable, kTable2}) {
        size_t at = std::string(e01.begin(), e01.end()).find(name);
        ASSERT_NE(at, std::string::npos);
        for (size_t entry : {700, 1700, 2900, 4100, 6000}) {
            test::put32(e01, at + 76 + 24 + 4 * entry, 0xFFF00000u);  // past the end of the file
            damaged++;
        }
    }
    ASSERT_EQ(damaged, 10);
    const std::string path = d / "damaged.E01";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(e01.data()), std::streamsize(e01.size()));

    // exitcode=0: the leak report is printed and the program still ends normally, its output flushed.
    test::CliResult r = test::runCommand({"env", "ASAN_OPTIONS=detect_leaks=1:exitcode=0", QV_CLI, "--lang", "en", "scan", path});
    EXPECT_NE(r.out.find("The evidence file is damaged: 64 chunks could not be read, so the rest of the image is not read"),
              std::string::npos)
        << r.out << r.err;
    std::smatch m;
    int64_t leaked = 0;
    if (std::regex_search(r.err, m, std::regex("SUMMARY: AddressSanitizer: (\\d+) byte\\(s\\) leaked"))) leaked = std::stoll(m[1]);
    // A chunk buffer (32 KiB and its record) per failed chunk, for at most the bound and the few read side by side.
    EXPECT_LE(leaked, int64_t(4) << 20) << r.err.substr(0, 4000);
    EXPECT_EQ(r.code, 0) << r.err.substr(0, 4000);
}

// A FIFO where an image is expected is refused at once, typed as the source or
// reached through the page; the command thread keeps answering.
TEST(HostileSources, FifoSourcesNeverHoldTheProgram) {
    test::LangGuard en("en");
    TempDir d;
    const std::string fifo = d / "disk.img";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(openFails(fifo), fifo + " is not a disk image file or a disk device");

    HostOptions o;
    o.browser = true;
    o.token = makeToken();
    Host host(std::make_shared<BrowserDialogs>(), o);
    CommandThread commands(host);
    PageServer server(host, &commands, o.token);
    std::string err;
    int port = server.start(0, err);
    ASSERT_GT(port, 0) << err;
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(60, 0);
    auto call = [&](const std::string& name, const json& args) {
        auto res = cli.Post(("/call/" + name + "?t=" + o.token).c_str(), args.dump(), "application/json");
        return res ? std::make_pair(res->status, res->body) : std::make_pair(0, std::string());
    };
    json src = {{"kind", "image"}, {"path", fifo}};
    auto [status, body] = call("startScan", {src, json::object()});
    EXPECT_EQ(status, 422);
    EXPECT_EQ(body, fifo + " is not a disk image file or a disk device");
    std::tie(status, body) = call("startImage", {src, d / "out.img"});
    EXPECT_EQ(status, 422);
    EXPECT_EQ(call("progress", json::array()).first, 200);
    server.stop();
}

// A call that never returns (a device that hangs) holds the command thread; the
// callers behind it are told so after a bounded wait instead of waiting for
// ever, and a call given up on is not run later.
TEST(HostileSources, CommandThreadCallersWaitABoundedTime) {
    test::LangGuard en("en");
    std::promise<void> release, entered;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    CommandThread commands(
        [&](const std::string& name, const json&) {
            if (name == "hang") {
                entered.set_value();
                released.wait();
            }
            ran++;
            return CallResult{CallResult::Status::Ok, name};
        },
        300ms);
    auto hung = std::async(std::launch::async, [&] { return commands.call("hang", json::array()); });
    entered.get_future().wait();
    CallResult busy = commands.call("progress", json::array());
    EXPECT_EQ(busy.status, CallResult::Status::Error);
    EXPECT_EQ(busy.value, "The program is still busy with an earlier request; try again in a moment");
    release.set_value();
    EXPECT_EQ(hung.get().status, CallResult::Status::Error);  // it too waited past the bound
    CallResult after = commands.call("after", json::array());
    EXPECT_EQ(after.status, CallResult::Status::Ok);
    EXPECT_EQ(after.value, "after");
    EXPECT_EQ(ran.load(), 2);  // "hang" and "after"; the abandoned "progress" never ran
}

}  // namespace qv
