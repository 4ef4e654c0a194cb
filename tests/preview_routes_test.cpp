// The file and thumbnail answers over HTTP: content types, byte ranges read
// straight from the extents, thumbnails of real and damaged pictures, the cache.
#include <gtest/gtest.h>
#include <httplib.h>
#include <turbojpeg.h>

#include <thread>

#include "engine/output/content.h"
#include "engine/session.h"
#include "host/preview.h"
#include "host/thumbs.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;

namespace {

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes media(const std::string& name) { return readBytes(fixture("media.cache/" + name)); }
Bytes picture(const std::string& name) { return readBytes(fixture("pictures/" + name)); }

// Files laid on an in-memory source one after another at 4 KiB boundaries,
// each in one extent, or split in two extents stored in reverse order.
struct Laid {
    Bytes disk;
    struct Item {
        std::string name;
        Bytes content;
        bool split;
        int64_t at = 0;
    };
    std::vector<Item> items;

    void add(std::string name, Bytes content, bool split = false) {
        items.push_back({std::move(name), std::move(content), split});
    }
    std::shared_ptr<Session> open(std::shared_ptr<MemReader>* reader = nullptr) {
        auto align = [this] { disk.resize((disk.size() + 4095) / 4096 * 4096 + 4096, 0); };
        std::vector<std::vector<qv::Run>> runs;
        align();
        for (Item& it : items) {
            it.at = int64_t(disk.size());
            const int64_t size = int64_t(it.content.size()), half = size / 2;
            if (it.split && half > 0) {  // the second half stored first
                disk.insert(disk.end(), it.content.begin() + half, it.content.end());
                disk.insert(disk.end(), it.content.begin(), it.content.begin() + half);
                runs.push_back({{it.at + size - half, half}, {it.at, size - half}});
            } else {
                disk.insert(disk.end(), it.content.begin(), it.content.end());
                runs.push_back({{it.at, size}});
            }
            align();
        }
        auto s = std::make_shared<Session>(memDisk(disk, 512, reader));
        for (size_t i = 0; i < items.size(); i++) {
            FileEntry e;
            e.Name = items[i].name;
            e.Size = int64_t(items[i].content.size());
            e.Runs = runs[i];
            s->add(std::move(e));
        }
        return s;
    }
};

// A page server of the two content routes only, as the host's front part
// hands them over (token and id already checked there).
struct Served {
    explicit Served(std::shared_ptr<Session> session) : s(std::move(session)), cache(makeThumbCache()) {
        svr.Get(R"(/(file|thumb)/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            FileEntry* e = s->File(std::stoi(req.matches[2]));
            if (!e) {
                res.status = 404;
                return;
            }
            if (req.matches[1] == "thumb") serveThumb(*cache, 0, s, *e, res);
            else serveFile(s, *e, req, res);
        });
        port = svr.bind_to_any_port("127.0.0.1");
        th = std::thread([this] { svr.listen_after_bind(); });
        cli = std::make_unique<httplib::Client>("127.0.0.1", port);
    }
    ~Served() {
        svr.stop();
        th.join();
    }
    httplib::Result get(const std::string& path, const std::string& range = "") {
        httplib::Headers h;
        if (!range.empty()) h.emplace("Range", range);
        return cli->Get(path.c_str(), h);
    }

    std::shared_ptr<Session> s;
    std::shared_ptr<ThumbCache> cache;
    httplib::Server svr;
    std::thread th;
    int port = 0;
    std::unique_ptr<httplib::Client> cli;
};

// Width and height of a JPEG, {0, 0} when it does not decode.
std::pair<int, int> jpegSize(const std::string& jpeg) {
    tjhandle h = tjInitDecompress();
    int w = 0, hgt = 0, sub = 0, cs = 0;
    auto* p = reinterpret_cast<unsigned char*>(const_cast<char*>(jpeg.data()));
    if (tjDecompressHeader3(h, p, jpeg.size(), &w, &hgt, &sub, &cs) != 0) w = hgt = 0;
    tjDestroy(h);
    return {w, hgt};
}

// RGB pixels of a JPEG.
Bytes jpegPixels(const std::string& jpeg, int w, int h) {
    tjhandle d = tjInitDecompress();
    Bytes px(size_t(w) * size_t(h) * 3);
    auto* p = reinterpret_cast<unsigned char*>(const_cast<char*>(jpeg.data()));
    EXPECT_EQ(tjDecompress2(d, p, jpeg.size(), px.data(), w, 0, h, TJPF_RGB, 0), 0);
    tjDestroy(d);
    return px;
}

// The parts of a multipart/byteranges body: each part's Content-Range and bytes.
std::vector<std::pair<std::string, std::string>> multipart(const std::string& body, const std::string& boundary) {
    std::vector<std::pair<std::string, std::string>> parts;
    const std::string delim = "--" + boundary;
    size_t at = body.find(delim);
    while (at != std::string::npos && body.compare(at + delim.size(), 2, "--") != 0) {
        size_t headEnd = body.find("\r\n\r\n", at);
        size_t next = body.find("\r\n" + delim, headEnd);
        if (headEnd == std::string::npos || next == std::string::npos) break;
        std::string head = body.substr(at, headEnd - at);
        size_t cr = head.find("Content-Range: ");
        std::string range = cr == std::string::npos ? "" : head.substr(cr + 15, head.find("\r\n", cr) - cr - 15);
        parts.emplace_back(range, body.substr(headEnd + 4, next - headEnd - 4));
        at = next + 2;
    }
    return parts;
}

}  // namespace

TEST(PreviewFileRoute, WholeContentTypesAndHeaders) {
    Laid laid;
    laid.add("clip.mp4", media("sample.mp4"), true);
    laid.add("unnamed", media("report.pdf"));
    laid.add("empty.png", {});
    Served srv(laid.open());
    struct Case {
        int id;
        const char* type;
    } cases[] = {{0, "video/mp4"}, {1, "application/pdf"}, {2, "image/png"}};
    for (const Case& c : cases) {
        auto r = srv.get("/file/" + std::to_string(c.id));
        ASSERT_TRUE(r) << c.id;
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->get_header_value("Content-Type"), c.type);
        EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
        EXPECT_EQ(r->get_header_value("Accept-Ranges"), "bytes");
        EXPECT_FALSE(r->has_header("Last-Modified"));
        EXPECT_TRUE(r->body == str(laid.items[size_t(c.id)].content)) << c.id;
    }
}

TEST(PreviewFileRoute, ByteRanges) {
    Laid laid;
    laid.add("clip.mp4", media("sample.mp4"), true);  // two extents, the second half stored first
    laid.add("empty.mp4", {});
    Served srv(laid.open());
    const std::string orig = str(laid.items[0].content);
    const int64_t n = int64_t(orig.size()), half = n / 2;
    struct Case {
        std::string header;
        int64_t first, last;
    } singles[] = {
        {"bytes=0-9", 0, 9},
        {"bytes=" + std::to_string(half - 5) + "-" + std::to_string(half + 5), half - 5, half + 5},  // across extents
        {"bytes=-100", n - 100, n - 1},
        {"bytes=" + std::to_string(n - 7) + "-", n - 7, n - 1},
        {"bytes=100-" + std::to_string(n + 1000), 100, n - 1},
    };
    for (const Case& c : singles) {
        auto r = srv.get("/file/0", c.header);
        ASSERT_TRUE(r) << c.header;
        EXPECT_EQ(r->status, 206) << c.header;
        EXPECT_EQ(r->get_header_value("Content-Range"),
                  "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" + std::to_string(n));
        EXPECT_EQ(r->get_header_value("Accept-Ranges"), "bytes");
        EXPECT_EQ(r->get_header_value("Content-Type"), "video/mp4");
        EXPECT_TRUE(r->body == orig.substr(size_t(c.first), size_t(c.last - c.first + 1))) << c.header;
    }

    // several ranges: a multipart answer whose parts carry the right totals
    auto r = srv.get("/file/0", "bytes=0-3, " + std::to_string(half - 2) + "-" + std::to_string(half + 1) + ",-4");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    EXPECT_EQ(r->get_header_value("Accept-Ranges"), "bytes");
    std::string type = r->get_header_value("Content-Type");
    ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
    auto parts = multipart(r->body, type.substr(type.find('=') + 1));
    ASSERT_EQ(parts.size(), 3u);
    const std::string total = "/" + std::to_string(n);
    EXPECT_EQ(parts[0], std::make_pair("bytes 0-3" + total, orig.substr(0, 4)));
    EXPECT_EQ(parts[1], std::make_pair("bytes " + std::to_string(half - 2) + "-" + std::to_string(half + 1) + total,
                                       orig.substr(size_t(half - 2), 4)));
    EXPECT_EQ(parts[2], std::make_pair("bytes " + std::to_string(n - 4) + "-" + std::to_string(n - 1) + total,
                                       orig.substr(size_t(n - 4))));
    EXPECT_EQ(std::stoul(r->get_header_value("Content-Length")), r->body.size());

    // nothing satisfiable: 416 with the total
    for (std::string bad : {"bytes=" + std::to_string(n) + "-", "bytes=" + std::to_string(n + 5) + "-" + std::to_string(n + 9)}) {
        auto u = srv.get("/file/0", bad);
        ASSERT_TRUE(u);
        EXPECT_EQ(u->status, 416) << bad;
        EXPECT_EQ(u->get_header_value("Content-Range"), "bytes */" + std::to_string(n));
        EXPECT_EQ(u->get_header_value("Accept-Ranges"), "bytes");
    }
    auto empty = srv.get("/file/1", "bytes=0-");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 416);
    EXPECT_EQ(empty->get_header_value("Content-Range"), "bytes */0");
}

TEST(PreviewFileRoute, RangeReadsOnlyItsBytes) {
    // a 48 MiB file: a small range near its end reads a few sectors, not the file
    Laid laid;
    Bytes big(48 << 20);
    for (size_t i = 0; i < big.size(); i++) big[i] = uint8_t(i * 13 + i / 4099);
    laid.add("movie.mp4", big);
    std::shared_ptr<MemReader> reader;
    Served srv(laid.open(&reader));
    size_t before = reader->calls().size();
    int64_t from = (40 << 20) + 12345;
    auto r = srv.get("/file/0", "bytes=" + std::to_string(from) + "-" + std::to_string(from + 999));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    EXPECT_TRUE(r->body == str(Bytes(big.begin() + from, big.begin() + from + 1000)));
    int64_t read = 0;
    auto calls = reader->calls();
    for (size_t i = before; i < calls.size(); i++) read += int64_t(calls[i].len);
    EXPECT_GT(read, 0);
    EXPECT_LE(read, 1000 + 2 * 512);  // the range, widened to whole sectors
}

TEST(PreviewContentRange, MatchesTheWholeContent) {
    // every way content is stored on a real NTFS volume: resident, sparse,
    // fragmented, compressed; slices must equal the same bytes of WriteFile
    auto s = std::make_shared<Session>(openFixture("ntfs.img"));
    ASSERT_FALSE(s->Run(ScanOpts{}));
    int compressed = 0, resident = 0, sparse = 0;
    for (FileEntry* e : s->Files) {
        if (e->Size < 2) continue;
        bool holes = std::any_of(e->Runs.begin(), e->Runs.end(), [](const qv::Run& r) { return r.Off < 0; });
        if (!(e->Comp > 0 || !e->Res.empty() || holes || e->Frags() > 1)) continue;
        compressed += e->Comp > 0;
        resident += !e->Res.empty();
        sparse += holes;
        bytesW whole;
        s->WriteFile(*e, whole, 0);
        EXPECT_EQ(ContentLen(*e, 0), int64_t(whole.b.size())) << e->Name;
        const int64_t n = int64_t(whole.b.size());
        for (auto [off, len] : std::vector<std::pair<int64_t, int64_t>>{
                 {0, 1}, {n / 3, n / 3 + 1}, {n - 1, 10}, {n / 2, n}, {std::max<int64_t>(0, n - 70000), 70000}}) {
            bytesW part;
            ReadOut r = ReadRange(*s, *e, part, off, len);
            int64_t want = std::min(len, n - off);
            EXPECT_EQ(r.n, want) << e->Name << " " << off;
            EXPECT_TRUE(part.b == Bytes(whole.b.begin() + off, whole.b.begin() + off + want)) << e->Name << " " << off;
        }
    }
    EXPECT_GT(compressed, 0);
    EXPECT_GT(resident, 0);
    EXPECT_GT(sparse, 0);
}

TEST(PreviewThumbRoute, FixturePictures) {
    Laid laid;
    struct Case {
        std::string file;
        int w, h;
    } cases[] = {
        {"media.cache/photo.jpg", 240, 180},     {"media.cache/progressive.jpg", 240, 180},
        {"media.cache/image.png", 64, 48},       {"media.cache/image.gif", 64, 48},
        {"media.cache/animated.gif", 48, 48},    {"media.cache/image.bmp", 64, 48},
        {"media.cache/image_v5.bmp", 64, 48},    {"media.cache/image.webp", 64, 48},
        {"media.cache/image_lossless.webp", 64, 48}, {"pictures/wide.jpg", 240, 120},
        {"pictures/small.png", 100, 50},         {"pictures/tall.png", 1, 240},
        {"pictures/rotated.jpg", 160, 240},      {"pictures/interlaced.gif", 64, 48},
    };
    for (const Case& c : cases) laid.add("x" + c.file.substr(c.file.rfind('.')), readBytes(fixture(c.file)), true);
    Served srv(laid.open());
    for (size_t i = 0; i < std::size(cases); i++) {
        auto r = srv.get("/thumb/" + std::to_string(i));
        ASSERT_TRUE(r) << cases[i].file;
        ASSERT_EQ(r->status, 200) << cases[i].file << " " << r->body;
        EXPECT_EQ(r->get_header_value("Content-Type"), "image/jpeg");
        EXPECT_EQ(r->get_header_value("Cache-Control"), "max-age=3600");
        EXPECT_EQ(jpegSize(r->body), std::make_pair(cases[i].w, cases[i].h)) << cases[i].file;
    }
    // the picture the camera stored on its side is shown upright: its left (red) half on top
    auto rot = srv.get("/thumb/12");
    ASSERT_TRUE(rot);
    Bytes px = jpegPixels(rot->body, 160, 240);
    auto at = [&](int x, int y) { return px.data() + (size_t(y) * 160 + size_t(x)) * 3; };
    EXPECT_GT(at(80, 30)[0], 200);
    EXPECT_LT(at(80, 30)[2], 60);
    EXPECT_LT(at(80, 210)[0], 60);
    EXPECT_GT(at(80, 210)[2], 200);
    // the interlaced GIF keeps its rows in place: red top, blue bottom
    auto gif = srv.get("/thumb/13");
    ASSERT_TRUE(gif);
    Bytes g = jpegPixels(gif->body, 64, 48);
    EXPECT_GT(g[(5 * 64 + 32) * 3], 200);
    EXPECT_GT(g[(42 * 64 + 32) * 3 + 2], 200);
}

TEST(PreviewThumbRoute, TransparencyBecomesBlack) {
    Laid laid;
    laid.add("a.png", picture("alpha.png"));
    Served srv(laid.open());
    auto r = srv.get("/thumb/0");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    Bytes px = jpegPixels(r->body, 64, 48);
    EXPECT_LT(px[(24 * 64 + 8) * 3], 20);       // transparent left half: black
    EXPECT_GT(px[(24 * 64 + 56) * 3], 235);     // opaque white right half
}

// Damaged pictures made from real ones: a cut JPEG still gives a picture;
// broken data, sizes far too large and bad GIF frames give 415, and the server
// goes on serving.
TEST(PreviewThumbRoute, DamagedPictures) {
    Bytes jpg = media("progressive.jpg"), plain = media("plain.jpg"), png = media("image.png"), gif = media("image.gif");
    Bytes bmp = media("image.bmp");
    auto cut = [](Bytes b, double keep) {
        b.resize(size_t(double(b.size()) * keep));
        return b;
    };
    // SOF0/SOF2 height and width
    auto hugeJpeg = [](Bytes b) {
        for (size_t i = 2; i + 9 < b.size();) {
            if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
                b[i + 5] = b[i + 7] = 0xEA;
                b[i + 6] = b[i + 8] = 0x60;  // 60,000
                break;
            }
            i += 2 + size_t(b[i + 2] << 8 | b[i + 3]);
        }
        return b;
    };
    auto hugeGif = [](Bytes b) {
        put16(b, 6, 60000);
        put16(b, 8, 60000);
        return b;
    };
    auto hugeBmp = [](Bytes b) {
        put32(b, 18, 60000);
        put32(b, 22, 60000);
        return b;
    };
    // the LZW data of the first frame replaced by noise
    auto badFrame = [](Bytes b) {
        size_t at = b.size();
        for (size_t i = 13; i + 10 < b.size(); i++)
            if (b[i] == 0x2C) {
                at = i + 10 + 1;  // past the image descriptor and the LZW code size
                break;
            }
        for (size_t i = at + 1; i + 1 < b.size(); i++) b[i] = uint8_t(0xFF - i);
        return b;
    };
    auto scrambled = [](Bytes b) {  // entropy data of a baseline JPEG overwritten after its headers
        for (size_t i = b.size() / 3; i + 2 < b.size(); i++) b[i] = 0xFF;
        return b;
    };
    Bytes noise(5000);
    for (size_t i = 0; i < noise.size(); i++) noise[i] = uint8_t(i * 31 + 7);
    struct Case {
        const char* what;
        Bytes content;
        int status;
    } cases[] = {
        {"JPEG cut in half", cut(plain, 0.5), 200},
        {"progressive JPEG cut in half", cut(jpg, 0.5), 200},
        {"JPEG claiming 60000 x 60000", hugeJpeg(plain), 415},
        {"progressive JPEG claiming 60000 x 60000", hugeJpeg(jpg), 415},
        {"JPEG with its scan data overwritten", scrambled(plain), 200},
        {"JPEG of its headers only", cut(plain, 0.1), 415},
        {"PNG cut in half", cut(png, 0.5), 415},
        {"GIF claiming 60000 x 60000", hugeGif(gif), 415},
        {"GIF with a bad frame", badFrame(gif), 415},
        {"GIF cut inside its frame", cut(gif, 0.6), 415},
        {"BMP claiming 60000 x 60000", hugeBmp(bmp), 415},
        {"BMP cut in half", cut(bmp, 0.5), 200},
        {"no picture at all", noise, 415},
    };
    Laid laid;
    for (const Case& c : cases) laid.add("d.jpg", c.content);
    laid.add("fine.png", png);
    Served srv(laid.open());
    for (size_t i = 0; i < std::size(cases); i++) {
        auto r = srv.get("/thumb/" + std::to_string(i));
        ASSERT_TRUE(r) << cases[i].what;
        EXPECT_EQ(r->status, cases[i].status) << cases[i].what;
        if (r->status == 415) {
            EXPECT_EQ(r->body, "decode");
        } else {
            EXPECT_GT(jpegSize(r->body).first, 0) << cases[i].what;
        }
    }
    auto fine = srv.get("/thumb/" + std::to_string(std::size(cases)));
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->status, 200);
    EXPECT_EQ(srv.cache->size(), 5u);  // the four damaged ones that decoded and the fine one; no 415 is kept
}

TEST(PreviewThumbCache, KeptByIdAndEmptiedPastTheLimit) {
    Laid laid;
    laid.add("a.png", media("image.png"));
    auto s = laid.open();
    Served srv(s);
    auto first = srv.get("/thumb/0");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200);
    // the content is gone now: the answer comes from the cache until it is emptied
    s->File(0)->Runs = {{-1, s->File(0)->Size}};
    auto again = srv.get("/thumb/0");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    EXPECT_EQ(again->body, first->body);
    clearThumbs(*srv.cache);
    EXPECT_EQ(srv.get("/thumb/0")->status, 415);

    // 3,001 entries: the next new one empties the cache first and is then its only entry
    ThumbCache c;
    auto jpeg = std::make_shared<const std::string>("x");
    for (int32_t id = 0; id < 3000; id++) c.store(0, id, jpeg);
    c.store(0, 3000, jpeg);
    EXPECT_EQ(c.size(), 3001u);
    c.store(0, 5000, jpeg);
    EXPECT_EQ(c.size(), 1u);
    EXPECT_TRUE(c.find(0, 5000));
    EXPECT_FALSE(c.find(0, 0));
}

// A thumbnail made for one scan generation is never found or kept for another,
// even when its request was still decoding while the next scan began.
TEST(PreviewThumbCache, OneScanGenerationAtATime) {
    ThumbCache c;
    auto older = std::make_shared<const std::string>("older scan");
    c.reset(1);
    c.store(1, 7, older);
    EXPECT_EQ(c.find(1, 7), older);
    EXPECT_FALSE(c.find(2, 7));
    c.reset(2);
    EXPECT_EQ(c.size(), 0u);
    c.store(1, 7, older);  // a late answer of the earlier scan
    EXPECT_FALSE(c.find(2, 7));
    EXPECT_FALSE(c.find(1, 7));
    EXPECT_EQ(c.size(), 0u);
}
