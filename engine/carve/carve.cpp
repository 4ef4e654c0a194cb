#include "engine/carve/carve.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "engine/fs/ext_records.h"
#include "engine/fs/ntfs_scan.h"
#include "engine/lang/lang.h"
#include "engine/partitions.h"

namespace qv {

namespace {

constexpr int64_t MiB = 1 << 20;
constexpr int64_t blockSize = 4 * MiB;
constexpr int64_t slack = 32 * MiB;  // read budget beyond a format's maximum size

bool isJPEG(ByteView b) { return b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF && b[3] >= 0xC0; }
bool isPNG(ByteView b) { return bytesAt(b, 0, "\x89PNG\r\n\x1a\n"); }
bool isGIF(ByteView b) { return bytesAt(b, 0, "GIF87a") || bytesAt(b, 0, "GIF89a"); }
bool isBMP(ByteView b) { return bytesAt(b, 0, "BM"); }
bool isPDF(ByteView b) { return bytesAt(b, 0, "%PDF-"); }
bool isZIP(ByteView b) { return bytesAt(b, 0, "PK\x03\x04"); }
bool isOLE(ByteView b) { return bytesAt(b, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"); }
bool isBMFF(ByteView b) { return bytesAt(b, 4, "ftyp"); }
bool isRIFF(ByteView b) { return bytesAt(b, 0, "RIFF"); }
bool isID3(ByteView b) { return bytesAt(b, 0, "ID3"); }
bool is7z(ByteView b) { return bytesAt(b, 0, "7z\xBC\xAF\x27\x1C") && b[6] == 0; }
bool isMKV(ByteView b) { return bytesAt(b, 0, "\x1A\x45\xDF\xA3"); }
bool isOgg(ByteView b) { return bytesAt(b, 0, "OggS") && b[4] == 0; }
// The first bytes of a program stream's pack header. Its leading zero byte
// is not in the first-byte table (zero sectors are common): the sector loop
// asks this test itself.
bool isPackStart(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xBA; }
bool isMPEGPS(ByteView b) { return isPackStart(b.data()); }
bool isNetpbm(ByteView b) {
    return b[0] == 'P' && b[1] >= '4' && b[1] <= '6' && (b[2] == '\n' || b[2] == ' ' || b[2] == '\r' || b[2] == '\t');
}
// TIFF in either byte order, BigTIFF, and the raw headers with a magic of their own (ORF, RW2)
bool isTIFF(ByteView b) {
    using namespace std::string_view_literals;
    for (std::string_view m : {"II*\0"sv, "MM\0*"sv, "II+\0"sv, "MM\0+"sv, "IIRO"sv, "IIRS"sv, "MMOR"sv, "IIU\0"sv})
        if (bytesAt(b, 0, m)) return true;
    return false;
}

constexpr int byResult = -1;  // the gate is the category the carver reports

struct sigRow {
    bool (*match)(ByteView b);
    int gate;
    carveFn fn;
    int64_t maxSize;
    int64_t budget;
    int64_t readSize;
};

// Tested in this order; the first row whose first bytes match decides.
const sigRow sigTable[] = {
    {isJPEG, CatPhoto, carveJPEG, 200 * MiB, 200 * MiB + slack, win::defaultReadSize},
    {isPNG, CatPhoto, carvePNG, 300 * MiB, 300 * MiB + slack, win::defaultReadSize},
    {isGIF, CatPhoto, carveGIF, 100 * MiB, 100 * MiB + slack, win::defaultReadSize},
    {isBMP, CatPhoto, carveBMP, 0, 0, 0},
    // only the directories and offset arrays are read, never the pixel data
    {isTIFF, CatPhoto, carveTIFF, 4096 * MiB, 64 * MiB, 65536},
    {isPDF, CatDocument, carvePDF, 300 * MiB, 300 * MiB + slack, win::defaultReadSize},
    {isZIP, byResult, carveZIP, 4096 * MiB, 4096 * MiB + slack, win::defaultReadSize},
    {isOLE, byResult, carveOLE, 2048 * MiB, 96 * MiB, 65536},
    {isBMFF, byResult, carveBMFF, 32768 * MiB, 32768 * MiB + slack, win::defaultReadSize},
    {isRIFF, byResult, carveRIFF, 16384 * MiB, 16384 * MiB + slack, win::defaultReadSize},
    {isID3, CatMusic, carveMP3, 200 * MiB, 200 * MiB + slack, win::defaultReadSize},
    {is7z, CatArchive, carve7z, 0, 0, 0},
    {isMKV, CatVideo, carveMKV, 32768 * MiB, 32768 * MiB + slack, win::defaultReadSize},
    {isOgg, byResult, carveOgg, 4096 * MiB, 4096 * MiB + slack, win::defaultReadSize},
    {isMPEGPS, CatVideo, carveMPEGPS, 4096 * MiB, 4096 * MiB + slack, win::defaultReadSize},
    {isNetpbm, CatPhoto, carveNetpbm, 1024 * MiB, 1024 * MiB + slack, win::defaultReadSize},
};

// The ext superblock magic at its place in the superblock.
bool looksExtSuper(ByteView b) { return b.size() >= 58 && b[56] == 0x53 && b[57] == 0xEF; }

const char* const catKeys[numCats] = {"기타", "사진", "문서", "영상", "음악", "압축"};

// First bytes worth a closer look; everything else is passed over at once.
std::array<bool, 256> firstBytes(const carver& c) {
    std::array<bool, 256> t{};
    for (int v : {0xFF, 0x89, int('G'), int('B'), int('%'), int('P'), 0xD0, int('R'), int('I'), int('7'), 0x1A, int('O'), int('M')}) t[size_t(v)] = true;
    if (c.ntfs) t['F'] = true;
    if (c.o.FindParts) t[0xEB] = t[0xE9] = true;
    return t;
}

// Reads one block on a thread of its own, so that the next block is on its
// way while the current one is examined and its files carved.
class blockReader {
public:
    explicit blockReader(Disk& disk) : d(disk), th([this] { loop(); }) {}
    blockReader(const blockReader&) = delete;
    blockReader& operator=(const blockReader&) = delete;
    ~blockReader() {
        {
            std::lock_guard lk(m);
            quit = true;
        }
        cv.notify_all();
        th.join();
    }
    void start(uint8_t* dst, int64_t off, int64_t len) {
        {
            std::lock_guard lk(m);
            job = {dst, off, len};
            pending = true;
            finished = false;
        }
        cv.notify_all();
    }
    void wait() {
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return finished; });
    }

private:
    struct task {
        uint8_t* dst = nullptr;
        int64_t off = 0, len = 0;
    };
    void loop() {
        std::unique_lock lk(m);
        for (;;) {
            cv.wait(lk, [&] { return pending || quit; });
            if (pending) {
                task t = job;
                pending = false;
                lk.unlock();
                d.ReadAt(std::span<uint8_t>(t.dst, size_t(t.len)), t.off);
                lk.lock();
                finished = true;
                cv.notify_all();
                continue;
            }
            return;
        }
    }

    Disk& d;
    std::mutex m;
    std::condition_variable cv;
    task job;
    bool pending = false, finished = true, quit = false;
    std::thread th;  // last: it starts with every other member ready
};


}  // namespace

carveRes carve7z(win& w) {
    carveRes r;
    ByteView b = w.sector();
    if (b.size() < 28) return r;
    constexpr uint64_t limit = 68719476703ULL;
    uint64_t off = le64(b, 12), len = le64(b, 20);
    if (off > limit || len > limit) return r;
    uint64_t n = off + len;
    if (n < 1 || n > limit) return r;
    if (w.sourceSize() - w.base() < int64_t(n) + 32) return r;
    r.size = int64_t(n) + 32;
    r.ext = "7z";
    r.cat = CatArchive;
    r.q = QGood;
    r.ok = true;
    return r;
}

int64_t carver::check(ByteView b, int64_t off) {
    if (b.size() < 16) return 0;
    for (const sigRow& row : sigTable) {
        if (!row.match(b)) continue;
        if (row.gate != byResult && !o.Cats[size_t(row.gate)]) return 0;
        carveRes r;
        try {
            win w(*s->D, off, row.maxSize, row.budget, row.readSize, &absent, b, &winBuf);
            r = row.fn(w);
        } catch (const std::exception&) {
            // a structure the carver's own checks missed: not this format
            return 0;
        }
        if (!r.ok || r.size <= 0 || r.cat >= numCats) return 0;
        if (row.gate == byResult && !o.Cats[r.cat]) return 0;
        return record(r, off);
    }
    if (bytesAt(b, 0, "FILE")) {
        if (ntfs && looksMFTRecord(b)) oldRec(off, b);
        return 0;
    }
    if ((b[0] == 0xEB || b[0] == 0xE9) && b.size() >= 512 && o.FindParts) bootCand(b.first(512), off);
    if (o.FindParts && looksExtSuper(b)) extCand(b, off);
    return 0;
}

void carver::extCand(ByteView b, int64_t off) {
    Bytes own;
    if (b.size() < 1024) {
        own = s->D->read(off, 1024);
        b = own;
    }
    auto sb = parseExtSuper(b.first(1024));
    if (!sb) return;
    // the primary copy sits 1024 bytes in; group g's copy starts the group's first block
    const int64_t into = sb->groupNr == 0 ? 1024 : int64_t(sb->firstData + uint64_t(sb->groupNr) * sb->perGroup) * sb->bs;
    if (off < into) return;
    Bytes boot(1024, 0);
    boot.insert(boot.end(), b.begin(), b.begin() + 1024);
    const std::string fs = extFsName(*sb);
    cands.push_back(partCand{off - into, fs, bootSize(boot, fs), std::move(boot)});
}

void carver::bootCand(ByteView b, int64_t off) {
    std::string fs = DetectFS(b);
    if (fs.empty() || fs == "BitLocker") return;
    cands.push_back(partCand{off, fs, bootSize(b, fs), Bytes(b.begin(), b.end())});
}

int64_t carver::record(const carveRes& r, int64_t off) {
    // A file-system reader already listed the file that starts here.
    if (fsStarts.count(off)) return r.size;
    int n = ++count[r.ext];
    std::string cat = L(catKeys[r.cat]);
    char num[16];
    std::snprintf(num, sizeof num, "%06d", n);
    FileEntry e;
    e.Name = r.mtime ? cat + "_" + formatWall(r.mtime, "%Y%m%d_%H%M%S") + "_" + num + "." + r.ext : cat + "_" + num + "." + r.ext;
    e.Dir = SharedStr(L("\\[RAW 검색]\\") + cat + "\\" + r.ext);
    e.Ext = r.ext;
    e.Cat = r.cat != CatOther ? r.cat : catOf(r.ext);
    e.Size = r.size;
    e.MTime = r.mtime;
    e.Deleted = true;
    e.Src = SrcRaw;
    e.Q = r.q;
    if (!r.extra.empty()) e.Extra = SharedStr(r.extra);
    e.Runs.push_back(Run{off, (r.size + 511) / 512 * 512});
    s->add(std::move(e));
    return r.size;
}

carver carve(Session& s, const std::vector<Run>& ranges, std::shared_ptr<ntfsVol> vol, CarveOpts o) {
    carver c;
    c.s = &s;
    c.o = o;
    c.ntfs = std::move(vol);
    {
        std::shared_lock lk(s.mu);
        for (const FileEntry* e : s.Files) {
            int64_t st = e->Start();
            if (st >= 0) c.fsStarts.insert(st);
        }
    }
    if (c.ntfs) c.mftSet = c.ntfs->mft;

    Disk& d = *s.D;
    const int64_t srcSize = d.Size();
    std::vector<Run> todo;
    int64_t total = 0;
    for (const Run& r : ranges) {
        int64_t a = std::max<int64_t>(r.Off, 0), e = std::min(r.Off + r.Len, srcSize);
        if (r.Off < 0 || e <= a) continue;
        todo.push_back({a, e - a});
        total += e - a;
    }
    s.setPhase(L("전체 섹터 검색 중"), total);
    s.setBytes(true);

    const std::array<bool, 256> first = firstBytes(c);
    const int64_t step = d.Sector;
    int64_t done = 0, skip = 0;

    // The block the walk reads after [pos, ...) of range ri, as far as the
    // carved files known now tell: it is read ahead while this one is examined.
    auto nextBlock = [&](size_t ri, int64_t pos) -> std::pair<int64_t, int64_t> {
        while (ri < todo.size()) {
            const int64_t end = todo[ri].Off + todo[ri].Len;
            if (pos < skip) pos = std::min(skip, end);
            if (pos < end) return {pos, std::min(blockSize, end - pos)};
            if (++ri < todo.size()) pos = todo[ri].Off;
        }
        return {-1, 0};
    };
    Bytes bufs[2] = {Bytes(size_t(blockSize + 4096)), Bytes(size_t(blockSize + 4096))};
    int cur = 0;
    std::pair<int64_t, int64_t> ahead{-1, 0};
    blockReader reader(d);  // after bufs: it finishes its read before they go

    for (size_t ri = 0; ri < todo.size(); ri++) {
        int64_t pos = todo[ri].Off;
        const int64_t end = todo[ri].Off + todo[ri].Len;
        while (pos < end) {
            if (s.Stop.load()) return c;
            if (pos < skip) {
                int64_t next = std::min(skip, end);
                done += next - pos;
                pos = next;
                s.setDone(done);
                continue;
            }
            const int64_t len = std::min(blockSize, end - pos);
            bool have = false;
            if (ahead.first >= 0) {
                reader.wait();
                if (ahead == std::pair<int64_t, int64_t>{pos, len}) {
                    cur = 1 - cur;
                    have = true;
                }
                ahead = {-1, 0};
            }
            if (!have) d.ReadAt(std::span<uint8_t>(bufs[cur].data(), size_t(len)), pos);
            ahead = nextBlock(ri, pos + len);
            if (ahead.first >= 0) reader.start(bufs[1 - cur].data(), ahead.first, ahead.second);

            const uint8_t* p = bufs[cur].data();
            for (int64_t i = 0; i < len; i += step) {
                const int64_t a = pos + i;
                if (a < skip) {
                    // jump to the first sector position at or after skip
                    i += (skip - a + step - 1) / step * step - step;
                    continue;
                }
                int64_t n;
                if (len - i < 64) {
                    // too little of the block left for the header tests: read the sector on its own
                    Bytes one = d.read(a, 512);
                    if (!first[one[0]] && !bytesAt(one, 4, "ftyp") && !(one.size() >= 4 && isPackStart(one.data())) &&
                        !(c.o.FindParts && looksExtSuper(one)))
                        continue;
                    n = c.check(one, a);
                } else {
                    if (!first[p[i]] && !(p[i + 4] == 'f' && p[i + 5] == 't' && p[i + 6] == 'y' && p[i + 7] == 'p') &&
                        !isPackStart(p + i) && !(c.o.FindParts && p[i + 56] == 0x53 && p[i + 57] == 0xEF))
                        continue;
                    n = c.check(ByteView(p + i, size_t(len - i)), a);
                }
                if (n > 0) skip = (a + n + step - 1) / step * step;
            }
            done += len;
            s.setDone(done);
            pos += len;
        }
    }
    return c;
}

}  // namespace qv
