// Pure pieces of the preview: hex dump, text decoding, shrink sizes and
// pixels, Range headers and the EXIF orientation.
#include <gtest/gtest.h>

#include "host/file_route.h"
#include "host/pictures.h"
#include "host/text_preview.h"
#include "host/preview.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;

namespace {

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace

TEST(PreviewHexDump, Lines) {
    EXPECT_EQ(hexDump({}), "");
    // four bytes: one line padded to sixteen positions, the extra space after the eighth
    EXPECT_EQ(hexDump(Bytes{0x4D, 0x5A, 0x90, 0x00}),
              "00000000  4D 5A 90 00 " + std::string(12, ' ') + " " + std::string(24, ' ') + " MZ..\n");
    Bytes seventeen;
    for (int i = 0; i < 17; i++) seventeen.push_back(uint8_t(0x7A + i));  // 'z' '{' '|' '}' '~' DEL, then 0x80...
    EXPECT_EQ(hexDump(seventeen),
              "00000000  7A 7B 7C 7D 7E 7F 80 81  82 83 84 85 86 87 88 89  z{|}~...........\n"
              "00000010  8A " + std::string(7 * 3, ' ') + " " + std::string(8 * 3, ' ') + " .\n");
    Bytes head(512, 0x41);
    std::string d = hexDump(head);
    EXPECT_EQ(std::count(d.begin(), d.end(), '\n'), 32);
    EXPECT_NE(d.find("000001F0  41 41"), std::string::npos);  // upper-case offsets
}

TEST(PreviewText, Decoding) {
    const std::string han = "\xED\x95\x9C";  // 한 in UTF-8 (three bytes)
    struct Case {
        const char* what;
        Bytes in;
        std::string want;
    } cases[] = {
        {"plain ASCII", bytesOf("hello\r\n"), "hello\r\n"},
        {"valid UTF-8 Korean", bytesOf("가나 " + han), "가나 " + han},
        {"last character cut by the limit", bytesOf("abc" + han + han.substr(0, 2)), "abc" + han},
        {"cut after one ASCII byte", bytesOf("abcd" + han.substr(0, 1)), "abcd"},
        {"Korean text cut by the limit", bytesOf(han + han + han + han.substr(0, 1)), han + han + han},
        {"cut character right after a fault within the last three bytes", bytesOf("abcd\xFF" + han.substr(0, 1)), "abcd"},
        {"legacy Korean (EUC-KR bytes)", Bytes{0xC7, 0xD1, 0xB1, 0xB9, 0xBE, 0xEE}, "한국어"},
        {"CP949 extension beyond EUC-KR", Bytes{0x81, 0x41, 0x20, 0x41, 0x42}, "갂 AB"},
        {"legacy Korean cut in a character at the end", Bytes{0xC7, 0xD1, 0xB1, 0xB9, 0xBE}, "한국"},
        {"byte-order mark dropped", bytesOf("\xEF\xBB\xBFtext"), "text"},
        {"mark dropped after the cut-character repair", bytesOf("\xEF\xBB\xBF" "abcd" + han.substr(0, 1)), "abcd"},
        {"neither UTF-8 nor CP949", Bytes{0xFF, 0xFE, 0xFD, 0x00, 0xC7, 0x41, 0x41, 0x41}, ""},
        {"surrogate in UTF-8 is not UTF-8", Bytes{0xED, 0xA0, 0x80, 'a', 'b', 'c', 'd'}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeText(c.in), c.want) << c.what;
}

TEST(PreviewShrink, Sizes) {
    struct Case {
        int w, h, tw, th;
    } cases[] = {{1000, 500, 240, 120}, {100, 50, 100, 50}, {1, 1000, 1, 240}, {240, 240, 240, 240},
                 {241, 100, 240, 99}, {5000, 3, 240, 1}, {3, 5000, 1, 240}};
    for (const Case& c : cases) {
        Picture p;
        p.w = p.fullW = c.w;
        p.h = p.fullH = c.h;
        p.px.assign(size_t(c.w) * size_t(c.h) * 3, 100);
        Picture t = shrink(p, 240);
        EXPECT_EQ(t.w, c.tw) << c.w << "x" << c.h;
        EXPECT_EQ(t.h, c.th) << c.w << "x" << c.h;
        ASSERT_EQ(t.px.size(), size_t(t.w) * size_t(t.h) * 3);
        EXPECT_EQ(t.px[0], 100);
    }
    // A picture decoded at a reduced scale keeps the size of the full picture for its target.
    Picture scaled;
    scaled.fullW = 4000;
    scaled.fullH = 3000;
    scaled.w = 500;
    scaled.h = 375;
    scaled.px.assign(500 * 375 * 3, 7);
    Picture t = shrink(scaled, 240);
    EXPECT_EQ(t.w, 240);
    EXPECT_EQ(t.h, 180);
    // nothing to draw: unchanged
    Picture none;
    EXPECT_EQ(shrink(none, 240).w, 0);
}

TEST(PreviewShrink, PremultipliedOntoBlack) {
    // RGBA: a transparent white pixel, a half-transparent one and an opaque red one, each a 1 × 1 picture.
    struct Case {
        uint8_t r, g, b, a;
        uint8_t want[3];
    } cases[] = {{255, 255, 255, 0, {0, 0, 0}}, {200, 100, 0, 128, {100, 50, 0}}, {255, 0, 0, 255, {255, 0, 0}}};
    for (const Case& c : cases) {
        Picture p;
        p.w = p.h = p.fullW = p.fullH = 1;
        p.ch = 4;
        p.px = {c.r, c.g, c.b, c.a};
        Picture t = shrink(p, 240);
        ASSERT_EQ(t.ch, 3);
        EXPECT_EQ(t.px, (Bytes{c.want[0], c.want[1], c.want[2]})) << int(c.a);
    }
    // A 2:1 shrink averages the samples of each span.
    Picture p;
    p.w = p.fullW = 480;
    p.h = p.fullH = 1;
    p.px.resize(480 * 3);
    for (int x = 0; x < 480; x++) p.px[size_t(x) * 3] = x % 2 ? 200 : 100;
    Picture t = shrink(p, 240);
    ASSERT_EQ(t.w, 240);
    EXPECT_EQ(t.px[0], 150);  // (100 + 200) * 257 / 2 >> 8
}

TEST(PreviewOrientation, TurnsAsTagged) {
    // 2 × 1 picture: A B. Where A lands for each orientation.
    Picture p;
    p.w = p.fullW = 2;
    p.h = p.fullH = 1;
    p.px = {1, 1, 1, 2, 2, 2};
    struct Case {
        int o, w, h;
        uint8_t first;
    } cases[] = {{1, 2, 1, 1}, {2, 2, 1, 2}, {3, 2, 1, 2}, {4, 2, 1, 1},
                 {5, 1, 2, 1}, {6, 1, 2, 1}, {7, 1, 2, 2}, {8, 1, 2, 2}};
    for (const Case& c : cases) {
        Picture t = orient(p, c.o);
        EXPECT_EQ(t.w, c.w) << c.o;
        EXPECT_EQ(t.h, c.h) << c.o;
        EXPECT_EQ(t.px[0], c.first) << c.o;
    }
}

TEST(PreviewRanges, Parse) {
    using R = std::vector<ByteRange>;
    struct Case {
        const char* header;
        std::optional<R> want;
    } cases[] = {
        {"bytes=0-9", R{{0, 9}}},
        {"bytes=95-", R{{95, 99}}},
        {"bytes=-5", R{{95, 99}}},
        {"bytes=-500", R{{0, 99}}},
        {"bytes=90-200", R{{90, 99}}},
        {"bytes=0-0, 10-19,98-", R{{0, 0}, {10, 19}, {98, 99}}},
        {"bytes=100-", R{}},                  // starts past the end: 416
        {"bytes=200-300,-0", R{}},            // none satisfiable
        {"bytes=200-300,5-6", R{{5, 6}}},     // the unsatisfiable part is left out
        {"bytes=9-3", std::nullopt},          // malformed: the whole content
        {"bytes=a-b", std::nullopt},
        {"bytes=5", std::nullopt},
        {"items=0-9", std::nullopt},
        {"bytes=", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseRanges(c.header, 100), c.want) << c.header;
    // an empty content has no satisfiable range
    EXPECT_EQ(parseRanges("bytes=0-", 0), R{});
    std::string many = "bytes=0-0";
    for (int i = 1; i < 100; i++) many += "," + std::to_string(i) + "-" + std::to_string(i);
    EXPECT_EQ(parseRanges(many, 1000), std::nullopt);
}

TEST(PreviewMime, TableAndSniffing) {
    EXPECT_EQ(mimeOf("jpeg"), "image/jpeg");
    EXPECT_EQ(mimeOf("mov"), "video/mp4");
    EXPECT_EQ(mimeOf("svg"), "text/plain");
    EXPECT_EQ(mimeOf("txt"), "");
    EXPECT_EQ(sniffType(bytesOf("%PDF-1.7\n")), "application/pdf");
    // Markup of unknown files is judged as text, never as a page or an SVG.
    for (const char* markup : {"  <!DOCTYPE html><html>", "<script>alert(1)</script>", "<?xml version=\"1.0\"?><svg>"})
        EXPECT_EQ(sniffType(bytesOf(markup)), "text/plain; charset=utf-8") << markup;
    EXPECT_EQ(sniffType(bytesOf("just words\n")), "text/plain; charset=utf-8");
    EXPECT_EQ(sniffType(Bytes{0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'm', 'p', '4', '2'}), "video/mp4");
    EXPECT_EQ(sniffType(Bytes{0x01, 0x02, 0x03}), "application/octet-stream");
}

// Whatever a table or a judgement says, a found file never goes out as a type
// a browser would run or render as a page.
TEST(PreviewMime, ServedTypesAreInert) {
    std::pair<const char*, const char*> cases[] = {
        {"image/jpeg", "image/jpeg"},
        {"video/mp4", "video/mp4"},
        {"audio/ogg", "audio/ogg"},
        {"application/pdf", "application/pdf"},
        {"text/plain; charset=utf-16le", "text/plain; charset=utf-16le"},
        {"text/html; charset=utf-8", "application/octet-stream"},
        {"text/xml", "application/octet-stream"},
        {"application/xhtml+xml", "application/octet-stream"},
        {"image/svg+xml", "application/octet-stream"},
        {"text/javascript", "application/octet-stream"},
        {"application/javascript", "application/octet-stream"},
        {"text/css", "application/octet-stream"},
        {"application/postscript", "application/octet-stream"},
        {"application/zip", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(servedType(in), want) << in;
    EXPECT_EQ(foundFilePolicy("text/plain; charset=utf-8"), "sandbox; default-src 'none'");
    EXPECT_EQ(foundFilePolicy(""), "sandbox; default-src 'none'");
    EXPECT_EQ(foundFilePolicy("application/pdf"), "sandbox allow-scripts allow-same-origin");
}
