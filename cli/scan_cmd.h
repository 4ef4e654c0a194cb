// The scan command and the scan options that other commands share.
#pragma once
#include <CLI/CLI.hpp>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "engine/session.h"

namespace qv::cli {

struct ScanArgs {
    std::string source;
    bool wholeDisk = false;
    int64_t base = 0;
    int64_t size = 0;
    bool deep = false;
    std::string cats;  // comma list of category names or numbers; empty = all
    bool freeOnly = false;
    bool json = false;
    bool deletedOnly = false;
    std::string csv;  // write the list export here too; "-" = standard output
};

// The category names in number order (0 other, 1 photo, ...).
extern const char* const catNames[numCats];
// Categories named in a --cats list, or nothing when the list is invalid.
std::optional<std::array<bool, numCats>> parseCats(const std::string& list);
// Why a --cats list is invalid, naming the word at fault; "" when it is valid.
std::string catsProblem(const std::string& list);

// Adds SOURCE and the scan options to a subcommand.
void addScanOptions(CLI::App& cmd, ScanArgs& a);
// The engine's scan options for these arguments.
ScanOpts scanOpts(const ScanArgs& a, int64_t sourceSize);

// A finished (or stopped) scan.
struct ScanRun {
    std::shared_ptr<Session> s;
    double secs = 0;
    bool stopped = false;  // Ctrl-C ended it early: the results are partial
};
// Opens the source, runs a scan with progress and returns the session.
ScanRun runScan(const ScanArgs& a);

// The whole result as the documented JSON object.
void writeScanJson(const ScanRun& r, std::FILE* out, bool deletedOnly = false);
void printScan(const ScanRun& r, bool deletedOnly = false);
// What to try next when a scan found little ("" when it found enough).
std::string scanGuidance(const ScanRun& r, const ScanArgs& a);

int scanCommand(const ScanArgs& a);

}  // namespace qv::cli
