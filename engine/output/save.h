// Saving found files into a destination folder with a recovery list (CSV).
// Session::Save is the entry point.
#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/output/new_files.h"
#include "engine/session.h"

namespace qv {

struct SaveOpts {
    bool KeepDirs = true;
    bool SetTime = false;
};

// The running and final result of a save. Save updates it under mu; readers
// on other threads take a copy (the copy constructor locks the source).
struct SaveResult {
    std::string Dest;
    int Total = 0;
    int Done = 0;
    int OK = 0;
    int Partial = 0;
    int Fail = 0;
    int64_t Bytes = 0;
    std::array<int, numCats> ByCat{};
    std::array<int64_t, numCats> BySize{};
    std::string Cur;
    std::vector<std::string> Errors;
    double Secs = 0;
    // Where the recovery list went ("" when it could not be created). Not part
    // of the page's record; the command line prints it.
    std::string List;
    // The save ended at a stop request before every file was tried.
    bool Stopped = false;
    // The file being written now ("" between files), and whether the program
    // has given the save up while leaving: from then on Save starts no file
    // and removes the one it was writing.
    std::string Writing;
    bool Abandoned = false;

    mutable std::mutex mu;

    SaveResult() = default;
    SaveResult(const SaveResult& o);
    SaveResult& operator=(const SaveResult& o);
};

constexpr size_t maxSaveErrors = 50;

// One path component made safe for Windows (and therefore for FAT, exFAT and
// NTFS media mounted on Linux).
std::string safeComp(std::string_view name);
// path itself when nothing exists there, else the first free "stem (n).ext"
// for n = 2 … 99999; nothing when every one of them is taken.
std::optional<std::string> uniquePath(const std::string& path);
// The extension of a path: from its last dot, unless a slash or backslash
// comes after that dot ("" when none).
std::string_view pathExt(std::string_view path);
// Sets a file's modification and access times to a stored wall-clock time
// taken in the local time zone. Returns false when the system refused.
bool SetTime(const std::string& path, int64_t wall);
// The dated folder name a save goes into: L("복구_") + YYYYMMDD_HHMMSS of now.
std::string saveFolderName();
// Makes a new dated folder for a save inside parent (made when missing): the
// name is predictable, so one already there (a folder, a file or a planted link)
// is never entered and the next "name (n)" is made instead. folder stays open
// for Session::Save; path is where it is.
Err makeSaveFolder(const std::string& parent, FileHandle& folder, std::string& path);

}  // namespace qv
