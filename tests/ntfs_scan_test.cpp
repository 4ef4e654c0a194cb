/*
 * Tests the NTFS volume scan at three levels. Fixture images are scanned through Session and
 * compared with their manifests: place, size, state, times, layout, grade and content.
 * ntfsVol::emit runs over hand-made mftRec maps to pin down folder paths, skipped entries, grades
 * and how data extents and sizes are assembled. Whole volumes built in memory by VolBuilder and
 * RecBuilder go through ScanNTFS to check boot and MFT fallbacks, chunked reads, record ordering
 * and limits. scanned keeps one Session per image and mode, so every test using the same fixture
 * inspects the same scan.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "engine/fs/ntfs_scan.h"
#include "engine/lang/lang.h"
#include "engine/session.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;

namespace {

// A file reference holds the record number in the low bits and the sequence number in the top 16
// bits.
uint64_t ref(uint32_t num, uint16_t seq) { return uint64_t(num) | uint64_t(seq) << 48; }
// The full catalogue path, as the manifest checks and the emit tests compare it.
std::string pathOf(const FileEntry& e) { return e.Dir.str() + "\\" + e.Name; }

// ---------------------------------------------------------------------------
// Generated images: manifest rows, original contents, a scan per image.

// The content a found file's extents describe, cut to its size.
Bytes contentOf(Disk& d, const FileEntry& e) {
    // Resident data is cut to the file size. Otherwise the runs are read in order until Size bytes
    // are gathered: for Size 5000 over two 4096-byte runs, that is 4096 bytes and then 904. A run
    // with a negative offset is sparse and reads as zeros.
    if (!e.Res.empty()) return Bytes(e.Res.begin(), e.Res.begin() + std::min<size_t>(e.Res.size(), size_t(e.Size)));
    Bytes out;
    for (const qv::Run& r : e.Runs) {
        int64_t take = std::min(r.Len, e.Size - int64_t(out.size()));
        if (take <= 0) break;
        Bytes part = r.Off < 0 ? Bytes(size_t(take)) : d.read(r.Off, size_t(take));
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Manifest paths are relative and use slashes. Catalogue paths start with a backslash.
std::string winPath(std::string p) {
    std::replace(p.begin(), p.end(), '/', '\\');
    return "\\" + p;
}

// The first call per image and mode runs the scan, and later calls return the same Session. A
// failure inside Run is reported only in the test that made that first call.
std::shared_ptr<Session> scanned(const std::string& img, bool physical = false) {
    // A static cache keyed by image name and physical flag.
    static std::map<std::pair<std::string, bool>, std::shared_ptr<Session>> cache;
    auto& s = cache[{img, physical}];
    if (!s) {
        auto d = openFixture(img);
        // A fixture that cannot be opened leaves an empty cache slot, so the next call tries
        // again.
        if (!d) return nullptr;
        s = std::make_shared<Session>(d);
        ScanOpts o;
        o.Physical = physical;
        EXPECT_FALSE(s->Run(o));
    }
    return s;
}

// A multimap, so an entry listed twice under the same path shows up as a count of 2.
std::multimap<std::string, const FileEntry*> byPath(Session& s) {
    std::multimap<std::string, const FileEntry*> m;
    for (const FileEntry* e : s.Files) m.emplace(pathOf(*e), e);
    return m;
}

// Where a manifest row must show up: emptied recycle-bin items return to the
// former places that the fixture's "$I" records name.
std::string expectedPath(const ManifestRow& r) {
    static const std::pair<std::string, std::string> origins[] = {
        {"$RABC123.docx", "\\Users\\me\\Documents\\report-2022.docx"},
        {"$RDEF456", "\\Users\\me\\Pictures\\Holiday"},
    };
    std::string p = winPath(r.path);
    // Only deleted rows under $Recycle.Bin are moved. Live ones stay where they are.
    if (r.state != "deleted" || r.path.rfind("$Recycle.Bin/", 0) != 0) return p;
    // The item must be followed by the end of the path or by a backslash, so the contents of a
    // recycled folder move with it: …\$RDEF456\a.jpg becomes \Users\me\Pictures\Holiday\a.jpg.
    for (const auto& [item, former] : origins) {
        size_t at = p.find("\\" + item);
        if (at != std::string::npos && (at + 1 + item.size() == p.size() || p[at + 1 + item.size()] == '\\'))
            return former + p.substr(at + 1 + item.size());
    }
    return p;
}

// The fixture file's modification time, in the same local wall-clock form as the entry times, or 0
// when stat fails.
int64_t imageWallTime(const std::string& img) {
    struct stat st {};
    if (stat(fixture(img).c_str(), &st) != 0) return 0;
    return localWall(st.st_mtime);
}

// Checks every file row of an image's manifest against the catalogue:
// place, size, state, times, layout, grade and the content its extents hold.
void checkAgainstManifest(Session& s, const std::string& img, const std::function<std::string(const ManifestRow&)>& where) {
    // The times are judged against the image's own build time, not the current clock.
    auto found = byPath(s);
    int64_t built = imageWallTime(img);
    size_t files = 0;
    for (const ManifestRow& r : manifestRows(img)) {
        if (r.kind != "file") continue;
        files++;
        // The caller chooses where each row should appear. This lets the same checks serve
        // recycle-bin remapping and per-partition top folders.
        std::string p = where(r);
        SCOPED_TRACE(r.path + " -> " + p);
        // Each manifest file must map to exactly one catalogue entry.
        ASSERT_EQ(found.count(p), 1u);
        const FileEntry& e = *found.find(p)->second;
        EXPECT_EQ(e.Size, r.size);
        EXPECT_EQ(e.Deleted, r.state == "deleted");
        EXPECT_EQ(e.Src, SrcNTFS);
        // files were written while the image was built, shortly before it was closed
        EXPECT_LE(e.MTime, built + 5);
        EXPECT_GE(e.MTime, built - 1800);
        EXPECT_LE(e.CTime, e.MTime);
        EXPECT_GE(e.CTime, built - 1800);
        if (r.hasTag("resident")) {
            EXPECT_TRUE(e.Runs.empty() && !e.Res.empty());
        }
        if (r.hasTag("sparse")) {
            EXPECT_TRUE(std::any_of(e.Runs.begin(), e.Runs.end(), [](const qv::Run& x) { return x.Off < 0; }));
        }
        if (r.hasTag("fragmented")) {
            EXPECT_GT(e.Frags(), 1);
        }
        // Clusters that another file took give a grade below Good with a note. Their contents and
        // layout are not compared.
        if (r.hasTag("reused")) {
            EXPECT_LT(e.Q, QGood);
            EXPECT_FALSE(e.Note.empty());
            continue;  // its clusters belong to another file now
        }
        if (r.hasTag("contiguous")) {
            EXPECT_EQ(e.Frags(), 1);
        }
        // "$I" records carry the recycled item's extension without its format,
        // so the header check may grade them down; their content is still checked
        bool iRecord = r.path.rfind("$Recycle.Bin/", 0) == 0 && e.Name.rfind("$I", 0) == 0;
        if (!iRecord) {
            EXPECT_EQ(e.Q, QGood) << e.Note.str();
        }
        if (r.hasTag("compressed")) continue;  // the extents hold compressed units
        Bytes want = originalBytes(img, r.path);
        EXPECT_TRUE(contentOf(*s.D, e) == want) << "content differs from the original";
    }
    // The catalogue must hold nothing beyond the manifest's files, such as metadata files or
    // folders.
    EXPECT_EQ(s.Files.size(), files) << "entries that are not user files of the volume";
}

TEST(NtfsImage, ListsEveryFileInItsFolderWithSizeTimesExtentsAndGrade) {
    auto s = scanned("ntfs.img");
    ASSERT_TRUE(s);
    checkAgainstManifest(*s, "ntfs.img", expectedPath);
    // VolInfo keys and values are localised texts, so they are looked up through L.
    EXPECT_EQ(s->VolInfo[L("파일시스템")], L("NTFS"));
    EXPECT_EQ(s->VolInfo[L("클러스터")], strf(L("%d바이트"), 4096));
}

TEST(NtfsImage, GradesAndNotes) {
    auto s = scanned("ntfs.img");
    ASSERT_TRUE(s);
    auto found = byPath(*s);
    struct Case {
        const char* path;
        uint8_t q;
        const char* note;  // a Korean key, "" for none
        int64_t comp;
    } cases[] = {
        {"\\Reuse\\victim.jpg", QPoor, "대부분 다른 파일로 덮어씀", 0},  // its clusters went to new_owner.bin
        {"\\deleted_small.txt", QGood, "", 0},                         // resident
        {"\\Compressed\\comp.txt", QGood, "NTFS 압축 파일", 4096 << 4},
        {"\\Users\\me\\Pictures\\Trip 2023\\IMG_0003.jpg", QGood, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(found.count(c.path), 1u);
        const FileEntry& e = *found.find(c.path)->second;
        EXPECT_EQ(e.Q, c.q);
        EXPECT_EQ(e.Note.str(), *c.note ? L(c.note) : "");
        // Comp holds the compression unit in bytes, and 0 for files that are not compressed.
        EXPECT_EQ(e.Comp, c.comp);
    }
}

TEST(NtfsImage, RecordsDesktopIniAliases) {
    auto s = scanned("ntfs.img");
    ASSERT_TRUE(s);
    using V = std::vector<std::string>;
    // Every localised folder name found in desktop.ini is kept, in file order.
    EXPECT_EQ(s->dirAlias["\\Users\\me\\Documents"],
              (V{"문서", "ドキュメント", "文档", "文件", "Documentos", "Dokumente", "Tài liệu", "Документы"}));
    EXPECT_EQ(s->dirAlias["\\Users\\me\\Pictures"],
              (V{"사진", "ピクチャ", "图片", "圖片", "Imágenes", "Images", "Bilder", "Hình ảnh", "Изображения"}));
}

// A zeroed first sector hides the volume from file-system detection, so the
// reader is asked directly, as the lost-partition search does.
TEST(NtfsImage, DamagedCopiesAreReadThroughTheirBackups) {
    struct Case {
        const char* img;
        const char* log;
    } cases[] = {
        {"ntfs-bootdamaged.img", "주 부트 섹터 손상 → 백업 부트 섹터 사용"},
        {"ntfs-mirror.img", "$MFT 손상 → $MFTMirr 사용"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.img);
        auto d = openFixture(c.img);
        ASSERT_TRUE(d);
        Session s(d);
        // The whole image is scanned as one NTFS volume with an empty root.
        VolScan v = s.scanVol(0, d->Size(), "NTFS", "");
        ASSERT_TRUE(v.ok);
        ASSERT_TRUE(v.vol);
        EXPECT_FALSE(v.free.empty());
        auto log = s.logLines();
        // Each repair must log exactly one line, the one naming the fallback used.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find(L(c.log)), std::string::npos);
        s.verify();
        checkAgainstManifest(s, c.img, expectedPath);
    }
}

// Multi-partition disks put each volume's files under a top folder. That folder is named from the
// partition number, its label if it has one, and the file system.
TEST(NtfsWholeDisk, ListsEachPartitionsFilesUnderItsTopFolder) {
    struct Case {
        const char* img;
        bool physical;  // false: recognised as a whole disk by its table
        const char* labels[2];
    } cases[] = {
        {"ntfs-mbr2.img", false, {"", ""}},
        {"ntfs-gpt2.img", true, {"QV Left", "QV Right"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.img);
        auto s = scanned(c.img, c.physical);
        ASSERT_TRUE(s);
        ASSERT_EQ(s->Parts.size(), 2u);
        // Manifest paths start with the partition digit and a slash, so r.path[0] gives the number
        // and substr(2) gives the path within the volume.
        checkAgainstManifest(*s, c.img, [&](const ManifestRow& r) {
            int part = r.path[0] - '0';
            std::string top = strf(L("\\파티션%d"), part);
            if (*c.labels[part - 1]) top += std::string(" ") + c.labels[part - 1];
            return top + " (NTFS)" + winPath(r.path.substr(2));
        });
    }
}

// The JSON output must list the emptied recycle-bin item at its former folder, flagged deleted.
TEST(NtfsImage, CommandLineListsDeletedFiles) {
    CliResult r = runCli({"scan", "--json", fixture("ntfs.img")});
    ASSERT_EQ(r.code, 0) << r.err;
    auto j = nlohmann::json::parse(r.out);
    bool seen = false;
    for (const auto& f : j["files"])
        if (f["n"] == "report-2022.docx" && f["d"] == "\\Users\\me\\Documents" && f["x"] == true) seen = true;
    EXPECT_TRUE(seen) << "the emptied recycle-bin item is not listed at its former place";
}

// ---------------------------------------------------------------------------
// emit over records made by hand.

mftRec dirRec(uint32_t num, uint16_t seq, bool inUse, uint64_t parent, const std::string& name) {
    mftRec r;
    r.num = num;
    r.seq = seq;
    // Flag bit 1 (value 2) marks a directory, and bit 0 marks the record in use. The name uses
    // namespace 1.
    r.flags = uint16_t((inUse ? 1 : 0) | 2);
    r.names.push_back({parent, name, 1, 0, 0, 0});
    return r;
}

mftRec fileRec(uint32_t num, bool inUse, uint64_t parent, const std::string& name, std::vector<dataExt> data = {}) {
    mftRec r;
    r.num = num;
    r.seq = 1;
    r.flags = inUse ? 1 : 0;
    // Files get namespace 3. hasData is set even when no extents are given, since a record without
    // it is dropped, as the nodata case shows.
    r.names.push_back({parent, name, 3, 0, 0, 0});
    r.hasData = true;
    r.data = std::move(data);
    return r;
}

// A non-resident extent starting at vcn, with its runs in clusters and the size it records. The
// size counts only on the extent at vcn 0.
dataExt nonRes(int64_t vcn, std::vector<lrun> runs, int64_t size, uint16_t flags = 0, int64_t cu = 0) {
    dataExt d;
    d.vcn = vcn;
    d.runs = std::move(runs);
    d.size = size;
    d.flags = flags;
    d.cu = cu;
    return d;
}

// A resident extent whose size is the length of its bytes.
dataExt resident(Bytes b) {
    dataExt d;
    d.resident = true;
    d.size = int64_t(b.size());
    d.res = std::move(b);
    return d;
}

struct EmitRig {
    // A 4 KiB memory disk gives emit a Session to add entries to. Nothing is read from it.
    std::shared_ptr<Session> s = std::make_shared<Session>(memDisk(Bytes(4096)));
    // Only the fields these tests need are set: 4 KiB clusters, 512-byte sectors and the root
    // prefix put before every path.
    ntfsVol v;
    EmitRig(std::string root = "") {
        v.s = s.get();
        v.g.cs = 4096;
        v.g.bps = 512;
        v.root = std::move(root);
    }
    // Records are keyed by number, so adding a second record with the same number replaces the
    // first.
    void add(mftRec r) { v.recs[r.num] = std::move(r); }
    // Runs emit once and maps each entry by path. Two entries with the same path would collapse
    // into one, so each test gives its files distinct paths.
    std::map<std::string, const FileEntry*> run() {
        v.emit(*s);
        std::map<std::string, const FileEntry*> m;
        for (const FileEntry* e : s->Files) m[pathOf(*e)] = e;
        return m;
    }
};

TEST(NtfsEmit, FolderPathsSkipsAndOrphans) {
    EmitRig rig("\\P1");
    // Files whose folder chain cannot be resolved land under this folder below the root.
    const std::string orphan = "\\P1" + L("\\[위치 모름]");
    rig.add(dirRec(30, 3, true, ref(5, 5), "Docs"));
    // a.txt names this folder at sequence 7. The folder was freed, which raised its sequence by
    // one to 8, so the chain is still followed and the file keeps its path.
    rig.add(dirRec(31, 8, false, ref(30, 3), "Freed"));   // freed: its sequence went from 7 to 8
    // The record now holds a live folder at sequence 9, so b.txt's reference to sequence 4 no
    // longer matches and b.txt becomes an orphan.
    rig.add(dirRec(32, 9, true, ref(5, 5), "Reused"));    // now another folder; files point at seq 4
    // The cycle is cut, and the part of the chain already walked (c34\c33) is kept under the
    // orphan folder.
    rig.add(dirRec(33, 1, true, ref(34, 0), "c33"));      // 33 and 34 name each other as parent
    rig.add(dirRec(34, 1, true, ref(33, 0), "c34"));
    // Files under $Extend and names starting with $ at the root are left out. A $ name deeper
    // down, and a folder that only begins with $Extend, are kept.
    rig.add(dirRec(35, 1, true, ref(5, 5), "$Extend"));
    rig.add(dirRec(36, 1, true, ref(5, 5), "$Extended"));  // a user folder, not the metadata one
    const uint32_t deep0 = 200, levels = 70;
    // A chain of 70 folders, whose parent references carry sequence 0 and are still followed. Only
    // the 65 nearest folders are kept, under the orphan folder.
    for (uint32_t i = 0; i < levels; i++) rig.add(dirRec(deep0 + i, 1, true, ref(i ? deep0 + i - 1 : 5, 0), "d" + std::to_string(i)));

    rig.add(fileRec(100, false, ref(31, 7), "a.txt"));
    rig.add(fileRec(101, false, ref(32, 4), "b.txt"));
    rig.add(fileRec(102, true, ref(33, 1), "c.txt"));
    rig.add(fileRec(103, true, ref(5, 5), "$Secret"));
    rig.add(fileRec(104, true, ref(30, 3), "$Secret"));
    rig.add(fileRec(105, true, ref(35, 1), "$Quota"));
    rig.add(fileRec(106, true, ref(36, 1), "k.txt"));
    rig.add(fileRec(107, true, ref(deep0 + levels - 1, 1), "deep.txt"));
    rig.add(fileRec(108, true, ref(999, 1), "lost.txt"));  // parent record missing
    // A record with no names is dropped, and so is one with no data attribute.
    mftRec nameless = fileRec(109, true, ref(5, 5), "x");
    nameless.names.clear();
    rig.add(nameless);
    mftRec noData = fileRec(110, true, ref(5, 5), "nodata.txt");
    noData.hasData = false;
    rig.add(noData);
    // Record 23 is left out, even though it sits at the root with an ordinary name.
    rig.add(fileRec(23, true, ref(5, 5), "meta.bin"));

    std::string deepDir = orphan;
    // levels − 65 = 5, so the kept folders are d5 through d69.
    for (uint32_t i = levels - 65; i < levels; i++) deepDir += "\\d" + std::to_string(i);  // its 65 nearest folders
    // Folders themselves never appear here. Only file records become entries.
    std::set<std::string> want{
        "\\P1\\Docs\\Freed\\a.txt",   orphan + "\\b.txt",        orphan + "\\c34\\c33\\c.txt",
        "\\P1\\Docs\\$Secret",        "\\P1\\$Extended\\k.txt", deepDir + "\\deep.txt",
        orphan + "\\lost.txt",
    };
    std::set<std::string> got;
    for (const auto& [p, e] : rig.run()) got.insert(p);
    EXPECT_EQ(got, want);
}

TEST(NtfsEmit, GradesAgainstTheBitmap) {
    // Long runs are judged by sampling every 1,562nd cluster, each sample standing for 1,562
    // clusters.
    const int64_t longRun = 100000, step = longRun / 64;  // 1,562
    // How the bitmap is filled: only the listed clusters, every cluster except the sample
    // clusters, or just the first 33 sample clusters.
    enum Used { Listed, AllButSamples, First33Samples };
    struct Case {
        const char* name;
        bool inUse;
        dataExt data;
        std::vector<int64_t> used;  // allocated clusters (Listed)
        Used how;
        bool bitmap;
        uint8_t q;
        const char* note;
        int64_t comp;
    } cases[] = {
        {"4 of 10 reused", false, nonRes(0, {{100, 10}}, 40960), {100, 101, 102, 103}, Listed, true, QFair, "일부 영역을 다른 파일이 사용 중", 0},
        {"5 of 10 reused", false, nonRes(0, {{100, 10}}, 40960), {100, 101, 102, 103, 104}, Listed, true, QPoor, "대부분 다른 파일로 덮어씀", 0},
        {"free", false, nonRes(0, {{100, 10}, {-1, 5}}, 40960), {99, 110}, Listed, true, QGood, "", 0},
        {"resident", false, resident(Bytes(100, 1)), {}, AllButSamples, true, QGood, "", 0},
        {"no location", false, nonRes(0, {}, 5000), {}, Listed, true, QPoor, "데이터 위치 정보 없음", 0},
        {"no bitmap", false, nonRes(0, {{100, 10}}, 40960), {}, Listed, false, QFair, "", 0},
        {"live, encrypted", true, nonRes(0, {{100, 10}}, 40960, 0x4000), {}, Listed, true, QPoor, "EFS 암호화 파일 (원래 사용자 인증서 필요)", 0},
        {"live, compressed", true, nonRes(0, {{100, 16}}, 65536, 0x0001, 4), {}, Listed, true, QGood, "NTFS 압축 파일", 65536},
        {"compressed, partly reused", false, nonRes(0, {{100, 10}}, 40960, 0x0001, 4), {100, 101}, Listed, true, QFair, "일부 영역을 다른 파일이 사용 중", 65536},
        // a long run is judged by 1 cluster in 1,562, each standing for 1,562
        {"long run, only unsampled clusters used", false, nonRes(0, {{0, longRun}}, longRun * 4096), {}, AllButSamples, true, QGood, "", 0},
        {"long run, 33 sampled clusters used", false, nonRes(0, {{0, longRun}}, longRun * 4096), {}, First33Samples, true, QPoor, "대부분 다른 파일로 덮어씀", 0},
    };
    // Each case is a deleted (or live) file with one data extent, graded against the cluster
    // bitmap. 4 of 10 clusters in use gives Fair, 5 of 10 gives Poor, and used clusters just
    // outside the run (99 and 110) leave it Good. 33 sampled clusters stand for 33 × 1,562 =
    // 51,546 clusters, over half of 100,000, so the grade is Poor.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmitRig rig;
        if (c.bitmap) {
            // One bit per cluster, least significant bit first. 100000 / 8 + 1 = 12501 bytes cover
            // the long run.
            rig.v.bitmap.assign(size_t(longRun / 8 + 1), 0);
            auto set = [&](int64_t k) { rig.v.bitmap[size_t(k / 8)] |= uint8_t(1 << (k % 8)); };
            for (int64_t k : c.used) set(k);
            if (c.how == AllButSamples)
                for (int64_t k = 0; k < longRun; k++)
                    if (k % step != 0) set(k);
            if (c.how == First33Samples)
                for (int64_t i = 0; i < 33; i++) set(i * step);
        }
        // The file sits at the root, so its path is \f.bin.
        rig.add(fileRec(40, c.inUse, ref(5, 5), "f.bin", {c.data}));
        auto m = rig.run();
        ASSERT_EQ(m.size(), 1u);
        const FileEntry& e = *m.begin()->second;
        EXPECT_EQ(e.Q, c.q);
        EXPECT_EQ(e.Note.str(), *c.note ? L(c.note) : "");
        EXPECT_EQ(e.Comp, c.comp);
    }
}

TEST(NtfsEmit, SizesTimesAndExtensionData) {
    EmitRig rig;
    // Sets the size and times carried in the $FILE_NAME attribute.
    auto named = [](mftRec r, int64_t size, int64_t ct, int64_t mt) {
        r.names[0].size = size;
        r.names[0].ctime = ct;
        r.names[0].mtime = mt;
        return r;
    };
    // data only in extension records, listed out of order
    mftRec a = named(fileRec(40, true, ref(5, 5), "ext.bin"), 1, 0, 0);
    // With no data in the base record, the extents come only from v.ext. They are ordered by vcn,
    // and the size comes from the one at vcn 0 (40000).
    a.hasData = false;
    rig.add(a);
    rig.v.ext[40] = {nonRes(8, {{300, 2}}, 0), nonRes(0, {{100, 8}}, 40000)};
    // no instance at vcn 0: the size comes from the name
    mftRec b = named(fileRec(41, true, ref(5, 5), "tail.bin"), 12345, 0, 0);
    b.hasData = false;
    rig.add(b);
    // With no extent at vcn 0, the size falls back to the $FILE_NAME size, 12345.
    rig.v.ext[41] = {nonRes(3, {{400, 1}}, 0)};
    // no $STANDARD_INFORMATION: both times from the name; otherwise from it
    rig.add(named(fileRec(42, true, ref(5, 5), "noinfo.txt", {resident(Bytes(7))}), 7, 1500000000, 1600000000));
    // $STANDARD_INFORMATION times, once set, override the name's times of 1 and 2.
    mftRec d = named(fileRec(43, true, ref(5, 5), "info.txt", {resident(Bytes(7))}), 7, 1, 2);
    d.ctime = 1400000000;
    d.mtime = 1450000000;
    rig.add(d);
    // left-overs of freed extension records: only a deleted base record takes them
    rig.add(fileRec(44, true, ref(5, 5), "live.bin", {nonRes(0, {{500, 1}}, 4096)}));
    // Leftover extents from freed extension records join only a deleted base record. gone.bin
    // gains cluster 800, while live.bin ignores cluster 700.
    rig.add(fileRec(45, false, ref(5, 5), "gone.bin", {nonRes(0, {{600, 1}}, 8192)}));
    rig.v.extFree[44] = {nonRes(1, {{700, 1}}, 0)};
    rig.v.extFree[45] = {nonRes(1, {{800, 1}}, 0)};

    auto m = rig.run();
    // Converts clusters to byte runs at 4096 bytes per cluster.
    auto at = [](int64_t lcn, int64_t n) { return qv::Run{lcn * 4096, n * 4096}; };
    ASSERT_EQ(m.size(), 6u);
    EXPECT_EQ(m["\\ext.bin"]->Size, 40000);
    EXPECT_EQ(m["\\ext.bin"]->Runs, (std::vector<qv::Run>{at(100, 8), at(300, 2)}));
    EXPECT_EQ(m["\\tail.bin"]->Size, 12345);
    EXPECT_EQ(m["\\noinfo.txt"]->CTime, 1500000000);
    EXPECT_EQ(m["\\noinfo.txt"]->MTime, 1600000000);
    EXPECT_EQ(m["\\info.txt"]->CTime, 1400000000);
    EXPECT_EQ(m["\\info.txt"]->MTime, 1450000000);
    EXPECT_EQ(m["\\live.bin"]->Runs, (std::vector<qv::Run>{at(500, 1)}));
    EXPECT_EQ(m["\\gone.bin"]->Runs, (std::vector<qv::Run>{at(600, 1), at(800, 1)}));
}

// ---------------------------------------------------------------------------
// Whole volumes assembled in memory.

Bytes encodeRuns(const std::vector<lrun>& runs) {
    // The inverse of decodeRuns. Each run uses the fewest bytes that fit, and the offset is signed
    // and relative to the last real run. Example: {10,500} then {−1,25} then {600,1050} encode as
    // headers 0x12 (2 length bytes for 500, 1 offset byte for 10), 0x01 (sparse, no offset), and
    // 0x22 (590 from 10 needs 2 signed bytes).
    Bytes out;
    int64_t prev = 0;
    auto bytesFor = [](int64_t v, bool isSigned) {
        int n = 1;
        while (n < 8) {
            int64_t lo = isSigned ? -(int64_t(1) << (8 * n - 1)) : 0;
            int64_t hi = isSigned ? (int64_t(1) << (8 * n - 1)) - 1 : (int64_t(1) << (8 * n)) - 1;
            if (v >= lo && v <= hi) break;
            n++;
        }
        return n;
    };
    for (const lrun& r : runs) {
        int L = bytesFor(r.n, false);
        int O = r.lcn < 0 ? 0 : bytesFor(r.lcn - prev, true);
        out.push_back(uint8_t(O << 4 | L));
        for (int i = 0; i < L; i++) out.push_back(uint8_t(uint64_t(r.n) >> (8 * i)));
        for (int i = 0; i < O; i++) out.push_back(uint8_t(uint64_t(r.lcn - prev) >> (8 * i)));
        if (r.lcn >= 0) prev = r.lcn;
    }
    out.push_back(0);
    return out;
}

// One 1024-byte file record with an update sequence over its two strides.
struct RecBuilder {
    // Always 1024 bytes, so the update sequence covers exactly two 512-byte strides.
    Bytes b = Bytes(1024);
    // The offset of the next attribute.
    size_t p = 0x38;
    // A nonzero base, written at 0x20, makes this record an extension of record base. The record
    // number goes at 0x2C.
    RecBuilder(uint32_t num, uint16_t seq, uint16_t flags, uint32_t base = 0) {
        std::copy_n("FILE", 4, b.begin());
        put16(b, 4, 0x30);
        put16(b, 6, 3);
        put16(b, 0x10, seq);
        put16(b, 0x14, 0x38);
        put16(b, 0x16, flags);
        put64(b, 0x20, base);
        put32(b, 0x2C, num);
    }
    // The length is rounded up to 8 and includes the 8-byte header: a 58-byte body takes 72.
    RecBuilder& attr(uint32_t type, const Bytes& body) {  // body: the attribute after its first 8 bytes
        size_t len = (8 + body.size() + 7) / 8 * 8;
        put32(b, p, type);
        put32(b, p + 4, uint32_t(len));
        std::copy(body.begin(), body.end(), b.begin() + long(p + 8));
        p += len;
        return *this;
    }
    RecBuilder& res(uint32_t type, const Bytes& value) {
        // Offsets are 8 less than within the attribute: 8 holds the value length at 0x10, and 12
        // holds the value offset, 24.
        Bytes body(16 + value.size());
        put32(body, 8, uint32_t(value.size()));
        put16(body, 12, 24);
        std::copy(value.begin(), value.end(), body.begin() + 16);
        return attr(type, body);
    }
    RecBuilder& name(uint64_t parent, const std::string& n, int64_t size = 0) {
        Bytes v(66 + 2 * n.size());
        put64(v, 0, parent);
        put64(v, 48, uint64_t(size));
        v[64] = uint8_t(n.size());
        v[65] = 3;
        // Only the low byte of each UTF-16 unit is set, so names must be ASCII.
        for (size_t i = 0; i < n.size(); i++) v[66 + 2 * i] = uint8_t(n[i]);  // ASCII names only
        return res(0x30, v);
    }
    // The runs begin right after the 56-byte body, at attribute offset 64, which matches the run
    // offset written at 0x20.
    RecBuilder& data(int64_t vcn, const std::vector<lrun>& runs, int64_t size) {
        Bytes rl = encodeRuns(runs);
        Bytes body(56 + rl.size());
        body[0] = 1;  // non-resident
        put64(body, 0x10 - 8, uint64_t(vcn));
        put16(body, 0x20 - 8, 0x40);
        put64(body, 0x30 - 8, uint64_t(size));
        std::copy(rl.begin(), rl.end(), body.begin() + 56);
        return attr(0x80, body);
    }
    // The end marker and the used size are written before the fixup, so a marker that falls in a
    // stride tail is saved into the array like other data.
    Bytes done() {
        put32(b, p, 0xFFFFFFFF);
        put32(b, 0x18, uint32_t(p + 8));
        put16(b, 0x30, 0x0001);
        // Each stride's last two bytes are moved into the update sequence array and replaced by
        // the sequence value 1. The scanner's fixup must undo this before the record can be read.
        for (size_t i = 1; i <= 2; i++) {
            b[0x30 + 2 * i] = b[i * 512 - 2];
            b[0x30 + 2 * i + 1] = b[i * 512 - 1];
            put16(b, i * 512 - 2, 0x0001);
        }
        return b;
    }
};

// A volume of 4 KiB clusters and 1 KiB records: boot sector at 0 and in the
// last sector, the MFT's extents as given, its mirror at cluster 2.
struct VolBuilder {
    // 4 KiB clusters hold four 1 KiB records each, so slot k of an MFT extent lies at k × 1024
    // bytes into it.
    static constexpr int64_t cs = 4096, rec = 1024;
    Bytes img;
    std::vector<lrun> mftRuns;
    // The MFT data size written into record 0. It sets how many records are read, not how many
    // slots the runs hold.
    int64_t mftBytes;
    VolBuilder(int64_t clusters, std::vector<lrun> runs, int64_t mftBytes) : img(size_t(clusters * cs)), mftRuns(std::move(runs)), mftBytes(mftBytes) {
        Bytes boot(512);
        std::copy_n("\xEB\x52\x90NTFS    ", 11, boot.begin());
        put16(boot, 0x0B, 512);
        boot[0x0D] = 8;
        // The sector count is one below the image's sector total, so the backup boot sector in the
        // last sector sits at that count.
        put64(boot, 0x28, uint64_t(clusters * 8 - 1));
        // The boot sector points at the first MFT extent. The remaining extents are known only
        // from record 0's runs.
        put64(boot, 0x30, uint64_t(mftRuns[0].lcn));
        put64(boot, 0x38, 2);
        boot[0x40] = 0xF6;
        boot[510] = 0x55;
        boot[511] = 0xAA;
        std::copy(boot.begin(), boot.end(), img.begin());
        std::copy(boot.begin(), boot.end(), img.end() - 512);
        // Record 0 describes the MFT itself with the given runs. It is copied to cluster 2, the
        // mirror cluster named at 0x38, and is the only record the mirror holds.
        Bytes r0 = RecBuilder(0, 1, 1).name(ref(5, 5), "$MFT").data(0, mftRuns, mftBytes).done();
        putRec(0, r0);
        std::copy(r0.begin(), r0.end(), img.begin() + 2 * cs);  // mirror
        // Root record 5 is in use, is a directory and names itself as parent.
        putRec(5, RecBuilder(5, 5, 3).name(ref(5, 5), ".").done());
    }
    // Byte position of record slot k on the volume (-1 inside a hole).
    int64_t slotOff(int64_t k) const {
        // Walks the extents in order: with {10,500}, slot 600 is 614400 bytes in, below 500 ×
        // 4096, so it lands at 10 × 4096 + 614400.
        int64_t pos = k * rec;
        for (const lrun& r : mftRuns) {
            if (pos < r.n * cs) return r.lcn < 0 ? -1 : r.lcn * cs + pos;
            pos -= r.n * cs;
        }
        return -1;
    }
    void putRec(int64_t slot, const Bytes& r) {
        int64_t at = slotOff(slot);
        // On a slot inside a hole the test fails, and the image is left unchanged.
        ASSERT_GE(at, 0);
        std::copy(r.begin(), r.end(), img.begin() + at);
    }
};

struct BuiltScan {
    // Kept so a test can inspect every read the scan made.
    std::shared_ptr<MemReader> reader;
    std::shared_ptr<Session> s;
    VolReadResult res;
    std::map<std::string, const FileEntry*> files;
};

// Wraps the image as a disk with 512-byte sectors and runs ScanNTFS over all of it with no root
// prefix. It then indexes the entries by path.
BuiltScan scanBuilt(Bytes img, bool stop = false) {
    BuiltScan b;
    int64_t size = int64_t(img.size());
    b.s = std::make_shared<Session>(memDisk(std::move(img), 512, &b.reader));
    // Setting Stop before the scan starts asks it to stop before it reads records.
    b.s->Stop = stop;
    b.res = ScanNTFS(*b.s, 0, size, "");
    for (const FileEntry* e : b.s->Files) b.files[pathOf(*e)] = e;
    return b;
}

TEST(NtfsScanBuilt, BootSectorAndMftFallbacksAndFailures) {
    auto volume = [] {
        // 64 clusters with the MFT at cluster 16, 8 clusters long: 32 records. a.txt sits in
        // record 30.
        VolBuilder v(64, {{16, 8}}, 32 * 1024);  // 32 records
        v.putRec(30, RecBuilder(30, 1, 1).name(ref(5, 5), "a.txt", 10).res(0x80, Bytes(10, 'a')).done());
        return v;
    };
    const std::string bootBad = L("NTFS 부트 섹터를 찾을 수 없습니다"), mftBad = L("MFT를 읽을 수 없습니다");
    struct Case {
        const char* name;
        std::function<void(VolBuilder&)> damage;
        // On failure the result carries this error, no NTFS volume and no VolInfo.
        std::string err;  // "" when the scan must succeed
        const char* log;  // the one log line expected, or nullptr
    } cases[] = {
        {"intact", [](VolBuilder&) {}, "", nullptr},
        {"first sector zeroed", [](VolBuilder& v) { std::fill_n(v.img.begin(), 512, 0); }, "", "주 부트 섹터 손상 → 백업 부트 섹터 사용"},
        {"both boot sectors zeroed",
         [](VolBuilder& v) {
             std::fill_n(v.img.begin(), 512, 0);
             std::fill_n(v.img.end() - 512, 512, 0);
         },
         bootBad, nullptr},
        {"record 0 with resident data",
         [](VolBuilder& v) { v.putRec(0, RecBuilder(0, 1, 1).name(ref(5, 5), "$MFT").res(0x80, Bytes(8)).done()); },
         "", "$MFT 손상 → $MFTMirr 사용"},
        {"record 0 and its mirror wiped",
         [](VolBuilder& v) {
             // Record 0 sits at cluster 16, and its mirror copy at cluster 2.
             std::fill_n(v.img.begin() + 16 * 4096, 1024, 0);
             std::fill_n(v.img.begin() + 2 * 4096, 1024, 0);
         },
         mftBad, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VolBuilder v = volume();
        c.damage(v);
        BuiltScan b = scanBuilt(v.img);
        auto log = b.s->logLines();
        if (!c.err.empty()) {
            ASSERT_TRUE(b.res.err);
            EXPECT_EQ(b.res.err->Error(), c.err);
            EXPECT_FALSE(b.res.ntfs);
            EXPECT_TRUE(b.s->VolInfo.empty());
            continue;
        }
        ASSERT_FALSE(b.res.err) << b.res.err->Error();
        ASSERT_TRUE(b.res.ntfs);
        EXPECT_EQ(b.files.count("\\a.txt"), 1u);
        // Each repaired case must log exactly one line, naming the copy it fell back to. An intact
        // volume logs nothing.
        ASSERT_EQ(log.size(), c.log ? 1u : 0u);
        if (c.log) {
            EXPECT_NE(log[0].find(L(c.log)), std::string::npos);
        }
        // The record count comes from $MFT's size, 32 × 1024 bytes.
        EXPECT_EQ(b.s->VolInfo[L("MFT 레코드")], strf(L("%d개"), 32));
    }
}

TEST(NtfsScanBuilt, ReadsRecordsInChunksAcrossExtents) {
    // 500 clusters, a hole of 25, then 1,050 more: 6,300 record slots, the
    // last extent longer than one 4 MiB chunk
    VolBuilder v(1700, {{10, 500}, {-1, 25}, {600, 1050}}, 6300 * 1024 + 100);
    // Every record in this test keeps its 3-byte data resident.
    auto file = [&](int64_t slot, uint32_t num, uint16_t flags, const std::string& name) {
        v.putRec(slot, RecBuilder(num, 1, flags).name(ref(5, 5), name, 3).res(0x80, Bytes(3, 'x')).done());
    };
    // The MFT data spans 500 + 1050 clusters plus a 25-cluster hole: 6300 slots of 1 KiB. Slot
    // 6299 lies 4,299,776 bytes into the last extent, past its first 4 MiB (4,194,304) chunk.
    file(30, 30, 1, "first.txt");
    file(3000, 3000, 1, "middle.txt");
    file(6299, 6299, 1, "last.txt");  // in the second chunk of the last extent
    // record numbers claimed twice
    file(40, 50, 1, "keep-live.txt");
    // Where two slots claim one number, a live record beats a deleted one in either order (50 and
    // 51). Between two deleted ones the later slot wins (52).
    file(41, 50, 0, "deleted-later.txt");
    file(42, 51, 0, "deleted-first.txt");
    file(43, 51, 1, "live-later.txt");
    file(44, 52, 0, "deleted-a.txt");
    file(45, 52, 0, "deleted-b.txt");
    // a file whose data lies only in its extension records
    v.putRec(60, RecBuilder(60, 1, 1).name(ref(5, 5), "ext.bin", 9000).done());
    // Two extension records of record 60, the vcn 2 one first. The runs must come out ordered by
    // vcn, and the size from vcn 0.
    v.putRec(61, RecBuilder(61, 1, 1, 60).data(2, {{1660, 1}}, 0).done());
    v.putRec(62, RecBuilder(62, 1, 1, 60).data(0, {{1650, 2}}, 9000).done());

    BuiltScan b = scanBuilt(v.img);
    ASSERT_FALSE(b.res.err);
    std::set<std::string> got;
    for (const auto& [p, e] : b.files) got.insert(p);
    EXPECT_EQ(got, (std::set<std::string>{"\\first.txt", "\\middle.txt", "\\last.txt", "\\keep-live.txt",
                                           "\\live-later.txt", "\\deleted-b.txt", "\\ext.bin"}));
    // entries come in record order, whichever piece and thread parsed them
    std::vector<std::string> order;
    // The order follows record number, not slot.
    for (const FileEntry* e : b.s->Files) order.push_back(pathOf(*e));
    EXPECT_EQ(order, (std::vector<std::string>{"\\first.txt", "\\keep-live.txt", "\\live-later.txt", "\\deleted-b.txt",
                                               "\\ext.bin", "\\middle.txt", "\\last.txt"}));
    ASSERT_TRUE(b.files.count("\\ext.bin"));
    EXPECT_EQ(b.files["\\ext.bin"]->Size, 9000);
    EXPECT_EQ(b.files["\\ext.bin"]->Runs, (std::vector<qv::Run>{{1650 * 4096, 2 * 4096}, {1660 * 4096, 4096}}));
    Progress p = b.s->Prog();
    EXPECT_EQ(p.Phase, L("MFT 읽는 중"));
    // Progress counts slots, including the hole.
    EXPECT_EQ(p.Total, 6300);
    EXPECT_EQ(p.Done, 6300);
    // No read exceeds 4 MiB, and only the 1050-cluster extent is long enough for a whole-chunk
    // read, at its start.
    std::set<int64_t> chunks;  // where whole chunks were read, by each read of the MFT
    for (const auto& c : b.reader->calls()) {
        EXPECT_LE(c.len, size_t(4 << 20));
        if (c.len == size_t(4 << 20)) chunks.insert(c.off);
    }
    EXPECT_EQ(chunks, (std::set<int64_t>{600 * 4096}));  // the only extent longer than a chunk
}

// Every slot holding its own record: the files are made ready on the helper
// threads piece by piece and must still come in record order, in folders found
// only in a later piece.
TEST(NtfsScanBuilt, FilesOfManyPiecesComeInRecordOrder) {
    // 1100 clusters give 4400 record slots, enough to split the MFT into two pieces.
    VolBuilder v(1700, {{10, 1100}}, 4400 * 1024);  // two pieces of the MFT
    auto file = [&](int64_t slot, uint16_t flags, uint64_t parent, const std::string& name) {
        v.putRec(slot, RecBuilder(uint32_t(slot), 1, flags).name(parent, name, 2).res(0x80, Bytes(2, 'y')).done());
    };
    file(30, 1, ref(5, 5), "a.txt");
    // This deleted file in the first piece names folder 4300, which lies in the second piece. Its
    // path must still resolve to \late.
    file(100, 0, ref(4300, 1), "in-late-folder.txt");
    file(2000, 1, ref(5, 5), "b.txt");
    file(4100, 1, ref(4300, 1), "c.txt");
    file(4399, 0, ref(5, 5), "d.txt");
    v.putRec(4300, RecBuilder(4300, 1, 3).name(ref(5, 5), "late").done());
    BuiltScan b = scanBuilt(v.img);
    ASSERT_FALSE(b.res.err);
    std::vector<std::string> order;
    for (const FileEntry* e : b.s->Files) {
        order.push_back(pathOf(*e) + (e->Deleted ? " deleted" : ""));
        EXPECT_EQ(Bytes(e->Res.begin(), e->Res.end()), Bytes(2, 'y')) << pathOf(*e);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"\\a.txt", "\\late\\in-late-folder.txt deleted", "\\b.txt",
                                               "\\late\\c.txt", "\\d.txt deleted"}));
    EXPECT_EQ(b.s->Prog().Done, 4400);
}

// Folders and extension records found after the files that need them; the
// same volume with one record filed under another number than its slot's is
// read as a table of all records, and must list the other files alike.
TEST(NtfsScanBuilt, RecordsAfterTheirFilesAndRenumberedSlots) {
    // Every folder and extension record here lies at a higher record number than the files that
    // need it. Every slot holds the record of its own number, except in the renumbered variant.
    auto volume = [](bool renumbered) {
        VolBuilder v(1700, {{10, 100}}, 400 * 1024);
        auto file = [&](int64_t slot, uint16_t flags, uint64_t parent, const std::string& name) {
            v.putRec(slot, RecBuilder(uint32_t(slot), 1, flags).name(parent, name, 3).res(0x80, Bytes(3, 'x')).done());
        };
        file(30, 1, ref(300, 1), "in-later-folder.txt");
        file(31, 0, ref(301, 1), "deleted-deeper.txt");
        file(32, 1, ref(5, 5), "root.txt");
        v.putRec(33, RecBuilder(33, 1, 1).name(ref(5, 5), "split.bin", 9000).done());
        // A deleted base record. Its deleted extension record, 352, still supplies its runs and
        // its 8192-byte size.
        v.putRec(34, RecBuilder(34, 2, 0).name(ref(300, 1), "gone-split.bin", 8192).done());
        v.putRec(300, RecBuilder(300, 1, 3).name(ref(5, 5), "later").done());
        v.putRec(301, RecBuilder(301, 1, 3).name(ref(300, 1), "deeper").done());
        v.putRec(350, RecBuilder(350, 1, 1, 33).data(2, {{1660, 1}}, 0).done());
        v.putRec(351, RecBuilder(351, 1, 1, 33).data(0, {{1650, 2}}, 9000).done());
        v.putRec(352, RecBuilder(352, 1, 0, 34).data(0, {{1600, 2}}, 8192).done());
        if (renumbered) {
            // Slot 360 holds a record numbered 370. Its entry comes after all the others, and
            // every other entry stays as in the plain listing.
            v.putRec(360, RecBuilder(370, 1, 1).name(ref(5, 5), "filed-elsewhere.txt", 3).res(0x80, Bytes(3)).done());
        }
        return v;
    };
    // One row per entry, with size, deleted flag, runs in bytes and resident length, so the whole
    // result compares as a single list.
    auto listing = [](const BuiltScan& b) {
        std::vector<std::string> rows;
        for (const FileEntry* e : b.s->Files) {
            std::string row = pathOf(*e) + " " + std::to_string(e->Size) + (e->Deleted ? " deleted" : "");
            for (const qv::Run& r : e->Runs) row += " " + std::to_string(r.Off) + "+" + std::to_string(r.Len);
            if (!e->Res.empty()) row += " resident " + std::to_string(e->Res.size());
            rows.push_back(row);
        }
        return rows;
    };
    BuiltScan plain = scanBuilt(volume(false).img);
    ASSERT_FALSE(plain.res.err);
    const std::vector<std::string> want{
        "\\later\\in-later-folder.txt 3 resident 3",
        "\\later\\deeper\\deleted-deeper.txt 3 deleted resident 3",
        "\\root.txt 3 resident 3",
        "\\split.bin 9000 " + std::to_string(1650 * 4096) + "+8192 " + std::to_string(1660 * 4096) + "+4096",
        "\\later\\gone-split.bin 8192 deleted " + std::to_string(1600 * 4096) + "+8192",
    };
    EXPECT_EQ(listing(plain), want);

    BuiltScan other = scanBuilt(volume(true).img);
    ASSERT_FALSE(other.res.err);
    std::vector<std::string> withMoved = want;
    withMoved.push_back("\\filed-elsewhere.txt 3 resident 3");
    EXPECT_EQ(listing(other), withMoved);
}

TEST(NtfsScanBuilt, RecordCountComesFromTheMftSize) {
    // The runs give 12 clusters, 48 slots. The MFT size of 40 × 1024 + 100 bytes gives 40 records,
    // so slot 40 lies beyond the table.
    VolBuilder v(64, {{16, 12}}, 40 * 1024 + 100);  // 48 slots on disk, 40 records
    v.putRec(39, RecBuilder(39, 1, 1).name(ref(5, 5), "inside.txt", 1).res(0x80, Bytes(1)).done());
    v.putRec(40, RecBuilder(40, 1, 1).name(ref(5, 5), "beyond.txt", 1).res(0x80, Bytes(1)).done());
    BuiltScan b = scanBuilt(v.img);
    EXPECT_EQ(b.files.count("\\inside.txt"), 1u);
    EXPECT_EQ(b.files.count("\\beyond.txt"), 0u);
}

// A damaged sector count cannot make the scan read (or walk) a bitmap larger
// than the source could need.
TEST(NtfsScanBuilt, DamagedSectorCountKeepsTheBitmapToTheSource) {
    VolBuilder v(64, {{16, 8}}, 32 * 1024);
    // A sector count of 2^62 in both boot sectors.
    for (size_t at : {size_t(0), v.img.size() - 512}) put64(v.img, at + 0x28, uint64_t(1) << 62);
    // $Bitmap claims 1 MiB, but its single cluster at 40 is all the data the image backs.
    v.putRec(6, RecBuilder(6, 6, 1).name(ref(5, 5), "$Bitmap").data(0, {{40, 1}}, 1 << 20).done());
    // Six bytes of 0xFF mark clusters 0 through 47 as in use.
    std::fill_n(v.img.begin() + 40 * 4096, 6, 0xFF);  // clusters 0..47 in use
    Session s(memDisk(v.img));
    VolScan r = s.scanVol(0, int64_t(v.img.size()), "NTFS", "");
    ASSERT_TRUE(r.ok);
    // The bitmap is cut to the size the source can need, not to 2^62 sectors' worth.
    EXPECT_EQ(r.vol->bitmap.size(), 9u);  // 65 clusters, rounded up to whole bytes
    // The free space covers clusters 48 through 71, the clear bits of the nine bitmap bytes.
    EXPECT_EQ(r.free, (std::vector<qv::Run>{{48 * 4096, 24 * 4096}}));
}

TEST(NtfsScanBuilt, StopBeforeReadingEndsWithoutEntries) {
    VolBuilder v(64, {{16, 8}}, 32 * 1024);
    v.putRec(30, RecBuilder(30, 1, 1).name(ref(5, 5), "a.txt", 1).res(0x80, Bytes(1)).done());
    // A stop requested before the scan starts ends it with no error and no entries. The volume is
    // still recognised as NTFS.
    BuiltScan b = scanBuilt(v.img, true);
    EXPECT_FALSE(b.res.err);
    EXPECT_TRUE(b.res.ntfs);
    EXPECT_TRUE(b.files.empty());
}

}  // namespace
