#include "engine/scan.h"

#include "engine/carve/carve.h"
#include "engine/carve/preformat.h"
#include "engine/fs/ntfs_scan.h"
#include "engine/fs/readers.h"
#include "engine/lang/lang.h"
#include "engine/lost_parts.h"
#include "engine/partitions.h"

namespace qv {

std::vector<Run> freeRuns(ByteView bitmap, int64_t base, int64_t cs, int64_t count) {
    std::vector<Run> out;
    int64_t runStart = -1;
    for (int64_t i = 0;; i++) {
        bool used = i >= count || uint64_t(i / 8) >= bitmap.size() || (bitmap[size_t(i / 8)] >> (i % 8)) & 1;
        if (!used && runStart < 0) runStart = i;
        if (used && runStart >= 0) {
            out.push_back({base + runStart * cs, (i - runStart) * cs});
            runStart = -1;
        }
        if (i >= count || uint64_t(i / 8) >= bitmap.size()) break;
    }
    return out;
}

std::string cleanName(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 32 || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '_';
    }
    return out;
}

// Entries from position first on whose data runs past the end of the source
// (a cut-short image) hold zeros there, not their content: they are graded
// poor and say why, so that neither the grade nor a save calls them good.
void Session::gradePastEnd(size_t first) {
    const int64_t srcSize = D->Size();
    const SharedStr note = L("원본 끝을 넘어선 부분 포함(읽을 수 없음)");
    std::unique_lock lk(mu);
    for (size_t i = first; i < Files.size(); i++) {
        FileEntry& e = *Files[i];
        for (const qv::Run& r : e.Runs)
            if (r.Off >= 0 && r.Len > 0 && r.Off + r.Len > srcSize) {
                e.Q = QPoor;
                e.Note = note;
                refreshFactsLocked(e);
                break;
            }
    }
}

VolScan Session::scanVol(int64_t off, int64_t size, const std::string& fs, const std::string& name) {
    VolScan res;
    if (fs.empty()) return res;
    const FsReaderEntry* reader = nullptr;
    for (const FsReaderEntry& r : fsReaders())
        if (fs == r.fs) reader = &r;
    if (!reader) {
        logf(L("%s 파일시스템은 빠른 스캔을 지원하지 않습니다 (정밀 스캔으로 검색)"), fs);
        return res;
    }
    const int64_t srcSize = D->Size();
    // the boot sector's own size counts too: a volume scan takes its size from the source
    const int64_t claimed = std::max(size, bootSize(D->read(off, fsProbeBytes), fs));
    const bool cut = claimed > 0 && claimed > srcSize - off;
    if (cut) logf(L("볼륨이 원본 끝을 넘어섭니다: 원본 %.1fGB, 볼륨 끝 %.1fGB (끝 이후는 읽을 수 없는 영역으로 처리)"),
                  double(srcSize) / 1e9, (double(off) + double(claimed)) / 1e9);
    const size_t first = fileCount();
    VolReadResult r;
    try {
        r = reader->read(*this, off, size, name);
    } catch (const std::exception& ex) {
        // A structure no check caught ends this volume's reader only; the
        // entries it added stay and the scan goes on.
        r.err = engErr{ex.what()};
    }
    if (cut) gradePastEnd(first);
    if (r.err) {
        logf(L("%s 빠른 스캔 실패: %v"), fs, r.err->Error());
        return res;
    }
    res.ok = true;
    res.vol = r.ntfs;
    if (res.vol && !res.vol->bitmap.empty()) {
        const ntfsGeo& g = res.vol->g;
        res.free = freeRuns(res.vol->bitmap, off, g.cs, res.vol->clusterCount());
    } else {
        res.free = std::move(r.free);
    }
    return res;
}

namespace {

std::string partitionFolder(const Part& p) {
    std::string top = strf(L("\\파티션%d"), p.Index);
    if (!p.Label.empty()) top.append(" ").append(cleanName(p.Label));
    if (!p.FS.empty()) top.append(" (").append(p.FS).append(")");
    return top;
}

// A source whose reader gave up (a damaged evidence file) says so in the log,
// however the scan ends.
struct StoppedSourceNote {
    Session& s;
    ~StoppedSourceNote() {
        if (!s.D) return;
        if (std::string why = s.D->SourceStopped(); !why.empty()) s.logf("%s", why);
    }
};

// Runs the folder-tree build and the results' sort order on every way out of
// Run, the error path included.
struct TreeOnExit {
    Session& s;
    ~TreeOnExit() {
        try {
            s.buildTree();
            s.indexResults();
        } catch (const std::exception&) {
            // out of memory: the results stay without trees rather than ending the program
        }
    }
};

// The whole-disk path: every listed partition, then in a deep scan the whole
// disk with the search for lost partitions.
void scanWholeDisk(Session& s, const ScanOpts& opts) {
    PartTable t = Partitions(*s.D);
    s.setInfo(L("파티션 방식"), t.style == "NONE" ? L("없음") : t.style);
    s.setParts(t.parts);
    for (const Part& p : t.parts) s.scanVol(p.Off, p.Size, p.FS, partitionFolder(p));
    if (opts.Deep && !s.Stop.load()) {
        // The boot sectors collected here are for the lost-partition search.
        carver c = carve(s, {qv::Run{0, s.D->Size()}}, nullptr, CarveOpts{opts.Cats, true});
        for (const Part& p : lostParts(*s.D, c.cands, s.Parts)) {
            if (s.Stop.load()) break;
            s.addPart(p);
            s.logf(L("잃어버린 파티션 발견: %s, 위치 %.1fGB, 크기 %.1fGB"), p.FS, double(p.Off) / 1e9, double(p.Size) / 1e9);
            size_t n = s.fileCount();
            s.scanVol(p.Off, p.Size, p.FS, strf(L("\\[찾은 파티션%d] (%s)"), p.Index, p.FS));
            // whatever its own file system says, nothing on a lost partition is reachable any more
            std::vector<const FileEntry*> lost;
            {
                std::unique_lock lk(s.mu);
                for (size_t i = n; i < s.Files.size(); i++)
                    if (!s.Files[i]->Deleted) {
                        s.Files[i]->Deleted = true;
                        s.refreshFactsLocked(*s.Files[i]);
                        lost.push_back(s.Files[i]);
                    }
            }
            for (const FileEntry* e : lost) s.recordDeleted(*e);
        }
        dedupeRaw(s);
    }
}

}  // namespace

Err Session::Run(ScanOpts opts) {
    skipLive = opts.SkipLive;
    deepScan = opts.Deep;
    verifyMax = opts.VerifyMax;
    TreeOnExit tree{*this};
    StoppedSourceNote note{*this};

    if (opts.Physical) {
        scanWholeDisk(*this, opts);
        verify();
        return std::nullopt;
    }

    Bytes boot = D->read(opts.Base, fsProbeBytes);
    std::string fs = DetectFS(boot);
    if (fs.empty() && opts.Base == 0) {
        // A table signature with no usable entry and no boot sector is a
        // disk whose partitions were deleted: searching it as a whole disk
        // finds them, a RAW volume search would not.
        PartTable t = Partitions(*D);
        if (t.style != "NONE") {
            logf(L("디스크 전체 이미지(%s, 파티션 %d개)로 인식"), t.style, t.parts.size());
            scanWholeDisk(*this, opts);
            verify();
            return std::nullopt;
        }
    }
    if (fs == "BitLocker")
        return engErr{L("BitLocker로 암호화된 드라이브입니다. 윈도우에서 잠금을 해제한 뒤 드라이브 문자로 선택해 주세요")};
    int64_t size = opts.Size > 0 ? opts.Size : D->Size() - opts.Base;
    VolScan vs = scanVol(opts.Base, size, fs, "");
    bool deep = opts.Deep;
    if (fs.empty()) {
        logf(L("파일시스템을 인식할 수 없음(RAW) → 전체 섹터 검색으로 진행"));
        deep = true;
    }
    if (deep && !Stop.load()) {
        std::vector<qv::Run> ranges{qv::Run{opts.Base, size}};
        if (opts.FreeOnly && vs.ok && !vs.free.empty()) {
            int64_t free = 0;
            for (const qv::Run& r : vs.free) free += r.Len;
            logf(L("빈 공간 %.1fGB만 검색 (사용 중인 영역 제외)"), double(free) / 1e9);
            ranges = vs.free;
        }
        carver c = carve(*this, ranges, vs.vol, CarveOpts{opts.Cats, false});
        if (int n = c.finishOld(*this); n > 0) logf(L("포맷 전 파일 기록 %d개 발견"), n);
        dedupeRaw(*this);
    }
    verify();
    return std::nullopt;
}

}  // namespace qv
