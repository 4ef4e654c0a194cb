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
    std::string csv;  // write the list export here too
};

// Categories named in a --cats list, or nothing when the list is invalid.
std::optional<std::array<bool, numCats>> parseCats(const std::string& list);
// Adds SOURCE and the scan options to a subcommand.
void addScanOptions(CLI::App& cmd, ScanArgs& a);
// The engine's scan options for these arguments (throws CLI::ValidationError on a bad --cats).
ScanOpts scanOpts(const ScanArgs& a, int64_t sourceSize);
// Opens the source, runs a scan with progress and returns the finished session.
std::shared_ptr<Session> runScan(const ScanArgs& a);
// The whole result as the documented JSON object.
void writeScanJson(Session& s, std::FILE* out);
void printScan(Session& s);

int scanCommand(const ScanArgs& a);

}  // namespace qv::cli
