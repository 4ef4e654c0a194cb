/*
 * Creates folders and files under an open folder descriptor, so each name is either made fresh or
 * refused and is never followed through a link. subFolderAt makes or reuses one folder.
 * makeFreshFolder tries numbered names until one mkdir succeeds. writeNewFile writes into a
 * temporary file beside the target, then renames it in, and removes the temporary if a later step
 * fails.
 */
#include "engine/output/new_files.h"
#include "engine/utf8_path.h"

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "engine/format.h"

namespace qv {

namespace {

// The highest suffix tried is 9999, because the loop stops before it reaches this value.
constexpr int maxNumberedFolders = 10000;
constexpr int tempTries = 100;

std::string sysErr(const char* op, const std::string& path, int e) { return strf("%s %s: %s", op, path, port::errorText(e)); }

}  // namespace

FileHandle subFolderAt(port::Native dir, const std::string& name, int& err) {
    // EEXIST is accepted because reuse is allowed here; whether the existing name really is a
    // folder is settled by the open that follows.
    if (int e = port::makeFolderAt(dir, name); e != 0 && e != EEXIST) {
        err = e;
        return FileHandle();
    }
    // An existing name that is a link fails here (ELOOP or ENOTDIR), never followed.
    return port::openFolderAt(dir, name, err);
}

Err makeFreshFolder(const std::string& parent, const std::string& name, FileHandle& folder, std::string& made) {
    int err = 0;
    FileHandle p = port::openFolder(parent, err);  // the user's own choice: links allowed
    if (!p.ok()) return engErr{sysErr("open", parent, err)};
    for (int n = 1; n < maxNumberedFolders; n++) {
        std::string try_ = n == 1 ? name : strf("%s (%d)", name, n);
        if (int e = port::makeFolderAt(p.get(), try_); e != 0) {
            // Example: when name is taken, n=2 tries "name (2)"; only EEXIST moves the search on,
            // and any other mkdir error ends it.
            if (e == EEXIST) continue;
            return engErr{sysErr("mkdir", utf8String(utf8Path(parent) / utf8Path(try_)), e)};
        }
        made = utf8String(utf8Path(parent) / utf8Path(try_));
        folder = port::openFolderAt(p.get(), try_, err);
        if (!folder.ok()) return engErr{sysErr("open", made, err)};
        return std::nullopt;
    }
    // Reached only when names 1 through 9999 all exist; the error is reported as EEXIST against
    // the bare name.
    return engErr{sysErr("mkdir", utf8String(utf8Path(parent) / utf8Path(name)), EEXIST)};
}

Err writeNewFile(const std::string& path, std::string_view text, bool replace) {
    namespace fs = std::filesystem;
    // Shared by every call in the process, so concurrent writers draw different numbers from the
    // atomic increment.
    static std::atomic<unsigned> serial{0};
    const fs::path p = utf8Path(path);
    const std::string parent = p.has_parent_path() ? utf8String(p.parent_path()) : std::string(".");
    const std::string base = utf8String(p.filename());
    int err = 0;
    FileHandle dir = port::openFolder(parent, err);
    if (!dir.ok()) return engErr{sysErr("open", parent, err)};
    FileHandle f;
    std::string tmp;
    for (int i = 0; i < tempTries && !f.ok(); i++) {
        // Example: base list.txt in process 42 with serial 7 gives ".list.txt.42.7.tmp".
        tmp = strf(".%s.%d.%d.tmp", base, port::processId(), int(serial.fetch_add(1)));
        err = 0;
        f = port::createNewAt(dir.get(), tmp, port::Access::Shared, err);
        // Only a name clash is retried, for up to 100 tries; any other failure ends the write at
        // once.
        if (!f.ok() && err != EEXIST) return engErr{sysErr("open", (p.parent_path() / tmp).string(), err)};
    }
    if (!f.ok()) return engErr{sysErr("open", path, err)};
    // From here on the temporary exists, so every failure removes it before reporting and leaves
    // nothing beside the target.
    auto drop = [&](const std::string& msg) -> Err {
        port::removeAt(dir.get(), tmp);
        return engErr{msg};
    };
    if (!port::writeAll(f.get(), text.data(), text.size(), err)) return drop(sysErr("write", path, err));
    if (int e = f.reset(); e != 0) return drop(sysErr("close", path, e));
    // Replacing moves the name only: a link there is itself replaced, never written through.
    const int e = replace ? port::renameReplace(dir.get(), tmp, base) : port::renameNoReplace(dir.get(), tmp, base);
    // Without replace, an existing target makes the rename fail, and the temporary is dropped so
    // the target stays as it was.
    if (e != 0) return drop(sysErr("rename", path, e));
    return std::nullopt;
}

}  // namespace qv
