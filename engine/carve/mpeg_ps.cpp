// MPEG program stream carver (.mpg, .vob): pack headers of the MPEG-1 or the
// MPEG-2 form and the system and PES packets between them, to the program
// end code. Many writers leave the end code out (ffmpeg, DVD recorders): such
// a stream ends after its last sound packet.
#include <algorithm>

#include "engine/carve/carve.h"

namespace qv {

namespace {

using namespace std::string_view_literals;

enum class packForm { none, mpeg1, mpeg2 };

// The form of the pack header whose start code is at h[0] (h: 14 bytes), by
// its fixed bits and marker bits.
packForm formOf(ByteView h) {
    if ((h[4] & 0xF1) == 0x21 && (h[6] & 0x01) && (h[8] & 0x01) && (h[9] & 0x80) && (h[11] & 0x01))
        return packForm::mpeg1;
    if ((h[4] & 0xC4) == 0x44 && (h[6] & 0x04) && (h[8] & 0x04) && (h[9] & 0x01) && (h[12] & 0x03) == 0x03)
        return packForm::mpeg2;
    return packForm::none;
}

int64_t packSize(ByteView h, packForm f) { return f == packForm::mpeg1 ? 12 : 14 + (h[13] & 0x07); }

// Packets that carry a program's content, not only the stream's own bookkeeping.
bool isContent(uint8_t id) { return id == 0xBD || id == 0xBF || (id >= 0xC0 && id <= 0xEF); }

carveRes video(int64_t size, uint8_t q) {
    carveRes r;
    r.size = size;
    r.ext = "mpg";
    r.cat = CatVideo;
    r.q = q;
    r.ok = true;
    return r;
}

}  // namespace

carveRes carveMPEGPS(win& w) {
    carveRes fail;
    auto head = w.at(0, 14);
    if (!head || !bytesAt(*head, 0, "\x00\x00\x01\xBA"sv)) return fail;
    const packForm form = formOf(*head);
    if (form == packForm::none) return fail;
    // how far the stream may reach: the end of the source or of the window
    const int64_t room = std::min(w.maxSize(), w.sourceSize() - w.base());
    int64_t pos = 0, end = 0;  // end: after the last packet
    int packs = 0, content = 0;
    while (pos < room) {
        auto sc = w.at(pos, 4);
        if (!sc || !bytesAt(*sc, 0, "\x00\x00\x01"sv)) break;
        const uint8_t id = (*sc)[3];
        if (id == 0xB9) {
            if (content == 0) return fail;
            return video(pos + 4, QGood);
        }
        int64_t len;
        if (id == 0xBA) {
            auto h = w.at(pos, 14);
            if (!h || formOf(*h) != form) break;
            len = packSize(*h, form);
        } else if (id >= 0xBB) {
            auto h = w.at(pos, 6);
            if (!h) break;
            len = 6 + int64_t(be16(*h, 4));
        } else {
            break;  // a start code of an elementary stream where a packet should begin
        }
        if (len > room - pos) break;  // cut short by the source's end
        if (id == 0xBA) packs++;
        if (isContent(id)) content++;
        pos += len;
        if (id != 0xBA) end = pos;
    }
    // No end code: the stream ends with its last packet whose length fits (a
    // pack header with no packet after it is left out). A single pack could
    // as well be a piece of a larger stream.
    if (packs < 2 || content == 0) return fail;
    return video(end, QFair);
}

}  // namespace qv
