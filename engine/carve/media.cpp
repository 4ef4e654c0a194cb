// Audio and video carvers: ISO base media (MP4, MOV, 3GP, M4A, HEIC …),
// RIFF (AVI, WAV, WebP), MP3 after an ID3v2 tag, Matroska/WebM.
#include <algorithm>
#include <bit>
#include <set>

#include "engine/carve/carve.h"

namespace qv {

namespace {

// Builds a successful result; quality defaults to QGood, and the MP3 carver passes QFair.
carveRes found(int64_t size, const char* ext, uint8_t cat, uint8_t q = QGood) {
    carveRes r;
    r.size = size;
    r.ext = ext;
    r.cat = cat;
    r.q = q;
    r.ok = true;
    return r;
}

// These are the top-level box types the walk accepts; the first unknown type ends the file there.
bool isBoxType(ByteView t) {
    static const char* const types[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "uuid",
                                        "meta", "pdin", "moof", "mfra", "styp", "sidx", "ssix",
                                        "prft", "emsg", "pnot", "junk", "jumb", "udta", "XMP_"};
    for (const char* k : types)
        if (bytesAt(t, 0, k)) return true;
    return false;
}

// Whether the ftyp box at the start of h lists b among its compatible brands.
bool compatible(const Bytes& h, const char* b) {
    // Compatible brands start at offset 16 of the ftyp box, after its size, major brand and minor
    // version. The scan is bounded by both the box size and the bytes read.
    const size_t n = std::min<size_t>(be32(h, 0), h.size());
    for (size_t at = 16; at + 4 <= n; at += 4)
        if (bytesAt(h, at, b)) return true;
    return false;
}

}  // namespace

carveRes carveBMFF(win& w) {
    carveRes fail;
    auto head = w.get(0, 16);
    if (!head) return fail;
    const uint32_t firstSize = be32(*head, 0);
    // The first box must be between 16 and 4096 bytes, so the whole box can be reread for its
    // brand list.
    if (firstSize < 16 || firstSize > 4096) return fail;
    head = w.get(0, firstSize);  // the whole ftyp box, compatible brands too
    if (!head) return fail;

    bool mdat = false, index = false;
    int64_t pos = 0;
    // The walk ends at the first unreadable position or unknown type, and pos is then the file
    // size. A 32-bit size of 1 means a 64-bit size follows at offset 8, and a box reaching past
    // the window limit fails.
    for (int i = 0; i < 100000; i++) {
        auto b = w.at(pos, 16);
        if (!b) break;
        ByteView type = b->subspan(4, 4);
        if (!isBoxType(type)) break;
        uint64_t size = be32(*b, 0);
        if (size == 1) size = be64(*b, 8);
        if (size == 0 || size < 8) return fail;  // a box running to the end of the file has no known end
        if (size > uint64_t(w.maxSize() - pos)) return fail;
        if (bytesAt(type, 0, "mdat")) mdat = true;
        if (bytesAt(type, 0, "moov") || bytesAt(type, 0, "meta") || bytesAt(type, 0, "moof")) index = true;
        pos += int64_t(size);
    }
    // Both media data and an index (moov, meta or moof) are needed to play the file.
    if (!mdat || !index) return fail;

    const Bytes& h = *head;
    // The major brand is at offset 8 of the ftyp box.
    auto brand = [&](const char* b) { return bytesAt(h, 8, b); };
    if (brand("qt  ")) return found(pos, "mov", CatVideo);
    if (brand("avif") || brand("avis")) return found(pos, "avif", CatPhoto);
    if (brand("heic") || brand("heix") || brand("hevc") || brand("heim") || brand("heis") || brand("hevm") ||
        brand("hevs"))
        return found(pos, "heic", CatPhoto);
    // a general image brand first: the compatible brands tell AV1 from HEVC
    if (brand("mif1") || brand("msf1"))
        return found(pos, compatible(h, "avif") || compatible(h, "avis") ? "avif" : "heic", CatPhoto);
    if (brand("crx ")) return found(pos, "cr3", CatPhoto);
    if (brand("M4A ")) return found(pos, "m4a", CatMusic);
    if (brand("M4V ") || brand("M4VH")) return found(pos, "m4v", CatVideo);
    // Three-character brands are compared on three bytes only, so any brand starting with them
    // matches.
    if (brand("3gp") || brand("3g2")) return found(pos, "3gp", CatVideo);
    return found(pos, "mp4", CatVideo);
}

carveRes carveRIFF(win& w) {
    carveRes fail;
    auto head = w.get(0, 16);
    if (!head) return fail;
    // The RIFF size counts everything after the 8-byte chunk header. The form type at offset 8
    // picks the format.
    int64_t size = int64_t(le32(*head, 4)) + 8;
    if (size < 64) return fail;
    const Bytes& h = *head;
    const char* ext;
    uint8_t cat;
    if (bytesAt(h, 8, "AVI ")) ext = "avi", cat = CatVideo;
    else if (bytesAt(h, 8, "WAVE")) ext = "wav", cat = CatMusic;
    else if (bytesAt(h, 8, "WEBP")) ext = "webp", cat = CatPhoto;
    else return fail;
    if (cat == CatVideo) {
        // OpenDML extension parts follow the first RIFF as RIFF "AVIX" lists
        for (int i = 0; i < 1000; i++) {
            auto x = w.at(size, 12);
            if (!x || !bytesAt(*x, 0, "RIFF") || !bytesAt(*x, 8, "AVIX")) break;
            // Each following "AVIX" RIFF adds its own size plus its 8-byte header.
            size += int64_t(le32(*x, 4)) + 8;
        }
    }
    if (size > w.maxSize()) return fail;
    return found(size, ext, cat);
}

carveRes carveMP3(win& w) {
    carveRes fail;
    auto tag = w.get(0, 10);
    if (!tag) return fail;
    const Bytes& t = *tag;
    // Byte 3 is the ID3v2 major version, from 2 to 4.
    if (t[3] < 2 || t[3] > 4) return fail;
    // The tag size is syncsafe, 7 bits per byte: bytes 00 00 02 01 give 2<<7|1 = 257. Flag 0x10 in
    // byte 5 marks a 10-byte footer.
    const int64_t tagSize = int64_t(t[6] & 0x7F) << 21 | int64_t(t[7] & 0x7F) << 14 | int64_t(t[8] & 0x7F) << 7 |
                            int64_t(t[9] & 0x7F);
    int64_t p = 10 + tagSize + ((t[5] & 0x10) ? 10 : 0);

    static const int rates1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int rates2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const int samples[4][3] = {
        {11025, 12000, 8000},  // MPEG-2.5
        {0, 0, 0},             // reserved
        {22050, 24000, 16000}, // MPEG-2
        {44100, 48000, 32000}, // MPEG-1
    };
    int frames = 0;
    for (int i = 0; i < 2000000; i++) {
        auto f = w.at(p, 4);
        if (!f) break;
        const uint8_t b1 = (*f)[1], b2 = (*f)[2];
        const int version = (b1 >> 3) & 3, layer = (b1 >> 1) & 3, rate = b2 >> 4, sr = (b2 >> 2) & 3;
        // The checks are: an 11-bit frame sync, version value 1 (reserved) rejected, the layer
        // field 1 (Layer III), a bitrate index of 1 to 14 and a sample rate index other than 3.
        if ((*f)[0] != 0xFF || (b1 & 0xE0) != 0xE0 || version == 1 || layer != 1 || rate < 1 || rate > 14 || sr == 3)
            break;
        const bool mpeg1 = version == 3;
        // MPEG-1 at 128 kbps and 44100 Hz gives 144000*128/44100 = 417 bytes. The padding bit adds
        // one more.
        int64_t len = (mpeg1 ? 144000 * rates1[rate] : 72000 * rates2[rate]) / samples[version][sr];
        len += (b2 >> 1) & 1;
        if (len < 24) break;
        frames++;
        p += len;
    }
    // At least 10 consecutive frames are required. A trailing ID3v1 "TAG" block adds its fixed 128
    // bytes.
    if (frames < 10) return fail;
    if (auto v1 = w.at(p, 3); v1 && bytesAt(*v1, 0, "TAG")) p += 128;
    return found(p, "mp3", CatMusic, QFair);
}

// Decodes an EBML variable-length integer. The leading zero bits of the first byte give the
// length, and the marker bit is masked off: 0x81 is length 1 with value 1, and 0x40 0x02 is length
// 2 with value 2. An all-ones value means an unknown size, returned as -1. A zero first byte
// fails.
vintRes vint(ByteView b) {
    vintRes r;
    if (b.empty() || b[0] == 0) return r;
    const int len = std::countl_zero(b[0]) + 1;
    if (b.size() < size_t(len)) return r;
    uint64_t v = b[0] & (0xFF >> len);
    for (int i = 1; i < len; i++) v = v << 8 | b[size_t(i)];
    r.len = len;
    r.ok = true;
    r.value = v == (uint64_t(1) << (7 * len)) - 1 ? -1 : int64_t(v);
    return r;
}

carveRes carveMKV(win& w) {
    carveRes fail;
    auto head = w.get(0, 64);
    if (!head) return fail;
    vintRes hs = vint(ByteView(*head).subspan(4));
    if (!hs.ok || hs.value < 1 || hs.value > 1024) return fail;
    // h is the end of the EBML header: its 4-byte ID, the size field and the content.
    const int64_t h = 4 + hs.len + hs.value;
    const char* ext = "mkv";
    if (auto all = w.at(0, h)) {
        std::string_view text(reinterpret_cast<const char*>(all->data()), all->size());
        // If the text "webm" appears anywhere in the header, the extension becomes webm.
        if (text.find("webm") != std::string_view::npos) ext = "webm";
    }
    auto seg = w.at(h, 12);
    // The Segment element must follow the header directly.
    if (!seg || !bytesAt(*seg, 0, "\x18\x53\x80\x67")) return fail;
    vintRes ss = vint(seg->subspan(4));
    // An unknown size (-1) or zero fails, since the end of the segment could not be known.
    if (!ss.ok || ss.value <= 0) return fail;
    // The file ends where the segment does: after its 4-byte ID, its size field and its content.
    const int64_t size = h + 4 + ss.len + ss.value;
    if (ss.value > w.maxSize() || size > w.maxSize()) return fail;
    return found(size, ext, CatVideo);
}

}  // namespace qv
