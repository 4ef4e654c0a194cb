#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>

#include "engine/lang/lang.h"
#include "engine/output/content.h"
#include "engine/session.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;

namespace {

// A source whose byte at i is (i * 7 + i / 251) & 0xFF, so every offset is recognisable.
Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t((i * 7 + i / 251) & 0xFF);
    return b;
}

Bytes slice(const Bytes& b, int64_t off, int64_t len) { return Bytes(b.begin() + off, b.begin() + off + len); }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

FileEntry plain(int64_t size, std::vector<Run> runs) {
    FileEntry e;
    e.Name = "f.bin";
    e.Size = size;
    e.Runs = std::move(runs);
    return e;
}

// A sink that fails after taking a given number of bytes.
class failingW : public Sink {
public:
    explicit failingW(int64_t room) : room(room) {}
    WriteRes Write(ByteView p) override {
        int64_t take = std::min<int64_t>(room, int64_t(p.size()));
        room -= take;
        got += take;
        if (take < int64_t(p.size())) return WriteRes{take, engErr{"disk full"}};
        return WriteRes{take, std::nullopt};
    }
    int64_t room;
    int64_t got = 0;
};

// LZNT1 chunk header: compressed flag, signature 3, data length.
Bytes chunk(bool compressed, Bytes data) {
    uint16_t h = uint16_t((compressed ? 0x8000 : 0) | 0x3000 | ((data.size() + 2 - 3) & 0x0FFF));
    Bytes out{uint8_t(h & 0xFF), uint8_t(h >> 8)};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes decompress(const Bytes& src, size_t n) {
    Bytes dst(n);
    lznt1(src, dst);
    return dst;
}

}  // namespace

TEST(ContentPlain, LimitsRunsAndHoles) {
    const Bytes src = pattern(64 << 10);
    Session s(memDisk(src));
    struct Case {
        const char* what;
        FileEntry e;
        int64_t max;
        Bytes want;
        bool isShort;
    } cases[] = {
        {"zero size", plain(0, {{0, 4096}}), 0, {}, false},
        {"negative size", plain(-5, {{0, 4096}}), 0, {}, false},
        {"max above size is ignored", plain(100, {{512, 4096}}), 512, slice(src, 512, 100), false},
        {"max below size cuts", plain(3000, {{512, 4096}}), 1000, slice(src, 512, 1000), false},
        {"runs longer than size", plain(5000, {{0, 4096}, {8192, 4096}}), 0, cat({slice(src, 0, 4096), slice(src, 8192, 904)}), false},
        {"runs shorter than size", plain(9000, {{100, 300}, {1000, 200}}), 0, cat({slice(src, 100, 300), slice(src, 1000, 200)}), true},
        {"sparse run reads as zeros", plain(700, {{0, 200}, {-1, 300}, {4096, 200}}), 0,
         cat({slice(src, 0, 200), Bytes(300), slice(src, 4096, 200)}), false},
        {"beyond the source reads as zeros", plain(300, {{(64 << 10) - 100, 4096}}), 0, cat({slice(src, (64 << 10) - 100, 100), Bytes(200)}), false},
        {"no runs at all", plain(50, {}), 0, {}, true},
    };
    for (Case& c : cases) {
        bytesW w;
        ReadOut r = s.WriteFile(c.e, w, c.max);
        EXPECT_EQ(w.b, c.want) << c.what;
        EXPECT_EQ(r.n, int64_t(c.want.size())) << c.what;
        EXPECT_EQ(r.Short, c.isShort) << c.what;
        EXPECT_FALSE(r.err) << c.what;
    }
}

TEST(ContentPlain, ResidentSinkErrorsAndStop) {
    Session s(memDisk(pattern(8 << 20)));
    FileEntry res;
    res.Size = 5;
    res.Res = str("hello");
    res.Runs = {{0, 4096}};  // ignored
    bytesW w;
    ReadOut r = s.WriteFile(res, w, 0);
    EXPECT_EQ(w.b, str("hello"));
    EXPECT_EQ(r.n, 5);
    EXPECT_FALSE(r.err);
    EXPECT_FALSE(r.Short);

    failingW full(1000);
    r = s.WriteFile(plain(5000, {{0, 8192}}), full, 0);
    EXPECT_EQ(r.n, 1000);
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err->Error(), "disk full");

    // Stop raised while a large file is written: the call ends before the next 1 MiB block.
    useLang("ko");
    class stopper : public Sink {
    public:
        explicit stopper(Session& s) : s(s) {}
        WriteRes Write(ByteView p) override {
            s.Stop.store(true);
            n += int64_t(p.size());
            return WriteRes{int64_t(p.size()), std::nullopt};
        }
        Session& s;
        int64_t n = 0;
    } st(s);
    r = s.WriteFile(plain(6 << 20, {{0, 6 << 20}}), st, 0);
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err->Error(), "중지됨");
    EXPECT_EQ(r.n, contentBlock);
    EXPECT_EQ(st.n, contentBlock);
}

TEST(ContentLznt1, ChunkKinds) {
    // "abc" then a back-reference of offset 3, length 9.
    Bytes abc = chunk(true, {0x08, 'a', 'b', 'c', 0x06, 0x20});
    EXPECT_EQ(decompress(abc, 12), str("abcabcabcabc"));
    // Overlapping reference repeats a pattern; the destination bounds the copy.
    EXPECT_EQ(decompress(abc, 7), str("abcabca"));
    // A stored chunk is copied unchanged.
    EXPECT_EQ(decompress(chunk(false, str("stored!")), 7), str("stored!"));
    // A short compressed chunk followed by another: zeros up to the 4096-byte boundary.
    Bytes two = cat({abc, chunk(false, str("XY"))});
    Bytes out = decompress(two, 4098);
    EXPECT_EQ(slice(out, 0, 12), str("abcabcabcabc"));
    EXPECT_EQ(slice(out, 12, 4084), Bytes(4084));
    EXPECT_EQ(slice(out, 4096, 2), str("XY"));
    // A back-reference at the first position ends its chunk (the next still decodes).
    Bytes bad = cat({chunk(true, {0x01, 0x00, 0x00, 'z'}), chunk(false, str("ok"))});
    out = decompress(bad, 4098);
    EXPECT_EQ(slice(out, 0, 4096), Bytes(4096));
    EXPECT_EQ(slice(out, 4096, 2), str("ok"));
    // A zero header ends the unit; the rest stays zero.
    out = decompress(cat({chunk(false, str("AB")), Bytes{0, 0}, chunk(false, str("CD"))}), 8);
    EXPECT_EQ(out, (Bytes{'A', 'B', 0, 0, 0, 0, 0, 0}));
}

TEST(ContentLznt1, OffsetBitsGrowWithPosition) {
    // 17 literals, then a reference at position 17: 5 offset bits, 11 length bits.
    std::string lit = "0123456789abcdefg";
    Bytes data{0x00};
    for (int i = 0; i < 8; i++) data.push_back(uint8_t(lit[size_t(i)]));
    data.push_back(0x00);
    for (int i = 8; i < 16; i++) data.push_back(uint8_t(lit[size_t(i)]));
    data.push_back(0x02);  // bit 0: literal 'g', bit 1: reference
    data.push_back('g');
    uint16_t t = uint16_t((17 - 1) << 11 | (5 - 3));  // offset 17, length 5
    data.push_back(uint8_t(t & 0xFF));
    data.push_back(uint8_t(t >> 8));
    EXPECT_EQ(decompress(chunk(true, data), 22), str(lit + "01234"));
}

TEST(ContentLznt1, CutInputYieldsAPrefix) {
    // A stream of several chunks; every truncation must decode to a prefix of
    // the full output with zeros after it, never more and never a crash.
    Bytes stream = cat({chunk(true, {0x08, 'a', 'b', 'c', 0x06, 0x20}), chunk(false, str("middle")),
                        chunk(true, {0x00, 'q', 'r', 's', 't', 'u', 'v', 'w', 'x'})});
    const size_t n = 3 * 4096;
    Bytes full = decompress(stream, n);
    for (size_t cut = 0; cut <= stream.size(); cut++) {
        Bytes part = decompress(Bytes(stream.begin(), stream.begin() + cut), n);
        for (size_t i = 0; i < n; i++)
            if (part[i] != 0) {
                ASSERT_EQ(part[i], full[i]) << "cut " << cut << " at " << i;
            }
    }
    std::mt19937 rng(7);
    for (int round = 0; round < 200; round++) {
        Bytes junk(64 + rng() % 512);
        for (uint8_t& b : junk) b = uint8_t(rng());
        Bytes out(8192);
        lznt1(junk, out);
        EXPECT_EQ(out.size(), 8192u);
    }
}

TEST(ContentCompressed, UnitsStoredSparseAndCompressed) {
    const int64_t comp = 16 * 512;  // 16 clusters of 512 bytes
    Bytes src = pattern(256 << 10);
    // A compressed unit: 2 clusters of packed data at 64 KiB, then 14 sparse clusters.
    Bytes packed = chunk(true, {0x08, 'a', 'b', 'c', 0x06, 0x20});
    packed.resize(1024);
    std::copy(packed.begin(), packed.end(), src.begin() + (64 << 10));
    Session s(memDisk(src));
    FileEntry e;
    e.Size = comp * 3 + 1000;
    e.Comp = comp;
    e.Runs = {
        {4096, comp},            // unit 0: fully allocated, stored as it is
        {-1, comp},              // unit 1: all sparse, zeros
        {64 << 10, 1024},        // unit 2: compressed (2 clusters, rest sparse)
        {-1, comp - 1024},
        {128 << 10, 1024},       // unit 3: partial last unit without holes, stored
    };
    bytesW w;
    ReadOut r = s.WriteFile(e, w, 0);
    EXPECT_FALSE(r.err);
    EXPECT_FALSE(r.Short);
    ASSERT_EQ(r.n, e.Size);
    Bytes unit2(static_cast<size_t>(comp));
    std::memcpy(unit2.data(), "abcabcabcabc", 12);
    Bytes want = cat({slice(src, 4096, comp), Bytes(size_t(comp)), unit2, slice(src, 128 << 10, 1000)});
    EXPECT_EQ(w.b, want);

    // The runs end before the size: everything written plus the short signal.
    e.Size = comp * 5;
    bytesW w2;
    r = s.WriteFile(e, w2, 0);
    EXPECT_TRUE(r.Short);
    EXPECT_EQ(r.n, comp * 3 + 1024);
    // A limit inside a unit stops there.
    bytesW w3;
    r = s.WriteFile(e, w3, 100);
    EXPECT_EQ(r.n, 100);
    EXPECT_FALSE(r.Short);
    EXPECT_EQ(w3.b, slice(src, 4096, 100));
}

// Every file of a fixture volume whose content should be intact (live files,
// and deleted files whose clusters nothing reused) reads back byte for byte.
TEST(ContentFixtures, MatchOriginals) {
    for (const char* img : {"ntfs.img", "fat32.img", "exfat.img"}) {
        auto s = std::make_shared<Session>(openFixture(img));
        ASSERT_FALSE(s->Run(ScanOpts{}));
        int checked = 0;
        std::set<std::string> tagsSeen;
        for (const ManifestRow& m : manifestRows(img)) {
            const std::string& path = m.path;
            if (m.kind != "file" || m.tags.find("reused") != std::string::npos || m.tags.find("shortname") != std::string::npos) continue;
            if (path.find("$Recycle.Bin") != std::string::npos) continue;  // listed under their original names
            // FAT and exFAT forget a deleted file's cluster chain; a fragmented one can only be guessed
            if (m.state == "deleted" && m.tags.find("fragmented") != std::string::npos && std::string(img) != "ntfs.img") continue;
            std::string dir = "\\" + path;
            std::replace(dir.begin(), dir.end(), '/', '\\');
            std::string name = dir.substr(dir.rfind('\\') + 1);
            dir.resize(dir.rfind('\\'));
            bool del = m.state == "deleted";
            // a deleted FAT entry without a long name has lost its first character
            std::string lost = "_" + name.substr(1);
            const FileEntry* found = nullptr;
            for (FileEntry* e : s->Files)
                if ((e->Name == name || (del && e->Name == lost)) && e->Dir.str() == dir && e->Deleted == del) found = e;
            ASSERT_NE(found, nullptr) << img << " " << path;
            if (found->Q == QPoor) continue;  // judged lost by the scan
            bytesW w;
            ReadOut r = s->WriteFile(*found, w, 0);
            EXPECT_FALSE(r.err) << path;
            EXPECT_EQ(w.b, originalBytes(img, path)) << img << " " << path;
            checked++;
            std::stringstream tags(m.tags);
            for (std::string tag; std::getline(tags, tag, ',');) tagsSeen.insert(tag);
        }
        EXPECT_GT(checked, 10) << img;
        if (std::string(img) == "ntfs.img") {
            for (const char* t : {"compressed", "sparse", "fragmented", "resident", "large"}) EXPECT_TRUE(tagsSeen.count(t)) << t;
        }
    }
}
