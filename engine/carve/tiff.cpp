// TIFF and the camera raw files built on it (DNG, CR2, NEF, ARW, ORF, RW2,
// PEF …): a TIFF has no end marker, so every directory (IFD) the file reaches
// is walked — the page chain, sub-IFDs, the Exif, GPS and interoperability
// IFDs, maker notes — and the file ends with the furthest byte any of them
// points at: strips, tiles, JPEG data, directories and their values.
#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/carve/carve.h"

namespace qv {

namespace {

enum tag : uint16_t {
    tagCompression = 259,
    tagPhotometric = 262,
    tagMake = 271,
    tagStripOffsets = 273,
    tagModel = 272,
    tagStripByteCounts = 279,
    tagDateTime = 306,
    tagTileOffsets = 324,
    tagTileByteCounts = 325,
    tagSubIFDs = 330,
    tagJpegOffset = 513,
    tagJpegLength = 514,
    tagExifIFD = 34665,
    tagGpsIFD = 34853,
    tagMakerNote = 37500,
    tagDateTimeOriginal = 36867,
    tagInteropIFD = 40965,
    tagDNGVersion = 50706,
    tagNikonPreviewIFD = 0x11,  // inside a Nikon maker note
};

constexpr int maxIFDs = 4096;
constexpr uint64_t maxEntries = 1024;    // per IFD; real ones hold a few dozen
constexpr uint64_t maxValues = 1 << 21;  // per offset or byte-count array
constexpr int maxDepth = 8;

// Bytes per value of each field type; 0 for a type no writer uses.
int typeSize(uint32_t type) {
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 0;
    }
}

enum class ifdKind { image, exif, gps, interop, maker, nikonMaker };

struct field {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint64_t count = 0;
    uint64_t bytes = 0;  // count × the type's size
    uint64_t at = 0;     // file position of the values
    Bytes inlineVal;     // the values when they fit in the entry
};

// The walk over one candidate file. Positions are relative to the file's
// first byte; offsets inside a maker note with a TIFF header of its own are
// relative to that header (base).
class tiffWalk {
public:
    tiffWalk(win& w, bool le, bool big) : w(w), le(le), big(big), limit(uint64_t(w.maxSize())) {}

    // Follows a chain of IFDs from first; false when the first is no IFD.
    bool chain(uint64_t base, uint64_t first, ifdKind kind, int depth);

    uint64_t end = 0;
    bool damaged = false;  // a directory or pointer beyond repair was met
    bool imageData = false;
    bool dng = false, raw = false;
    std::string make, model, dateTime, dateOriginal;

private:
    std::optional<uint64_t> ifd(uint64_t base, uint64_t off, ifdKind kind, int depth);
    std::optional<field> parse(ByteView e, uint64_t base) const;
    bool mark(uint64_t at, uint64_t n);
    uint64_t num(ByteView v, size_t at, int n) const;
    std::optional<std::vector<uint64_t>> values(const field& f);
    uint64_t firstValue(const field& f) const;
    std::string text(const field& f);
    bool blocks(const field* offs, const field* lens, uint64_t base);
    void makerNote(const field& f, uint64_t base, int depth);
    void follow(const field& f, uint64_t base, ifdKind kind, int depth);

    win& w;
    bool le;
    bool big;
    uint64_t limit;
    std::set<uint64_t> seen;
    int ifds = 0;
};

uint64_t tiffWalk::num(ByteView v, size_t at, int n) const {
    switch (n) {
    case 1: return v[at];
    case 2: return le ? le16(v, at) : be16(v, at);
    case 4: return le ? le32(v, at) : be32(v, at);
    default: return le ? le64(v, at) : be64(v, at);
    }
}

// Takes [at, at+n) into the file; false when it lies past the largest file
// the search accepts (a pointer no writer makes).
bool tiffWalk::mark(uint64_t at, uint64_t n) {
    if (at > limit || n > limit - at) return false;
    end = std::max(end, at + n);
    return true;
}

std::optional<field> tiffWalk::parse(ByteView e, uint64_t base) const {
    field f;
    f.tag = uint16_t(num(e, 0, 2));
    f.type = uint16_t(num(e, 2, 2));
    const int size = typeSize(f.type);
    if (size == 0) return std::nullopt;
    f.count = big ? num(e, 4, 8) : num(e, 4, 4);
    // count × size must stay far from overflowing and inside the sane maximum
    if (f.count > limit / uint64_t(size)) return std::nullopt;
    f.bytes = f.count * uint64_t(size);
    const size_t valAt = big ? 12 : 8, inl = big ? 8 : 4;
    if (f.bytes <= inl) {
        f.inlineVal.assign(e.begin() + valAt, e.begin() + valAt + inl);
    } else {
        const uint64_t off = num(e, valAt, int(inl));
        if (off > limit || base > limit - off) return std::nullopt;
        f.at = base + off;
        if (f.at > limit || f.bytes > limit - f.at) return std::nullopt;
    }
    return f;
}

std::optional<std::vector<uint64_t>> tiffWalk::values(const field& f) {
    const int size = typeSize(f.type);
    if (f.type != 3 && f.type != 4 && f.type != 13 && f.type != 16 && f.type != 18) return std::nullopt;
    if (f.count > maxValues) return std::nullopt;
    std::optional<Bytes> copy;
    ByteView v;
    if (!f.inlineVal.empty()) {
        v = f.inlineVal;
    } else {
        copy = w.get(int64_t(f.at), int64_t(f.bytes));
        if (!copy) return std::nullopt;
        v = *copy;
    }
    std::vector<uint64_t> out(size_t(f.count));
    for (size_t i = 0; i < out.size(); i++) out[i] = num(v, i * size_t(size), size);
    return out;
}

// The first value of a number held in the entry itself (0 when it is not).
uint64_t tiffWalk::firstValue(const field& f) const {
    const int size = typeSize(f.type);
    if (f.inlineVal.empty() || f.count == 0 || (size != 2 && size != 4 && size != 8) || f.type == 5 || f.type == 10 ||
        f.type == 12)
        return 0;
    return num(f.inlineVal, 0, size);
}

std::string tiffWalk::text(const field& f) {
    if (f.type != 2 || f.count == 0 || f.count > 256) return "";
    std::string s;
    if (!f.inlineVal.empty()) {
        s.assign(f.inlineVal.begin(), f.inlineVal.begin() + int64_t(f.count));
    } else if (auto v = w.at(int64_t(f.at), int64_t(f.count))) {
        s.assign(v->begin(), v->end());
    }
    s = s.substr(0, s.find('\0'));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Strips, tiles or JPEG data: offsets with their byte counts. False when a
// block lies past the sane maximum.
bool tiffWalk::blocks(const field* offs, const field* lens, uint64_t base) {
    if (!offs) return true;
    if (!lens) {
        damaged = true;  // data of unknown length
        return true;
    }
    auto o = values(*offs);
    auto n = values(*lens);
    if (!o || !n) {
        damaged = true;
        return true;
    }
    if (o->size() != n->size()) damaged = true;
    const size_t k = std::min(o->size(), n->size());
    for (size_t i = 0; i < k; i++) {
        if ((*n)[i] == 0) continue;
        if ((*o)[i] > limit || base > limit - (*o)[i]) return false;
        if (!mark(base + (*o)[i], (*n)[i])) return false;
        imageData = true;
    }
    return true;
}

void tiffWalk::follow(const field& f, uint64_t base, ifdKind kind, int depth) {
    auto offs = values(f);
    if (!offs) {
        damaged = true;
        return;
    }
    for (uint64_t off : *offs)
        if (off != 0 && !chain(base, off, kind, depth + 1)) damaged = true;
}

// A maker note is first of all value data (already taken in). Two layouts
// point further: Nikon's, a TIFF of its own whose preview IFD locates a JPEG,
// and a plain IFD right at its start whose values lie elsewhere in the file.
void tiffWalk::makerNote(const field& f, uint64_t base, int depth) {
    if (f.inlineVal.size() || f.bytes < 18) return;
    auto head = w.get(int64_t(f.at), 18);
    if (!head) return;
    // best effort: a maker's own layout that does not read right harms nothing else
    const bool saved = le, wasDamaged = damaged;
    if (bytesAt(*head, 0, std::string_view("Nikon\0", 6)) &&
        (bytesAt(*head, 10, std::string_view("II*\0", 4)) || bytesAt(*head, 10, std::string_view("MM\0*", 4)))) {
        le = (*head)[10] == 'I';
        chain(f.at + 10, num(*head, 14, 4), ifdKind::nikonMaker, depth + 1);
    } else {
        chain(base, f.at - base, ifdKind::maker, depth + 1);
    }
    le = saved;
    damaged = wasDamaged;
}

std::optional<uint64_t> tiffWalk::ifd(uint64_t base, uint64_t off, ifdKind kind, int depth) {
    if (off < 8 || off > limit || base > limit - off) return std::nullopt;
    const uint64_t pos = base + off;
    if (depth > maxDepth || ifds >= maxIFDs || !seen.insert(pos).second) return std::nullopt;  // loops end here
    ifds++;
    const int cs = big ? 8 : 2, es = big ? 20 : 12, ns = big ? 8 : 4;
    auto c = w.at(int64_t(pos), cs);
    if (!c) return std::nullopt;
    const uint64_t n = num(*c, 0, cs);
    if (n == 0 || n > maxEntries) return std::nullopt;
    const uint64_t len = uint64_t(cs) + n * uint64_t(es) + uint64_t(ns);
    auto all = w.get(int64_t(pos), int64_t(len));
    if (!all) return std::nullopt;

    // Every entry must be sound before any is believed: known types, tags in
    // ascending order (as every writer sorts them), values inside the maximum.
    std::vector<field> fields;
    fields.reserve(size_t(n));
    for (uint64_t i = 0; i < n; i++) {
        auto f = parse(ByteView(*all).subspan(size_t(cs + int64_t(i) * es), size_t(es)), base);
        if (!f || (!fields.empty() && f->tag <= fields.back().tag)) return std::nullopt;
        fields.push_back(std::move(*f));
    }
    const uint64_t next = num(*all, size_t(len) - size_t(ns), ns);

    auto find = [&](uint16_t t) -> const field* {
        for (const field& f : fields)
            if (f.tag == t) return &f;
        return nullptr;
    };
    const bool imageLike = kind == ifdKind::image || kind == ifdKind::nikonMaker;
    if (imageLike) {
        const field* jo = find(tagJpegOffset);
        const field* jl = find(tagJpegLength);
        if (!blocks(find(tagStripOffsets), find(tagStripByteCounts), base) ||
            !blocks(find(tagTileOffsets), find(tagTileByteCounts), base))
            return std::nullopt;
        if (jo && jl) {
            const uint64_t at = firstValue(*jo);
            const uint64_t n2 = firstValue(*jl);
            if (at > 0 && n2 > 0) {
                if (at > limit || base > limit - at || !mark(base + at, n2)) return std::nullopt;
                imageData = true;
            }
        }
    }
    mark(pos, len);
    for (const field& f : fields)
        if (f.inlineVal.empty()) mark(f.at, f.bytes);

    const bool top = kind == ifdKind::image && depth == 0;
    for (const field& f : fields) {
        if (top && make.empty() && f.tag == tagMake) make = text(f);
        if (top && model.empty() && f.tag == tagModel) model = text(f);
        if (top && dateTime.empty() && f.tag == tagDateTime) dateTime = text(f);
        if (kind == ifdKind::exif && depth == 1 && dateOriginal.empty() && f.tag == tagDateTimeOriginal)
            dateOriginal = text(f);
        if (kind == ifdKind::image && f.tag == tagDNGVersion) dng = true;
        if (kind == ifdKind::image && (f.tag == tagPhotometric || f.tag == tagCompression)) {
            const uint64_t v = firstValue(f);
            // colour-filter-array or linear raw pixels, or a maker's own compression
            if (f.tag == tagPhotometric ? (v == 32803 || v == 34892)
                                        : (v == 32767 || v == 32769 || v == 32770 || v == 34713 || v == 65000 ||
                                           v == 65535))
                raw = true;
        }
    }
    for (const field& f : fields) {
        if (imageLike && f.tag == tagSubIFDs) follow(f, base, ifdKind::image, depth);
        else if (kind == ifdKind::image && f.tag == tagExifIFD) follow(f, base, ifdKind::exif, depth);
        else if (kind == ifdKind::image && f.tag == tagGpsIFD) follow(f, base, ifdKind::gps, depth);
        else if (kind == ifdKind::exif && f.tag == tagInteropIFD) follow(f, base, ifdKind::interop, depth);
        else if (kind == ifdKind::exif && f.tag == tagMakerNote) makerNote(f, base, depth);
        else if (kind == ifdKind::nikonMaker && f.tag == tagNikonPreviewIFD) follow(f, base, ifdKind::image, depth);
    }
    return next;
}

bool tiffWalk::chain(uint64_t base, uint64_t first, ifdKind kind, int depth) {
    // Only image directories continue in a chain: the next pointer of an Exif
    // or maker-note IFD is often junk.
    const bool isChain = kind == ifdKind::image;
    uint64_t off = first;
    for (int i = 0; off != 0; i++) {
        auto next = ifd(base, off, kind, depth);
        if (!next) {
            if (i == 0) return false;
            damaged = true;  // a page pointer into nothing, past the end, or back into the chain
            return true;
        }
        if (!isChain) break;
        off = *next;
    }
    return true;
}

struct header {
    bool le = true;
    bool big = false;
    uint64_t first = 0;
    const char* ext = nullptr;  // set when the header itself names the raw format
};

std::optional<header> readHeader(ByteView b) {
    using namespace std::string_view_literals;
    if (b.size() < 16) return std::nullopt;
    header h;
    h.le = b[0] == 'I';
    auto u32 = [&](size_t at) -> uint64_t { return h.le ? le32(b, at) : be32(b, at); };
    if (bytesAt(b, 0, "II*\0"sv) || bytesAt(b, 0, "MM\0*"sv)) {
        if (h.le && bytesAt(b, 8, "CR\x02\0"sv)) h.ext = "cr2";
    } else if (bytesAt(b, 0, "IIRO"sv) || bytesAt(b, 0, "IIRS"sv) || bytesAt(b, 0, "MMOR"sv)) {
        h.ext = "orf";
    } else if (bytesAt(b, 0, "IIU\0"sv)) {
        h.ext = "rw2";
    } else if (bytesAt(b, 0, "II+\0"sv) || bytesAt(b, 0, "MM\0+"sv)) {
        const uint64_t bytesize = h.le ? le16(b, 4) : be16(b, 4);
        const uint64_t zero = h.le ? le16(b, 6) : be16(b, 6);
        if (bytesize != 8 || zero != 0) return std::nullopt;
        h.big = true;
        h.first = h.le ? le64(b, 8) : be64(b, 8);
        return h;
    } else {
        return std::nullopt;
    }
    h.first = u32(4);
    return h;
}

bool startsWithNoCase(const std::string& s, std::string_view p) {
    if (s.size() < p.size()) return false;
    for (size_t i = 0; i < p.size(); i++)
        if (std::toupper(uint8_t(s[i])) != std::toupper(uint8_t(p[i]))) return false;
    return true;
}

// The raw format a maker's files take, by the Make tag.
const char* rawExt(const std::string& make) {
    static const std::pair<std::string_view, const char*> makers[] = {
        {"NIKON", "nef"},      {"SONY", "arw"},      {"PENTAX", "pef"},     {"RICOH", "pef"},
        {"SAMSUNG", "srw"},    {"OLYMPUS", "orf"},   {"Panasonic", "rw2"},  {"Canon", "cr2"},
        {"KODAK", "dcr"},      {"EASTMAN KODAK", "dcr"}, {"Hasselblad", "3fr"}, {"Phase One", "iiq"},
        {"Mamiya", "mef"},     {"Leaf", "mos"},      {"SEIKO EPSON", "erf"}, {"LEICA", "dng"},
    };
    for (const auto& [m, ext] : makers)
        if (startsWithNoCase(make, m)) return ext;
    return nullptr;
}

}  // namespace

carveRes carveTIFF(win& w) {
    carveRes fail;
    auto h = readHeader(w.sector());
    if (!h) return fail;
    tiffWalk t(w, h->le, h->big);
    t.end = h->big ? 16 : 8;
    if (!t.chain(0, h->first, ifdKind::image, 0) || !t.imageData) return fail;

    carveRes r;
    r.ext = h->ext ? h->ext : "tif";
    if (!h->ext && t.dng) r.ext = "dng";
    else if (!h->ext && t.raw)
        if (const char* e = rawExt(t.make)) r.ext = e;
    r.cat = CatPhoto;
    r.q = t.damaged ? QFair : QGood;
    const int64_t room = w.sourceSize() - w.base();
    r.size = int64_t(t.end);
    if (r.size > room) {
        // the source ends inside the file: what there is of it is kept
        r.size = room;
        r.q = QPoor;
    }
    r.mtime = exifTime(t.dateOriginal.empty() ? t.dateTime : t.dateOriginal);
    if (!r.mtime && !t.dateOriginal.empty()) r.mtime = exifTime(t.dateTime);
    r.extra = t.model.substr(0, 40);
    r.ok = true;
    return r;
}

}  // namespace qv
