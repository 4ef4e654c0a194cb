#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "engine/case_fold.h"
#include "engine/fs/desktop_ini.h"

using namespace qv;

// The generated table must be ICU's simple case folding, whole: one wrong or missing row
// and a search or sort goes wrong for that letter on Windows only.
TEST(CaseFold, EqualsIcuForEveryCodePoint) {
    long differ = 0;
    for (UChar32 c = 0; c <= 0x10FFFF; c++) {
        char32_t want = char32_t(u_foldCase(c, U_FOLD_CASE_DEFAULT));
        char32_t got = simpleCaseFold(char32_t(c));
        if (got != want && ++differ <= 10)
            ADD_FAILURE() << std::hex << "U+" << c << ": got U+" << uint32_t(got) << ", ICU U+" << uint32_t(want);
    }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(caseFoldTable().size(), 1000u);
}

TEST(CaseFold, KnownFoldsAndNonFolds) {
    struct Case {
        char32_t from, to;
    } cases[] = {
        {U'A', U'a'},        {U'z', U'z'},        {U'Σ', U'σ'},          {U'ς', U'σ'},  // final sigma
        {U'µ', U'μ'},        {U'ſ', U's'},        {U'K', U'k'},          // Kelvin sign
        {U'ẞ', U'ß'},        {U'Ａ', U'ａ'},      {U'Ж', U'ж'},          {U'Ä', U'ä'},
        {U'𐐀', U'𐐨'},       {U'한', U'한'},      {U'ß', U'ß'},          // no single-character fold
        {0x10FFFF, 0x10FFFF}, {0x110000, 0x110000}, {0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(uint32_t(simpleCaseFold(c.from)), uint32_t(c.to)) << std::hex << "U+" << uint32_t(c.from);
}

// The engine's name folding uses the table, keeping its own rule for İ.
TEST(CaseFold, FoldCaseOfNames) {
    EXPECT_EQ(foldCase("ΣΊΣΥΦΟΣ Straße ＡＢＣ İstanbul"), "σίσυφοσ straße ａｂｃ istanbul");
    EXPECT_EQ(foldCase("Ärger\xFF.TXT"), "ärger\xFF.txt");  // a byte that is not UTF-8 is kept
    EXPECT_TRUE(equalFold("МОЙ ДОКУМЕНТ", "мой документ"));
}
