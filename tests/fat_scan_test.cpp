#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/fs/fat_scan.h"
#include "engine/lang/lang.h"
#include "engine/session.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;

namespace {

uint8_t checksum(const std::string& name11) {
    uint8_t sum = 0;
    for (char c : name11) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + uint8_t(c));
    return sum;
}

// 2023-04-15 09:30:12 as DOS date and time words, and as catalogue seconds.
constexpr uint16_t kDate = uint16_t((43 << 9) | (4 << 5) | 15);
constexpr uint16_t kTime = uint16_t((9 << 11) | (30 << 5) | 6);
constexpr int64_t kWall = 1681551012;

// A short directory entry.
Bytes sfn(const std::string& name11, uint8_t attr, uint32_t first, uint32_t size, uint8_t flags = 0) {
    Bytes e(32, 0);
    std::memcpy(e.data(), name11.data(), 11);
    e[11] = attr;
    e[12] = flags;
    put16(e, 14, kTime);
    put16(e, 16, kDate);
    put16(e, 20, first >> 16);
    put16(e, 22, kTime);
    put16(e, 24, kDate);
    put16(e, 26, first & 0xFFFF);
    put32(e, 28, size);
    return e;
}

// Long-name entries for name, stored last part first, carrying chk.
Bytes lfnEntries(const std::u16string& name, uint8_t chk) {
    std::vector<uint16_t> units(name.begin(), name.end());
    size_t parts = (units.size() + 12) / 13;
    if (units.size() % 13) {
        units.push_back(0);
        while (units.size() % 13) units.push_back(0xFFFF);
    }
    static const size_t offs[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    Bytes out;
    for (size_t p = parts; p-- > 0;) {
        Bytes e(32, 0);
        e[0] = uint8_t(p + 1) | (p + 1 == parts ? 0x40 : 0);
        e[11] = 0x0F;
        e[13] = chk;
        for (size_t k = 0; k < 13; k++) put16(e, offs[k], units[p * 13 + k]);
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

// A short entry preceded by its long name; deleted marks every entry 0xE5.
Bytes named(const std::u16string& lname, const std::string& name11, uint8_t attr, uint32_t first, uint32_t size,
            bool deleted = false) {
    Bytes out = lfnEntries(lname, checksum(name11));
    Bytes s = sfn(name11, attr, first, size);
    out.insert(out.end(), s.begin(), s.end());
    if (deleted)
        for (size_t i = 0; i < out.size(); i += 32) out[i] = 0xE5;
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A FAT12 volume of 64 sectors of 512 bytes, one sector per cluster: boot
// sector, one FAT sector, one root sector (16 entries), clusters 2..62.
struct Fat12Img {
    Bytes b = Bytes(64 * 512, 0);
    Fat12Img() {
        b[0] = 0xEB;
        b[1] = 0x3C;
        b[2] = 0x90;
        std::memcpy(&b[3], "MSWIN4.1", 8);
        put16(b, 11, 512);
        b[13] = 1;
        put16(b, 14, 1);
        b[16] = 1;
        put16(b, 17, 16);
        put16(b, 19, 64);
        b[21] = 0xF8;
        put16(b, 22, 1);
        b[510] = 0x55;
        b[511] = 0xAA;
        fat(0, 0xFF8);
        fat(1, 0xFFF);
    }
    void fat(uint32_t c, uint32_t v) {
        size_t p = 512 + c * 3 / 2;
        uint16_t cur = uint16_t(b[p] | b[p + 1] << 8);
        cur = (c & 1) ? uint16_t((cur & 0x000F) | (v << 4)) : uint16_t((cur & 0xF000) | (v & 0xFFF));
        put16(b, p, cur);
    }
    // Links clusters into a chain ending with an end mark.
    void chain(std::initializer_list<uint32_t> cl) {
        std::vector<uint32_t> v(cl);
        for (size_t i = 0; i < v.size(); i++) fat(v[i], i + 1 < v.size() ? v[i + 1] : 0xFFF);
    }
    static int64_t off(uint32_t c) { return int64_t(3 + c - 2) * 512; }
    void root(const Bytes& entries) { std::memcpy(&b[1024], entries.data(), std::min<size_t>(entries.size(), 512)); }
    void clus(uint32_t c, const Bytes& data) { std::memcpy(&b[size_t(off(c))], data.data(), std::min<size_t>(data.size(), 512)); }
    // A folder cluster starting with "." and ".." entries, filled up with
    // label-attribute entries (passed over) so that a folder going on in
    // another cluster is not ended by a free entry.
    void folder(uint32_t c, uint32_t parent, const Bytes& entries) {
        Bytes d = cat({sfn(".          ", 0x10, c, 0), sfn("..         ", 0x10, parent, 0), entries});
        while (d.size() < 512) {
            Bytes f = sfn("FILLER     ", 0x08, 0, 0);
            d.insert(d.end(), f.begin(), f.end());
        }
        clus(c, d);
    }
};

struct Scanned {
    Err err;
    std::vector<FileEntry> files;
    std::shared_ptr<Session> s;
    const FileEntry* find(const std::string& dir, const std::string& name) const {
        for (const FileEntry& f : files)
            if (f.Dir.str() == dir && f.Name == name) return &f;
        return nullptr;
    }
};

Scanned scan(const Bytes& img) {
    Scanned r;
    r.s = std::make_shared<Session>(memDisk(img));
    r.err = ScanFAT(*r.s, 0, "");
    for (const FileEntry* f : r.s->Files) r.files.push_back(*f);
    return r;
}

}  // namespace

TEST(FatNames, ShortName) {
    struct Case {
        std::string raw;
        uint8_t flags;
        bool deleted;
        std::string want;
    } cases[] = {
        {"README  TXT", 0x18, false, "readme.txt"},
        {"README  TXT", 0x08, false, "readme.TXT"},
        {"\xE5" "EPORT  DOC", 0, true, "_EPORT.DOC"},
        {"\x05" "ABC    TXT", 0, false, "_ABC.TXT"},  // 0x05 stands for 0xE5, which is not printable
        {"NOEXT      ", 0, false, "NOEXT"},
        {"A\x01" "B\xC8    X  ", 0, false, "A_B_.X"},
        {"A\\B     TXT", 0, false, "A_B.TXT"},
    };
    for (const Case& c : cases) {
        Bytes e = sfn(c.raw, 0x20, 0, 0, c.flags);
        EXPECT_EQ(sfnName(e, c.deleted), c.want) << c.raw;
    }
}

TEST(FatNames, LongName) {
    const std::string n11 = "REPORT~1DOC";
    auto parts = [](const Bytes& ents) {
        std::vector<lfnPart> out;
        for (size_t i = 0; i < ents.size(); i += 32) {
            lfnPart p;
            p.chk = ents[i + 13];
            static const size_t offs[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
            for (size_t k = 0; k < 13; k++) p.u[k] = uint16_t(ents[i + offs[k]] | ents[i + offs[k] + 1] << 8);
            out.push_back(p);
        }
        return out;
    };
    Bytes live = sfn(n11, 0x20, 0, 0);
    Bytes del = live;
    del[0] = 0xE5;
    uint8_t chk = checksum(n11);
    std::u16string longer = u"Quarterly report for the board 2023 (final).docx";

    EXPECT_EQ(longName(parts(lfnEntries(u"보고서 최종.docx", chk)), live, false), "보고서 최종.docx");
    EXPECT_EQ(longName(parts(lfnEntries(longer, chk)), live, false), "Quarterly report for the board 2023 (final).docx");
    EXPECT_EQ(longName(parts(lfnEntries(u"report.docx", chk)), del, true), "report.docx");
    EXPECT_EQ(longName(parts(lfnEntries(u"report.docx", uint8_t(chk + 1))), live, false), "");
    EXPECT_EQ(longName({}, live, false), "");
    EXPECT_EQ(longName(parts(lfnEntries(u"a/b.docx", chk)), live, false), "");
    EXPECT_EQ(longName(parts(lfnEntries(u"a\\b.docx", chk)), live, false), "");
    EXPECT_EQ(longName(parts(lfnEntries(u"x\xD800y", chk)), live, false), "x\xEF\xBF\xBDy");

    auto mixed = parts(lfnEntries(longer, chk));
    mixed[1].chk = uint8_t(chk + 1);
    EXPECT_EQ(longName(mixed, live, false), "") << "parts with differing checksums";

    std::u16string huge(21 * 13, u'a');
    EXPECT_EQ(longName(parts(lfnEntries(huge, chk)), live, false), "") << "more than 20 parts";
    std::u16string most(20 * 13, u'a');
    EXPECT_EQ(longName(parts(lfnEntries(most, chk)), live, false), std::string(20 * 13, 'a'));
}

TEST(FatTimes, DosTime) {
    struct Case {
        uint16_t date, time;
        int64_t want;
    } cases[] = {
        {0x0021, 0, 315532800},                           // 1980-01-01 00:00:00
        {kDate, kTime, kWall},                            // 2023-04-15 09:30:12
        {kDate, uint16_t((23 << 11) | (59 << 5) | 29), 1681603198},  // 23:59:58
        {kDate, uint16_t((23 << 11) | (59 << 5) | 30), 1681603200},  // second 60 rolls into the next day
        {0, kTime, 0},
        {uint16_t((43 << 9) | (13 << 5) | 15), kTime, 0},  // month 13
        {uint16_t((43 << 9) | (0 << 5) | 15), kTime, 0},   // month 0
        {uint16_t((43 << 9) | (4 << 5) | 0), kTime, 0},    // day 0
        {kDate, 0xC000, 0},                                // hour 24
        {kDate, uint16_t((9 << 11) | (60 << 5)), 0},       // minute 60
        {uint16_t((127 << 9) | (1 << 5) | 1), 0, 0},       // 2107 lies past the catalogue's years
    };
    for (const Case& c : cases) EXPECT_EQ(dosTime(c.date, c.time), c.want) << std::hex << c.date << " " << c.time;
}

TEST(FatTable, Fat12EntriesAndBoundedClusterCount) {
    Fat12Img img;
    img.fat(2, 0xABC);
    img.fat(3, 0x123);
    img.fat(62, 0xFF7);
    Session s(memDisk(img.b));
    fatVol v;
    ASSERT_TRUE(fatBoot(img.b, v));
    v.s = &s;
    v.load(int64_t(img.b.size()));
    ASSERT_EQ(v.table.size(), 63u);
    EXPECT_EQ(v.table[2], 0xABCu);   // even: low 12 bits of the pair
    EXPECT_EQ(v.table[3], 0x123u);   // odd: high 12 bits
    EXPECT_EQ(v.table[62], 0xFF7u);

    // A boot sector claiming a volume of 2^32 sectors on a 4 MiB source: the
    // table holds no more clusters than the source can.
    Bytes boot(512, 0);
    std::memcpy(boot.data(), img.b.data(), 512);
    put16(boot, 19, 0);
    put32(boot, 32, 0xFFFFFFF0);
    put16(boot, 22, 0);
    put16(boot, 17, 0);
    put32(boot, 36, 8);  // sectors per FAT
    put32(boot, 44, 2);
    Bytes big(4 << 20, 0);
    std::memcpy(big.data(), boot.data(), 512);
    Session s2(memDisk(big));
    fatVol w;
    ASSERT_TRUE(fatBoot(boot, w));
    ASSERT_EQ(w.fatType, 32);
    EXPECT_GT(w.clusters, 0x0FFFFFF5u);
    w.s = &s2;
    w.load(int64_t(big.size()));
    int64_t fit = (int64_t(big.size()) - w.dataOff) / w.cs;
    EXPECT_EQ(int64_t(w.clusters), fit);
    EXPECT_EQ(w.table.size(), size_t(fit) + 2);
    EXPECT_FALSE(w.valid(uint32_t(fit) + 2));

    // The same through the scan: it ends, with nothing found and no error.
    Session s3(memDisk(big));
    EXPECT_FALSE(ScanFAT(s3, 0, "", int64_t(big.size())));
    EXPECT_EQ(s3.fileCount(), 0u);
}

// Deleted-file guesses over a table: clusters 2..62, 512 bytes each.
TEST(FatRuns, DeletedFileGuesses) {
    fatVol v;
    v.cs = 512;
    v.dataOff = 1536;
    v.base = 1000;
    v.fatType = 12;
    v.clusters = 61;
    v.table.assign(63, 0);
    auto runsOf = [&](int64_t size, uint32_t a, bool deleted) {
        FileEntry e;
        e.Size = size;
        v.fileRuns(e, a, deleted);
        return e;
    };
    auto at = [&](uint32_t c) { return v.clusOff(c); };

    FileEntry e = runsOf(1500, 10, true);  // 3 clusters, all free
    EXPECT_EQ(e.Q, QGood);
    EXPECT_EQ(e.Runs, (std::vector<qv::Run>{{at(10), 1536}}));
    EXPECT_TRUE(e.Note.empty());

    v.table[11] = 0xFFF;  // the next cluster belongs to another file
    e = runsOf(1500, 10, true);
    EXPECT_EQ(e.Q, QFair);
    EXPECT_EQ(e.Note.str(), L("중간에 사용 중인 영역을 건너뜀"));
    EXPECT_EQ(e.Runs, (std::vector<qv::Run>{{at(10), 512}, {at(12), 1024}}));

    v.table[10] = 0xFFF;  // the start itself is in use
    e = runsOf(1500, 10, true);
    EXPECT_EQ(e.Q, QPoor);
    EXPECT_EQ(e.Note.str(), L("시작 위치를 다른 파일이 사용 중"));
    EXPECT_EQ(e.Runs, (std::vector<qv::Run>{{at(10), 1536}}));

    e = runsOf(1500, 61, true);  // the valid range ends after two clusters
    EXPECT_EQ(e.Runs, (std::vector<qv::Run>{{at(61), 1024}}));

    for (uint32_t a : {0u, 1u, 63u}) {
        e = runsOf(100, a, true);
        EXPECT_EQ(e.Q, QPoor) << a;
        EXPECT_EQ(e.Note.str(), L("시작 위치 정보 없음")) << a;
        EXPECT_TRUE(e.Runs.empty());
    }
    e = runsOf(0, 0, true);
    EXPECT_EQ(e.Q, QGood);
    EXPECT_TRUE(e.Runs.empty());
    EXPECT_TRUE(e.Note.empty());

    // Live: the chain, with at most one cluster beyond the size.
    v.table[20] = 25;
    v.table[25] = 26;
    v.table[26] = 27;
    v.table[27] = 0xFFF;
    e = runsOf(600, 20, false);
    EXPECT_EQ(e.Q, QGood);
    EXPECT_EQ(e.Runs, (std::vector<qv::Run>{{at(20), 512}, {at(25), 1024}}));
}

TEST(FatChain, EndsAtLoopsMarksAndInvalidClusters) {
    fatVol v;
    v.cs = 512;
    v.fatType = 16;
    v.clusters = 100;
    v.table.assign(102, 0);
    v.table[2] = 3;
    v.table[3] = 4;
    v.table[4] = 3;  // loops back
    EXPECT_EQ(v.chain(2, 100), (std::vector<uint32_t>{2, 3, 4}));
    EXPECT_EQ(v.chain(2, 2), (std::vector<uint32_t>{2, 3}));
    v.table[10] = 11;
    v.table[11] = 0xFFF7;  // bad-cluster mark
    EXPECT_EQ(v.chain(10, 100), (std::vector<uint32_t>{10, 11}));
    v.table[12] = 500;  // beyond the volume
    EXPECT_EQ(v.chain(12, 100), (std::vector<uint32_t>{12}));
    v.table[13] = 0;  // free: a chain cut short
    EXPECT_EQ(v.chain(13, 100), (std::vector<uint32_t>{13}));
    EXPECT_TRUE(v.chain(1, 100).empty());
}

TEST(FatScan, NamesFoldersAndDeletedEntries) {
    Fat12Img img;
    const std::string reportSfn = "REPORT~1DOC";
    img.root(cat({
        sfn("QVLABEL    ", 0x08, 0, 0),
        named(u"Documents", "DOCUME~1   ", 0x10, 5, 0),
        named(u"보고서 최종.doc", reportSfn, 0x20, 10, 700, true),
        sfn("\xE5" "LDFILE TXT", 0x20, 12, 10),
        lfnEntries(u"stale long name.txt", uint8_t(checksum("KEEP    TXT") + 1)),  // checksum does not match
        sfn("KEEP    TXT", 0x20, 14, 20),
        named(u"Old Folder", "OLDFOL~1   ", 0x10, 20, 0, true),
        named(u"Not A Folder", "NOTAFO~1   ", 0x10, 30, 0, true),
        sfn("ZERO       ", 0x10, 0, 0),
    }));
    img.folder(5, 0, cat({sfn("INNER   BIN", 0x20, 6, 300), lfnEntries(u"lost.txt", checksum("LOST    TXT"))}));
    img.chain({5});
    img.chain({6});
    img.chain({14});
    // The deleted folder spans clusters 20 and 21; cluster 22 is free but holds no entries.
    img.folder(20, 0, cat({sfn("A       TXT", 0x20, 40, 10), sfn("\xE5" "B      TXT", 0x20, 41, 10)}));
    img.clus(21, named(u"second cluster.txt", "SECOND~1TXT", 0x20, 42, 10));
    img.clus(30, sfn("NOTDOT  TXT", 0x20, 0, 0));

    Scanned r = scan(img.b);
    ASSERT_FALSE(r.err);
    auto get = [&](const std::string& dir, const std::string& name) {
        const FileEntry* f = r.find(dir, name);
        EXPECT_TRUE(f) << dir << "\\" << name;
        return f ? *f : FileEntry{};
    };
    FileEntry inner = get("\\Documents", "INNER.BIN");
    EXPECT_FALSE(inner.Deleted);
    EXPECT_EQ(inner.Src, SrcFAT);
    EXPECT_EQ(inner.MTime, kWall);
    EXPECT_EQ(inner.CTime, kWall);
    EXPECT_EQ(inner.Runs, (std::vector<qv::Run>{{Fat12Img::off(6), 512}}));

    FileEntry rep = get("", "보고서 최종.doc");
    EXPECT_TRUE(rep.Deleted);
    EXPECT_EQ(rep.Size, 700);
    EXPECT_EQ(rep.Q, QGood);
    EXPECT_EQ(rep.Runs, (std::vector<qv::Run>{{Fat12Img::off(10), 1024}}));
    EXPECT_TRUE(get("", "_LDFILE.TXT").Deleted);
    EXPECT_FALSE(get("", "KEEP.TXT").Deleted);

    // Everything in a deleted folder is deleted, whether marked or not.
    for (const char* n : {"A.TXT", "_B.TXT", "second cluster.txt"}) EXPECT_TRUE(get("\\Old Folder", n).Deleted) << n;
    EXPECT_FALSE(r.find("\\Not A Folder", "NOTDOT.TXT"));
    EXPECT_EQ(r.files.size(), 7u);
}

TEST(FatScan, DamagedStructuresEndCleanly) {
    // A folder that names itself and its parent as subfolders, a looping
    // chain and a live file whose chain runs off the volume.
    Fat12Img img;
    img.root(cat({sfn("LOOP       ", 0x10, 5, 0), sfn("RUNAWAY BIN", 0x20, 8, 5000)}));
    img.folder(5, 0, cat({sfn("SELF       ", 0x10, 5, 0), sfn("BACK       ", 0x10, 6, 0), sfn("F       TXT", 0x20, 0, 0)}));
    img.folder(6, 5, cat({sfn("AGAIN      ", 0x10, 5, 0), sfn("G       TXT", 0x20, 0, 0)}));
    img.fat(5, 6);
    img.fat(6, 5);
    img.fat(8, 9);
    img.fat(9, 0xF00);  // beyond cluster 62
    Scanned r = scan(img.b);
    ASSERT_FALSE(r.err);
    EXPECT_TRUE(r.find("\\LOOP", "F.TXT"));
    EXPECT_TRUE(r.find("\\LOOP", "G.TXT"));  // cluster 6 is the second cluster of LOOP
    EXPECT_TRUE(r.find("\\LOOP\\BACK", "F.TXT"));  // BACK starts a chain of its own; each cluster is walked once
    const FileEntry* run = r.find("", "RUNAWAY.BIN");
    ASSERT_TRUE(run);
    EXPECT_EQ(run->Runs, (std::vector<qv::Run>{{Fat12Img::off(8), 1024}}));
    EXPECT_EQ(r.files.size(), 5u);

    // Not a FAT boot sector.
    Bytes bad = img.b;
    bad[510] = 0;
    Scanned b = scan(bad);
    ASSERT_TRUE(b.err);
    EXPECT_EQ(b.err->Error(), L("FAT 부트 섹터가 올바르지 않습니다"));
    EXPECT_TRUE(b.files.empty());
}

// ---- images made by the real tools, checked against their manifests ----

namespace qv::fattest {

Bytes contentOf(Disk& d, const FileEntry& e) {
    Bytes out;
    for (const Run& r : e.Runs) {
        if (int64_t(out.size()) >= e.Size) break;
        Bytes b = r.Off < 0 ? Bytes(size_t(r.Len), 0) : d.read(r.Off, size_t(r.Len));
        out.insert(out.end(), b.begin(), b.end());
    }
    if (int64_t(out.size()) > e.Size) out.resize(size_t(e.Size));
    return out;
}

// Checks every file of the manifest rows whose path starts with prefix ("" or
// "p5/") against the catalogue, where that partition's entries sit under top.
// mtime: the expected modification time, or 0 to accept any time within a
// day of the image's own.
void checkManifest(const std::string& img, Session& s, const std::string& prefix, const std::string& top,
                   uint8_t src, int64_t mtime) {
    std::vector<ManifestRow> rows = manifestRows(img);
    std::map<std::string, const ManifestRow*> byPath;
    for (const ManifestRow& r : rows) byPath[r.path] = &r;
    // The name a component is listed under: a deleted short-only name lost
    // its first character. Names that fit 8.3 in one letter case per part get
    // no long-name entry from the tools either.
    auto shortOnly = [](const std::string& n) {
        size_t dot = n.find('.');
        std::string base = n.substr(0, dot), ext = dot == std::string::npos ? "" : n.substr(dot + 1);
        auto part = [](const std::string& p, size_t max) {
            bool lo = false, up = false;
            for (char c : p) {
                if (uint8_t(c) > 0x7E || c <= ' ' || c == '.' || c == '+' || c == ',' || c == ';' || c == '=' ||
                    c == '[' || c == ']')
                    return false;
                lo |= c >= 'a' && c <= 'z';
                up |= c >= 'A' && c <= 'Z';
            }
            return p.size() <= max && !(lo && up);
        };
        return !base.empty() && part(base, 8) && part(ext, 3);
    };
    auto shown = [&](const std::string& path) {
        const ManifestRow* r = byPath[path];
        std::string name = path.substr(path.rfind('/') + 1);
        if (src == SrcFAT && r && r->state == "deleted" && (r->hasTag("shortname") || shortOnly(name)))
            name = "_" + name.substr(1);
        return name;
    };
    struct stat st {};
    stat(fixture(img).c_str(), &st);
    int64_t imgTime = localWall(st.st_mtime);
    std::map<std::pair<std::string, std::string>, std::vector<const FileEntry*>> cat;
    for (const FileEntry* e : s.Files) cat[{e->Dir.str(), e->Name}].push_back(e);

    int checked = 0;
    for (const ManifestRow& r : rows) {
        if (r.kind != "file" || r.path.rfind(prefix, 0) != 0) continue;
        std::string rel = r.path.substr(prefix.size());
        std::string dir = top;
        for (size_t p = 0, slash; (slash = rel.find('/', p)) != std::string::npos; p = slash + 1)
            dir += "\\" + shown(prefix + rel.substr(0, slash));
        std::string name = shown(r.path);
        SCOPED_TRACE(img + ": " + r.path);
        auto it = cat.find({dir, name});
        if (it == cat.end()) {
            ADD_FAILURE() << "not listed: " << dir << "\\" << name;
            continue;
        }
        ASSERT_EQ(it->second.size(), 1u);
        const FileEntry& e = *it->second[0];
        checked++;
        bool deleted = r.state == "deleted";
        EXPECT_EQ(e.Deleted, deleted);
        EXPECT_EQ(e.Size, r.size);
        EXPECT_EQ(e.Src, src);
        if (mtime) {
            EXPECT_EQ(e.MTime, mtime);
        } else {
            EXPECT_LT(std::abs(e.MTime - imgTime), 86400) << formatWall(e.MTime);
        }
        EXPECT_NE(e.CTime, 0);
        Bytes want = originalBytes(img, r.path);
        ASSERT_EQ(int64_t(want.size()), r.size);
        if (!deleted) {
            EXPECT_EQ(e.Q, QGood);
            EXPECT_TRUE(contentOf(*s.D, e) == want) << "live content differs";
            continue;
        }
        if (r.hasTag("startzero")) {
            EXPECT_EQ(e.Size, 0);
            EXPECT_EQ(e.Q, QGood);
            EXPECT_TRUE(e.Runs.empty());
        } else if (r.hasTag("contiguous") && !r.hasTag("reused")) {
            EXPECT_EQ(e.Q, QGood);
        }
        // A guess graded good must be right, unless the clusters went to a
        // file that was deleted in turn: then nothing in the metadata tells.
        if (e.Q == QGood && !r.hasTag("reused")) {
            EXPECT_TRUE(contentOf(*s.D, e) == want) << "deleted content differs";
        }
    }
    EXPECT_GT(checked, 0) << img << " " << prefix;
}

std::shared_ptr<Session> scanFixture(const std::string& img) {
    auto d = openFixture(img);
    if (!d) return nullptr;
    auto s = std::make_shared<Session>(d);
    EXPECT_FALSE(s->Run(ScanOpts{}));
    return s;
}

}  // namespace qv::fattest

using namespace qv::fattest;

TEST(FatFixture, ListsEveryFileOfRealVolumes) {
    for (std::string img : {"fat12.img", "fat16.img", "fat32.img"}) {
        SCOPED_TRACE(img);
        auto s = scanFixture(img);
        ASSERT_TRUE(s);
        std::string bits = img.substr(3, 2);
        EXPECT_EQ(s->VolInfo[L("파일시스템")], "FAT" + bits);
        checkManifest(img, *s, "", "", SrcFAT, kWall);
        // fragmented.bin (live) took the holes' clusters; interleaved.bin went
        // into the x turns' clusters, around the live y files.
        std::map<std::string, const FileEntry*> by;
        for (const FileEntry* e : s->Files) by[e->Dir.str() + "\\" + e->Name] = e;
        for (const char* p : {"\\Holes\\_ole1.bin", "\\Holes\\_ole2.bin"}) {
            ASSERT_TRUE(by[p]) << p;
            EXPECT_EQ(by[p]->Q, QPoor) << p;
            EXPECT_EQ(by[p]->Note.str(), L("시작 위치를 다른 파일이 사용 중"));
        }
        ASSERT_TRUE(by["\\interleaved.bin"]);
        EXPECT_EQ(by["\\interleaved.bin"]->Q, QFair);
        EXPECT_EQ(by["\\interleaved.bin"]->Note.str(), L("중간에 사용 중인 영역을 건너뜀"));
    }
}
