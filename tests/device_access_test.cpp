// Opening devices without being root: udisks2 on a private system bus (a
// stand-in daemon, qv-udisks-mock), the pkexec opener quorvex-open, and the
// command line run as an ordinary user through both.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <nlohmann/json.hpp>

#include "platform/linux/device_access.h"
#include "platform/linux/opener_client.h"
#include "platform/linux/udisks.h"
#include "tests/support/test_support.h"

// Each child started with `posix_spawn` receives the current environment, so a
// `DBUS_SYSTEM_BUS_ADDRESS` set by `PrivateBus` reaches the daemons it starts.
extern char** environ;

namespace qv {
namespace {

namespace fs = std::filesystem;
using njson = nlohmann::json;
using test::CliResult;
using test::TempDir;

// The user and group id that `setpriv` switches to when the command line is run without root.
constexpr const char* nobody = "65534";

// A program started with its stdout on a pipe, ended (by its pid) with the object.
struct Child {
    // If the pipe cannot be made, `pid` stays -1 and `out` stays null, so `line()` returns "". The
    // parent closes its copy of the write end, so a read reaches end of file once the child exits
    // or fails to start.
    explicit Child(const std::vector<std::string>& argv) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return;
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(p[1]);
        out = fdopen(p[0], "r");
    }
    // The child gets SIGTERM and is then reaped, so no zombie remains. The stream is closed only
    // after that.
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (out) fclose(out);
    }
    // The next line it prints; "" when it ended.
    std::string line() {
        char buf[4096];
        // `fgets` stops at 4095 bytes, so a longer line comes back in pieces. End of file and a
        // missing stream both give "".
        if (!out || !fgets(buf, sizeof buf, out)) return "";
        std::string s = buf;
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    pid_t pid = -1;
    FILE* out = nullptr;
};

// A system bus of the test's own; DBUS_SYSTEM_BUS_ADDRESS points at it while the object lives.
struct PrivateBus {
    PrivateBus() {
        // Other users must be able to pass through the directory to reach the bus socket, because
        // `AsUser` connects as uid 65534; the socket itself is opened to everyone below.
        fs::permissions(dir.p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        std::ofstream(dir / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><listen>unix:path="
            << dir / "bus"
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
               "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
        // `--print-address=1` sends the address to the pipe. `line()` blocks until it appears, so
        // the bus is listening before the variable points at it.
        daemon = std::make_unique<Child>(std::vector<std::string>{
            "dbus-daemon", "--config-file=" + (dir / "bus.conf"), "--nofork", "--nopidfile", "--print-address=1"});
        address = daemon->line();  // printed once it listens
        if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) saved = old;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
        ::chmod((dir / "bus").c_str(), 0777);
    }
    ~PrivateBus() {
        // The daemon stops before the earlier variable is restored or removed, so the address is
        // never left pointing at a bus that has been torn down.
        daemon.reset();
        if (saved) setenv("DBUS_SYSTEM_BUS_ADDRESS", saved->c_str(), 1);
        else unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    TempDir dir;
    std::unique_ptr<Child> daemon;
    std::string address;
    std::optional<std::string> saved;
};

// qv-udisks-mock on the current private bus, waited for until it owns its name.
struct MockDaemon {
    MockDaemon(const std::string& dev, const std::string& answer, bool old = false) {
        std::vector<std::string> argv{QV_UDISKS_MOCK, "--device", dev, "--answer", answer};
        if (old) argv.push_back("--old");
        child = std::make_unique<Child>(argv);
        // The mock prints "ready" once it owns its bus name. Its later lines report each call it
        // served, which the tests compare with "OpenDevice r" or "OpenForBackup r".
        ready = child->line() == "ready";
    }
    std::unique_ptr<Child> child;
    bool ready = false;
};

// A fixture image on a read-only loop device.
struct Loop {
    explicit Loop(const std::string& img) {
        // The device is attached read-only; on failure `dev` stays empty, which
        // `NEED_ROOT_AND_LOOP` turns into a skipped test.
        CliResult r = test::runCommand({"losetup", "-f", "--show", "-r", img});
        if (r.code == 0) dev = r.out.substr(0, r.out.find('\n'));
    }
    ~Loop() {
        if (!dev.empty()) test::runCommand({"losetup", "-d", dev});
    }
    std::string dev;
};

int openFds() {
    int n = 0;
    // The count includes the descriptor the iteration itself holds, the same in every call, so
    // only the difference between two counts means anything.
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) (void)e, n++;
    return n;
}

// Open descriptors on files and devices. GDBus's worker thread closes a finished
// connection's socket, pipes and event descriptors on its own time, so those are
// left out; a leaked device or file descriptor still counts.
int openFileFds() {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // Sockets, pipes and event descriptors have link targets that do not start with '/', so
        // only real paths count. An unreadable link gives an empty path and is not counted.
        if (fs::read_symlink(e.path(), ec).string().rfind('/', 0) == 0) n++;
    }
    return n;
}

// Descriptors of this process open on path.
int fdsOn(const std::string& path) {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // The link target must equal the path exactly, so the check catches descriptors on the
        // device under the name the test uses.
        if (fs::read_symlink(e.path(), ec) == path) n++;
    }
    return n;
}

Bytes headOf(int fd, size_t n) {
    Bytes b(n);
    // `pread` at offset 0 leaves the descriptor's file position alone. An error or end of file
    // gives a shorter or empty result rather than failing.
    ssize_t got = pread(fd, b.data(), n, 0);
    b.resize(got > 0 ? size_t(got) : 0);
    return b;
}

Bytes headOfFile(const std::string& path, size_t n) {
    Bytes b(n);
    // If the file is shorter than n, the tail of the buffer stays zero.
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(b.data()), std::streamsize(n));
    return b;
}

// A statement sequence with no braces, so it must be used as a whole statement at the top of a
// test body.
#define NEED_ROOT_AND_LOOP(loop)                                                      \
    if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";                    \
    if ((loop).dev.empty()) GTEST_SKIP() << "losetup not permitted here"

TEST(Udisks, AllowedHandsOverTheDeviceReadOnly) {
    const std::string img = test::fixture("fat16.img");
    Loop loop(img);
    NEED_ROOT_AND_LOOP(loop);
    // Each pass gets a fresh bus and mock, so `present()` is false before the mock starts and true
    // after it, and the mock's line names the method the client chose.
    for (bool old : {false, true}) {
        SCOPED_TRACE(old ? "daemon without ResolveDevice and OpenDevice" : "current daemon");
        PrivateBus bus;
        ASSERT_FALSE(bus.address.empty());
        EXPECT_FALSE(udisks::present());
        MockDaemon mock(loop.dev, "allow", old);
        ASSERT_TRUE(mock.ready);
        EXPECT_TRUE(udisks::present());

        HandOverResult h = udisks::openForReading(loop.dev);
        ASSERT_EQ(h.outcome, HandOver::Opened) << h.detail;
        EXPECT_EQ(mock.child->line(), old ? "OpenForBackup r" : "OpenDevice r");
        EXPECT_EQ(headOf(h.fd.get(), 4096), headOfFile(img, 4096));
        char c = 0;
        errno = 0;
        // Writing through the handed-over descriptor must fail with EBADF, which shows it was
        // opened for reading only.
        EXPECT_EQ(::write(h.fd.get(), &c, 1), -1);
        EXPECT_EQ(errno, EBADF) << "the descriptor must be open for reading only";

        std::string err;
        // `release` passes ownership to the reader so the descriptor is not closed twice.
        auto r = FileReader::adopt(h.fd.release(), loop.dev, err);
        ASSERT_TRUE(r) << err;
        EXPECT_TRUE(r->isBlockDevice());
        EXPECT_EQ(r->size(), int64_t(fs::file_size(img)));
    }
}

TEST(Udisks, RefusedOrCancelledLeavesNothingOpen) {
    Loop loop(test::fixture("fat16.img"));
    NEED_ROOT_AND_LOOP(loop);
    for (const char* answer : {"deny", "cancel"}) {
        SCOPED_TRACE(answer);
        PrivateBus bus;
        MockDaemon mock(loop.dev, answer);
        ASSERT_TRUE(mock.ready);
        // The first call lets GLib open its lasting descriptors, so the baseline taken next is not
        // disturbed by them.
        udisks::present();  // GLib's own lasting descriptors are made on first use
        const int before = openFileFds();
        HandOverResult h = udisks::openForReading(loop.dev);
        EXPECT_EQ(h.outcome, HandOver::Refused) << h.detail;
        EXPECT_FALSE(h.fd);
        EXPECT_EQ(fdsOn(loop.dev), 0);
        EXPECT_EQ(openFileFds(), before);
    }
}

TEST(Udisks, NoDaemonOrNoBusMeansAskSomeoneElse) {
    Loop loop(test::fixture("fat16.img"));
    NEED_ROOT_AND_LOOP(loop);
    {
        PrivateBus bus;
        // A working bus with no udisks2 daemon on it reports `Unavailable`, not `Refused`.
        HandOverResult h = udisks::openForReading(loop.dev);
        EXPECT_EQ(h.outcome, HandOver::Unavailable) << h.detail;
    }
    {
        TempDir none;
        // An address naming a socket that does not exist also means `Unavailable`, and `present()`
        // is false.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (none / "no-bus")).c_str(), 1);
        EXPECT_FALSE(udisks::present());
        EXPECT_EQ(udisks::openForReading(loop.dev).outcome, HandOver::Unavailable);
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

// The opener run directly with a socket as stdout, as pkexec runs it.
struct OpenerRun {
    int code = -1;
    std::string err;
    UniqueFd fd;
};

OpenerRun runOpener(const std::vector<std::string>& args, bool socketOut = true) {
    OpenerRun r;
    int sv[2], errPipe[2];
    // The opener's stdout is either one end of a socket pair, which can carry a descriptor, or a
    // pipe, to test that it refuses a stdout it cannot pass a descriptor through.
    if (socketOut ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0 : pipe2(sv, O_CLOEXEC) != 0) return r;
    if (pipe2(errPipe, O_CLOEXEC) != 0) return r;
    std::vector<std::string> argv{QV_OPENER_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (const std::string& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
    cargs.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, sv[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, cargs[0], &fa, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(sv[1]);
    ::close(errPipe[1]);
    UniqueFd ours(sv[0]), errs(errPipe[0]);
    // A failed spawn returns with `code` -1 and no descriptor.
    if (rc != 0) return r;
    if (socketOut) {
        char byte;
        iovec iov{&byte, 1};
        alignas(cmsghdr) char ctrl[CMSG_SPACE(sizeof(int))] = {};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = ctrl;
        msg.msg_controllen = sizeof ctrl;
        // One data byte comes with an SCM_RIGHTS message. The received descriptor is marked
        // close-on-exec and is taken only if the first control header carries rights.
        if (recvmsg(ours.get(), &msg, MSG_CMSG_CLOEXEC) == 1)
            if (cmsghdr* c = CMSG_FIRSTHDR(&msg); c && c->cmsg_type == SCM_RIGHTS) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
                r.fd = UniqueFd(fd);
            }
    }
    char buf[512];
    // All of stderr is read before `waitpid`, so an opener writing more than the pipe holds cannot
    // block the wait.
    for (ssize_t n; (n = ::read(errs.get(), buf, sizeof buf)) > 0;) r.err.append(buf, size_t(n));
    int st = 0;
    waitpid(pid, &st, 0);
    // A child ended by a signal reports -1.
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

TEST(Opener, HandsOverOnlyABlockDeviceNamedPlainly) {
    const std::string img = test::fixture("fat16.img");
    Loop loop(img);
    NEED_ROOT_AND_LOOP(loop);
    TempDir t;
    const std::string file = t / "plain.img", link = t / "link", fifo = t / "fifo", dirLink = t / "devdir";
    fs::copy_file(img, file);
    fs::create_symlink(loop.dev, link);
    fs::create_directory_symlink(fs::path(loop.dev).parent_path(), dirLink);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string viaDirLink = dirLink + "/" + fs::path(loop.dev).filename().string();
    const std::string relative = loop.dev.substr(1);

    struct Case {
        std::vector<std::string> args;
        int code;
        const char* says;  // part of the message on stderr
    } cases[] = {
        {{loop.dev}, 0, ""},
        {{file}, 3, "not a block device"},
        {{link}, 3, "symbolic links are refused"},
        {{viaDirLink}, 3, "symbolic links are refused"},
        {{fifo}, 3, "not a block device"},
        {{"/dev/null"}, 3, "not a block device"},
        {{t / "missing"}, 3, "No such file"},
        {{loop.dev, loop.dev}, 2, "exactly one argument"},
        {{}, 2, "exactly one argument"},
        {{relative}, 2, "not an absolute path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " …" : ""));
        OpenerRun r = runOpener(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(bool(r.fd), c.code == 0);
        if (!r.fd) continue;
        EXPECT_EQ(headOf(r.fd.get(), 4096), headOfFile(img, 4096));
        char byte = 0;
        errno = 0;
        EXPECT_EQ(::write(r.fd.get(), &byte, 1), -1);
        EXPECT_EQ(errno, EBADF);
        // The access mode bits must be exactly O_RDONLY.
        EXPECT_EQ(fcntl(r.fd.get(), F_GETFL) & O_ACCMODE, O_RDONLY);
    }
    OpenerRun toPipe = runOpener({loop.dev}, false);
    // With a pipe as stdout, the opener ends with 4.
    EXPECT_EQ(toPipe.code, 4) << toPipe.err;
}

TEST(Opener, ClientTakesTheDescriptorOrTellsWhyNot) {
    const std::string img = test::fixture("fat16.img");
    Loop loop(img);
    NEED_ROOT_AND_LOOP(loop);
    // The launcher argument list runs the opener binary directly here; the tests below replace it
    // with a shell exiting with a chosen code, as pkexec would.
    HandOverResult ok = opener::openForReading(loop.dev, {QV_OPENER_BIN});
    ASSERT_EQ(ok.outcome, HandOver::Opened) << ok.detail;
    EXPECT_EQ(headOf(ok.fd.get(), 4096), headOfFile(img, 4096));

    // pkexec ends with 126 when the prompt is dismissed and 127 when refused.
    for (const char* code : {"exit 126", "exit 127"}) {
        const int before = openFds();
        HandOverResult no = opener::openForReading(loop.dev, {"/bin/sh", "-c", code, "sh"});
        EXPECT_EQ(no.outcome, HandOver::Refused) << code;
        EXPECT_EQ(openFds(), before);
        // One descriptor stays open on the device because `ok` still holds the one handed over
        // above.
        EXPECT_EQ(fdsOn(loop.dev), 1) << "only the descriptor taken above";
    }
    // Any other nonzero exit is `Failed`. A launcher that cannot be run, or an empty argument
    // list, is `Unavailable`.
    EXPECT_EQ(opener::openForReading(loop.dev, {"/bin/sh", "-c", "exit 3", "sh"}).outcome, HandOver::Failed);
    EXPECT_EQ(opener::openForReading(loop.dev, {"/nonexistent/quorvex-open"}).outcome, HandOver::Unavailable);
    EXPECT_EQ(opener::openForReading(loop.dev, {}).outcome, HandOver::Unavailable);
}

// The command line as an ordinary user: the files it finds through each way
// equal what root finds reading the device directly.
struct AsUser {
    std::vector<std::string> env;  // NAME=value
    CliResult scan(const std::string& dev) const {
        // `setpriv` drops to uid and gid 65534 with no extra groups. `env` then sets HOME and the
        // extra variables before running the command-line scan.
        std::vector<std::string> argv{"setpriv", "--reuid=" + std::string(nobody), "--regid=" + std::string(nobody),
                                      "--clear-groups", "env", "HOME=/nonexistent"};
        argv.insert(argv.end(), env.begin(), env.end());
        for (const char* a : {QV_CLI, "--lang", "en", "scan", "--json"}) argv.push_back(a);
        argv.push_back(dev);
        return test::runCommand(argv);
    }
};

njson filesOf(const CliResult& r) {
    // Parsing without exceptions gives a discarded value on bad output, which is not an object, so
    // the result is an empty JSON value.
    njson j = njson::parse(r.out, nullptr, false);
    return j.is_object() ? j["files"] : njson();
}

TEST(UserCli, ScansADeviceThroughUdisksOrTheOpenerAndOtherwiseSaysWhatToDo) {
    Loop loop(test::fixture("fat16.img"));
    NEED_ROOT_AND_LOOP(loop);
    // A direct scan as root gives the file list every route as an ordinary user must match.
    CliResult direct = test::runCli({"--lang", "en", "scan", "--json", loop.dev});
    ASSERT_EQ(direct.code, 0) << direct.err;
    const njson want = filesOf(direct);
    ASSERT_FALSE(want.empty());

    PrivateBus bus;
    const std::string busEnv = "DBUS_SYSTEM_BUS_ADDRESS=" + bus.address;
    {
        // With a bus but no daemon, and the opener pointed at a missing path, neither route is
        // available, so the message must ask for permission and mention sudo.
        CliResult denied = AsUser{{busEnv, "QV_OPENER=/nonexistent"}}.scan(loop.dev);
        EXPECT_NE(denied.code, 0);
        EXPECT_NE(denied.err.find("needs an administrator's permission"), std::string::npos) << denied.err;
        EXPECT_NE(denied.err.find("sudo"), std::string::npos) << denied.err;
    }
    {
        MockDaemon mock(loop.dev, "allow");
        ASSERT_TRUE(mock.ready);
        CliResult r = AsUser{{busEnv}}.scan(loop.dev);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(filesOf(r), want);
    }
    {
        MockDaemon mock(loop.dev, "deny");
        ASSERT_TRUE(mock.ready);
        CliResult r = AsUser{{busEnv}}.scan(loop.dev);
        EXPECT_NE(r.code, 0);
        EXPECT_NE(r.err.find("needs an administrator's permission"), std::string::npos) << r.err;
    }
    // No udisks2 on the bus: the opener, here a set-user-ID copy standing in for pkexec.
    TempDir t;
    // Others must be able to reach the copy inside the temporary directory.
    fs::permissions(t.p, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const std::string suid = t / "quorvex-open";
    fs::copy_file(QV_OPENER_BIN, suid);
    // Mode 04755 on a copy made by root makes it run with root's effective id when started as uid
    // 65534.
    ASSERT_EQ(::chmod(suid.c_str(), 04755), 0);
    CliResult viaOpener = AsUser{{busEnv, "QV_OPENER=" + suid}}.scan(loop.dev);
    ASSERT_EQ(viaOpener.code, 0) << viaOpener.err;
    EXPECT_EQ(filesOf(viaOpener), want);
}

}  // namespace
}  // namespace qv
