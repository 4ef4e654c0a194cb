// Helpers shared by the tests: in-memory and failing readers, fixture lookup.
#pragma once
#include <chrono>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/disk.h"

namespace qv::test {

// A reader over bytes in memory. Sectors listed in failing (by byte offset of
// a sector of sectorSize) make any read touching them fail; every call is
// recorded so tests can count device reads.
class MemReader : public RawReader {
public:
    explicit MemReader(Bytes data, int sectorSize = 512) : data(std::move(data)), sector(sectorSize) {}
    ReadResult ReadAt(std::span<uint8_t> buf, int64_t off) override;

    struct Call {
        int64_t off;
        size_t len;
    };
    std::vector<Call> calls() const;
    void failSector(int64_t byteOff) { failing.insert(byteOff / sector * sector); }

    Bytes data;

private:
    int sector;
    std::set<int64_t> failing;
    mutable std::mutex m;
    std::vector<Call> log;
};

std::shared_ptr<Disk> memDisk(Bytes data, int sector = 512, std::shared_ptr<MemReader>* reader = nullptr);

// Path of a generated fixture image; fails the test with a clear message when
// the image was not built.
std::string fixture(const std::string& name);
// Opens a fixture image as a Disk.
std::shared_ptr<Disk> openFixture(const std::string& name);

// Whether process pid has a handler for signal sig (its SigCgt mask in /proc):
// the sign that it is ready to be interrupted. Waits up to limit.
bool waitCatchesSignal(int pid, int sig, std::chrono::milliseconds limit);

// The whole content of a file; empty when it cannot be read.
std::string readText(const std::filesystem::path& path);
Bytes readBytes(const std::filesystem::path& path);

// A fresh directory under the system temporary directory, removed with all
// its contents when the object goes.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string str() const { return p.string(); }
    std::string operator/(const std::string& name) const { return (p / name).string(); }

    std::filesystem::path p;
};

// Switches the interface language for the life of the guard and restores the
// previous one after.
class LangGuard {
public:
    explicit LangGuard(const char* code);
    ~LangGuard();
    LangGuard(const LangGuard&) = delete;
    LangGuard& operator=(const LangGuard&) = delete;

private:
    std::string old;
};

// Sets the local time zone (TZ) for the life of the guard and restores the
// previous setting, or its absence, after.
class TimeZone {
public:
    explicit TimeZone(const char* tz);
    ~TimeZone();
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    std::string old;
    bool had;
};

// Little-endian stores into a byte buffer; the bytes from at on must exist.
void put16(Bytes& b, size_t at, uint16_t v);
void put32(Bytes& b, size_t at, uint32_t v);
void put64(Bytes& b, size_t at, uint64_t v);

// A fixture image's manifest, IMG.manifest.tsv: a header line, then one line
// of tab-separated cells per planted item. Returns the cells of every line
// after the header, empty cells kept, and expects at least one line.
std::vector<std::vector<std::string>> manifestCells(const std::string& image);

// A line of a file-system image's manifest (columns path, state, kind, size,
// md5, tags); missing cells read as empty, an empty size as 0.
struct ManifestRow {
    std::string path, state, kind;
    int64_t size = 0;
    std::string md5;
    std::string tags;  // comma-separated
    bool hasTag(std::string_view tag) const;
};
std::vector<ManifestRow> manifestRows(const std::string& image);

// The original content of a planted file, kept under IMG.orig/.
Bytes originalBytes(const std::string& image, const std::string& path);

// Runs quorvex-cli with arguments; returns exit code, stdout and stderr.
struct CliResult {
    int code;
    std::string out;
    std::string err;
};
CliResult runCli(const std::vector<std::string>& args);
// Runs any program (looked up on PATH) the same way.
CliResult runCommand(const std::vector<std::string>& argv);

}  // namespace qv::test
