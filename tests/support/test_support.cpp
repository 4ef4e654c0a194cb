#include "tests/support/test_support.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/lang/lang.h"
#include "engine/port.h"
#include "engine/utf8_path.h"
#ifdef _WIN32
#include "platform/windows/system/source_reader.h"
#else
#include "platform/linux/file_reader.h"
#endif

namespace qv::test {

#ifndef _WIN32
bool waitCatchesSignal(int pid, int sig, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    do {
        std::ifstream st("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(st, line))
            if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) & (1ull << (sig - 1))))
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}
#endif

ReadResult MemReader::ReadAt(std::span<uint8_t> buf, int64_t off) {
    {
        std::lock_guard lk(m);
        log.push_back({off, buf.size()});
    }
    int64_t end = off + int64_t(buf.size());
    for (int64_t s : failing)
        if (s + sector > off && s < end) return {0, ReadStatus::Error, "injected read error"};
    if (off >= int64_t(data.size())) return {0, ReadStatus::Eof, {}};
    size_t n = std::min(buf.size(), data.size() - size_t(off));
    std::memcpy(buf.data(), data.data() + off, n);
    if (n < buf.size()) return {int64_t(n), ReadStatus::Eof, {}};
    return {int64_t(n), ReadStatus::Ok, {}};
}

std::vector<MemReader::Call> MemReader::calls() const {
    std::lock_guard lk(m);
    return log;
}

std::shared_ptr<Disk> memDisk(Bytes data, int sector, std::shared_ptr<MemReader>* reader) {
    int64_t size = int64_t(data.size());
    auto r = std::make_shared<MemReader>(std::move(data), sector);
    if (reader) *reader = r;
    return std::make_shared<Disk>(r, size, sector, "mem");
}

std::string fixture(const std::string& name) {
    std::string p = std::string(QV_FIXTURE_DIR) + "/" + name;
    if (!std::filesystem::exists(utf8Path(p)))
        ADD_FAILURE() << "fixture image " << p
                      << " is missing: run tests/fixtures/build.sh " QV_FIXTURE_DIR " (ctest runs it as fixture_images)";
    return p;
}

std::shared_ptr<Disk> openFixture(const std::string& name) {
    std::string err;
#ifdef _WIN32
    auto d = windows::openImageFile(fixture(name), err);
#else
    auto d = openSourceFile(fixture(name), err);
#endif
    if (!d) ADD_FAILURE() << err;
    return d;
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

Bytes readBytes(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

#ifdef _WIN32
TempDir::TempDir() {
    // No mkdtemp: a name of this process's own, made with a call that refuses a taken one.
    static std::atomic<int> next{0};
    for (;;) {
        p = std::filesystem::temp_directory_path() /
            ("qvtest-" + std::to_string(port::processId()) + "-" + std::to_string(next++));
        std::error_code ec;
        if (std::filesystem::create_directory(p, ec)) return;
    }
}
#else
TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvtest-XXXXXX").string();
    p = mkdtemp(tmpl.data());
}
#endif

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
}

LangGuard::LangGuard(const char* code) : old(getLang()) { useLang(code); }
LangGuard::~LangGuard() { useLang(old); }

TimeZone::TimeZone(const char* tz) {
    const char* o = std::getenv("TZ");
    had = o != nullptr;
    if (had) old = o;
#ifdef _WIN32
    _putenv_s("TZ", tz);
    _tzset();
}

TimeZone::~TimeZone() {
    _putenv_s("TZ", had ? old.c_str() : "");
    _tzset();
}
#else
    setenv("TZ", tz, 1);
    tzset();
}

TimeZone::~TimeZone() {
    if (had) setenv("TZ", old.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}
#endif

void put16(Bytes& b, size_t at, uint16_t v) {
    for (size_t k = 0; k < 2; k++) b[at + k] = uint8_t(v >> (8 * k));
}
void put32(Bytes& b, size_t at, uint32_t v) {
    for (size_t k = 0; k < 4; k++) b[at + k] = uint8_t(v >> (8 * k));
}
void put64(Bytes& b, size_t at, uint64_t v) {
    for (size_t k = 0; k < 8; k++) b[at + k] = uint8_t(v >> (8 * k));
}

std::vector<std::vector<std::string>> manifestCells(const std::string& image) {
    std::ifstream in(fixture(image + ".manifest.tsv"));
    std::vector<std::vector<std::string>> rows;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            cells.push_back(line.substr(start, tab - start));
        cells.push_back(line.substr(start));
        rows.push_back(std::move(cells));
    }
    EXPECT_FALSE(rows.empty()) << "no rows in the manifest of " << image;
    return rows;
}

bool ManifestRow::hasTag(std::string_view tag) const {
    return ("," + tags + ",").find("," + std::string(tag) + ",") != std::string::npos;
}

std::vector<ManifestRow> manifestRows(const std::string& image) {
    std::vector<ManifestRow> rows;
    for (std::vector<std::string>& c : manifestCells(image)) {
        c.resize(6);
        rows.push_back({c[0], c[1], c[2], c[3].empty() ? 0 : std::stoll(c[3]), c[4], c[5]});
    }
    return rows;
}

Bytes originalBytes(const std::string& image, const std::string& path) {
    return readBytes(utf8Path(fixture(image + ".orig/" + path)));
}

#ifndef _WIN32
namespace {

// Runs argv (argv[0] looked up on PATH) with stdout and stderr captured.
CliResult runCaptured(const std::vector<std::string>& argvIn) {
    auto dir = std::filesystem::temp_directory_path();
    std::string tag = std::to_string(getpid()) + "-" + std::to_string(rand());
    std::string outPath = (dir / ("qvcli-out-" + tag)).string();
    std::string errPath = (dir / ("qvcli-err-" + tag)).string();
    pid_t pid = fork();
    if (pid == 0) {
        FILE* o = freopen(outPath.c_str(), "w", stdout);
        FILE* e = freopen(errPath.c_str(), "w", stderr);
        (void)o;
        (void)e;
        std::vector<std::string> copy = argvIn;
        std::vector<char*> argv;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    CliResult r{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), readText(outPath), readText(errPath)};
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return r;
}

}  // namespace

CliResult runCli(const std::vector<std::string>& args) {
    std::vector<std::string> argv{QV_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCaptured(argv);
}

CliResult runCommand(const std::vector<std::string>& argv) { return runCaptured(argv); }
#endif

}  // namespace qv::test
