// Signature search of a deep scan: every sector start is compared with the
// first bytes of the known formats, and the format's carver decides whether a
// whole file starts there and how long it is.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/bytes.h"
#include "engine/disk.h"
#include "engine/fs/ntfs_records.h"
#include "engine/session.h"

namespace qv {

struct ntfsVol;

struct CarveOpts {
    std::array<bool, numCats> Cats{true, true, true, true, true, true};
    bool FindParts = false;  // collect boot sectors (whole-disk search only)
};

// A boot sector met during the search: a lost-partition candidate.
struct partCand {
    int64_t off = 0;
    std::string fs;
    int64_t size = 0;
    Bytes boot;
};

// What a carver found at a candidate's first byte.
struct carveRes {
    int64_t size = 0;
    std::string ext;
    uint8_t cat = CatOther;
    int64_t mtime = 0;
    std::string extra;
    uint8_t q = QGood;
    bool ok = false;
};

// Per search pattern, one stretch of absolute offsets [low, high] known to
// hold no occurrence of it.
using absentMemo = std::map<std::string, std::pair<int64_t, int64_t>, std::less<>>;

// A bounded, buffered view of the source starting at a candidate's first
// byte. Positions are relative to that byte.
class win {
public:
    static constexpr int64_t defaultReadSize = 262144;

    // scratch, when given, is used as the window's buffer, so that the many
    // windows of one search share one allocation.
    win(Disk& d, int64_t base, int64_t maxSize, int64_t budget, int64_t readSize = defaultReadSize,
        absentMemo* memo = nullptr, ByteView sector = {}, Bytes* scratch = nullptr);

    // n bytes at pos, or nothing when they lie beyond the maximum size or the
    // source, or when reading them would exceed the read budget. The view is
    // valid until the next call.
    std::optional<ByteView> at(int64_t pos, int64_t n);
    // Like at, but a copy that stays valid.
    std::optional<Bytes> get(int64_t pos, int64_t n);
    // First occurrence of pat that lies within [from, to), or -1; memoised.
    int64_t find(std::string_view pat, int64_t from, int64_t to);
    // The same search without the memo.
    int64_t find2(std::string_view pat, int64_t from, int64_t to);

    // The bytes the search passed for the candidate's sector (at least 16).
    ByteView sector() const { return sec; }
    int64_t base() const { return base_; }
    int64_t maxSize() const { return max_; }
    int64_t sourceSize() const { return d.Size(); }
    int64_t bytesRead() const { return nread; }

private:
    Disk& d;
    int64_t base_;
    int64_t max_;
    int64_t budget;
    int64_t readSize;
    absentMemo* memo;
    ByteView sec;
    Bytes own;
    Bytes& buf;
    int64_t cachePos = -1;
    int64_t cacheLen = 0;
    int64_t nread = 0;
};

// Every format carver has this shape; the dispatch table in carve.cpp lists them.
using carveFn = carveRes (*)(win& w);

carveRes carveJPEG(win& w);
carveRes carvePNG(win& w);
carveRes carveGIF(win& w);
carveRes carveBMP(win& w);  // judges the sector's own bytes only
carveRes carvePDF(win& w);
carveRes carveZIP(win& w);
carveRes carveOLE(win& w);
carveRes carveBMFF(win& w);
carveRes carveRIFF(win& w);
carveRes carveMP3(win& w);
carveRes carveMKV(win& w);
carveRes carve7z(win& w);  // judges the sector's own bytes and the source size
carveRes carveOgg(win& w);
carveRes carveMPEGPS(win& w);
carveRes carveNetpbm(win& w);

struct exifData {
    int64_t time = 0;  // local wall-clock seconds, 0 = none
    std::string camera;
};
// Camera model and date of an APP1 segment's bytes after its length field.
exifData exifInfo(ByteView data);
// "YYYY:MM:DD HH:MM:SS" as wall-clock seconds; 0 unless it parses exactly
// into a real date after 1990 (and, as every stored time, before 2101).
int64_t exifTime(const std::string& t);

// TIFF and the camera raws built on it (tiff.cpp).
carveRes carveTIFF(win& w);

struct vintRes {
    int64_t value = 0;  // -1 for the reserved "unknown size"
    int len = 0;
    bool ok = false;
};
// One EBML variable-length integer.
vintRes vint(ByteView b);

// The state of one signature search.
struct carver {
    Session* s = nullptr;
    CarveOpts o;
    std::unordered_set<int64_t> fsStarts;
    std::shared_ptr<ntfsVol> ntfs;
    std::map<uint32_t, mftRec> old;  // filled by the pre-format record reader
    std::vector<Run> mftSet;
    std::vector<partCand> cands;
    std::map<std::string, int> count;
    absentMemo absent;
    Bytes winBuf;  // shared by the windows of this search

    // Examines one sector start (b: at least 16 bytes for any match); returns
    // the size of a file carved there, 0 when none.
    int64_t check(ByteView b, int64_t off);
    // Hand-off of a sector that looks like a file record of an earlier MFT
    // (preformat.cpp, like the two below).
    void oldRec(int64_t off, ByteView b);
    // Whether off lies inside the current MFT's extents.
    bool inCurMFT(int64_t off) const;
    // Turns the kept old records into deleted entries under the pre-format
    // folder; returns how many were added.
    int finishOld(Session& scan);

private:
    int64_t record(const carveRes& r, int64_t off);
    void bootCand(ByteView b, int64_t off);
    // An ext superblock (or a backup copy) whose magic lies at b's byte 56.
    void extCand(ByteView b, int64_t off);
};

// The signature search over ranges of s's source, in order.
carver carve(Session& s, const std::vector<Run>& ranges, std::shared_ptr<ntfsVol> vol, CarveOpts o);

}  // namespace qv
