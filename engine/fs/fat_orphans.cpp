#include "engine/fs/fat_orphans.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/fs/fat_scan.h"
#include "engine/lang/lang.h"
#include "engine/session.h"

namespace qv {

namespace {

constexpr size_t slotSize = 32;
constexpr int64_t searchBlock = 1 << 20;  // bytes per read of the free-cluster search
constexpr size_t maxLfnOrder = 20;

// Characters a FAT driver writes into an 8.3 name (upper case only; bytes
// from 0x80 up are code-page letters).
bool shortNameChar(uint8_t c) {
    if (c >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'()-@^_`{}~").find(char(c)) != std::string_view::npos;
}

// One part of an 8.3 name: characters, then only padding spaces. The base
// never starts with a space; its first byte may be a deletion mark.
bool shortNamePart(ByteView p, bool base) {
    bool padding = false;
    for (size_t i = 0; i < p.size(); i++) {
        uint8_t c = p[i];
        if (c == ' ') {
            if (base && i == 0) return false;
            padding = true;
        } else if (padding || !(shortNameChar(c) || (base && i == 0 && c == 0x05))) {
            return false;
        }
    }
    return true;
}

bool dosDateOk(uint16_t d) {
    int month = (d >> 5) & 15, day = d & 31;
    return d == 0 || (month >= 1 && month <= 12 && day >= 1);
}
bool dosTimeOk(uint16_t t) { return (t >> 11) < 24 && ((t >> 5) & 63) < 60 && (t & 31) < 30; }

bool isDotEntry(ByteView e, bool parent) {
    return bytesAt(e, 0, parent ? "..         " : ".          ") && (e[11] & 0x10);
}

uint32_t firstCluster(ByteView e, const fatVol& v) {
    uint32_t c = le16(e, 26);
    if (v.fatType == 32) c |= uint32_t(le16(e, 20)) << 16;
    return c;
}

// A run of free clusters that read as folder entries, each going on in the
// next: the part of some folder that no walk reached.
struct orphanGroup {
    uint32_t first = 0;
    Bytes bytes;
    dirLook head;        // how the first cluster reads
    bool ended = false;  // the last cluster holds the end mark
    bool listed = false;
};

// Long-name parts collected from raw slots, in storage order.
std::vector<lfnPart> lfnParts(ByteView slots) {
    std::vector<lfnPart> out;
    for (size_t off = 0; off + slotSize <= slots.size(); off += slotSize) {
        lfnPart p;
        p.chk = slots[off + 13];
        for (size_t k = 0; k < lfnOffsets.size(); k++) p.u[k] = le16(slots, off + lfnOffsets[k]);
        out.push_back(p);
    }
    return out;
}

// Slots of long-name parts at the start of bytes, before the first short entry.
size_t leadingLfnBytes(ByteView bytes) {
    size_t off = 0;
    while (off + slotSize <= bytes.size() && bytes[off] != 0 && bytes[off + 11] == 0x0F) off += slotSize;
    return off;
}

// True when the parts, in storage order, and the deleted short entry after
// them make one name. The deletion mark took the short name's first byte, and
// with 224 values to try almost any checksum fits; so the first byte is taken
// as the long name's first letter in capitals, which is how FAT drivers make
// short names, and the parts must all be full but the one holding the end.
bool oneDeletedName(ByteView slots, ByteView shortEntry) {
    std::vector<lfnPart> parts = lfnParts(slots);
    std::string name = longName(parts, shortEntry, true);
    if (name.empty() || uint8_t(name[0]) >= 0x80) return false;
    for (size_t i = 1; i < parts.size(); i++)
        if (std::find(parts[i].u.begin(), parts[i].u.end(), uint16_t(0)) != parts[i].u.end()) return false;
    std::array<uint8_t, 11> n11;
    std::copy_n(shortEntry.begin(), 11, n11.begin());
    char first = name[0];
    n11[0] = uint8_t(first >= 'a' && first <= 'z' ? first - 'a' + 'A' : first);
    return shortNameChar(n11[0]) && sfnChecksum(n11.data()) == parts[0].chk;
}

// True when a group starts with the rest of the long name whose first parts
// end the open folder.
bool continuesName(const openDir& o, const orphanGroup& g) {
    if (o.tail.empty() || g.head.dotPair) return false;
    size_t lead = leadingLfnBytes(g.bytes);
    if (lead + slotSize > g.bytes.size() || g.bytes[lead] == 0) return false;
    Bytes slots = o.tail;
    slots.insert(slots.end(), g.bytes.begin(), g.bytes.begin() + ptrdiff_t(lead));
    ByteView shortEntry = ByteView(g.bytes).subspan(lead, slotSize);
    if (shortEntry[0] != 0xE5) {
        std::vector<lfnPart> parts = lfnParts(slots);
        return !longName(parts, shortEntry, false).empty();
    }
    return oneDeletedName(slots, shortEntry);
}

// Several groups can continue a split name (folders of like files get like
// short names, and so one checksum). A folder's files were written close
// together, so the group whose files start nearest to the open folder's own
// wins, if it is clearly nearest: four times closer than the next.
orphanGroup* nearestOf(const std::vector<orphanGroup*>& fits, const openDir& o, const fatVol& v) {
    if (fits.size() < 2 || o.near == 0) return nullptr;
    auto distance = [&](const orphanGroup* g) {
        uint32_t m = medianStart(g->bytes, v);
        return m == 0 ? UINT64_MAX : uint64_t(m > o.near ? m - o.near : o.near - m);
    };
    std::vector<std::pair<uint64_t, orphanGroup*>> by;
    for (orphanGroup* g : fits) by.push_back({distance(g), g});
    std::sort(by.begin(), by.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const uint64_t best = by[0].first, next = by[1].first;
    bool clear = best != UINT64_MAX && (next == UINT64_MAX || (best < next / 4));
    return clear ? by[0].second : nullptr;
}

void markListed(fatVol& v, orphanGroup& g) {
    g.listed = true;
    for (size_t k = 0; k < g.bytes.size() / size_t(v.cs); k++) v.markRead(g.first + uint32_t(k));
}

// Lists a group's entries under open folder number i; the folder stays open
// when the group runs to its end too. Returns whether it does.
bool listAsContinuation(fatVol& v, orphanGroup& g, size_t i) {
    Bytes bytes = v.open[i].tail;
    bytes.insert(bytes.end(), g.bytes.begin(), g.bytes.end());
    markListed(v, g);
    const std::string path = v.open[i].path;
    const int depth = v.open[i].depth;
    v.parseDir(bytes, path, true, depth);  // may add open folders of its own
    if (g.ended) return false;
    v.open[i].tail = trailingLfn(g.bytes);
    return true;
}

// Places groups that continue an open deleted folder. Strong evidence is a
// long name split across the two; without it, a single open folder and a
// single orphan group with no folder start of its own belong together.
void linkContinuations(fatVol& v, std::vector<orphanGroup>& groups, bool allowSingle) {
    auto unlisted = [&](const orphanGroup& g) { return !g.listed && !g.head.dotPair && !v.isRead(g.first); };
    bool moved = true;
    while (moved && !v.s->Stop.load()) {
        moved = false;
        for (size_t i = 0; i < v.open.size() && !moved; i++) {
            std::vector<orphanGroup*> fits;
            for (orphanGroup& g : groups)
                if (unlisted(g) && continuesName(v.open[i], g)) fits.push_back(&g);
            orphanGroup* match = fits.size() == 1 ? fits[0] : nearestOf(fits, v.open[i], v);
            if (!match) continue;
            if (!listAsContinuation(v, *match, i)) v.open.erase(v.open.begin() + ptrdiff_t(i));
            moved = true;
        }
        if (moved || !allowSingle) continue;
        allowSingle = false;
        auto left = std::count_if(groups.begin(), groups.end(), unlisted);
        if (v.open.size() != 1 || left != 1) continue;
        orphanGroup& g = *std::find_if(groups.begin(), groups.end(), unlisted);
        if (!listAsContinuation(v, g, 0)) v.open.erase(v.open.begin());
        moved = true;
    }
}

// First clusters of the folders that the groups' entries name.
std::unordered_set<uint32_t> namedFolders(const std::vector<orphanGroup>& groups, const fatVol& v) {
    std::unordered_set<uint32_t> out;
    for (const orphanGroup& g : groups)
        for (size_t off = 0; off + slotSize <= g.bytes.size(); off += slotSize) {
            ByteView e = ByteView(g.bytes).subspan(off, slotSize);
            if (e[0] == 0) break;
            if (e[11] != 0x0F && (e[11] & 0x10) && !isDotEntry(e, false) && !isDotEntry(e, true))
                out.insert(firstCluster(e, v));
        }
    return out;
}

uint32_t searchEnd(const fatVol& v) {
    return uint32_t(std::min<uint64_t>(uint64_t(v.clusters) + 2, v.table.size()));
}

// Reads every free cluster that no walk read, a block at a time, and keeps
// those that read as folder entries, joined into groups.
std::vector<orphanGroup> collectGroups(fatVol& v) {
    auto candidate = [&](uint32_t c) { return v.entry(c) == 0 && !v.isRead(c); };
    const uint32_t end = searchEnd(v);
    v.s->setPhase(L("폴더 읽는 중"), unreadFreeBytes(v));
    v.s->setBytes(true);
    const uint32_t perBlock = uint32_t(std::max<int64_t>(1, searchBlock / v.cs));
    std::vector<orphanGroup> groups;
    int64_t done = 0;
    for (uint32_t c = 2; c < end && !v.s->Stop.load();) {
        if (!candidate(c)) {
            c++;
            continue;
        }
        uint32_t n = 1;
        while (n < perBlock && c + n < end && candidate(c + n)) n++;
        Bytes block = v.s->D->read(v.clusOff(c), size_t(n) * size_t(v.cs));
        for (uint32_t k = 0; k < n; k++) {
            ByteView cl = ByteView(block).subspan(size_t(k) * size_t(v.cs), size_t(v.cs));
            if (cl[0] == 0) continue;  // never-used and zeroed clusters: the common case, decided at once
            dirLook look = lookAsDir(cl, v);
            if (!look.entries) continue;
            orphanGroup* last = groups.empty() ? nullptr : &groups.back();
            uint32_t at = c + k;
            bool joins = last && !last->ended && !look.dotPair &&
                         uint64_t(last->first) + last->bytes.size() / uint64_t(v.cs) == at;
            if (!joins) {
                groups.push_back({at, {}, look, false, false});
                last = &groups.back();
            }
            last->bytes.insert(last->bytes.end(), cl.begin(), cl.end());
            last->ended = look.ended;
        }
        c += n;
        done += int64_t(n) * v.cs;
        v.s->setDone(done);
    }
    return groups;
}

// Entries of a group whose folder is unknown. Long-name parts before its
// first short entry may be the end of a name that began elsewhere; without
// the part that holds the name's end they are dropped, so that a cut name is
// never shown as if whole.
void listUnplaced(fatVol& v, const orphanGroup& g, const std::string& lostPath) {
    size_t lead = leadingLfnBytes(g.bytes);
    size_t skip = 0;
    if (lead > 0) {
        std::vector<lfnPart> parts = lfnParts(ByteView(g.bytes).subspan(0, lead));
        const auto& u = parts.front().u;
        bool holdsEnd = std::find(u.begin(), u.end(), uint16_t(0)) != u.end();
        if (!holdsEnd) skip = lead;
    }
    v.parseDir(ByteView(g.bytes).subspan(skip), lostPath, true, 1);
}

}  // namespace

uint32_t medianStart(ByteView dir, const fatVol& v) {
    std::vector<uint32_t> starts;
    for (size_t off = 0; off + slotSize <= dir.size(); off += slotSize) {
        ByteView e = dir.subspan(off, slotSize);
        if (e[0] == 0) break;
        if (e[11] == 0x0F || (e[11] & 0x18)) continue;
        uint32_t c = firstCluster(e, v);
        if (le32(e, 28) > 0 && v.valid(c)) starts.push_back(c);
    }
    if (starts.empty()) return 0;
    std::nth_element(starts.begin(), starts.begin() + ptrdiff_t(starts.size() / 2), starts.end());
    return starts[starts.size() / 2];
}

bool orphanSearchWanted(OrphanSearch mode, size_t openFolders, int64_t freeBytes) {
    switch (mode) {
    case OrphanSearch::Always: return true;
    case OrphanSearch::WhenCheap: return openFolders > 0 && freeBytes <= quickOrphanBudget;
    case OrphanSearch::Never: break;
    }
    return false;
}

int64_t unreadFreeBytes(const fatVol& v) {
    int64_t n = 0;
    for (uint32_t c = 2; c < searchEnd(v); c++) n += v.entry(c) == 0 && !v.isRead(c) ? v.cs : 0;
    return n;
}

bool plausibleShortEntry(ByteView e, const fatVol& v) {
    uint8_t attr = e[11];
    // reserved bits, or a volume label, which belongs to the root folder alone
    if (attr & 0xC8) return false;
    if ((e[12] & ~0x18) != 0 || e[13] > 199) return false;
    if (!shortNamePart(e.subspan(0, 8), true) || !shortNamePart(e.subspan(8, 3), false)) return false;
    if (!dosTimeOk(le16(e, 14)) || !dosDateOk(le16(e, 16)) || !dosDateOk(le16(e, 18)) || !dosTimeOk(le16(e, 22)) ||
        !dosDateOk(le16(e, 24)))
        return false;
    if (v.fatType != 32 && le16(e, 20) != 0) return false;
    uint32_t first = firstCluster(e, v);
    uint32_t size = le32(e, 28);
    if (attr & 0x10) return size == 0 && v.valid(first);
    // Some drivers clear the high word of a deleted entry's start, which can leave 0.
    if (first == 0) return size == 0 || e[0] == 0xE5;
    return v.valid(first) && uint64_t(size) <= uint64_t(v.clusters) * uint64_t(v.cs);
}

bool plausibleLfnPart(ByteView e) {
    if (e[11] != 0x0F || e[12] != 0 || le16(e, 26) != 0) return false;
    uint8_t ord = e[0];
    bool deleted = ord == 0xE5;
    if (!deleted && ((ord & 0xA0) || (ord & 0x1F) == 0 || (ord & 0x1F) > maxLfnOrder)) return false;
    bool ended = false;
    for (size_t off : lfnOffsets) {
        uint16_t u = le16(e, off);
        if (ended) {
            if (u != 0xFFFF) return false;
        } else if (u == 0) {
            ended = true;
        } else if (u < 0x20 || u == 0xFFFF || (u < 0x80 && std::string_view("\"*/:<>?\\|").find(char(u)) !=
                                                                      std::string_view::npos)) {
            return false;
        }
    }
    // only the last part of a name (flag 0x40) holds its end
    return !(ended && !deleted && !(ord & 0x40));
}

dirLook lookAsDir(ByteView b, const fatVol& v) {
    dirLook r;
    const size_t slots = b.size() / slotSize;
    if (slots >= 2 && isDotEntry(b.subspan(0, slotSize), false)) {
        if (!isDotEntry(b.subspan(slotSize, slotSize), true)) return {};
        r.dotPair = true;
        r.self = firstCluster(b.subspan(0, slotSize), v);
        if (!v.valid(r.self)) return {};
    }
    int files = 0;
    for (size_t i = r.dotPair ? 2 : 0; i < slots; i++) {
        ByteView e = b.subspan(i * slotSize, slotSize);
        if (e[0] == 0) {
            for (size_t j = i + 1; j < slots; j++)
                if (b[j * slotSize] != 0) return {};
            r.ended = true;
            break;
        }
        if (e[11] == 0x0F) {
            if (!plausibleLfnPart(e)) return {};
            continue;
        }
        if (!plausibleShortEntry(e, v)) return {};
        files++;
    }
    r.entries = files > 0;
    return r;
}

void listOrphanEntries(fatVol& v, const std::string& lostPath) {
    std::vector<orphanGroup> groups = collectGroups(v);
    if (groups.empty() || v.s->Stop.load()) return;
    std::unordered_set<uint32_t> named = namedFolders(groups, v);
    // 1. Continuations of the deleted folders the walk met.
    linkContinuations(v, groups, true);
    // 2. Folders whose own entry is gone: their first cluster still names
    //    itself, not where it was, so their files go to the lost-location
    //    folder; their subfolders keep their names.
    for (orphanGroup& g : groups) {
        if (v.s->Stop.load()) return;
        if (!g.head.dotPair || g.listed || v.isRead(g.first) || named.count(g.head.self)) continue;
        g.listed = true;  // the walk reads and marks its clusters
        v.walk(g.first, true, lostPath, 1);
    }
    linkContinuations(v, groups, false);
    // 3. What is left has no folder that can be told: loose entries first,
    //    so that the folders they name are walked under their names.
    for (bool folders : {false, true})
        for (orphanGroup& g : groups) {
            if (v.s->Stop.load()) return;
            if (g.head.dotPair != folders || g.listed || v.isRead(g.first)) continue;
            if (folders) {
                g.listed = true;
                v.walk(g.first, true, lostPath, 1);
            } else {
                markListed(v, g);
                listUnplaced(v, g, lostPath);
            }
        }
}

}  // namespace qv
