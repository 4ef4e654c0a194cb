// Ogg carver (Vorbis, Opus, FLAC, Speex audio; Theora and other video): the
// pages are followed, each one's CRC checked, from the beginning-of-stream
// pages to the end-of-stream page of every logical stream begun there, and on
// through the further links of a chained file.
#include <array>
#include <map>
#include <optional>
#include <set>

#include "engine/carve/carve.h"

namespace qv {

namespace {

constexpr int64_t pageHeadSize = 27;
constexpr uint8_t flagContinued = 0x01, flagBOS = 0x02, flagEOS = 0x04;

constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; k++) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t[i] = c;
    }
    return t;
}
constexpr std::array<uint32_t, 256> crcTable = makeCrcTable();

uint32_t crcRun(uint32_t c, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i++) c = (c << 8) ^ crcTable[(c >> 24) ^ p[i]];
    return c;
}

// The page's CRC, computed with its own CRC field (bytes 22..25) as zeros.
uint32_t pageCrc(ByteView page) {
    static const uint8_t zeros[4] = {0, 0, 0, 0};
    uint32_t c = crcRun(0, page.data(), 22);
    c = crcRun(c, zeros, 4);
    return crcRun(c, page.data() + 26, page.size() - 26);
}

enum class streamKind { audio, opus, video, other };

// What a logical stream carries, by its first packet's identification header.
streamKind kindOf(ByteView packet) {
    using namespace std::string_view_literals;
    for (std::string_view v : {"\x80theora"sv, "\x01video\0\0\0"sv, "BBCD\0"sv, "\x80" "daala"sv, "OVP80"sv})
        if (bytesAt(packet, 0, v)) return streamKind::video;
    if (bytesAt(packet, 0, "OpusHead")) return streamKind::opus;
    for (std::string_view a : {"\x01vorbis"sv, "\x7F" "FLAC"sv, "Speex   "sv, "\x01" "audio\0\0\0"sv, "CELT    "sv})
        if (bytesAt(packet, 0, a)) return streamKind::audio;
    return streamKind::other;
}

struct oggPage {
    uint8_t flags = 0;
    uint32_t serial = 0;
    uint32_t seq = 0;
    int64_t size = 0;
    bool crcOk = false;
    streamKind kind = streamKind::other;  // beginning-of-stream pages only
};

// The page at pos, or nothing when no structurally sound page header is there
// or the page does not fit in the window.
std::optional<oggPage> readPage(win& w, int64_t pos) {
    auto h = w.at(pos, pageHeadSize);
    if (!h || !bytesAt(*h, 0, "OggS") || (*h)[4] != 0 || ((*h)[5] & ~0x07) != 0) return std::nullopt;
    oggPage p;
    p.flags = (*h)[5];
    p.serial = le32(*h, 14);
    p.seq = le32(*h, 18);
    const uint32_t stored = le32(*h, 22);
    const int64_t nseg = (*h)[26];
    auto segs = w.at(pos + pageHeadSize, nseg);
    if (!segs) return std::nullopt;
    int64_t body = 0;
    for (uint8_t s : *segs) body += s;
    p.size = pageHeadSize + nseg + body;
    auto all = w.at(pos, p.size);
    if (!all) return std::nullopt;
    p.crcOk = pageCrc(*all) == stored;
    if (p.flags & flagBOS) p.kind = kindOf(all->subspan(size_t(pageHeadSize + nseg)));
    return p;
}

// The logical streams of one file while its pages are followed.
struct oggStreams {
    std::map<uint32_t, uint32_t> open;  // serial -> sequence number of its next page
    std::set<uint32_t> seen;
    bool dataSeen = false;  // a page that is not a beginning-of-stream page, in this link of the chain
    bool anyData = false;   // the same in any link
    bool video = false, opus = false, otherAudio = false;

    // Whether p continues this file: all beginning-of-stream pages of a link
    // come first, every other page belongs to an open stream and is its next one.
    bool fits(const oggPage& p) const {
        if (p.flags & flagBOS) return !dataSeen && !seen.count(p.serial) && !(p.flags & flagContinued);
        auto it = open.find(p.serial);
        return it != open.end() && it->second == p.seq;
    }
    void take(const oggPage& p) {
        if (p.flags & flagBOS) {
            seen.insert(p.serial);
            video |= p.kind == streamKind::video;
            opus |= p.kind == streamKind::opus;
            otherAudio |= p.kind == streamKind::audio;
        } else {
            dataSeen = anyData = true;
        }
        if (p.flags & flagEOS) open.erase(p.serial);
        else open[p.serial] = p.seq + 1;
    }
};

carveRes oggFound(int64_t size, const oggStreams& s, uint8_t q) {
    carveRes r;
    r.size = size;
    if (s.video) r.ext = "ogv", r.cat = CatVideo;
    else if (s.opus && !s.otherAudio) r.ext = "opus", r.cat = CatMusic;
    else r.ext = "ogg", r.cat = CatMusic;
    r.q = q;
    r.ok = true;
    return r;
}

}  // namespace

carveRes carveOgg(win& w) {
    carveRes fail;
    // the header type first: the CRC of a page that cannot begin a file is not worth computing
    auto head = w.at(0, pageHeadSize);
    if (!head || ((*head)[5] & (flagBOS | flagContinued)) != flagBOS) return fail;
    auto first = readPage(w, 0);
    // the file starts with a sound beginning-of-stream page
    if (!first || !first->crcOk) return fail;
    oggStreams s;
    int64_t pos = 0;
    bool damaged = false;
    while (pos < w.maxSize()) {
        auto p = readPage(w, pos);
        if (!p || !s.fits(*p)) break;
        if (!p->crcOk) {
            // A page with a bad CRC is kept only when the next page follows
            // it soundly: then only its content was damaged, not its length.
            oggStreams after = s;
            after.take(*p);
            auto next = readPage(w, pos + p->size);
            if (after.open.empty() || !next || !next->crcOk || !after.fits(*next)) break;
            damaged = true;
        }
        s.take(*p);
        pos += p->size;
        if (s.open.empty()) {
            // A chained file: the next link's streams begin right after the
            // last stream of this one ended (files joined end to end).
            auto next = readPage(w, pos);
            if (!next || !next->crcOk || !(next->flags & flagBOS) || s.seen.count(next->serial)) break;
            s.dataSeen = false;
        }
    }
    // Header pages alone are nothing to play.
    if (!s.anyData) return fail;
    // A damaged page or a file cut short (the pages read so far are a
    // playable start of it) is graded fair: partly doubtful, not lost.
    if (s.open.empty()) return oggFound(pos, s, damaged ? QFair : QGood);
    return oggFound(pos, s, QFair);
}

}  // namespace qv
