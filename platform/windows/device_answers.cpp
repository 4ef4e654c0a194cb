// Reading the storage I/O control answers. Every read is checked against the
// bytes received first, so a short, truncated or lying answer never makes the
// byte readers throw or look past the data.
#include "platform/windows/device_answers.h"

#include <algorithm>

#include "engine/partitions.h"

namespace qv::windows {

namespace {

// Output buffer sizes handed to DeviceIoControl; the readers below still check every answer
// against the bytes actually received, not these sizes.
constexpr size_t lengthOut = 8;
constexpr size_t geometryOut = 256;
constexpr size_t storageOut = 1024;
constexpr size_t seekOut = 12;
constexpr size_t extentsOut = 200;
// Room for 128 GPT entries, or an MBR chain of 100 links, at the first try.
constexpr size_t layoutOut = layout::layoutHead + 400 * layout::partitionSize;

constexpr uint32_t styleMbr = 0, styleGpt = 1, styleRaw = 2;

// Comparing size - at only after at <= size keeps the unsigned subtraction from wrapping when the
// offset lies past the data.
bool has(ByteView b, size_t at, size_t n) { return at <= b.size() && b.size() - at >= n; }

int64_t signed64(ByteView b, size_t at) { return int64_t(le64(b, at)); }

const char* styleName(uint32_t s) {
    switch (s) {
    case styleMbr: return "MBR";
    case styleGpt: return "GPT";
    case styleRaw: return "RAW";
    default: return nullptr;
    }
}

// A descriptor text: from its offset up to the first zero byte or the end of
// the data, trimmed. Bytes that are not printable ASCII (the standards give
// these fields as ASCII) become "?", so a device cannot put broken UTF-8 into
// the listing.
std::string descriptorText(ByteView b, uint32_t off) {
    // An offset of 0 means the descriptor has no such field; an offset at or past the end gives ""
    // rather than reading out of bounds.
    if (off == 0 || off >= b.size()) return "";
    std::string s;
    for (size_t i = off; i < b.size() && b[i] != 0; i++) {
        uint8_t c = b[i];
        s += (c >= 0x20 && c < 0x7F) || c == '\t' ? char(c) : '?';
    }
    const char* ws = " \t";
    // A field of only blanks or tabs gives "".
    size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

bool isContainer(uint8_t type) { return type == 0x05 || type == 0x0F; }

// The caller passes exactly partitionSize (144) bytes, so the fixed offsets here stay in bounds. A
// RAW entry keeps the default role unused and no style fields.
std::optional<LayoutEntry> layoutEntry(ByteView e) {
    LayoutEntry p;
    const char* style = styleName(le32(e, 0));
    if (!style) return std::nullopt;
    p.style = style;
    p.off = signed64(e, 8);
    p.len = signed64(e, 16);
    // A negative offset or length rejects the entry, and with it the whole layout.
    if (p.off < 0 || p.len < 0) return std::nullopt;
    p.number = le32(e, 24);
    ByteView u = e.subspan(layout::partitionUnion);
    if (p.style == "MBR") {
        p.mbrType = u[0];
        p.boot = u[1] != 0;
        p.recognized = u[2] != 0;
        p.hiddenSectors = le32(u, 4);
        // Type 0 or a zero length marks an empty slot even when the other byte is set.
        p.role = p.mbrType == 0 || p.len == 0 ? EntryRole::unused
                 : isContainer(p.mbrType)      ? EntryRole::container
                                               : EntryRole::data;
    } else if (p.style == "GPT") {
        p.typeGuid = guidStr(u.subspan(0, 16));
        p.idGuid = guidStr(u.subspan(16, 16));
        p.attributes = le64(u, 32);
        p.name = utf16le(u.subspan(layout::gptNameOff, layout::gptNameChars * 2));
        // The GPT name is a fixed 36-character field padded with zeros; only the text before the
        // first zero is kept.
        if (size_t z = p.name.find('\0'); z != std::string::npos) p.name.resize(z);
        p.role = p.typeGuid == "00000000-0000-0000-0000-000000000000" ? EntryRole::unused : EntryRole::data;
    }
    return p;
}

}  // namespace

DeviceAsk askLength() { return {ioctlDiskGetLengthInfo, {}, lengthOut}; }
DeviceAsk askGeometry() { return {ioctlDiskGetDriveGeometryEx, {}, geometryOut}; }
DeviceAsk askStorage() { return {ioctlStorageQueryProperty, storageQuery(storageDeviceProperty), storageOut}; }
DeviceAsk askSeekPenalty() {
    return {ioctlStorageQueryProperty, storageQuery(storageDeviceSeekPenaltyProperty), seekOut};
}
DeviceAsk askExtents() { return {ioctlVolumeGetVolumeDiskExtents, {}, extentsOut}; }
DeviceAsk askLayout() { return {ioctlDiskGetDriveLayoutEx, {}, layoutOut}; }
// Output size 0: only the call's success matters.
DeviceAsk askExtendedDasd() { return {fsctlAllowExtendedDasdIo, {}, 0}; }

int64_t devSize(ByteView answer) {
    if (!has(answer, 0, 8)) return 0;
    // The length is read as signed and clamped, so a value with the top bit set gives 0 rather
    // than a negative size.
    int64_t n = signed64(answer, 0);
    return n > 0 ? n : 0;
}

std::optional<DiskGeometry> diskGeometry(ByteView answer) {
    if (!has(answer, 0, layout::geometrySize)) return std::nullopt;
    DiskGeometry g;
    g.cylinders = signed64(answer, 0);
    g.mediaType = le32(answer, 8);
    g.tracksPerCylinder = le32(answer, 12);
    g.sectorsPerTrack = le32(answer, 16);
    g.bytesPerSector = le32(answer, 20);
    // The disk size is read only when the answer reaches 32 bytes; a 24-byte answer keeps diskSize
    // 0.
    if (has(answer, layout::geometryExDiskSize, 8)) g.diskSize = std::max<int64_t>(0, signed64(answer, 24));
    return g;
}

int devSector(ByteView answer) {
    auto g = diskGeometry(answer);
    if (!g) return 512;
    uint32_t s = g->bytesPerSector;
    // Accepts only powers of two in range: 4096 passes; 520 fails since 520 & 519 is nonzero,
    // giving 512.
    return s >= 512 && s <= 4096 && (s & (s - 1)) == 0 ? int(s) : 512;
}

Bytes storageQuery(uint32_t propertyId) {
    // The property ID is written little-endian into the first four bytes. The zero bytes that
    // follow give query type 0.
    Bytes q(12, 0);  // PropertyId, QueryType 0 (standard), AdditionalParameters[1] padded
    q[0] = uint8_t(propertyId);
    q[1] = uint8_t(propertyId >> 8);
    q[2] = uint8_t(propertyId >> 16);
    q[3] = uint8_t(propertyId >> 24);
    return q;
}

StorageProps storageProps(ByteView answer) {
    StorageProps p;
    if (!has(answer, 0, layout::descriptorHead)) return p;
    // Byte 10 holds the removable flag. The dwords at 12, 16 and 24 are offsets of the vendor,
    // product and serial texts inside this same answer, and the dword at 28 is the bus type.
    p.removable = answer[10] != 0;
    p.busType = int(le32(answer, 28));
    std::string vendor = descriptorText(answer, le32(answer, 12));
    std::string product = descriptorText(answer, le32(answer, 16));
    // With only one of vendor and product present, that one is used alone, so no stray space
    // appears.
    p.model = vendor.empty() ? product : product.empty() ? vendor : vendor + " " + product;
    p.serial = descriptorText(answer, le32(answer, 24));
    return p;
}

std::string busName(int busType) {
    switch (busType) {
    case -1: return "";  // no descriptor came back
    case 1: return "SCSI";
    case 3: return "ATA";
    case 7: return "USB";
    case 8: return "RAID";
    case 10: return "SAS";
    case 11: return "SATA";
    case 12: return "SD";
    case 13: return "MMC";
    case 14:
    case 15: return "가상";
    case 16: return "저장소 공간";
    case 17: return "NVMe";
    default: return "기타";
    }
}

int seekPenalty(ByteView answer) {
    if (!has(answer, 0, 9)) return -1;
    // Byte 8 set means the device incurs a seek penalty, so it is reported as rotating (0).
    return answer[8] != 0 ? 0 : 1;
}

VolExtent volExtents(ByteView answer) {
    // 32 bytes cover the 8-byte head and one extent. The disk number is at 8 and the byte offset
    // at 16.
    if (!has(answer, 0, layout::extentsHead + layout::extentSize) || le32(answer, 0) == 0) return {};
    return {int(le32(answer, 8)), signed64(answer, 16), true};
}

std::optional<std::vector<DiskExtent>> volumeDiskExtents(ByteView answer) {
    if (!has(answer, 0, layout::extentsHead)) return std::nullopt;
    uint64_t n = le32(answer, 0);
    // Dividing instead of multiplying keeps the check free of overflow: a 200-byte answer holds
    // (200 − 8) / 24 = 8 extents, so any count above 8 is refused.
    if (n == 0 || (answer.size() - layout::extentsHead) / layout::extentSize < n) return std::nullopt;
    std::vector<DiskExtent> out;
    for (size_t i = 0; i < n; i++) {
        size_t at = layout::extentsHead + i * layout::extentSize;
        DiskExtent x{int(le32(answer, at)), signed64(answer, at + 8), signed64(answer, at + 16)};
        // One negative extent discards the whole list rather than returning a partial one.
        if (x.off < 0 || x.len < 0) return std::nullopt;
        out.push_back(x);
    }
    return out;
}

std::optional<DriveLayout> driveLayout(ByteView answer) {
    if (!has(answer, 0, layout::layoutHead)) return std::nullopt;
    const char* style = styleName(le32(answer, 0));
    uint64_t n = le32(answer, 4);
    // A count larger than the entries that fit is refused: a 57,648-byte answer fits at most 400.
    if (!style || (answer.size() - layout::layoutHead) / layout::partitionSize < n) return std::nullopt;
    DriveLayout d;
    d.style = style;
    if (d.style == "MBR") {
        d.mbrSignature = le32(answer, 8);
    } else if (d.style == "GPT") {
        d.diskId = guidStr(answer.subspan(8, 16));
        d.usableOff = signed64(answer, 24);
        d.usableLen = signed64(answer, 32);
        d.maxParts = le32(answer, 40);
    }
    for (size_t i = 0; i < n; i++) {
        auto e = layoutEntry(answer.subspan(layout::layoutHead + i * layout::partitionSize, layout::partitionSize));
        // A single unreadable entry rejects the whole layout, so callers never see a list with
        // gaps.
        if (!e) return std::nullopt;
        d.entries.push_back(std::move(*e));
    }
    return d;
}

}  // namespace qv::windows
