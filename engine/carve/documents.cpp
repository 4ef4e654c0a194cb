// Document and archive carvers: PDF, ZIP and the formats built on it, OLE
// compound files.
#include <algorithm>
#include <set>

#include "engine/carve/carve.h"
#include "engine/partitions.h"

namespace qv {

namespace {

carveRes found(int64_t size, const char* ext, uint8_t cat) {
    carveRes r;
    r.size = size;
    r.ext = ext;
    r.cat = cat;
    r.q = QGood;
    r.ok = true;
    return r;
}

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

bool isSpace(uint8_t c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

}  // namespace

// Accepts a PDF only when its first bytes pass a version check and contain an object keyword, then
// takes the file's end from the last "%%EOF" marker that is followed by nothing that looks like a
// further revision.
carveRes carvePDF(win& w) {
    carveRes fail;
    // Reads at most 2048 bytes and never past the end of the source; fewer than 8 bytes cannot
    // hold the checked version bytes.
    const int64_t avail = std::min<int64_t>(2048, w.sourceSize() - w.base());
    if (avail < 8) return fail;
    auto head = w.get(0, avail);
    if (!head) return fail;
    const Bytes& h = *head;
    // Bytes 0 to 4 are not checked here; only the major version digit at 5 and the dot at 6 are.
    if ((h[5] != '1' && h[5] != '2') || h[6] != '.') return fail;
    std::string_view hs(reinterpret_cast<const char*>(h.data()), h.size());
    // The keyword must follow a space, LF or CR, so that a header with no object near it is
    // rejected.
    if (hs.find(" obj") == std::string_view::npos && hs.find("\nobj") == std::string_view::npos &&
        hs.find("\robj") == std::string_view::npos)
        return fail;

    // An end of -1 means no marker was found; the search starts at 5, past the header's own bytes.
    int64_t end = -1, from = 5;
    // At most 64 markers are followed, one for each incremental revision.
    for (int i = 0; i < 64; i++) {
        int64_t at = w.find("%%EOF", from, w.maxSize());
        if (at < 0) break;
        end = at + 5;
        // A line break after the marker belongs to the file: with "%%EOF" at 1000 followed by CR
        // LF, end becomes 1007; with a lone CR or LF it becomes 1006.
        if (auto nl = w.at(end, 2); nl && (*nl)[0] == '\r' && (*nl)[1] == '\n') end = at + 7;
        else if (auto c = w.at(end, 1); c && ((*c)[0] == '\r' || (*c)[0] == '\n')) end = at + 6;
        auto next = w.at(end, 32);
        // If the bytes after the marker cannot be read, the current end stands.
        if (!next) break;
        size_t k = 0;
        while (k < next->size() && isSpace((*next)[k])) k++;
        ByteView rest = next->subspan(k);
        // another revision (an incremental update) follows
        if (!rest.empty() && ((rest[0] >= '0' && rest[0] <= '9') || bytesAt(rest, 0, "xref"))) {
            from = end;
            continue;
        }
        break;
    }
    if (end < 0) return fail;
    return found(end, "pdf", CatDocument);
}

namespace {

struct zipType {
    const char* ext;
    uint8_t cat;
};

// Tests run in order and the first match wins, so an archive holding both "word/document.xml" and
// "AndroidManifest.xml" is reported as docx. The OpenDocument and EPUB kinds come only from the
// stored "mimetype" text.
zipType zipTypeOf(const std::string& mime, const std::string& names) {
    if (has(mime, "hwp+zip") || has(names, "Contents/section0.xml")) return {"hwpx", CatDocument};
    if (has(names, "word/document.xml")) return {"docx", CatDocument};
    if (has(names, "xl/workbook.xml")) return {"xlsx", CatDocument};
    if (has(names, "ppt/presentation.xml")) return {"pptx", CatDocument};
    if (has(mime, "opendocument.text")) return {"odt", CatDocument};
    if (has(mime, "opendocument.spreadsheet")) return {"ods", CatDocument};
    if (has(mime, "opendocument.presentation")) return {"odp", CatDocument};
    if (has(mime, "epub")) return {"epub", CatDocument};
    if (has(names, "AndroidManifest.xml")) return {"apk", CatOther};
    return {"zip", CatArchive};
}

constexpr uint32_t sigLocal = 0x04034b50, sigCentral = 0x02014b50, sigEnd = 0x06054b50;

}  // namespace

carveRes carveZIP(win& w) {
    carveRes fail;
    auto first = w.get(0, 30);
    if (!first) return fail;
    const Bytes& h = *first;
    // The name length is at offset 26 and the method at offset 8 of the first local header.
    const uint32_t nameLen = le16(h, 26), method = le16(h, 8);
    // A version-needed value above 63, or an empty or oversized name, is taken as a false match.
    if (le16(h, 4) > 63 || nameLen < 1 || nameLen > 1024) return fail;
    static const std::set<uint32_t> methods{0, 8, 9, 12, 14, 93, 95, 98, 99};
    if (!methods.count(method)) return fail;

    std::string mime;
    // Only an uncompressed first entry named exactly "mimetype" is read, taking up to 64 bytes of
    // its data from after the name and extra field; its size comes from offset 18.
    if (auto name = w.at(30, nameLen); name && bytesAt(*name, 0, "mimetype") && nameLen == 8 && method == 0) {
        int64_t n = std::min<int64_t>(le32(h, 18), 64);
        if (auto m = w.at(30 + nameLen + le16(h, 28), n)) mime.assign(m->begin(), m->end());
    }

    // Walk the local headers while their sizes are known.
    int64_t pos = 0;
    // Each local entry advances pos by 30 plus its name, extra field and compressed data. A
    // data-descriptor flag (bit 3) or a 0xFFFFFFFF size leaves the length unknown, so the walk
    // stops there with pos at that entry.
    for (int i = 0; i < 200000; i++) {
        auto lh = w.at(pos, 30);
        if (!lh) return fail;
        uint32_t sig = le32(*lh, 0);
        if (sig == sigCentral || sig == sigEnd) break;
        if (sig != sigLocal) return fail;
        uint32_t csize = le32(*lh, 18);
        if ((le16(*lh, 6) & 8) || csize == 0xFFFFFFFF) break;
        pos += 30 + int64_t(le16(*lh, 26)) + le16(*lh, 28) + csize;
    }

    // The end record whose directory lies right before it.
    const int64_t limit = pos + 268435456;
    int64_t endPos = -1;
    Bytes endRec;
    int64_t from = pos;
    for (int i = 0; i < 32; i++) {
        // The end record is searched for within 256 MiB after pos.
        int64_t r = w.find("PK\x05\x06", from, limit);
        if (r < 0) return fail;
        auto e = w.get(r, 22);
        if (!e) return fail;
        uint32_t cdSize = le32(*e, 12), cdOff = le32(*e, 16);
        // A candidate is accepted when the directory it describes ends exactly at it: with cdOff
        // 5000 and cdSize 300 it must sit at 5300. Offsets are taken relative to the window start,
        // where the archive begins. A 0xFFFFFFFF offset (ZIP64) is accepted unchecked.
        if (cdOff == 0xFFFFFFFF || r == int64_t(cdOff) + cdSize) {
            endPos = r;
            endRec = std::move(*e);
            break;
        }
        // A rejected candidate is skipped by its 4 signature bytes, and up to 32 candidates are
        // tried.
        from = r + 4;
    }
    if (endPos < 0) return fail;

    std::string names;
    const uint32_t cdSize = le32(endRec, 12), cdOff = le32(endRec, 16);
    // Names are gathered only from a directory smaller than 4 MiB with a real offset.
    if (cdOff != 0xFFFFFFFF && cdSize < 4194304) {
        if (auto cd = w.at(cdOff, cdSize)) {
            // Positions are checked as p + n <= size: an entry whose extra or
            // comment length runs past the directory must end the walk, not wrap.
            const size_t total = cd->size();
            size_t p = 0;
            // Each central entry is 46 fixed bytes followed by a name (length at 28), an extra
            // field (at 30) and a comment (at 32). Collection stops once 64 KiB of names is
            // reached.
            while (p + 46 <= total && names.size() < 65536) {
                if (le32(*cd, p) != sigCentral) break;
                size_t nl = le16(*cd, p + 28);
                if (p + 46 + nl > total) break;
                names.append(reinterpret_cast<const char*>(cd->data() + p + 46), nl);
                names += '\n';
                p += 46 + nl + le16(*cd, p + 30) + le16(*cd, p + 32);
            }
        }
    }
    zipType t = zipTypeOf(mime, names);
    // The archive ends after the end record's 22 fixed bytes and its comment, whose length is at
    // offset 20.
    return found(endPos + 22 + le16(endRec, 20), t.ext, t.cat);
}

// Sizes an OLE compound file as everything up to its last used sector and names the format by the
// stream names in its directory.
carveRes carveOLE(win& w) {
    carveRes fail;
    auto header = w.get(0, 512);
    if (!header) return fail;
    const Bytes& h = *header;
    const uint32_t shift = le16(h, 30);
    // A sector shift of 9 or 12 gives sectors of 512 or 4096 bytes.
    if (shift != 9 && shift != 12) return fail;
    const int64_t S = int64_t(1) << shift;
    const uint32_t nfat = le32(h, 44);
    if (nfat < 1 || nfat > 131072) return fail;
    // Each FAT sector maps S/4 sectors of S bytes. With S 512 and nfat 1 that is 65536 bytes, and
    // the total must not exceed twice the window's limit.
    if (int64_t(nfat) * (S / 4) * S > 2 * w.maxSize()) return fail;

    std::vector<uint32_t> fatSecs;
    // The header itself lists the first 109 FAT sector numbers, starting at offset 76.
    for (uint32_t i = 0; i < 109 && fatSecs.size() < nfat; i++) fatSecs.push_back(le32(h, 76 + 4 * i));
    uint32_t difat = le32(h, 68);
    // Each DIFAT sector adds S/4-1 numbers, and its last 4 bytes link to the next one. Values from
    // 0xFFFFFFFA up end the chain.
    for (int k = 0; k < 10000 && fatSecs.size() < nfat && difat < 0xFFFFFFFA; k++) {
        // The header occupies the first sector-sized slot, so sector n starts at (n+1)*S; with S
        // 512, sector 3 is at 2048.
        auto sec = w.at((int64_t(difat) + 1) * S, S);
        if (!sec) return fail;
        for (int64_t i = 0; i < S / 4 - 1 && fatSecs.size() < nfat; i++) fatSecs.push_back(le32(*sec, size_t(4 * i)));
        difat = le32(*sec, size_t(S - 4));
    }
    for (uint32_t n : fatSecs)
        if (int64_t(n) >= w.maxSize() / S) return fail;

    std::vector<uint32_t> fat;
    fat.reserve(fatSecs.size() * size_t(S / 4));
    for (uint32_t n : fatSecs) {
        auto sec = w.at((int64_t(n) + 1) * S, S);
        if (!sec) return fail;
        for (int64_t i = 0; i < S / 4; i++) fat.push_back(le32(*sec, size_t(4 * i)));
    }
    int64_t last = -1;
    // The last FAT entry that is not 0xFFFFFFFF marks the highest sector in use.
    for (int64_t i = int64_t(fat.size()) - 1; i >= 0; i--)
        if (fat[size_t(i)] != 0xFFFFFFFF) {
            last = i;
            break;
        }
    if (last < 0) return fail;

    std::set<std::string> names;
    // The directory's first sector is at offset 48. Its chain is followed through the FAT for at
    // most 64 sectors, and any index outside the FAT ends it.
    uint32_t dir = le32(h, 48);
    for (int k = 0; k < 64 && dir < fat.size(); k++) {
        auto sec = w.at((int64_t(dir) + 1) * S, S);
        if (!sec) break;
        // Directory entries are 128 bytes each. The name length at 64 counts bytes including a
        // terminating null, so len/2-1 UTF-16 units are decoded.
        for (int64_t e = 0; e + 128 <= S; e += 128) {
            uint32_t len = le16(*sec, size_t(e + 64));
            if (len < 2 || len > 64) continue;
            names.insert(utf16le(sec->subspan(size_t(e), size_t(len / 2 - 1) * 2)));
        }
        dir = fat[dir];
    }

    auto any = [&](std::initializer_list<const char*> list) {
        for (const char* n : list)
            if (names.count(n)) return true;
        return false;
    };
    // Adding one to the last sector index covers the header slot, since sectors are counted from
    // zero: with last 10 and S 512, the size is 6144.
    const int64_t size = (last + 2) * S;
    // Checks run in order, so a file holding both "WordDocument" and "Workbook" is reported as
    // doc.
    if (any({"WordDocument"})) return found(size, "doc", CatDocument);
    if (any({"Workbook", "Book"})) return found(size, "xls", CatDocument);
    if (any({"PowerPoint Document"})) return found(size, "ppt", CatDocument);
    if ((names.count("FileHeader") && names.count("BodyText")) || any({"HwpSummaryInformation"}))
        return found(size, "hwp", CatDocument);
    if (any({"__properties_version1.0"})) return found(size, "msg", CatDocument);
    if (any({"Catalog"})) return found(size, "db", CatOther);
    return found(size, "ole", CatDocument);
}

}  // namespace qv
