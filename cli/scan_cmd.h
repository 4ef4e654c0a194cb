// The scan command and the scan options that other commands share.
#pragma once
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "engine/session.h"

namespace qv::cli {

struct ScanArgs {
    std::string source;
    bool wholeDisk = false;
    int64_t base = 0;
    int64_t size = 0;
    bool json = false;
};

// Adds SOURCE and the scan options to a subcommand.
void addScanOptions(CLI::App& cmd, ScanArgs& a);
// Opens the source, runs a scan with progress and returns the finished session.
std::shared_ptr<Session> runScan(const ScanArgs& a);
// The whole result as the documented JSON object.
std::string scanJson(Session& s);
void printScan(Session& s);

int scanCommand(const ScanArgs& a);

}  // namespace qv::cli
