/*
 * Parses raw NTFS structures: the boot sector into geometry, MFT records and the mapping-pair run
 * lists of nonresident data. parseRec goes through a record's attributes with eachAttribute and
 * collects standard-information times, every file name and each unnamed data attribute into an
 * mftRec; peekRec reads the header alone, and nameStarts and looksMFTRecord are cheaper tests on
 * raw record bytes. ntfsFixup puts back the last two bytes of each 512-byte sector; records parsed
 * without it still hold the check value there.
 */
#include "engine/fs/ntfs_records.h"

#include "engine/partitions.h"
#include "engine/session.h"

namespace qv {

namespace {
constexpr int64_t maxClusterSize = int64_t(2) << 20;  // the largest cluster NTFS formats
}

std::optional<ntfsGeo> parseNTFSBoot(ByteView b) {
    if (b.size() < 512 || !bytesAt(b, 3, "NTFS    ") || b[510] != 0x55 || b[511] != 0xAA) return std::nullopt;
    int64_t bps = le16(b, 0x0B);
    uint8_t spcRaw = b[0x0D];
    int64_t spc = 0;
    // 1..128 is a plain sector count; 0xF4 and above give 2 to the power 256 minus the byte.
    // Example: 0xF4 gives 4096 sectors, 2 MiB with 512-byte sectors, the largest allowed.
    if (spcRaw >= 1 && spcRaw <= 128) spc = spcRaw;
    else if (spcRaw >= 0xF4) spc = int64_t(1) << (256 - spcRaw);  // 0xC1..0xF3 give no real cluster size
    if (bps < 256 || bps > 4096 || spc == 0 || bps * spc > maxClusterSize) return std::nullopt;
    ntfsGeo g;
    g.bps = bps;
    g.cs = bps * spc;
    g.totSec = int64_t(le64(b, 0x28));  // may be damaged: users saturate its byte size
    g.mftLCN = int64_t(le64(b, 0x30));
    g.mirrLCN = int64_t(le64(b, 0x38));
    int8_t v = int8_t(b[0x40]);
    // A positive byte counts clusters per record; a negative one gives 2^-v bytes, so -10 means
    // 1024.
    if (v > 0) g.rec = int64_t(v) * g.cs;
    else g.rec = -v >= 63 ? 0 : int64_t(1) << (-v);
    if (g.rec < 512 || g.rec > 65536 || g.totSec <= 0) return std::nullopt;
    return g;
}

// The update sequence array at usaOff holds the check value, then one saved pair per sector; count
// includes the check value. Example: a 1024-byte record with count 3 restores bytes 510..511 and
// 1022..1023. A mismatch means a torn write and fails the record.
bool ntfsFixup(std::span<uint8_t> b) {
    if (b.size() < 48 || !bytesAt(b, 0, "FILE")) return false;
    size_t usaOff = le16(b, 4);
    size_t count = le16(b, 6);
    if (count < 2 || usaOff < 40 || b.size() < usaOff + 2 * count) return false;
    // A buffer shorter than the record fixes only the sectors it holds.
    for (size_t i = 1; i < count && i * 512 <= b.size(); i++) {
        size_t end = i * 512 - 2;
        if (b[end] != b[usaOff] || b[end + 1] != b[usaOff + 1]) return false;
        b[end] = b[usaOff + 2 * i];
        b[end + 1] = b[usaOff + 2 * i + 1];
    }
    return true;
}

// Each run header holds the byte count of the length in its low nibble and of the offset in the
// high one; the offset is a signed change from the last LCN. A run with no offset is sparse and
// gets LCN -1. Decoding stops at a 0 header, a malformed header or a nonpositive length or LCN.
std::vector<lrun> decodeRuns(ByteView b) {
    std::vector<lrun> out;
    int64_t lcn = 0;
    size_t p = 0;
    while (p < b.size() && b[p] != 0) {
        unsigned L = b[p] & 0x0F, O = b[p] >> 4;
        if (L == 0 || L > 8 || O > 8 || p + 1 + L + O > b.size()) break;
        uint64_t len = 0;
        for (unsigned k = 0; k < L; k++) len |= uint64_t(b[p + 1 + k]) << (8 * k);
        if (O == 0) {
            out.push_back({-1, int64_t(len)});
            p += 1 + L;
            continue;
        }
        uint64_t raw = 0;
        for (unsigned k = 0; k < O; k++) raw |= uint64_t(b[p + 1 + L + k]) << (8 * k);
        int64_t delta;
        // Sign-extends when the top bit of the last offset byte is set. Example: O=1 with byte
        // 0xF0 gives -16.
        if (O < 8 && (b[p + L + O] & 0x80)) delta = int64_t(raw | (~uint64_t(0) << (8 * O)));
        else delta = int64_t(raw);
        // wrap-around arithmetic on purpose: damaged lists are caught by the sign test below
        lcn = int64_t(uint64_t(lcn) + uint64_t(delta));
        if (int64_t(len) <= 0 || lcn < 0) break;
        out.push_back({lcn, int64_t(len)});
        p += 1 + L + O;
    }
    return out;
}

namespace {

// Names become folder path components: a "\\" in a damaged or POSIX-namespace
// name must not add folder levels, nor control characters garble the path.
std::string cleanNtfsName(std::string s) {
    for (char& c : s)
        if (uint8_t(c) < 0x20 || c == '\\' || c == '/') c = '_';
    return s;
}

// Win32 and Win32-plus-DOS names rank above POSIX ones, and anything else (DOS short names)
// lowest.
int nameRank(uint8_t ns) {
    if (ns == 1 || ns == 3) return 3;
    if (ns == 0) return 2;
    return 1;
}

// Creation time at the value's start, modification time 8 bytes after.
void parseStdInfo(ByteView a, size_t alen, size_t voff, mftRec& r) {
    if (alen < 24 || alen < voff + 32) return;
    r.ctime = filetime(le64(a, voff));
    r.mtime = filetime(le64(a, voff + 8));
}

// The name's unit count is at 64, its namespace at 65 and its units from 66; parent reference at 0
// and size at 48.
void parseFileName(ByteView a, size_t alen, size_t voff, size_t vlen, mftRec& r) {
    if (voff + vlen > alen || vlen < 66) return;
    size_t nlen = a[voff + 64];
    if (vlen < 66 + 2 * nlen) return;
    fnAttr f;
    f.parent = le64(a, voff);
    f.ctime = filetime(le64(a, voff + 8));
    f.mtime = filetime(le64(a, voff + 16));
    f.size = int64_t(le64(a, voff + 48));
    f.ns = a[voff + 65];
    f.name = cleanNtfsName(utf16le(a.subspan(voff + 66, 2 * nlen)));
    r.names.push_back(std::move(f));
}

void parseData(ByteView a, size_t alen, bool nonRes, mftRec& r) {
    // Set before any check, so a record counts as having data even when the attribute itself is
    // rejected.
    r.hasData = true;
    uint16_t flags = le16(a, 0x0C);
    if (!nonRes) {
        if (alen < 22) return;
        size_t vlen = le32(a, 0x10), voff = le16(a, 0x14);
        if (voff + vlen > alen) return;
        dataExt d;
        d.resident = true;
        d.flags = flags;
        d.res.assign(a.begin() + voff, a.begin() + voff + vlen);
        d.size = int64_t(vlen);
        r.data.push_back(std::move(d));
        return;
    }
    if (alen < 64) return;
    size_t rlOff = le16(a, 0x20);
    if (rlOff >= alen) return;
    dataExt d;
    d.flags = flags;
    // A fragmented data attribute gives one extent per attribute record, each with its starting
    // VCN.
    d.vcn = int64_t(le64(a, 0x10));
    d.runs = decodeRuns(a.subspan(rlOff, alen - rlOff));
    d.size = int64_t(le64(a, 0x30));
    d.cu = a[0x22];
    r.data.push_back(std::move(d));
}

}  // namespace

std::optional<recHead> peekRec(ByteView b, uint32_t fallbackNum) {
    if (b.size() < 48) return std::nullopt;
    recHead h;
    h.flags = le16(b, 0x16);
    // Header flags beyond the low four bits mean the bytes are not a record.
    if (h.flags > 15) return std::nullopt;
    // Keeps the low 48 bits, the base record's number without its sequence.
    h.base = le64(b, 0x20) & 0x0000FFFFFFFFFFFFULL;
    // Only headers whose update sequence starts at 0x30 or later store their own number at 0x2C.
    h.num = le16(b, 4) >= 0x30 ? le32(b, 0x2C) : fallbackNum;
    return h;
}

namespace {

// Calls use(attribute) for each attribute of a record with a valid header,
// at most 64, until one runs past the record's used bytes.
template <typename Use>
void eachAttribute(ByteView b, Use&& use) {
    size_t end = b.size();
    // The record's used size bounds the walk when it is plausible; otherwise the whole buffer.
    if (size_t used = le32(b, 0x18); used >= 56 && used <= b.size()) end = used;
    size_t p = le16(b, 0x14);
    for (int count = 0; count < 64; count++) {
        if (p >= end || end - p < 16) break;
        uint32_t type = le32(b, p);
        if (type == 0xFFFFFFFF) break;
        size_t alen = le32(b, p + 4);
        // An attribute shorter than its own header or running past the end would misplace every
        // later one, so the walk stops.
        if (alen < 16 || alen > end - p) break;
        use(type, b.subspan(p, alen));
        p += alen;
    }
}

}  // namespace

bool nameStarts(ByteView b, char c0, char c1) {
    if (b.size() < 48) return false;
    bool found = false;
    eachAttribute(b, [&](uint32_t type, ByteView a) {
        size_t alen = a.size();
        if (found || type != 0x30 || a[8] != 0 || alen < 22) return;
        size_t vlen = le32(a, 0x10), voff = le16(a, 0x14);
        if (voff + vlen > alen || vlen < 66) return;
        size_t nlen = a[voff + 64];
        if (nlen < 2 || vlen < 66 + 2 * nlen) return;
        uint16_t u0 = le16(a, voff + 66), u1 = le16(a, voff + 68);
        // The second character matches either ASCII case by flipping bit 0x20. Example: '$','I'
        // matches names starting "$I" or "$i".
        found = u0 == uint8_t(c0) && (u1 == uint8_t(c1) || u1 == uint8_t(c1 ^ 0x20));
    });
    return found;
}

std::optional<mftRec> parseRec(ByteView b, uint32_t fallbackNum) {
    std::optional<recHead> h = peekRec(b, fallbackNum);
    if (!h) return std::nullopt;
    mftRec r;
    r.seq = le16(b, 0x10);
    r.flags = h->flags;
    r.base = h->base;
    r.num = h->num;
    eachAttribute(b, [&](uint32_t type, ByteView a) {
        size_t alen = a.size();
        bool nonRes = a[8] != 0;
        uint8_t nameLen = a[9];
        // Only the unnamed data stream counts; named streams are skipped.
        if (type == 0x80 && nameLen == 0) {
            parseData(a, alen, nonRes, r);
        } else if ((type == 0x10 || type == 0x30) && !nonRes && alen >= 22) {
            size_t vlen = le32(a, 0x10), voff = le16(a, 0x14);
            if (type == 0x10) parseStdInfo(a, alen, voff, r);
            else parseFileName(a, alen, voff, vlen, r);
        }
    });
    return r;
}

// Returns the first name of the highest rank, or nullptr when the record has no names.
const fnAttr* mftRec::bestName() const {
    const fnAttr* best = nullptr;
    int bestRank = 0;
    for (const fnAttr& f : names) {
        int rk = nameRank(f.ns);
        if (rk > bestRank) {
            best = &f;
            bestRank = rk;
        }
    }
    return best;
}

bool looksMFTRecord(ByteView b) {
    if (b.size() < 64 || !bytesAt(b, 0, "FILE")) return false;
    uint16_t usa = le16(b, 4);
    // 0x30 and 0x2A are the two record header layouts' update sequence offsets.
    if (usa != 0x30 && usa != 0x2A) return false;
    if (le16(b, 0x16) > 3) return false;
    uint16_t first = le16(b, 0x14);
    return first >= 0x38 && first < 0x400;
}

}  // namespace qv
