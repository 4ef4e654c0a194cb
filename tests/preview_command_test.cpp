// The preview command's answer for entries of a small in-memory source.
#include <gtest/gtest.h>

#include "engine/lang/lang.h"
#include "engine/session.h"
#include "host/preview.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;

namespace {

// A source of 4 MiB: "\xFF\xD8\xFF\xE0" (a JPEG start) at 1 MiB, text at 2 MiB.
struct Source {
    Bytes disk = Bytes(4 << 20, 0);
    std::shared_ptr<Session> s;

    void put(int64_t at, std::string_view bytes) { std::copy(bytes.begin(), bytes.end(), disk.begin() + at); }
    void open(int sector = 512) { s = std::make_shared<Session>(memDisk(disk, sector)); }
    int32_t add(std::string name, int64_t size, std::vector<Run> runs) {
        FileEntry e;
        e.Name = std::move(name);
        e.Size = size;
        e.Runs = std::move(runs);
        e.Src = SrcRaw;
        return s->add(std::move(e))->ID;
    }
    nlohmann::json ask(int32_t id, int sector = 0) {
        std::string err;
        nlohmann::json r = preview(s, 4, id, "tok", sector, err);
        EXPECT_EQ(err, "");
        return r;
    }
};

}  // namespace

TEST(PreviewCommand, Errors) {
    LangGuard en("en");
    std::string err;
    EXPECT_TRUE(preview(nullptr, 4, 0, "tok", 512, err).is_null());
    EXPECT_EQ(err, "No scan results");
    Source src;
    src.open();
    err.clear();
    EXPECT_TRUE(preview(src.s, 4, 0, "tok", 512, err).is_null());
    EXPECT_EQ(err, "File not found");
}

TEST(PreviewCommand, InfoHeadAndViewer) {
    LangGuard en("en");
    Source src;
    src.put(1 << 20, "\xFF\xD8\xFF\xE0");
    src.open();
    // one extent at 1 MiB: start offset, one fragment, the head judged and dumped
    FileEntry* e = src.s->File(src.add("a.jpg", 600, {{1 << 20, 600}}));
    e->CTime = 1706711100;  // 2024-01-31 14:25 wall clock
    e->Extra = "Canon EOS 80D";
    e->Note = "cut short";
    nlohmann::json r = src.ask(e->ID);
    EXPECT_EQ(r["kind"], "img");
    EXPECT_EQ(r["url"], "/file/4/0?t=tok");
    EXPECT_EQ(r["headOK"], 1);
    EXPECT_EQ(r["text"], "");
    std::string hex = r["hex"];
    EXPECT_EQ(std::count(hex.begin(), hex.end(), '\n'), 32);  // a head of 512 bytes
    EXPECT_TRUE(hex.starts_with("00000000  FF D8 FF E0 00"));
    EXPECT_EQ(r["info"], (nlohmann::json{{"Start offset", "1048576 (sector 2048)"},
                                         {"Fragments", "1"},
                                         {"Found by", "RAW search"},
                                         {"Camera", "Canon EOS 80D"},
                                         {"Created", "2024-01-31 14:25"},
                                         {"Notes", "cut short"}}));
    EXPECT_EQ(r.size(), 6u);
    // the page shows info in key order
    std::vector<std::string> keys;
    for (auto it = r["info"].begin(); it != r["info"].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"Camera", "Created", "Found by", "Fragments", "Notes", "Start offset"}));

    // Korean keys as they are
    LangGuard ko("ko");
    EXPECT_EQ(src.ask(e->ID)["info"]["시작 위치"], "1048576 (섹터 2048)");
}

TEST(PreviewCommand, SectorSizeAndFragments) {
    LangGuard en("en");
    Source src;
    src.open(4096);
    // adjacent extents with a sparse one between them: one piece; a jump: another
    int32_t joined = src.add("b.bin", 3000, {{-1, 512}, {8192, 1024}, {-1, 512}, {9216, 1024}});
    int32_t split = src.add("c.bin", 2048, {{8192, 1024}, {20480, 1024}});
    int32_t sparse = src.add("d.bin", 2048, {{-1, 2048}});
    nlohmann::json j = src.ask(joined);
    EXPECT_EQ(j["info"]["Fragments"], "1");
    EXPECT_EQ(j["info"]["Start offset"], "8192 (sector 2)");  // the session's 4096-byte sectors
    EXPECT_EQ(src.ask(joined, 512)["info"]["Start offset"], "8192 (sector 16)");  // the open source's
    EXPECT_EQ(src.ask(split)["info"]["Fragments"], "2");
    nlohmann::json sp = src.ask(sparse);
    EXPECT_FALSE(sp["info"].contains("Fragments"));
    EXPECT_FALSE(sp["info"].contains("Start offset"));
    EXPECT_EQ(sp["headOK"], -1);  // no header rule for "bin"
}

TEST(PreviewCommand, SizesAndKinds) {
    LangGuard en("en");
    Source src;
    src.put(2 << 20, "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    src.open();
    struct Case {
        const char* name;
        int64_t size;
        std::vector<qv::Run> runs;
        const char* kind;
        bool url;
    } cases[] = {
        {"empty.jpg", 0, {}, "none", false},
        {"big.mp4", 400LL << 20, {{-1, 400LL << 20}}, "none", false},
        {"edge.mp4", 300LL << 20, {{-1, 300LL << 20}}, "video", true},
        {"song.mp3", 10, {{0, 10}}, "audio", true},
        {"doc.pdf", 10, {{0, 10}}, "pdf", true},
        {"pic.svg", 41, {{2 << 20, 41}}, "text", true},
        {"notes.TXT", 10, {{2 << 20, 10}}, "text", false},
        {"data.zip", 10, {{0, 10}}, "none", false},
    };
    for (const Case& c : cases) {
        int32_t id = src.add(c.name, c.size, c.runs);
        nlohmann::json r = src.ask(id);
        EXPECT_EQ(r["kind"], c.kind) << c.name;
        EXPECT_EQ(r["url"] != "", c.url) << c.name;
    }
    // the 0-byte picture: nothing read, only how it was found
    nlohmann::json empty = src.ask(0);
    EXPECT_EQ(empty["hex"], "");
    EXPECT_EQ(empty["headOK"], 0);  // an empty head does not look like a JPEG
    EXPECT_EQ(empty["info"], (nlohmann::json{{"Found by", "RAW search"}}));
    nlohmann::json svg = src.ask(5);
    EXPECT_EQ(svg["text"], "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    EXPECT_EQ(svg["url"], "/file/4/5?t=tok");
}

TEST(PreviewCommand, TextCutAtTheLimit) {
    // Korean text (three bytes a character) with one cut by the 32,768-byte
    // limit, after a byte-order mark
    Source src;
    std::string han = "\xED\x95\x9C", korean;
    while (korean.size() < 40000) korean += han;
    std::string text = "\xEF\xBB\xBF" + std::string(32764 - 3 * 10920, 'a') + korean;
    src.put(0, text);
    // the same in legacy Korean: a byte-order mark is not taken for one
    src.put(1 << 20, "\xC7\xD1\xB1\xB9\xBE\xEE\r\n");
    src.open();
    int32_t cut = src.add("long.txt", int64_t(text.size()), {{0, int64_t(text.size())}});
    int32_t legacy = src.add("old.csv", 8, {{1 << 20, 8}});
    std::string got = src.ask(cut)["text"];
    EXPECT_EQ(got, std::string(32764 - 3 * 10920, 'a') + korean.substr(0, 3 * 10920));
    EXPECT_EQ(src.ask(legacy)["text"], "한국어\r\n");
}
