// Document and archive carvers on hand-built bytes: PDF revisions, ZIP local
// headers, end records and type table, OLE compound-file allocation and type
// table; and the category gates that depend on the carver's answer.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/carve/carve.h"
#include "engine/lang/lang.h"
#include "engine/session.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;

namespace {

// 1 << 20 still fits in an int before it widens to int64_t.
constexpr int64_t MiB = 1 << 20;

// Places `data` after 512 filler bytes of 0xAB and puts `after` behind it, so the carver starts at
// offset 512 and not at the disk's first byte. The window gets the limits given here, an
// `absentMemo`, and a view of the first 512 bytes of `data` (fewer if `data` is shorter).
carveRes runOn(carveFn fn, const Bytes& data, const Bytes& after, int64_t maxSize, int64_t budget,
               int64_t readSize = win::defaultReadSize) {
    Bytes disk(512, 0xAB);
    disk.insert(disk.end(), data.begin(), data.end());
    disk.insert(disk.end(), after.begin(), after.end());
    auto d = memDisk(disk);
    absentMemo memo;
    win w(*d, 512, maxSize, budget, readSize, &memo, ByteView(disk).subspan(512, std::min<size_t>(512, data.size())));
    return fn(w);
}

// Copies the characters only, with no terminating zero.
Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Writes low byte first: `p16(b, 0, 0x1234)` stores 34 12.
void p16(Bytes& b, size_t at, unsigned v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void p32(Bytes& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; k++) b[at + size_t(k)] = uint8_t(v >> (8 * k));
}

// ---- PDF ----

carveRes pdf(const std::string& text, const Bytes& after = Bytes(4096, 0)) {
    // PDFs are carved with a 300 MiB maximum size and a 332 MiB budget.
    return runOn(carvePDF, str(text), after, 300 * MiB, 332 * MiB);
}

// A complete PDF except for its final %%EOF, which each case adds or leaves out.
const std::string body = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n"
                         "xref\n0 2\ntrailer\n<< /Size 2 /Root 1 0 R >>\nstartxref\n40\n";

// ---- ZIP ----

struct member {
    std::string name;
    Bytes data;
    uint16_t method = 0;
    // Sets general-purpose flag bit 3 and zeroes the sizes in the local header.
    bool descriptor = false;  // sizes in a trailing data descriptor
};

// Builds an archive: for each member a 30-byte local header, its name, its data and, when asked, a
// data descriptor. Then come the optional junk, the central directory and the end record with its
// comment. CRCs and times are left zero.
Bytes zip(const std::vector<member>& ms, const std::string& comment = "", const Bytes& junkBeforeDir = {}) {
    Bytes out, dir;
    for (const member& m : ms) {
        const size_t at = out.size();
        Bytes h(30, 0);
        p32(h, 0, 0x04034b50);
        p16(h, 4, 20);
        // Offset 4 holds the version needed (20), 6 the flags (8 means a descriptor follows the
        // data), 8 the method, 18 and 22 the two sizes, and 26 the name length.
        p16(h, 6, m.descriptor ? 8 : 0);
        p16(h, 8, m.method);
        p32(h, 18, m.descriptor ? 0 : uint32_t(m.data.size()));
        p32(h, 22, m.descriptor ? 0 : uint32_t(m.data.size()));
        p16(h, 26, unsigned(m.name.size()));
        out.insert(out.end(), h.begin(), h.end());
        out.insert(out.end(), m.name.begin(), m.name.end());
        out.insert(out.end(), m.data.begin(), m.data.end());
        if (m.descriptor) {
            Bytes d(16, 0);
            // A 16-byte descriptor holding a signature, a zero CRC and the compressed and
            // uncompressed sizes.
            p32(d, 0, 0x08074b50);
            p32(d, 8, uint32_t(m.data.size()));
            p32(d, 12, uint32_t(m.data.size()));
            out.insert(out.end(), d.begin(), d.end());
        }
        // A 46-byte directory entry: method at 10, compressed size at 20, name length at 28 and
        // the local header's offset at 42; the uncompressed size stays zero.
        Bytes c(46, 0);
        p32(c, 0, 0x02014b50);
        p16(c, 10, m.method);
        p32(c, 20, uint32_t(m.data.size()));
        p16(c, 28, unsigned(m.name.size()));
        p32(c, 42, uint32_t(at));
        dir.insert(dir.end(), c.begin(), c.end());
        dir.insert(dir.end(), m.name.begin(), m.name.end());
    }
    // The junk goes between the members and the directory, and `dirAt` is taken after it, so the
    // end record still points at the directory.
    out.insert(out.end(), junkBeforeDir.begin(), junkBeforeDir.end());
    const size_t dirAt = out.size();
    out.insert(out.end(), dir.begin(), dir.end());
    Bytes e(22, 0);
    // The 22-byte end record holds the entry count on this disk and in total at 8 and 10, the
    // directory's size at 12, its offset at 16 and the comment length at 20.
    p32(e, 0, 0x06054b50);
    p16(e, 8, unsigned(ms.size()));
    p16(e, 10, unsigned(ms.size()));
    p32(e, 12, uint32_t(dir.size()));
    p32(e, 16, uint32_t(dirAt));
    p16(e, 20, unsigned(comment.size()));
    out.insert(out.end(), e.begin(), e.end());
    out.insert(out.end(), comment.begin(), comment.end());
    return out;
}

carveRes zipRes(const Bytes& z, const Bytes& after = Bytes(4096, 0x5A)) {
    // ZIPs are carved with a 4 GiB maximum and a budget 32 MiB above it; the default `after` is
    // 0x5A filler.
    return runOn(carveZIP, z, after, 4096 * MiB, 4096 * MiB + 32 * MiB);
}

member mimetype(const std::string& text) { return {"mimetype", str(text)}; }
// `mimetype` members are stored (method 0); XML members are marked deflated (method 8), though
// their bytes are plain text.
member xmlMember(const std::string& name) { return {name, str("<x/>"), 8}; }

// ---- OLE ----

constexpr uint32_t freeSect = 0xFFFFFFFF, endChain = 0xFFFFFFFE, fatSect = 0xFFFFFFFD, difSect = 0xFFFFFFFC;

// Builds a compound-file header one sector long (1 << shift). Offset 24 holds the minor version,
// 26 the major (4 for 4 KiB sectors, else 3), 28 the byte order, 30 the sector shift, 32 the mini
// shift, 44 the FAT count, 48 the directory start, 56 the mini cutoff, 60 the mini FAT start and
// 68 the DIFAT start. All 109 header FAT-list slots start out free.
Bytes oleHeader(unsigned shift, uint32_t nfat, uint32_t dirStart, uint32_t difatStart) {
    Bytes h(size_t(1) << shift, 0);
    const uint8_t sig[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(h.data(), sig, 8);
    p16(h, 24, 0x3E);
    p16(h, 26, shift == 12 ? 4 : 3);
    p16(h, 28, 0xFFFE);
    p16(h, 30, shift);
    p16(h, 32, 6);
    p32(h, 44, nfat);
    p32(h, 48, dirStart);
    p32(h, 56, 4096);
    p32(h, 60, endChain);
    p32(h, 68, difatStart);
    for (int i = 0; i < 109; i++) p32(h, 76 + 4 * size_t(i), freeSect);
    return h;
}

// Directory sector holding the root entry and the named streams.
Bytes oleDir(size_t S, const std::vector<std::string>& names) {
    // Entries are 128 bytes each, so a 512-byte sector holds four and later names are dropped. A
    // name is written as UTF-16LE from ASCII. Its length at 64 counts the terminator in bytes, so
    // "Root Entry" gives 22. The type at 66 is 5 for the root and 2 for a stream.
    Bytes d(S, 0);
    std::vector<std::string> all{"Root Entry"};
    all.insert(all.end(), names.begin(), names.end());
    for (size_t i = 0; i < all.size() && (i + 1) * 128 <= S; i++) {
        size_t e = i * 128;
        for (size_t k = 0; k < all[i].size(); k++) d[e + 2 * k] = uint8_t(all[i][k]);
        p16(d, e + 64, unsigned(2 * (all[i].size() + 1)));
        d[e + 66] = i == 0 ? 5 : 2;
    }
    return d;
}

// A compound file: FAT in sector 0, directory in sector 1, `used` data
// sectors chained after it, then `spare` sectors marked free.
Bytes ole(unsigned shift, const std::vector<std::string>& names, int used, int spare) {
    // The header lists one FAT sector and puts the directory at sector 1; the first FAT-list slot
    // is set to sector 0 below.
    const size_t S = size_t(1) << shift;
    Bytes f = oleHeader(shift, 1, 1, endChain);
    p32(f, 76, 0);
    Bytes fat(S, 0xFF);
    p32(fat, 0, fatSect);
    p32(fat, 4, endChain);
    // Entry 0 marks the FAT itself and entry 1 ends the directory's chain. With used = 5 the data
    // chain runs 2→3→4→5→6→end, and the remaining entries stay 0xFF (free).
    for (int i = 0; i < used; i++) p32(fat, 4 * size_t(2 + i), i + 1 < used ? uint32_t(3 + i) : endChain);
    f.insert(f.end(), fat.begin(), fat.end());
    Bytes dir = oleDir(S, names);
    f.insert(f.end(), dir.begin(), dir.end());
    // The used and spare sectors, filled with 0x44.
    f.insert(f.end(), S * size_t(used + spare), 0x44);
    return f;
}

// OLE uses 64 KiB reads, a 2 GiB maximum and a 96 MiB budget.
carveRes oleRes(const Bytes& f) { return runOn(carveOLE, f, Bytes(4096, 0), 2048 * MiB, 96 * MiB, 65536); }

}  // namespace

TEST(CarveDocuments, PdfEndsAfterItsLastRevision) {
    // each text is exactly the file the carver must find
    struct Case {
        const char* what;
        std::string text;
        Bytes after;
    } cases[] = {
        {"one revision, LF", body + "%%EOF\n", Bytes(64, 0)},
        {"CR LF", body + "%%EOF\r\n", Bytes(64, 0)},
        {"CR", body + "%%EOF\r", Bytes(64, 0)},
        {"no line end", body + "%%EOF", Bytes(64, 0)},
        {"an incremental update", body + "%%EOF\n2 0 obj\n<< /Title (t) >>\nendobj\nxref\n%%EOF\n", Bytes(64, 0)},
        {"an update starting with xref after blank lines", body + "%%EOF\n \r\n\txref\n0 1\ntrailer\n%%EOF\r\n",
         Bytes(64, 0)},
        {"unrelated text behind it", body + "%%EOF\n", str("Unrelated notes: 12 %%EOF\n")},
        {"the last bytes of the source", "%PDF-1.4\n1 0 obj\n%%EOF\n", {}},
    };
    // In each case the expected size is the whole text. The "%%EOF" inside unrelated text after
    // the file must not extend it. An empty `after` puts the file's end at the end of the disk.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        carveRes r = pdf(c.text, c.after);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.size, int64_t(c.text.size()));
        EXPECT_EQ(r.ext, "pdf");
        EXPECT_EQ(r.cat, CatDocument);
    }
}

TEST(CarveDocuments, PdfRefusals) {
    // A PDF whose first "obj" comes only after 2100 bytes of filler is refused.
    std::string noObj = "%PDF-1.7\n" + std::string(2100, 'a') + "\n1 0 obj\n%%EOF\n";
    EXPECT_FALSE(pdf(noObj).ok);
    // Version 3.0 and a malformed version are refused; version 2.0 with CR-only line ends is
    // accepted.
    EXPECT_FALSE(pdf("%PDF-3.0\n1 0 obj\n%%EOF\n").ok);
    EXPECT_FALSE(pdf("%PDF-1x\n1 0 obj\n%%EOF\n").ok);
    EXPECT_FALSE(pdf(body).ok);  // no %%EOF anywhere
    EXPECT_TRUE(pdf("%PDF-2.0\r1 0\robj\r%%EOF\r").ok);
}

TEST(CarveDocuments, ZipTypeTable) {
    struct Case {
        const char* what;
        std::vector<member> members;
        const char* ext;
        uint8_t cat;
    } cases[] = {
        {"plain archive", {{"a.txt", str("hello")}, {"b/c.bin", Bytes(300, 1), 8}}, "zip", CatArchive},
        {"Word", {xmlMember("[Content_Types].xml"), xmlMember("word/document.xml")}, "docx", CatDocument},
        {"Excel", {xmlMember("_rels/.rels"), xmlMember("xl/workbook.xml")}, "xlsx", CatDocument},
        {"PowerPoint", {xmlMember("ppt/presentation.xml")}, "pptx", CatDocument},
        {"HWPX by mimetype", {mimetype("application/hwp+zip"), xmlMember("a.xml")}, "hwpx", CatDocument},
        {"HWPX by section", {xmlMember("Contents/section0.xml")}, "hwpx", CatDocument},
        {"ODT", {mimetype("application/vnd.oasis.opendocument.text"), xmlMember("content.xml")}, "odt", CatDocument},
        {"ODS", {mimetype("application/vnd.oasis.opendocument.spreadsheet")}, "ods", CatDocument},
        {"ODP", {mimetype("application/vnd.oasis.opendocument.presentation")}, "odp", CatDocument},
        {"EPUB", {mimetype("application/epub+zip"), xmlMember("META-INF/container.xml")}, "epub", CatDocument},
        {"APK", {xmlMember("AndroidManifest.xml"), xmlMember("classes.dex")}, "apk", CatOther},
        {"members win over the mimetype",
         {mimetype("application/vnd.oasis.opendocument.text"), xmlMember("word/document.xml")}, "docx", CatDocument},
        {"a compressed mimetype member is not read", {{"mimetype", str("application/epub+zip"), 8}}, "zip", CatArchive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes z = zip(c.members);
        carveRes r = zipRes(z);
        ASSERT_TRUE(r.ok);
        // The carved size is the whole archive, and the quality is QGood in every case.
        EXPECT_EQ(r.size, int64_t(z.size()));
        EXPECT_EQ(r.ext, c.ext);
        EXPECT_EQ(r.cat, c.cat);
        EXPECT_EQ(r.q, QGood);
    }
}

TEST(CarveDocuments, ZipEndRecord) {
    // the comment belongs to the file
    Bytes z = zip({{"a.txt", str("hello")}}, "archive comment");
    // The archive comment after the end record is counted in the size.
    EXPECT_EQ(zipRes(z).size, int64_t(z.size()));

    // written with data descriptors (as LibreOffice does): the walk stops at
    // the first member and the end record is searched from there; an end
    // record signature in the data whose directory does not end at it is passed over
    Bytes fake(22, 0);
    p32(fake, 0, 0x06054b50);
    // A false end record planted inside member data claims a 46-byte directory at offset 0, which
    // does not end where this record sits.
    p32(fake, 12, 46);
    p32(fake, 16, 0);
    Bytes data = str("deflated bytes ");
    data.insert(data.end(), fake.begin(), fake.end());
    Bytes d = zip({{"_rels/.rels", data, 8, true}, {"word/document.xml", str("<w/>"), 8, true}});
    carveRes r = zipRes(d);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.size, int64_t(d.size()));
    EXPECT_EQ(r.ext, "docx");

    // a directory entry whose extra or comment length runs past the directory
    // ends the walk over the names; the file is still found whole
    for (size_t field : {30u, 32u}) {
        Bytes bad = zip({{"a.txt", str("hello")}, {"b.txt", str("world")}});
        // The directory offset is read from the end record at 16 bytes into the last 22. Fields 30
        // and 32 of the first directory entry are its extra and comment lengths.
        const size_t dirAt = le32(bad, bad.size() - 22 + 16);
        p16(bad, dirAt + field, 0xFFFF);
        carveRes br = zipRes(bad);
        ASSERT_TRUE(br.ok) << field;
        EXPECT_EQ(br.size, int64_t(bad.size()));
        EXPECT_EQ(br.ext, "zip");
    }

    // no end record at all
    Bytes cut = zip({{"a.txt", str("hello")}});
    // With no comment, the last 22 bytes are exactly the end record.
    cut.resize(cut.size() - 22);
    // Zero filler after the archive, so no stray end record can be found.
    EXPECT_FALSE(zipRes(cut, Bytes(4096, 0)).ok);
}

TEST(CarveDocuments, ZipRefusals) {
    Bytes base = zip({{"a.txt", str("hello")}, {"b.txt", str("world")}});
    struct Case {
        const char* what;
        size_t at;
        unsigned value;
    } cases[] = {
        {"implode (method 6)", 8, 6},
        {"unknown method 7", 8, 7},
        {"version needed 64", 4, 64},
        {"empty name", 26, 0},
        {"name longer than 1024", 26, 1025},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes z = base;
        // Each case patches only the first member's local header.
        p16(z, c.at, c.value);
        EXPECT_FALSE(zipRes(z).ok);
    }
    // a second local header that is not one
    Bytes broken = base;
    // The second local header starts at 30 + 5 + 5 = 40; replacing its first byte breaks the
    // signature.
    broken[30 + 5 + 5] = 'Q';
    EXPECT_FALSE(zipRes(broken).ok);
    // every listed method is accepted
    for (unsigned m : {0u, 8u, 9u, 12u, 14u, 93u, 95u, 98u, 99u}) {
        Bytes z = base;
        p16(z, 8, m);
        EXPECT_TRUE(zipRes(z).ok) << m;
    }
}

TEST(CarveDocuments, OleTypeTableAndSize) {
    struct Case {
        const char* what;
        unsigned shift;
        std::vector<std::string> names;
        const char* ext;
        uint8_t cat;
    } cases[] = {
        {"Word with 4 KiB sectors", 12, {"WordDocument", "1Table"}, "doc", CatDocument},
        {"Excel", 9, {"Workbook"}, "xls", CatDocument},
        {"Excel 5", 9, {"Book"}, "xls", CatDocument},
        {"PowerPoint", 9, {"PowerPoint Document"}, "ppt", CatDocument},
        {"HWP", 9, {"FileHeader", "BodyText"}, "hwp", CatDocument},
        {"HWP header without body", 9, {"FileHeader"}, "ole", CatDocument},
        {"Outlook message", 9, {"__properties_version1.0"}, "msg", CatDocument},
        {"thumbnail cache", 9, {"Catalog"}, "db", CatOther},
        {"names compare whole", 9, {"WordDocuments"}, "ole", CatDocument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each file has 5 used sectors and 3 spare ones, so the size must be 8 sectors while the
        // file itself is 11.
        const int64_t S = int64_t(1) << c.shift;
        Bytes f = ole(c.shift, c.names, 5, 3);
        carveRes r = oleRes(f);
        ASSERT_TRUE(r.ok);
        // header, FAT, directory and 5 data sectors; the 3 free ones at the end do not count
        EXPECT_EQ(r.size, 8 * S);
        EXPECT_EQ(int64_t(f.size()), 11 * S);
        EXPECT_EQ(r.ext, c.ext);
        EXPECT_EQ(r.cat, c.cat);
    }
}

TEST(CarveDocuments, OleFollowsTheExtraFatListSectors) {
    // 110 FAT sectors: 109 listed in the header, the 110th in an extra sector.
    const size_t S = 512;
    // 110 FAT sectors with the directory at sector 0 and the extra FAT-list sector at 111.
    Bytes f = oleHeader(9, 110, 0, 111);
    // The header's 109 slots list FAT sectors 1 to 109.
    for (uint32_t i = 0; i < 109; i++) p32(f, 76 + 4 * i, 1 + i);
    // Sectors after the header: 0 is the directory, 1 to 110 hold the FAT, and 111 holds the extra
    // list.
    Bytes secs(112 * S, 0xFF);
    Bytes dir = oleDir(S, {"WordDocument"});
    std::memcpy(secs.data(), dir.data(), S);
    size_t fat1 = 1 * S;  // FAT sector 1 holds entries 0..127
    // In the first FAT sector, entry 0 ends the directory's chain, entries 1 to 110 mark the FAT
    // sectors and entry 111 marks the list sector.
    p32(secs, fat1 + 0, endChain);
    for (uint32_t i = 1; i <= 110; i++) p32(secs, fat1 + 4 * i, fatSect);
    p32(secs, fat1 + 4 * 111, difSect);
    size_t fat110 = 110 * S;  // entries 109*128 ...; one of them in use
    // Entry 5 of the 110th FAT sector is sector 109×128+5 = 13957, the last one in use. Counting
    // sectors 0 to 13957 plus the header gives 13959 sectors.
    p32(secs, fat110 + 4 * 5, endChain);
    size_t difat = 111 * S;
    // The extra sector's first entry names FAT sector 110, and its last slot ends the chain of
    // such sectors.
    p32(secs, difat, 110);
    p32(secs, difat + S - 4, endChain);
    f.insert(f.end(), secs.begin(), secs.end());
    carveRes r = oleRes(f);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.size, int64_t(109 * 128 + 5 + 2) * 512);
    EXPECT_EQ(r.ext, "doc");
}

TEST(CarveDocuments, OleRefusals) {
    // A valid file with 2 used sectors and no spare ones, checked first so that each refusal comes
    // from its own patch.
    Bytes good = ole(9, {"WordDocument"}, 2, 0);
    ASSERT_TRUE(oleRes(good).ok);
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"sector shift 10", 30, 10},
        {"no FAT sector", 44, 0},
        {"more than 131072 FAT sectors", 44, 131073},
        {"FAT sector beyond the largest file", 76, 1u << 22},
        {"FAT sector number reserved", 76, endChain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes f = good;
        // The sector shift is a 16-bit field; the other patched fields are 32 bits.
        if (c.at == 30) p16(f, c.at, c.value);
        else p32(f, c.at, c.value);
        EXPECT_FALSE(oleRes(f).ok);
    }
    // a FAT with every entry free
    Bytes empty = good;
    // The FAT is the first sector after the header, bytes 512 to 1023.
    std::memset(empty.data() + 512, 0xFF, 512);
    EXPECT_FALSE(oleRes(empty).ok);
}

namespace {

std::shared_ptr<Session> carveDisk(const Bytes& disk, CarveOpts o) {
    auto s = std::make_shared<Session>(memDisk(disk));
    // The whole disk is carved as a single range.
    carve(*s, {{0, int64_t(disk.size())}}, nullptr, o);
    return s;
}

std::vector<std::string> names(Session& s) {
    // The session's file list is read under its shared lock.
    std::shared_lock lk(s.mu);
    std::vector<std::string> out;
    for (const FileEntry* e : s.Files) out.push_back(e->Dir.str() + "\\" + e->Name);
    return out;
}

}  // namespace

TEST(CarveDocuments, DocumentGateKeepsTheSearchGoingInsideAnUnkeptDocx) {
    LangGuard ko("ko");
    // A DOCX holding a stored picture that starts at a sector of the disk.
    Bytes jpg{0xFF, 0xD8, 0xFF, 0xFE, 0x01, 0x2E};
    // The JPEG opens with SOI and a comment segment of length 0x12E; filling to 2 + 0x130 bytes
    // ends that segment exactly. A short scan segment and EOI follow.
    jpg.resize(2 + 0x130, 'c');
    for (uint8_t b : {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 0x3F, 0, 0x11, 0xFF, 0xD9}) jpg.push_back(b);
    const size_t picAt = 1024;  // where the picture's data begins inside the archive
    const std::string name = "word/media/image1.jpeg";
    const std::string first = "[Content_Types].xml";
    // The first member's data is sized so the picture's data starts at archive offset 1024: 1024 −
    // (30 + 19) − (30 + 22) = 923 bytes. On the disk that is offset 5120, a sector boundary.
    Bytes pad(picAt - (30 + first.size()) - (30 + name.size()), ' ');  // a first member that fills up to it
    Bytes docx = zip({{first, pad}, {name, jpg}, xmlMember("word/document.xml")});
    // Confirms the picture's first four bytes sit at `picAt`.
    ASSERT_EQ(Bytes(docx.begin() + picAt, docx.begin() + picAt + 4), Bytes(jpg.begin(), jpg.begin() + 4));
    Bytes disk(4096, 0);
    disk.insert(disk.end(), docx.begin(), docx.end());
    disk.resize(16384, 0);

    // With every category on, only the DOCX is kept. With documents off, the search goes on inside
    // the unkept DOCX and finds the picture.
    EXPECT_EQ(names(*carveDisk(disk, {})), (std::vector<std::string>{"\\[RAW 검색]\\문서\\docx\\문서_000001.docx"}));
    CarveOpts noDocs;
    noDocs.Cats[CatDocument] = false;
    EXPECT_EQ(names(*carveDisk(disk, noDocs)), (std::vector<std::string>{"\\[RAW 검색]\\사진\\jpg\\사진_000001.jpg"}));
}

TEST(CarveDocuments, ApkIsKeptOnlyWithTheOtherCategory) {
    LangGuard ko("ko");
    // Manifest and dex members classify the archive as an APK in CatOther.
    Bytes apk = zip({xmlMember("AndroidManifest.xml"), xmlMember("classes.dex")});
    Bytes disk(512, 0);
    disk.insert(disk.end(), apk.begin(), apk.end());
    disk.resize(8192, 0);
    CarveOpts all;
    auto s = carveDisk(disk, all);
    EXPECT_EQ(names(*s), (std::vector<std::string>{"\\[RAW 검색]\\기타\\apk\\기타_000001.apk"}));
    {
        std::shared_lock lk(s->mu);
        EXPECT_EQ(s->Files[0]->Cat, CatOther);
    }
    CarveOpts noOther;
    noOther.Cats[CatOther] = false;
    // With CatOther off, the APK is not kept and nothing else is found.
    EXPECT_TRUE(names(*carveDisk(disk, noOther)).empty());
}
