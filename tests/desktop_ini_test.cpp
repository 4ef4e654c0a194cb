/*
 * Tests for turning a desktop.ini into extra names for its folder. `decodeDesktopIniText` picks
 * the text encoding from a leading byte-order mark. `parseDesktopIniAliases` reads only the first
 * `LocalizedResourceName` line and yields either a fixed list of names for a known shell32
 * resource number or a single literal name. `Session::add` reads qualifying desktop.ini entries as
 * they are catalogued and files the names under the entry's directory in `dirAlias`, through
 * `addDirAlias`, which trims, drops blanks and the folder's own name, and keeps one of each name
 * regardless of case.
 */
#include <gtest/gtest.h>

#include "engine/fs/desktop_ini.h"
#include "engine/session.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;

namespace {

using Names = std::vector<std::string>;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// UTF-16 of an ASCII text, with its byte-order mark.
Bytes utf16(const std::string& s, bool bigEndian = false) {
    // The mark comes first in the byte order asked for, then each ASCII character as a two-byte
    // unit with the zero byte on the high side, so "A" becomes 41 00 in little-endian and 00 41 in
    // big-endian.
    Bytes b = bigEndian ? Bytes{0xFE, 0xFF} : Bytes{0xFF, 0xFE};
    for (char c : s) {
        if (bigEndian) b.push_back(0);
        b.push_back(uint8_t(c));
        if (!bigEndian) b.push_back(0);
    }
    return b;
}

// The names every case with resource -21770 must yield, in this order; the session test expects
// the same list without "Documents", which is the folder's own name.
const Names documents{"문서", "Documents", "ドキュメント", "文档", "文件", "Documentos", "Dokumente", "Tài liệu", "Документы"};
const std::string docLine = "LocalizedResourceName=@%SystemRoot%\\system32\\shell32.dll,-21770\r\n";

TEST(DesktopIni, AliasesFromTheFirstLocalizedResourceNameLine) {
    struct Case {
        const char* name;
        Bytes data;
        Names want;
    } cases[] = {
        {"UTF-16LE, known folder", utf16("[.ShellClassInfo]\r\n" + docLine), documents},
        {"UTF-16BE", utf16("[.ShellClassInfo]\r\n" + docLine, true), documents},
        {"UTF-8 with BOM", bytes("\xEF\xBB\xBF" + docLine), documents},
        {"key in other case, spaces", bytes("  localizedresourcename=  @shell32.dll,-21798 \r\n"),
         {"다운로드", "Downloads", "ダウンロード", "下载", "下載", "Descargas", "Téléchargements", "Tải xuống", "Загрузки"}},
        {"unknown resource number", bytes("LocalizedResourceName=@%SystemRoot%\\system32\\shell32.dll,-99999\r\n"), {}},
        {"another module", bytes("LocalizedResourceName=@%SystemRoot%\\system32\\imageres.dll,-21770\r\n"), {}},
        {"literal name", bytes("[.ShellClassInfo]\nLocalizedResourceName=Projects 2020\n"), {"Projects 2020"}},
        {"literal with a colon", bytes("LocalizedResourceName=C:Projects\n"), {}},
        {"literal with a tab", bytes("LocalizedResourceName=Pro\tjects\n"), {}},
        {"only the first line counts", bytes("LocalizedResourceName=\r\nLocalizedResourceName=Later\r\n"), {}},
        {"legacy code page, byte for byte", bytes("LocalizedResourceName=\xB9\xAE\xBC\xAD\r\n"), {"\xB9\xAE\xBC\xAD"}},
        {"no such line", bytes("[.ShellClassInfo]\r\nIconResource=x.ico,0\r\n"), {}},
    };
    // A bad resource number, another module, or a literal containing ':' or a tab each yield an
    // empty list, and an empty first line hides a later one.
    for (const Case& c : cases) EXPECT_EQ(parseDesktopIniAliases(c.data), c.want) << c.name;
}

TEST(DesktopIni, DecodesByByteOrderMark) {
    // The first two bytes choose the byte order; a lone half of a surrogate pair at the end
    // decodes to the replacement sequence shown, and text without a mark passes through byte for
    // byte.
    EXPECT_EQ(decodeDesktopIniText(Bytes{0xFF, 0xFE, 0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE}), "A\xF0\x9F\x98\x80");
    EXPECT_EQ(decodeDesktopIniText(Bytes{0xFE, 0xFF, 0x00, 0x41, 0xD8, 0x00}), "A\xEF\xBF\xBD");  // unpaired surrogate
    EXPECT_EQ(decodeDesktopIniText(bytes("\xEF\xBB\xBFok")), "ok");
    EXPECT_EQ(decodeDesktopIniText(bytes("\xFFplain")), "\xFFplain");
}

// A good, resident entry whose size is the content length, the form the catalogue reads without
// going to disk.
FileEntry ini(const std::string& dir, Bytes content, const std::string& name = "desktop.ini") {
    FileEntry e;
    e.Name = name;
    e.Dir = dir;
    e.Size = int64_t(content.size());
    e.Res = std::move(content);
    e.Q = QGood;
    return e;
}

TEST(DesktopIni, RegisteredWhenTheCatalogueTakesTheFile) {
    // a non-resident desktop.ini in two extents and a trailing hole
    Bytes text = bytes("LocalizedResourceName=Old Photos\r\n");
    // The text is split across the disk out of order: the first 10 bytes at 4096, the rest at 512.
    // Only the run order can put it back together.
    Bytes disk(8192);
    std::copy(text.begin(), text.begin() + 10, disk.begin() + 4096);
    std::copy(text.begin() + 10, text.end(), disk.begin() + 512);
    Session s(memDisk(disk));

    s.add(ini("\\Users\\user1\\Documents", utf16(docLine)));
    // A second, deleted entry in the same folder with a differently cased name adds the same names
    // again; the expected list shows no duplicates.
    FileEntry again = ini("\\Users\\user1\\Documents", bytes("LocalizedResourceName=@shell32.dll,-21770"), "DESKTOP.INI");
    again.Deleted = true;
    s.add(again);
    FileEntry onDisk = ini("\\Pics", {});
    onDisk.Size = int64_t(text.size()) + 8;
    // The size is 8 bytes longer than the text, so the read ends in the sparse run and the line
    // gets trailing zeros, which must not spoil "Old Photos".
    onDisk.Runs = {{4096, 10}, {512, int64_t(text.size()) - 10}, {-1, 4096}};
    s.add(onDisk);

    // files that are not read
    const Bytes literal = bytes("LocalizedResourceName=Skipped");
    FileEntry big = ini("\\Big", literal);
    big.Size = 4097;
    FileEntry compressed = ini("\\Comp", literal);
    compressed.Comp = 65536;
    FileEntry poor = ini("\\Poor", literal);
    poor.Q = QPoor;
    FileEntry other = ini("\\Other", literal, "desktop.ini.bak");
    for (FileEntry* e : {&big, &compressed, &poor, &other}) s.add(*e);
    // An entry with an empty directory path is not registered, nor is one with no content.
    s.add(ini("", literal));  // the root of a volume scanned on its own
    s.add(ini("\\Empty", {}));

    EXPECT_EQ(s.dirAlias["\\Users\\user1\\Documents"], Names({"문서", "ドキュメント", "文档", "文件", "Documentos", "Dokumente", "Tài liệu", "Документы"}));
    EXPECT_EQ(s.dirAlias["\\Pics"], Names{"Old Photos"});
    // Removing the two expected keys must leave the map empty, proving that none of the skipped
    // entries added anything.
    s.dirAlias.erase("\\Users\\user1\\Documents");
    s.dirAlias.erase("\\Pics");
    EXPECT_TRUE(s.dirAlias.empty());
}

TEST(DesktopIni, AddDirAliasKeepsOneOfEachName) {
    Session s(memDisk(Bytes(512)));
    s.addDirAlias("\\A\\Documents", "  Projects ");
    s.addDirAlias("\\A\\Documents", "projects");
    s.addDirAlias("\\A\\Documents", "documents");  // the folder's own name
    s.addDirAlias("\\A\\Documents", "Документы");
    s.addDirAlias("\\A\\Documents", "ДОКУМЕНТЫ");
    s.addDirAlias("\\A\\Documents", " ");
    s.addDirAlias("", "Name");
    // "projects" and "ДОКУМЕНТЫ" fold into earlier names by case, "documents" is the folder's own
    // name, a blank name is dropped, and an empty directory key is ignored.
    EXPECT_EQ(s.dirAlias, (std::map<std::string, std::vector<std::string>>{{"\\A\\Documents", {"Projects", "Документы"}}}));
}

}  // namespace
