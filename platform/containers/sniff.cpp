/*
 * Reads the first 4096 bytes of an open file and checks fixed signatures in turn: E01, Ex01, VHDX,
 * the VMDK forms, QCOW. It then tries a VHD footer at the start, where dynamic disks keep a copy,
 * and finally the last 512 bytes. Only the content is consulted. containerName turns the result
 * into the label shown with the source. The VHD labels are translated, and None gives "".
 */
#include "platform/containers/sniff.h"

#include <cstring>
#include <string_view>

#include "engine/bytes.h"
#include "engine/port.h"
#include "engine/lang/lang.h"

namespace qv {

namespace {

// This is enough for every magic and for a descriptor comment that follows some leading blank
// space.
constexpr size_t headSize = 4096;
constexpr int64_t vhdFooterSize = 512;
// These are the disk-type values read big-endian at offset 60 of the footer. Any other value, such
// as a fixed disk, gives None.
constexpr uint32_t vhdDynamic = 3, vhdDifferencing = 4;

bool startsWith(const Bytes& b, std::string_view magic) {
    return b.size() >= magic.size() && std::memcmp(b.data(), magic.data(), magic.size()) == 0;
}

// A VHD footer (at the end, and copied to the start of dynamic disks) names the disk type.
Container vhdKind(const Bytes& footer) {
    // The 64-byte check guards the 4-byte read at offset 60.
    if (!startsWith(footer, "conectix") || footer.size() < 64) return Container::None;
    uint32_t type = be32(footer, 60);
    if (type == vhdDynamic) return Container::VhdDynamic;
    if (type == vhdDifferencing) return Container::VhdDifferencing;
    return Container::None;  // fixed: the raw reader skips its footer
}

// A VMDK descriptor file is text starting with this comment (after blank space).
bool vmdkDescriptor(const Bytes& head) {
    size_t i = 0;
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n')) i++;
    static constexpr std::string_view mark = "# Disk DescriptorFile";
    // i never passes head.size(), so the subtraction cannot wrap.
    return head.size() - i >= mark.size() && std::memcmp(head.data() + i, mark.data(), mark.size()) == 0;
}

Bytes readAt(FileHandle::Native f, int64_t off, size_t n) {
    Bytes b(n);
    int64_t got = port::readAt(f, b.data(), n, off);
    // An error or a short read leaves fewer bytes, or none, so the later startsWith and size
    // checks fail instead of matching stale zeros.
    b.resize(got > 0 ? size_t(got) : 0);
    return b;
}

}  // namespace

Container sniffContainer(FileHandle::Native f) {
    Bytes head = readAt(f, 0, headSize);
    // The length is given explicitly because these magics contain a NUL byte, which would end a
    // plain string literal early.
    if (startsWith(head, std::string_view("EVF\x09\x0d\x0a\xff\x00", 8))) return Container::E01;
    if (startsWith(head, std::string_view("EVF2\x0d\x0a\x81\x00", 8))) return Container::Ex01;
    if (startsWith(head, "vhdxfile")) return Container::Vhdx;
    if (startsWith(head, "KDMV") || startsWith(head, "COWD") || vmdkDescriptor(head)) return Container::Vmdk;
    if (startsWith(head, "QFI\xfb")) return Container::Qcow;
    if (Container c = vhdKind(head); c != Container::None) return c;
    const int64_t size = port::sizeOf(f);
    // A file of at most one footer's size is never taken as a VHD from its end.
    if (size <= vhdFooterSize) return Container::None;
    return vhdKind(readAt(f, size - vhdFooterSize, vhdFooterSize));
}

std::string containerName(Container c) {
    switch (c) {
        case Container::E01: return "E01";
        case Container::Ex01: return "Ex01";
        case Container::VhdDynamic: return L("VHD(동적)");
        case Container::VhdDifferencing: return L("VHD(차분)");
        case Container::Vhdx: return "VHDX";
        case Container::Vmdk: return "VMDK";
        case Container::Qcow: return "QCOW2";
        case Container::None: break;
    }
    return "";
}

}  // namespace qv
