/*
 * Checks that appendRowJson, the hand-written row writer, gives exactly the text dumpJson gives
 * for rowJson's object without its sel key. It covers names with Korean text, quotes, backslashes,
 * control bytes, invalid UTF-8, a lone surrogate and an emoji, each with and without a note.
 */
#include <gtest/gtest.h>

#include "engine/records_json.h"

using namespace qv;

// The hand-written bulk row must say exactly what the JSON library says.
TEST(RowJson, BulkRowMatchesLibraryRow) {
    std::string names[] = {"plain.txt", "한글 파일.jpg", "quote\"back\\slash", "ctl\x01\t\n\r\b\f.bin",
                           std::string("bad\xFF\xC0\x80utf8"), "\xED\xA0\x80surrogate", "emoji \xF0\x9F\x98\x80"};
    for (const std::string& n : names) {
        FileEntry e;
        e.ID = 7;
        e.Name = n;
        e.Dir = "\\Docs\\" + n;
        e.Ext = "txt";
        e.Size = 1234567890123;
        e.MTime = 1700000000;
        e.Cat = CatDocument;
        e.Q = QFair;
        e.Deleted = true;
        e.Src = SrcNTFS;
        for (const char* note : {"", "NTFS 압축 파일"}) {
            e.Note = note;
            json want = rowJson(e, false);
            want.erase("sel");
            std::string got;
            appendRowJson(got, e);
            EXPECT_EQ(got, dumpJson(want)) << n;
        }
    }
}
