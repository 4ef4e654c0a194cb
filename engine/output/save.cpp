#include "engine/output/save.h"
#include "engine/utf8_path.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>

#include "engine/lang/lang.h"
#include "engine/output/content.h"
#include "engine/output/csv.h"
#include "engine/output/new_files.h"
#include "engine/query.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr size_t writeBuf = 1 << 20;
constexpr size_t listBuf = 4096;
constexpr size_t zeroPiece = 64 << 10;
constexpr size_t maxComp = 200;
constexpr size_t maxExt = 16;
constexpr int maxNumbered = 100000;

const char* const catFolder[numCats] = {"기타", "사진", "문서", "영상", "음악", "압축"};

const std::set<std::string>& reservedNames() {
    static const std::set<std::string> s = [] {
        std::set<std::string> r{"CON", "PRN", "AUX", "NUL"};
        for (int i = 1; i <= 9; i++) {
            r.insert(strf("COM%d", i));
            r.insert(strf("LPT%d", i));
        }
        return r;
    }();
    return s;
}

// Width of the UTF-8 character at s[i], or 0 when the bytes there are not one.
size_t runeWidth(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0x100u; };
    auto cont = [&](size_t k) { return (b(k) & 0xC0) == 0x80 && b(k) < 0x100; };
    unsigned c = b(0);
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return b(1) >= lo && b(1) <= hi && cont(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return b(1) >= lo && b(1) <= hi && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

// The first n bytes of s, shortened so that no character is cut in two.
std::string_view cutUtf8(std::string_view s, size_t n) {
    if (n >= s.size()) return s;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
    return s.substr(0, n);
}

std::string sysErr(const char* op, const std::string& path, int e) { return strf("%s %s: %s", op, path, port::errorText(e)); }

// A buffered file writer. The first error sticks: later writes and the flush
// report it again.
class bufWriter : public Sink {
public:
    bufWriter(port::Native fd, std::string path, Bytes& buf) : fd(fd), path(std::move(path)), buf(buf) {}

    WriteRes Write(ByteView p) override {
        if (err) return WriteRes{0, err};
        int64_t total = 0;
        while (p.size() > buf.size() - used) {
            size_t take;
            if (used == 0) {  // a large write skips the buffer
                take = p.size();
                if (!raw(p.data(), take)) return WriteRes{total, err};
            } else {
                take = buf.size() - used;
                std::memcpy(buf.data() + used, p.data(), take);
                used += take;
                if (!flush()) return WriteRes{total, err};
            }
            total += int64_t(take);
            p = p.subspan(take);
        }
        std::memcpy(buf.data() + used, p.data(), p.size());
        used += p.size();
        return WriteRes{total + int64_t(p.size()), std::nullopt};
    }

    // Writes what is buffered; false (with err set) on failure.
    bool flush() {
        if (err) return false;
        if (used == 0) return true;
        bool ok = raw(buf.data(), used);
        used = 0;
        return ok;
    }

    Err err;

private:
    bool raw(const uint8_t* p, size_t n) {
        int e = 0;
        if (port::writeAll(fd, p, n, e)) return true;
        err = engErr{sysErr("write", path, e)};
        return false;
    }

    port::Native fd;
    std::string path;
    Bytes& buf;
    size_t used = 0;
};

// name itself when it is not taken, else the first free "stem (n).ext";
// nothing when every numbered name is taken.
template <class Taken>
std::optional<std::string> firstFree(const std::string& name, Taken taken) {
    if (!taken(name)) return name;
    std::string_view ext = pathExt(name);
    std::string stem = name.substr(0, name.size() - ext.size());
    for (int n = 2; n < maxNumbered; n++) {
        std::string p = strf("%s (%d)%s", stem, n, std::string(ext));
        if (!taken(p)) return p;
    }
    return std::nullopt;
}

// Whether anything (a link included) has this name inside the folder dir. Any
// failure to look means nothing usable is there; the exclusive create that
// follows still refuses to replace a file.
bool takenAt(port::Native dir, const std::string& name) { return port::existsAt(dir, name); }

// The moment a stored wall-clock time names in the local time zone.
std::optional<int64_t> wallMoment(int64_t wall) {
    std::tm tm{};
    if (!port::utcTime(wall, tm)) return std::nullopt;
    tm.tm_isdst = -1;  // the zone's own rule for that date
    return int64_t(std::mktime(&tm));
}

// The folders of one save, reached through descriptors from the save folder,
// so that a link planted under any of their names is never followed. The last
// folder used stays open: files arrive grouped by folder.
class FolderWalk {
public:
    FolderWalk(port::Native root, std::string rootPath) : root(root), rootPath(std::move(rootPath)) {}

    // The descriptor of the folder comps below the root, made where missing;
    // FileHandle::none with err set when it cannot be made or opened.
    port::Native open(const std::vector<std::string>& comps, int& err) {
        if (root == FileHandle::none) {
            err = EBADF;
            return FileHandle::none;
        }
        if (comps == lastComps && (comps.empty() || last.ok())) return comps.empty() ? root : last.get();
        lastComps.clear();
        last.reset();
        FileHandle cur;
        for (const std::string& c : comps) {
            FileHandle next = subFolderAt(cur.ok() ? cur.get() : root, c, err);
            if (!next.ok()) return FileHandle::none;
            cur = std::move(next);
        }
        lastComps = comps;
        last = std::move(cur);
        return comps.empty() ? root : last.get();
    }
    std::string path(const std::vector<std::string>& comps, const std::string& name) const {
        fs::path p = utf8Path(rootPath);
        for (const std::string& c : comps) p /= utf8Path(c);
        return utf8String(p / utf8Path(name));
    }

private:
    port::Native root;
    std::string rootPath;
    std::vector<std::string> lastComps;
    FileHandle last;
};

}  // namespace

SaveResult::SaveResult(const SaveResult& o) { *this = o; }

SaveResult& SaveResult::operator=(const SaveResult& o) {
    if (this == &o) return *this;
    std::scoped_lock lk(mu, o.mu);
    Dest = o.Dest;
    Total = o.Total;
    Done = o.Done;
    OK = o.OK;
    Partial = o.Partial;
    Fail = o.Fail;
    Bytes = o.Bytes;
    ByCat = o.ByCat;
    BySize = o.BySize;
    Cur = o.Cur;
    Errors = o.Errors;
    Secs = o.Secs;
    List = o.List;
    Stopped = o.Stopped;
    Writing = o.Writing;
    Abandoned = o.Abandoned;
    return *this;
}

std::string safeComp(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        size_t w = runeWidth(name, i);
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (w == 0) {
            out += "\xEF\xBF\xBD";
            i++;
            continue;
        }
        if (w == 1 && (c < 0x20 || std::strchr("<>:\"/\\|?*", c))) out += '_';
        else out.append(name.substr(i, w));
        i += w;
    }
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    if (out.empty()) return "_";
    std::string stem = out.substr(0, out.find('.'));
    for (char& ch : stem)
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 32);
    if (reservedNames().count(stem)) out = "_" + out;
    if (out.size() > maxComp) {
        std::string ext(pathExt(out));
        if (ext.size() <= maxExt) out = std::string(cutUtf8(out, maxComp - ext.size())) + ext;
        else out = std::string(cutUtf8(out, maxComp));
    }
    return out;
}

std::string_view pathExt(std::string_view path) {
    for (size_t i = path.size(); i-- > 0;) {
        if (path[i] == '/' || path[i] == '\\') return {};
        if (path[i] == '.') return path.substr(i);
    }
    return {};
}

std::optional<std::string> uniquePath(const std::string& path) {
    return firstFree(path, [&](const std::string& p) { return port::existsAt(port::cwd, p); });
}

bool SetTime(const std::string& path, int64_t wall) {
    std::optional<int64_t> t = wallMoment(wall);
    return t && port::setPathTimes(path, *t);
}

std::string saveFolderName() {
    std::tm tm{};
    port::localTime(int64_t(std::time(nullptr)), tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    return L("복구_") + buf;
}

Err makeSaveFolder(const std::string& parent, FileHandle& folder, std::string& path) {
    std::error_code ec;
    fs::create_directories(utf8Path(parent), ec);  // the user's own choice of place
    return makeFreshFolder(parent, saveFolderName(), folder, path);
}

void Session::Save(const std::vector<FileEntry*>& files, const std::string& dest, const SaveOpts& opts, SaveResult& res,
                   const std::atomic<bool>& stop) {
    // dest is the caller's own folder: made when missing, but never a link.
    std::error_code ec;
    if (utf8Path(dest).has_parent_path()) fs::create_directories(utf8Path(dest).parent_path(), ec);
    port::makeFolderAt(port::cwd, dest);
    int err = 0;
    FileHandle folder = port::openFolderAt(port::cwd, dest, err);
    Save(files, folder.get(), dest, opts, res, stop);
}

void Session::Save(const std::vector<FileEntry*>& files, FileHandle::Native folder, const std::string& dest, const SaveOpts& opts,
                   SaveResult& res, const std::atomic<bool>& stop) {
    auto start = std::chrono::steady_clock::now();
    auto secs = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    {
        std::lock_guard lk(res.mu);
        res.Dest = dest;
        res.Total = int(files.size());
    }
    // Every file and folder is made through the save folder's descriptor.
    FolderWalk folders(folder, dest);
    // every output path starts with this; the list shows what follows it
    const std::string destPrefix = utf8String(utf8Path(dest) / "");

    Bytes listBytes(listBuf);
    FileHandle listFd;
    std::optional<bufWriter> list;
    if (auto ln = folder != FileHandle::none ? firstFree(L("복구목록.csv"), [&](const std::string& n) { return takenAt(folder, n); })
                              : std::nullopt) {
        int e = 0;
        listFd = port::createNewAt(folder, *ln, port::Access::Shared, e);
        if (listFd.ok()) {
            const std::string lp = folders.path({}, *ln);
            static const uint8_t bom[3] = {0xEF, 0xBB, 0xBF};
            port::writeAll(listFd.get(), bom, 3, e);
            list.emplace(listFd.get(), lp, listBytes);
            std::string head = csvRecord({L("원래 위치"), L("저장 위치"), L("크기"), L("수정 날짜"), L("결과"), L("비고")});
            list->Write(ByteView(reinterpret_cast<const uint8_t*>(head.data()), head.size()));
            std::lock_guard lk(res.mu);
            res.List = lp;
        }
    }

    Bytes buf(writeBuf);
    static const Bytes zeros(zeroPiece);
    bool cutByStop = false;
    for (const FileEntry* ep : files) {
        if (stop.load()) {
            std::lock_guard lk(res.mu);
            res.Stopped = true;
            break;
        }
        const FileEntry& e = *ep;
        std::vector<std::string> comps;
        if (opts.KeepDirs) {
            std::string_view d = e.Dir.str();
            while (!d.empty() && d.front() == '\\') d.remove_prefix(1);
            while (!d.empty() && d.back() == '\\') d.remove_suffix(1);
            while (!d.empty()) {
                size_t cut = d.find('\\');
                std::string_view comp = d.substr(0, cut);
                if (!comp.empty()) comps.push_back(safeComp(comp));
                d = cut == std::string_view::npos ? std::string_view() : d.substr(cut + 1);
            }
        } else {
            comps.push_back(L(catFolder[e.Cat < numCats ? e.Cat : 0]));
        }
        int err = 0;
        const port::Native dirFd = folders.open(comps, err);

        const std::string want = safeComp(e.Name);
        std::optional<std::string> outName =
            dirFd != FileHandle::none ? firstFree(want, [&](const std::string& n) { return takenAt(dirFd, n); }) : std::nullopt;
        const std::string outPath = folders.path(comps, outName ? *outName : want);
        {
            std::lock_guard lk(res.mu);
            if (res.Abandoned) break;
            res.Cur = e.Name;
            res.Writing = outPath;  // named before it exists, so a leaving program can remove it
        }
        int64_t badBefore = D ? D->Bad.load() : 0;
        std::string result = L("완료");
        // Grades and notes may still change under the catalogue lock (the
        // recoverability check), so take this file's copy under it.
        std::string note;
        uint8_t grade = QNone;
        {
            std::shared_lock lk(mu);
            note = e.Note.str();
            grade = e.Q;
        }
        bool failed = false;
        auto fail = [&](const std::string& msg) {
            failed = true;
            result = L("실패");
            note = msg;
            std::lock_guard lk(res.mu);
            res.Fail++;
            if (res.Errors.size() < maxSaveErrors) res.Errors.push_back(e.Name + ": " + msg);
        };

        if (dirFd != FileHandle::none) err = EEXIST;  // every numbered name taken: fail rather than overwrite
        FileHandle out = outName ? port::createNewAt(dirFd, *outName, port::Access::Shared, err) : FileHandle();
        const port::Native fd = out.get();
        if (!out.ok()) {
            fail(sysErr("open", outPath, err));
        } else {
            bufWriter w(fd, outPath, buf);
            ReadOut r = WriteFile(e, w, 0);
            bool zeroFilled = false;
            if (r.Short && r.n < e.Size) {
                // The extents ended early: the rest of the file is zeros.
                int64_t left = e.Size - r.n;
                while (left > 0 && !w.err) {
                    if (stop.load()) {
                        r.err = engErr{L("중지됨")};
                        break;
                    }
                    size_t n = size_t(std::min<int64_t>(left, int64_t(zeroPiece)));
                    w.Write(ByteView(zeros).first(n));
                    left -= int64_t(n);
                }
                if (!r.err) {
                    note = L("끝부분 위치 정보 없음(0으로 채움)");
                    zeroFilled = true;
                }
            }
            bool flushed = w.flush();
            if (!r.err && flushed && opts.SetTime && e.MTime > 0)
                if (std::optional<int64_t> t = wallMoment(e.MTime)) port::setFileTimes(fd, *t);
            out.reset();
            if (r.err || !flushed) {
                if (stop.load()) cutByStop = true;  // the file was given up, not unreadable
                fail(r.err ? r.err->Error() : w.err->Error());
                port::removeAt(dirFd, *outName);
            } else {
                bool bad = D && D->Bad.load() != badBefore;
                std::lock_guard lk(res.mu);
                if (bad || grade == QPoor || zeroFilled) {
                    res.Partial++;
                    result = L("일부 손상 가능");
                    if (bad) note = L("읽을 수 없는 섹터 포함");
                } else {
                    res.OK++;
                }
            }
        }
        if (!failed) {
            {
                std::lock_guard lk(res.mu);
                res.Bytes += e.Size;
                res.ByCat[e.Cat < numCats ? e.Cat : 0]++;
                res.BySize[e.Cat < numCats ? e.Cat : 0] += e.Size;
            }
        }
        if (list) {
            std::string rel = outPath.substr(std::min(outPath.size(), destPrefix.size()));
            std::string row = csvRecord({e.Dir.str() + "\\" + e.Name, rel, std::to_string(e.Size), formatWall(e.MTime, "%Y-%m-%d %H:%M"), result, note});
            list->Write(ByteView(reinterpret_cast<const uint8_t*>(row.data()), row.size()));
        }
        std::lock_guard lk(res.mu);
        res.Writing.clear();
        res.Done++;
        res.Secs = secs();
    }
    {
        std::lock_guard lk(res.mu);
        res.Cur.clear();
        res.Secs = secs();
        if (cutByStop) res.Stopped = true;
    }
    if (list) list->flush();
}

}  // namespace qv
