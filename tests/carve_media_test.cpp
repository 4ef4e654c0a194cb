// Audio and video carvers on hand-built bytes: ISO base media boxes and
// brands, RIFF forms and AVI extension parts, MP3 frames, Matroska sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "engine/carve/carve.h"
#include "engine/session.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;

namespace {

constexpr int64_t MiB = 1 << 20;
constexpr int64_t GiB = 1 << 30;

// A source of any size that is zeros except for the pieces written into it.
class SparseReader : public RawReader {
public:
    std::map<int64_t, Bytes> pieces;
    // Fills the whole buffer with zeros, then copies in the overlap of each stored piece. For a
    // piece at 100 of 16 bytes and a read of 8 at 96: lo = 100 and hi = min(116, 104) = 104, so 4
    // bytes land at buf + 4. Pieces are applied in offset order, so a later overlapping piece
    // overwrites an earlier one.
    ReadResult ReadAt(std::span<uint8_t> buf, int64_t off) override {
        std::memset(buf.data(), 0, buf.size());
        for (auto& [at, b] : pieces) {
            int64_t lo = std::max(at, off), hi = std::min(at + int64_t(b.size()), off + int64_t(buf.size()));
            if (lo < hi) std::memcpy(buf.data() + (lo - off), b.data() + (lo - at), size_t(hi - lo));
        }
        // Reports the full buffer as read, even past the disk's nominal size.
        return {int64_t(buf.size()), ReadStatus::Ok, {}};
    }
};

// Puts 512 bytes of 0xAB before the data, so the carve starts at offset 512 and not 0. The window
// gets maxSize, a second limit 32 MiB above it, and the first bytes of data as its initial view.
carveRes runOn(carveFn fn, const Bytes& data, const Bytes& after, int64_t maxSize) {
    Bytes disk(512, 0xAB);
    disk.insert(disk.end(), data.begin(), data.end());
    disk.insert(disk.end(), after.begin(), after.end());
    auto d = memDisk(disk);
    win w(*d, 512, maxSize, maxSize + 32 * MiB, win::defaultReadSize, nullptr,
          ByteView(disk).subspan(512, std::min<size_t>(512, data.size())));
    return fn(w);
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---- ISO base media ----

Bytes box(const char* type, size_t payload, uint8_t fill = 0x10) {
    // Big-endian 32-bit size that counts its own 8-byte header, the type at bytes 4 to 7, then the
    // payload filled with fill. box("free", 0) is 8 bytes.
    Bytes b(8 + payload, fill);
    uint32_t n = uint32_t(8 + payload);
    b[0] = uint8_t(n >> 24), b[1] = uint8_t(n >> 16), b[2] = uint8_t(n >> 8), b[3] = uint8_t(n);
    std::memcpy(&b[4], type, 4);
    return b;
}
Bytes ftyp(const char* brand, const char* compatible = "isom") {
    // A 24-byte box: major brand at 8, a zero minor version at 12 to 15, and one compatible brand
    // at 16.
    Bytes b = box("ftyp", 16, 0);
    std::memcpy(&b[8], brand, 4);
    std::memcpy(&b[16], compatible, 4);
    return b;
}
// 32768 MiB is the 32 GiB limit used for every ISO base media case.
carveRes bmff(const Bytes& f, const Bytes& after = Bytes(4096, 0x61)) { return runOn(carveBMFF, f, after, 32768 * MiB); }

// ---- MP3 ----

// An MPEG-1 Layer III frame header at 128 kbit/s, 44100 Hz, padded or not.
Bytes frame(bool pad = false) {
    // 144 * 128000 / 44100 rounds down to 417 bytes. Byte 1 holds the sync tail, MPEG-1, Layer III
    // and no CRC. In byte 2, 0x90 selects 128 kbit/s and 44100 Hz, and 0x02 is the padding bit
    // that adds the 418th byte.
    Bytes f(417 + (pad ? 1 : 0), 0x55);
    f[0] = 0xFF;
    f[1] = 0xFB;
    f[2] = uint8_t(0x90 | (pad ? 0x02 : 0));
    f[3] = 0x64;
    return f;
}
Bytes id3(uint32_t size, uint8_t version = 3, uint8_t flags = 0) {
    // The ID3v2 size is syncsafe, 7 bits per byte, and excludes the 10-byte header. For example,
    // 300 = 2 * 128 + 44 gives 0, 0, 0x02, 0x2C.
    Bytes t{'I', 'D', '3', version, 0, flags, uint8_t((size >> 21) & 0x7F), uint8_t((size >> 14) & 0x7F),
            uint8_t((size >> 7) & 0x7F), uint8_t(size & 0x7F)};
    t.insert(t.end(), size, 0);
    return t;
}
Bytes frames(int n) {
    Bytes out;
    for (int i = 0; i < n; i++) {
        // Pads frames 1, 4, 7 and so on. For n = 10 that is three padded frames, hence 10 * 417 +
        // 3.
        Bytes f = frame(i % 3 == 1);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}
Bytes tag128() {
    // A 128-byte ID3v1 trailer that starts with the three letters TAG.
    Bytes t(128, ' ');
    t[0] = 'T', t[1] = 'A', t[2] = 'G';
    return t;
}

// ---- Matroska ----

Bytes ebmlHeader(const std::string& docType) {
    // Each size here is a one-byte vint (0x80 | length), so the doc type must stay under 127
    // bytes.
    Bytes body{0x42, 0x86, 0x81, 0x01, 0x42, 0x82, uint8_t(0x80 | docType.size())};
    body.insert(body.end(), docType.begin(), docType.end());
    // "matroska" gives a body of 7 + 8 = 15 bytes and a header of 20.
    Bytes h{0x1A, 0x45, 0xDF, 0xA3, uint8_t(0x80 | body.size())};
    h.insert(h.end(), body.begin(), body.end());
    return h;
}
Bytes segment(Bytes sizeField, size_t payload) {
    // The caller supplies the size field as raw vint bytes, and nothing ties it to payload. The
    // tests rely on that to write unknown or oversized sizes.
    Bytes s{0x18, 0x53, 0x80, 0x67};
    s.insert(s.end(), sizeField.begin(), sizeField.end());
    s.insert(s.end(), payload, 0x31);
    return s;
}

}  // namespace

TEST(CarveMedia, IsoBaseMediaWalk) {
    Bytes mp4 = cat({ftyp("isom"), box("free", 0), box("mdat", 5000), box("moov", 700)});
    carveRes r = bmff(mp4);  // followed by unrelated bytes: the walk ends after moov
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.size, int64_t(mp4.size()));
    EXPECT_EQ(r.ext, "mp4");
    EXPECT_EQ(r.cat, CatVideo);

    // the 64-bit size form
    Bytes big = box("mdat", 8 + 3000);
    // A 32-bit size of 1 means a 64-bit size follows at bytes 8 to 15. It is written big-endian as
    // the whole box length, 3016 bytes: 16 of header and 3000 of payload.
    big[0] = big[1] = big[2] = 0;
    big[3] = 1;
    for (int k = 0; k < 8; k++) big[8 + size_t(k)] = uint8_t(uint64_t(big.size()) >> (56 - 8 * k));
    Bytes large = cat({ftyp("mp42"), big, box("moov", 100)});
    EXPECT_EQ(bmff(large).size, int64_t(large.size()));

    // fragmented: moof instead of moov
    Bytes frag = cat({ftyp("iso6"), box("moof", 50), box("mdat", 400)});
    EXPECT_EQ(bmff(frag).size, int64_t(frag.size()));

    struct Case {
        const char* what;
        Bytes file;
    } refused[] = {
        {"mdat without moov", cat({ftyp("isom"), box("mdat", 5000)})},
        {"moov without mdat", cat({ftyp("isom"), box("moov", 5000)})},
        {"a box of size 0", cat({ftyp("isom"), box("moov", 50), Bytes{0, 0, 0, 0, 'm', 'd', 'a', 't'}, Bytes(100, 0)})},
        {"a box of size 4", cat({ftyp("isom"), box("moov", 50), Bytes{0, 0, 0, 4, 'm', 'd', 'a', 't'}, Bytes(100, 0)})},
        {"first box larger than 4096", cat({box("ftyp", 4100), box("moov", 50), box("mdat", 50)})},
        {"first box smaller than 16", cat({box("ftyp", 4), box("moov", 50), box("mdat", 50)})},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        // Each case breaks one rule of the walk, so the carver must refuse it rather than return a
        // shorter file.
        EXPECT_FALSE(bmff(c.file).ok);
    }
}

TEST(CarveMedia, IsoBaseMediaBrands) {
    struct Case {
        const char* brand;
        const char* ext;
        uint8_t cat;
    } cases[] = {
        {"qt  ", "mov", CatVideo},  {"heic", "heic", CatPhoto}, {"heix", "heic", CatPhoto},
        {"mif1", "heic", CatPhoto}, {"msf1", "heic", CatPhoto}, {"hevc", "heic", CatPhoto},
        {"avif", "avif", CatPhoto}, {"avis", "avif", CatPhoto}, {"crx ", "cr3", CatPhoto},  {"M4A ", "m4a", CatMusic},
        {"M4V ", "m4v", CatVideo},  {"M4VH", "m4v", CatVideo},  {"3gp4", "3gp", CatVideo},
        {"3g2a", "3gp", CatVideo},  {"isom", "mp4", CatVideo},  {"dash", "mp4", CatVideo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brand);
        // HEIF keeps its items in meta rather than moov
        Bytes f = cat({ftyp(c.brand), box("meta", 100), box("mdat", 300)});
        carveRes r = bmff(f);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.ext, c.ext);
        EXPECT_EQ(r.cat, c.cat);
        EXPECT_EQ(r.size, int64_t(f.size()));
    }
    // a general image brand first: the compatible brands name the codec
    for (auto [compatible, ext] : {std::pair{"avif", "avif"}, {"avis", "avif"}, {"heic", "heic"}, {"miaf", "heic"}}) {
        SCOPED_TRACE(compatible);
        // Major brand mif1 does not decide the format here; the one compatible brand at offset 16
        // does.
        carveRes r = bmff(cat({ftyp("mif1", compatible), box("meta", 100), box("mdat", 300)}));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.ext, ext);
        EXPECT_EQ(r.cat, CatPhoto);
    }
}

TEST(CarveMedia, RiffForms) {
    auto riff = [](const char* form, uint32_t size) {
        // Allocates at least 4 payload bytes so the form code fits even when the declared size is
        // smaller. The size is little-endian and excludes the 8-byte RIFF header, so a carved file
        // is size + 8 bytes.
        Bytes b(size_t(std::max<uint32_t>(size, 4)) + 8, 0x20);
        std::memcpy(b.data(), "RIFF", 4);
        for (int k = 0; k < 4; k++) b[4 + size_t(k)] = uint8_t(size >> (8 * k));
        std::memcpy(&b[8], form, 4);
        return b;
    };
    struct Case {
        const char* form;
        uint32_t size;
        const char* ext;  // nullptr: refused
        uint8_t cat;
    } cases[] = {
        {"WAVE", 1000, "wav", CatMusic}, {"AVI ", 1000, "avi", CatVideo}, {"WEBP", 1000, "webp", CatPhoto},
        {"WAVE", 56, "wav", CatMusic},   {"WAVE", 40, nullptr, 0},        {"CDXA", 1000, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.form) + " " + std::to_string(c.size));
        // 16384 MiB is the 16 GiB limit for RIFF.
        carveRes r = runOn(carveRIFF, riff(c.form, c.size), Bytes(4096, 0), 16384 * MiB);
        if (!c.ext) {
            EXPECT_FALSE(r.ok);
            continue;
        }
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.size, int64_t(c.size) + 8);
        EXPECT_EQ(r.ext, c.ext);
        EXPECT_EQ(r.cat, c.cat);
    }
}

TEST(CarveMedia, AviWithExtensionPartsGetsTheirSum) {
    // 3 GiB: a RIFF "AVI " part and two "AVIX" parts, then another file.
    auto header = [](const char* form, uint32_t size) {
        // Only the first 16 bytes of each part exist: RIFF, the little-endian size, the form, and
        // a LIST tag. Everything else reads as zeros.
        Bytes b(16, 0);
        std::memcpy(b.data(), "RIFF", 4);
        for (int k = 0; k < 4; k++) b[4 + size_t(k)] = uint8_t(size >> (8 * k));
        std::memcpy(&b[8], form, 4);
        std::memcpy(&b[12], "LIST", 4);
        return b;
    };
    // GiB - 8 makes each part, with its 8-byte header, exactly 1 GiB long, so the next header
    // lands at base + GiB. Three parts sum to 3 GiB, and the WAVE header after them ends the
    // chain.
    const uint32_t part = uint32_t(GiB - 8);
    auto r = std::make_shared<SparseReader>();
    const int64_t base = 1 << 20;
    r->pieces[base] = header("AVI ", part);
    r->pieces[base + GiB] = header("AVIX", part);
    r->pieces[base + 2 * GiB] = header("AVIX", part);
    r->pieces[base + 3 * GiB] = header("WAVE", 1000);
    // A 5 GiB disk backed by the sparse reader, so no real 3 GiB buffer is needed.
    Disk d(r, 5 * GiB, 512, "sparse");
    Bytes first = r->pieces[base];
    // The window starts at base with the 16 GiB RIFF limit, and its initial view is the first
    // part's header.
    win w(d, base, 16384 * MiB, 16384 * MiB + 32 * MiB, win::defaultReadSize, nullptr, first);
    carveRes res = carveRIFF(w);
    ASSERT_TRUE(res.ok);
    EXPECT_EQ(res.size, 3 * GiB);
    EXPECT_EQ(res.ext, "avi");
    EXPECT_LT(w.bytesRead(), 4 * MiB);  // only the part headers are read

    // parts that add up to more than the largest accepted file (16 GiB)
    auto many = std::make_shared<SparseReader>();
    // Seven parts of 3 GiB each come to 21 GiB, past the 16 GiB limit. 3 GiB - 8 still fits in
    // uint32_t.
    const uint32_t part3 = uint32_t(3 * GiB - 8);
    for (int i = 0; i < 7; i++) many->pieces[base + i * 3 * GiB] = header(i ? "AVIX" : "AVI ", part3);
    // 40 GiB holds all seven parts, which end at 21 GiB plus base, so the refusal comes from the
    // size limit and not from the disk's end.
    Disk bigDisk(many, 40 * GiB, 512, "sparse");
    win w2(bigDisk, base, 16384 * MiB, 16384 * MiB + 32 * MiB, win::defaultReadSize, nullptr, many->pieces[base]);
    EXPECT_FALSE(carveRIFF(w2).ok);
}

TEST(CarveMedia, Mp3Frames) {
    // 128 kbit/s at 44100 Hz: 417 bytes, 418 with padding
    Bytes ten = frames(10);
    EXPECT_EQ(ten.size(), 10u * 417 + 3);

    // id3(300) is 310 bytes. The tag follows the last frame directly.
    Bytes withTag = cat({id3(300), ten, tag128()});
    carveRes r = runOn(carveMP3, withTag, Bytes(4096, 0), 200 * MiB);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.size, int64_t(withTag.size()));
    EXPECT_EQ(r.ext, "mp3");
    EXPECT_EQ(r.cat, CatMusic);
    EXPECT_EQ(r.q, QFair);

    Bytes noTag = cat({id3(300), ten});
    // Without a trailer, and with 0x41 bytes after it, the carve ends after the last whole frame.
    EXPECT_EQ(runOn(carveMP3, noTag, Bytes(4096, 0x41), 200 * MiB).size, int64_t(noTag.size()));

    // a footer adds 10 bytes before the first frame
    Bytes footer = cat({id3(50, 4, 0x10), Bytes(10, 0), ten});
    EXPECT_EQ(runOn(carveMP3, footer, Bytes(4096, 0), 200 * MiB).size, int64_t(footer.size()));

    // MPEG-2 Layer III, 64 kbit/s at 22050 Hz: 72000 * 64 / 22050 = 208 bytes
    Bytes m2;
    for (int i = 0; i < 12; i++) {
        Bytes f(208, 0x66);
        // In 0xF3, the version bits select MPEG-2, whose table makes bitrate index 8 (0x80) mean
        // 64 kbit/s and rate index 0 mean 22050 Hz. The padding bit is clear.
        f[0] = 0xFF, f[1] = 0xF3, f[2] = 0x80, f[3] = 0x44;
        m2.insert(m2.end(), f.begin(), f.end());
    }
    Bytes mpeg2 = cat({id3(20, 2), m2});
    EXPECT_EQ(runOn(carveMP3, mpeg2, Bytes(4096, 0), 200 * MiB).size, int64_t(mpeg2.size()));

    // Nine frames are refused where ten are carved, so the frame count has a floor between them.
    EXPECT_FALSE(runOn(carveMP3, cat({id3(300), frames(9), tag128()}), Bytes(4096, 0), 200 * MiB).ok);
    // ID3 major version 5 is refused even with ten valid frames after it.
    EXPECT_FALSE(runOn(carveMP3, cat({id3(300, 5), ten}), Bytes(4096, 0), 200 * MiB).ok);
    // Layer II frames are not MP3
    Bytes layer2 = ten;
    for (size_t i = 0; i + 417 <= layer2.size(); i += 417) layer2[i + 1] = 0xFD;
    EXPECT_FALSE(runOn(carveMP3, cat({id3(300), layer2}), Bytes(4096, 0), 200 * MiB).ok);
}

TEST(CarveMedia, Vint) {
    struct Case {
        Bytes b;
        int64_t value;
        int len;
        bool ok;
    } cases[] = {
        {{0x81}, 1, 1, true},
        {{0x40, 0x02}, 2, 2, true},
        {{0xFF}, -1, 1, true},
        {{0x7F, 0xFF}, -1, 2, true},
        {{0x7F, 0xFE}, 0x3FFE, 2, true},
        {{0x01, 0, 0, 0, 0, 0, 0x12, 0x34}, 0x1234, 8, true},
        {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -1, 8, true},
        {{0x40}, 0, 0, false},
        {{0x00, 0x81}, 0, 0, false},
        {{}, 0, 0, false},
    };
    for (const Case& c : cases) {
        vintRes r = vint(c.b);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.value, c.value);
        EXPECT_EQ(r.len, c.len);
    }
}

TEST(CarveMedia, MatroskaSegmentSize) {
    // An 8-byte vint holding 0x3E8, that is 1000, which matches the payload. The carved size is
    // the 4 + 1 + 11 header bytes plus the 12-byte segment head plus 1000.
    Bytes webm = cat({ebmlHeader("webm"), segment({0x01, 0, 0, 0, 0, 0, 0x03, 0xE8}, 1000)});
    carveRes r = runOn(carveMKV, webm, Bytes(4096, 0x77), 32768 * MiB);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.size, int64_t(webm.size()));
    EXPECT_EQ(r.ext, "webm");
    EXPECT_EQ(r.cat, CatVideo);

    // The 2-byte vint 0x43 0x20 drops its marker bit to give 0x0320, that is 800.
    Bytes mkv = cat({ebmlHeader("matroska"), segment({0x43, 0x20}, 800)});
    r = runOn(carveMKV, mkv, Bytes(4096, 0x77), 32768 * MiB);
    EXPECT_EQ(r.size, int64_t(mkv.size()));
    EXPECT_EQ(r.ext, "mkv");

    // 0xFF is the all-ones one-byte vint, which decodes to -1.
    EXPECT_FALSE(runOn(carveMKV, cat({ebmlHeader("matroska"), segment({0xFF}, 800)}), Bytes(4096, 0), 32768 * MiB).ok)
        << "unknown segment size";
    EXPECT_FALSE(runOn(carveMKV, cat({ebmlHeader("matroska"), Bytes{0x1F, 0x43, 0xB6, 0x75, 0x81}}), Bytes(4096, 0),
                       32768 * MiB)
                     .ok)
        << "no segment after the header";
    Bytes noHeader = ebmlHeader("webm");
    // Sets the header's size vint to 0 while its body bytes stay in place after it.
    noHeader[4] = 0x80;  // header size 0
    EXPECT_FALSE(runOn(carveMKV, cat({noHeader, segment({0x81}, 1)}), Bytes(4096, 0), 32768 * MiB).ok);
    // a segment larger than the largest accepted file
    Bytes huge = cat({ebmlHeader("matroska"), segment({0x01, 0, 0, 0x08, 0, 0, 0, 0}, 10)});
    EXPECT_FALSE(runOn(carveMKV, huge, Bytes(4096, 0), 32768 * MiB).ok);
}
