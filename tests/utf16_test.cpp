/*
 * Tests utf8ToUtf16 and utf16ToUtf8 with fixed cases and an exhaustive round trip. Well-formed
 * text must convert exactly in both directions. A byte b that is not UTF-8 becomes the unit U+DC00
 * plus b (0xE9 gives DCE9) and converts back to b. Unpaired surrogates from UTF-16 must survive a
 * trip through UTF-8. Results are compared as hex so that a mismatch prints readable code units.
 */
#include <gtest/gtest.h>

#include "platform/windows/utf16.h"

using namespace qv;

namespace {

// Each unit becomes four uppercase hex digits and a space, so u"a" gives "0061 ". Five characters
// plus the terminator fit in buf.
std::string hex(std::u16string_view w) {
    std::string s;
    char buf[8];
    for (char16_t u : w) {
        std::snprintf(buf, sizeof buf, "%04X ", unsigned(u));
        s += buf;
    }
    return s;
}

}  // namespace

TEST(Utf16, WellFormedTextBothWays) {
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"empty", "", u""},
        {"ASCII with NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"Hangul", "메모 노트.txt", u"메모 노트.txt"},
        {"Cyrillic", "Документы", u"Документы"},
        {"umlauts", "Grüße aus Köln.ÄÖÜ", u"Grüße aus Köln.ÄÖÜ"},
        {"emoji (surrogate pair)", "📷 사진 😀.jpg", u"📷 사진 😀.jpg"},
        {"last code points", "\xF4\x8F\xBF\xBF\xEF\xBF\xBF", u"\U0010FFFF\uFFFF"},
        {"BMP edges", "\xED\x9F\xBF\xEE\x80\x80", u"\uD7FF\uE000"},
    };
    for (const Case& c : cases) {
        // Forward results are compared as hex and backward results as bytes. The NUL case requires
        // conversion by length, not up to a terminator.
        EXPECT_EQ(hex(utf8ToUtf16(c.utf8)), hex(c.utf16)) << c.name;
        EXPECT_EQ(utf16ToUtf8(c.utf16), c.utf8) << c.name;
    }
}

// Names from a disk may hold any bytes: each byte that is not UTF-8 becomes U+DC80+byte
// and comes back as itself.
TEST(Utf16, InvalidBytesAreKeptAsEscapes) {
    // Each byte of a bad sequence becomes its own escape, so the truncated E2 82 gives DCE2 DC82.
    // An encoded surrogate is escaped byte by byte when it would land in the escape range or pair
    // with what follows; a lone one is decoded as itself.
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"Latin-1 byte", "caf\xE9.txt", u"caf\xDCE9.txt"},
        {"lone continuation", "a\x80z", u"a\xDC80z"},
        {"truncated sequence", "\xE2\x82", u"\xDCE2\xDC82"},
        {"truncated before ASCII", "\xF0\x9F\x98x", u"\xDCF0\xDC9F\xDC98x"},
        {"overlong slash", "\xC0\xAF", u"\xDCC0\xDCAF"},
        {"overlong three bytes", "\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
        {"FF and FE", "\xFF\xFE", u"\xDCFF\xDCFE"},
        {"surrogate form of a byte escape", "\xED\xB2\x80", u"\xDCED\xDCB2\xDC80"},
        {"surrogate forms that would pair", "\xED\xA0\xBD\xED\xB8\x80", u"\xDCED\xDCA0\xDCBD\xDE00"},
        {"high surrogate form before a bad byte", "\xED\xA0\x80\x80", u"\xDCED\xDCA0\xDC80\xDC80"},
        {"lone high surrogate form", "x\xED\xA0\x80y", u"x\xD800y"},
        {"lone low surrogate form", "\xED\xBF\xBF", u"\xDFFF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(utf8ToUtf16(c.utf8)), hex(c.utf16)) << c.name;
        // Here only the return to the exact input bytes is required.
        EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(c.utf8)), c.utf8) << c.name;
    }
}

// Windows allows unpaired surrogates in names; those not standing for a byte survive the
// trip through UTF-8, so such a file can still be opened by the name that was listed.
TEST(Utf16, UnpairedSurrogatesFromWindows) {
    // DC7F and DD00 lie just outside the escape units DC80 to DCFF, so they must not be taken for
    // escaped bytes.
    std::u16string cases[] = {
        u"\xD800", u"a\xDBFFz", u"\xDC00", u"\xDFFF\xD800", u"\xD83D\xD83D\xDE00", u"\xDE00\xD83D",
        u"\xD800\xD801\xD802", u"\xDC7F\xDD00",
    };
    for (const std::u16string& w : cases) EXPECT_EQ(hex(utf8ToUtf16(utf16ToUtf8(w))), hex(w)) << hex(w);
}

// Every byte string comes back unchanged, whatever its mix of valid and invalid sequences.
TEST(Utf16, EveryShortByteStringRoundTrips) {
    // 21 bytes give 21^4 = 194,481 four-byte strings, and each is tried at lengths 1 to 4, about
    // 778,000 round trips.
    const unsigned char alphabet[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xB2, 0xBF, 0xC0,
                                      0xC3, 0xDF, 0xE0, 0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    const size_t n = sizeof alphabet;
    long bad = 0;
    std::string s(4, '\0');
    for (size_t a = 0; a < n; a++)
        for (size_t b = 0; b < n; b++)
            for (size_t c = 0; c < n; c++)
                for (size_t d = 0; d < n; d++) {
                    s[0] = char(alphabet[a]), s[1] = char(alphabet[b]), s[2] = char(alphabet[c]), s[3] = char(alphabet[d]);
                    for (size_t len = 1; len <= 4; len++) {
                        std::string_view v(s.data(), len);
                        // Only the first five failures are printed so a broken converter does not
                        // flood the output; bad still counts every failure.
                        if (utf16ToUtf8(utf8ToUtf16(v)) != v && ++bad <= 5) ADD_FAILURE() << hex(utf8ToUtf16(v));
                    }
                }
    EXPECT_EQ(bad, 0);
}
