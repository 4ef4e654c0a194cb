// The recover command (scan, select, save) and the destination checks that
// keep recovered data and images off the medium being recovered.
#pragma once
#include <sys/types.h>

#include <CLI/CLI.hpp>
#include <string>

#include "cli/scan_cmd.h"
#include "engine/output/new_files.h"

namespace qv::cli {

struct RecoverArgs {
    ScanArgs scan;
    std::string out;
    bool all = false;
    std::string search;
    std::string cat;
    int minQ = 0;
    std::string dir;
    bool byCategory = false;
    bool setTime = false;
};

void addRecoverOptions(CLI::App& cmd, RecoverArgs& a);
int recoverCommand(const RecoverArgs& a);

// Refuses, before any scan, an --out that is empty, a file, or a folder that
// cannot be made or written to.
void checkOutFolder(const std::string& out);
// Makes a new dated save folder under out: "복구_20240102_030405", then
// " (2)", " (3)"... when that name is taken. Returns its path; folder holds it open.
std::string claimSaveFolder(const std::string& out, FileHandle& folder);

// What the destination checks need to know about a source.
struct SourceId {
    bool block = false;      // a block device; otherwise an image file
    bool diskKind = false;   // a whole disk, or a window of one (--whole-disk, --base)
    dev_t vol = 0;           // block: the device itself; image: the device of the file system holding it
    std::string disk;        // block: sysfs name of the whole disk it belongs to
    std::string name;        // the source as given (Windows asks its volume rules by it)
};

// window: the scan was asked to treat the source as a whole disk or a part of one.
SourceId identifySource(const std::string& path, bool window);

struct DestConflict {
    bool sameVol = false;
    bool sameDisk = false;
};

// Whether a destination lies on the source's volume or on its disk. The
// destination's volume is the mount holding its nearest existing folder.
DestConflict destConflict(const SourceId& src, const std::string& dest);
// Saving is refused on the source's volume, and on its disk when a whole disk
// (or a part of one without its own device) is being recovered.
bool destBlocked(const SourceId& src, const std::string& dest);

}  // namespace qv::cli
