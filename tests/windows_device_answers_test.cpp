// The Windows storage answers read from buffers laid out as the system
// documents them: disks, sticks and SSDs, spanned volumes, GPT and MBR layouts
// with an extended chain, and short or lying answers that must come to nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/lang/lang.h"
#include "platform/windows/device_answers.h"
#include "platform/windows/device_list.h"
#include "tests/support/test_support.h"

namespace qv::windows {
namespace {

using test::put16;
using test::put32;
using test::put64;

// Writes a GUID in its stored form: three little-endian fields, then eight bytes as written.
void putGuid(Bytes& b, size_t at, const std::string& text) {
    std::string hex;
    for (char c : text)
        if (c != '-') hex += c;
    auto byte = [&](size_t i) { return uint8_t(std::stoul(hex.substr(i * 2, 2), nullptr, 16)); };
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; i++) b[at + i] = byte(size_t(order[i]));
}

void putUtf16(Bytes& b, size_t at, const std::u16string& s) {
    for (size_t i = 0; i < s.size(); i++) put16(b, at + 2 * i, uint16_t(s[i]));
}

Bytes lengthInfo(int64_t n) {
    Bytes b(8);
    put64(b, 0, uint64_t(n));
    return b;
}

// DISK_GEOMETRY_EX with its disk size; the partition and detection data after it stay zero.
Bytes geometryEx(uint32_t bytesPerSector, int64_t diskSize, uint32_t media = 12) {
    Bytes b(80);
    if (bytesPerSector) put64(b, 0, uint64_t(diskSize / (255 * 63 * int64_t(bytesPerSector))));
    put32(b, 8, media);
    put32(b, 12, 255);
    put32(b, 16, 63);
    put32(b, 20, bytesPerSector);
    put64(b, 24, uint64_t(diskSize));
    return b;
}

// STORAGE_DEVICE_DESCRIPTOR with its texts after the fixed part, each ended by a zero.
struct Descriptor {
    std::string vendor, product, revision, serial;
    uint32_t bus = 0;
    bool removable = false;

    Bytes bytes() const {
        Bytes b(40);
        put32(b, 0, 1);  // version
        b[8] = 0;        // direct-access device
        b[10] = removable;
        put32(b, 28, bus);
        auto text = [&b](size_t field, const std::string& s) {
            if (s.empty()) return;  // offset 0: none
            put32(b, field, uint32_t(b.size()));
            b.insert(b.end(), s.begin(), s.end());
            b.push_back(0);
        };
        text(12, vendor);
        text(16, product);
        text(20, revision);
        text(24, serial);
        put32(b, 4, uint32_t(b.size()));
        return b;
    }
};

Bytes seekPenaltyAnswer(bool incurs) {
    Bytes b(12);
    put32(b, 0, 12);
    put32(b, 4, 12);
    b[8] = incurs;
    return b;
}

Bytes extentsAnswer(const std::vector<DiskExtent>& xs, uint32_t declared) {
    Bytes b(8 + 24 * xs.size());
    put32(b, 0, declared);
    for (size_t i = 0; i < xs.size(); i++) {
        put32(b, 8 + 24 * i, uint32_t(xs[i].disk));
        put64(b, 8 + 24 * i + 8, uint64_t(xs[i].off));
        put64(b, 8 + 24 * i + 16, uint64_t(xs[i].len));
    }
    return b;
}
Bytes extentsAnswer(const std::vector<DiskExtent>& xs) { return extentsAnswer(xs, uint32_t(xs.size())); }

// DRIVE_LAYOUT_INFORMATION_EX: the 48-byte head, then 144 bytes per entry.
struct LayoutWriter {
    Bytes b = Bytes(48);
    explicit LayoutWriter(uint32_t style) { put32(b, 0, style); }

    size_t entry(uint32_t style, int64_t off, int64_t len, uint32_t number) {
        size_t at = b.size();
        b.resize(at + 144);
        put32(b, at, style);
        put64(b, at + 8, uint64_t(off));
        put64(b, at + 16, uint64_t(len));
        put32(b, at + 24, number);
        put32(b, 4, uint32_t((b.size() - 48) / 144));
        return at + 32;  // the style's own part
    }
    void mbr(int64_t off, int64_t len, uint32_t number, uint8_t type, bool boot = false) {
        size_t u = entry(0, off, len, number);
        b[u] = type;
        b[u + 1] = boot;
        b[u + 2] = type != 0 && type != 0x05 && type != 0x0F;
        put32(b, u + 4, uint32_t(off / 512));
    }
    void unused() { mbr(0, 0, 0, 0); }
    void gpt(int64_t off, int64_t len, uint32_t number, const std::string& type, const std::string& id,
             const std::u16string& name, uint64_t attrs = 0) {
        size_t u = entry(1, off, len, number);
        putGuid(b, u, type);
        putGuid(b, u + 16, id);
        put64(b, u + 32, attrs);
        putUtf16(b, u + 40, name);
    }
};

constexpr int64_t MiB = 1 << 20;
constexpr int64_t GiB = int64_t(1) << 30;
const std::string efiType = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";
const std::string msrType = "E3C9E316-0B5C-4DB8-817D-F92DF00215AE";
const std::string dataType = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
const std::string recoveryType = "DE94BBA4-06D1-4D40-A16A-BFD50179D6AC";

// A 1 TB NVMe disk as Windows 11 lays it out: EFI, MSR, C: and recovery.
Bytes gptFourPartitions() {
    LayoutWriter w(1);
    putGuid(w.b, 8, "6A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");
    put64(w.b, 24, uint64_t(17408));
    put64(w.b, 32, uint64_t(1000 * 1000 * MiB - 17408 - 16896));
    put32(w.b, 40, 128);
    w.gpt(MiB, 100 * MiB, 1, efiType, "11111111-2222-3333-4444-555555555555", u"EFI system partition", 0x8000000000000001ull);
    w.gpt(101 * MiB, 16 * MiB, 2, msrType, "21111111-2222-3333-4444-555555555555", u"Microsoft reserved partition");
    w.gpt(117 * MiB, 950 * GiB, 3, dataType, "31111111-2222-3333-4444-555555555555", u"Basic data partition");
    w.gpt(117 * MiB + 950 * GiB, 750 * MiB, 4, recoveryType, "41111111-2222-3333-4444-555555555555", u"복구");
    return w.b;
}

// One primary and an extended partition holding two logical ones: three
// tables, four slots each, as Windows lists them.
Bytes mbrExtendedChain() {
    LayoutWriter w(0);
    put32(w.b, 8, 0xA1B2C3D4);
    const int64_t ext = 20 * GiB, ebr2 = ext + 10 * GiB;
    w.mbr(MiB, 20 * GiB - MiB, 1, 0x07, true);
    w.mbr(ext, 30 * GiB, 0, 0x0F);
    w.unused();
    w.unused();
    w.mbr(ext + MiB, 10 * GiB - MiB, 2, 0x07);  // first logical, absolute offset
    w.mbr(ebr2, 20 * GiB, 0, 0x05);             // link to the next table
    w.unused();
    w.unused();
    w.mbr(ebr2 + MiB, 20 * GiB - MiB, 3, 0x0C);
    w.unused();
    w.unused();
    w.unused();
    return w.b;
}

TEST(WindowsDeviceAnswers, LengthAndGeometry) {
    EXPECT_EQ(devSize(lengthInfo(500107862016)), 500107862016);
    Bytes seven = lengthInfo(MiB);
    seven.resize(7);
    EXPECT_EQ(devSize(seven), 0) << "short answer";
    EXPECT_EQ(devSize(lengthInfo(-4096)), 0);
    EXPECT_EQ(devSize({}), 0);

    // A 4096-byte sector disk keeps its sector and size.
    auto g = diskGeometry(geometryEx(4096, 8 * 1000 * GiB));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->bytesPerSector, 4096u);
    EXPECT_EQ(g->diskSize, 8 * 1000 * GiB);
    EXPECT_EQ(g->mediaType, 12u);
    EXPECT_EQ(g->tracksPerCylinder, 255u);

    struct Case {
        uint32_t reported;
        size_t bytes;
        int sector;
    } cases[] = {{512, 80, 512},  {4096, 80, 4096}, {1024, 80, 1024}, {520, 80, 512}, {8192, 80, 512},
                 {0, 80, 512},    {4096, 24, 4096}, {4096, 23, 512}};
    for (const Case& c : cases) {
        Bytes b = geometryEx(c.reported, GiB);
        b.resize(c.bytes);
        EXPECT_EQ(devSector(b), c.sector) << c.reported << " in " << c.bytes << " bytes";
    }
    Bytes only24 = geometryEx(512, GiB);
    only24.resize(24);
    ASSERT_TRUE(diskGeometry(only24));
    EXPECT_EQ(diskGeometry(only24)->diskSize, 0) << "the disk size lies past the answer";
}

TEST(WindowsDeviceAnswers, StorageDescriptors) {
    test::LangGuard en("en");
    struct Case {
        const char* what;
        Descriptor d;
        std::string model, serial, bus;
        bool removable;
    } cases[] = {
        {"USB stick", {"SanDisk ", "Cruzer Blade    ", "1.00", "  4C530001230815117401 ", 7, true},
         "SanDisk Cruzer Blade", "4C530001230815117401", "USB", true},
        // NVMe drives give no vendor text: the model is the product alone.
        {"NVMe SSD", {"", "Samsung SSD 980 PRO 1TB", "5B2QGXA7", "0025_38B2_1234_5678.", 17, false},
         "Samsung SSD 980 PRO 1TB", "0025_38B2_1234_5678.", "NVMe", false},
        {"SATA disk", {"", "ST2000DM008-2FR102", "0001", "ZFL1ABCD", 11, false}, "ST2000DM008-2FR102",
         "ZFL1ABCD", "SATA", false},
        {"Storage Spaces", {"Microsoft", "Storage Space", "", "", 16, false}, "Microsoft Storage Space", "",
         "Storage Spaces", false},
        {"file-backed virtual", {"Msft", "Virtual Disk", "1.0", "", 15, false}, "Msft Virtual Disk", "", "Virtual",
         false},
        {"unnamed bus", {"ACME", "Box", "", "", 99, false}, "ACME Box", "", "Other", false},
    };
    for (const Case& c : cases) {
        StorageProps p = storageProps(c.d.bytes());
        EXPECT_EQ(p.model, c.model) << c.what;
        EXPECT_EQ(p.serial, c.serial) << c.what;
        EXPECT_EQ(L(busName(p.busType)), c.bus) << c.what;
        EXPECT_EQ(p.removable, c.removable) << c.what;
    }
}

TEST(WindowsDeviceAnswers, StorageDescriptorThatLies) {
    Bytes good = Descriptor{"ACME", "Disk", "", "SN1", 11, false}.bytes();

    Bytes past = good;
    put32(past, 24, uint32_t(past.size()));  // serial offset just past the data
    put32(past, 12, 0xFFFFFFFF);             // some drivers write this for "none"
    StorageProps p = storageProps(past);
    EXPECT_EQ(p.serial, "");
    EXPECT_EQ(p.model, "Disk");

    // The answer was cut inside the serial ("SN1"): the text ends with the data.
    Bytes cut(good.begin(), good.end() - 2);
    EXPECT_EQ(storageProps(cut).serial, "SN");

    // Bytes that are not text do not reach the listing as broken UTF-8.
    Bytes odd = Descriptor{"", "Disk\xC3\x28\x01", "", "", 7, true}.bytes();
    EXPECT_EQ(storageProps(odd).model, "Disk?(?");

    // Under 36 bytes nothing is known, the bus not even as "Other".
    Bytes tiny(good.begin(), good.begin() + 35);
    StorageProps t = storageProps(tiny);
    EXPECT_EQ(t.model, "");
    EXPECT_EQ(t.busType, -1);
    EXPECT_EQ(busName(t.busType), "");
    EXPECT_FALSE(t.removable);
}

TEST(WindowsDeviceAnswers, SeekPenalty) {
    EXPECT_EQ(seekPenalty(seekPenaltyAnswer(false)), 1) << "no seek penalty: solid state";
    EXPECT_EQ(seekPenalty(seekPenaltyAnswer(true)), 0) << "rotating";
    Bytes eight = seekPenaltyAnswer(false);
    eight.resize(8);
    EXPECT_EQ(seekPenalty(eight), -1) << "a device that does not answer the property";
    EXPECT_EQ(storageQuery(storageDeviceSeekPenaltyProperty), Bytes({7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(askSeekPenalty().outSize, 12u);
    EXPECT_EQ(askStorage().input, Bytes(12, 0));
}

TEST(WindowsDeviceAnswers, VolumeExtents) {
    // D: on disk 1 at 1 MiB.
    VolExtent one = volExtents(extentsAnswer({{1, MiB, 100 * GiB}}));
    EXPECT_TRUE(one.known);
    EXPECT_EQ(one.disk, 1);
    EXPECT_EQ(one.off, MiB);

    // A spanned volume over two disks: the first extent names it, both are listed.
    Bytes two = extentsAnswer({{2, 128 * MiB, 500 * GiB}, {3, 128 * MiB, 250 * GiB}});
    EXPECT_EQ(volExtents(two).disk, 2);
    auto all = volumeDiskExtents(two);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[1].disk, 3);
    EXPECT_EQ((*all)[1].len, 250 * GiB);

    EXPECT_FALSE(volExtents(extentsAnswer({{1, MiB, GiB}}, 0)).known) << "count 0";
    Bytes cut = extentsAnswer({{1, MiB, GiB}});
    cut.resize(31);
    EXPECT_FALSE(volExtents(cut).known);
    EXPECT_FALSE(volumeDiskExtents(cut));

    // Five extents claimed, two present: the list is refused, the first still answers.
    Bytes claims = extentsAnswer({{2, MiB, GiB}, {3, MiB, GiB}}, 5);
    EXPECT_FALSE(volumeDiskExtents(claims));
    EXPECT_TRUE(volExtents(claims).known);
    EXPECT_FALSE(volumeDiskExtents(extentsAnswer({{2, -MiB, GiB}}))) << "negative offset";
}

TEST(WindowsDeviceAnswers, GptLayout) {
    auto d = driveLayout(gptFourPartitions());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->style, "GPT");
    EXPECT_EQ(d->diskId, "6A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");
    EXPECT_EQ(d->usableOff, 17408);
    EXPECT_EQ(d->maxParts, 128u);
    ASSERT_EQ(d->entries.size(), 4u);
    const LayoutEntry& efi = d->entries[0];
    EXPECT_EQ(efi.style, "GPT");
    EXPECT_EQ(efi.typeGuid, efiType);
    EXPECT_EQ(efi.idGuid, "11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(efi.attributes, 0x8000000000000001ull);
    EXPECT_EQ(efi.name, "EFI system partition");
    EXPECT_EQ(efi.off, MiB);
    EXPECT_EQ(efi.len, 100 * MiB);
    EXPECT_EQ(d->entries[2].typeGuid, dataType);
    EXPECT_EQ(d->entries[2].len, 950 * GiB);
    EXPECT_EQ(d->entries[3].name, "복구");
    EXPECT_EQ(d->entries[3].number, 4u);
    for (const LayoutEntry& e : d->entries) EXPECT_EQ(e.role, EntryRole::data);
}

TEST(WindowsDeviceAnswers, MbrLayoutWithExtendedChain) {
    auto d = driveLayout(mbrExtendedChain());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->style, "MBR");
    EXPECT_EQ(d->mbrSignature, 0xA1B2C3D4u);
    ASSERT_EQ(d->entries.size(), 12u);
    std::vector<std::pair<uint32_t, uint8_t>> data, chain;
    int unused = 0;
    for (const LayoutEntry& e : d->entries) {
        if (e.role == EntryRole::data) data.emplace_back(e.number, e.mbrType);
        if (e.role == EntryRole::container) chain.emplace_back(e.number, e.mbrType);
        unused += e.role == EntryRole::unused;
    }
    EXPECT_EQ(data, (std::vector<std::pair<uint32_t, uint8_t>>{{1, 0x07}, {2, 0x07}, {3, 0x0C}}));
    EXPECT_EQ(chain, (std::vector<std::pair<uint32_t, uint8_t>>{{0, 0x0F}, {0, 0x05}}));
    EXPECT_EQ(unused, 7);
    EXPECT_TRUE(d->entries[0].boot);
    EXPECT_TRUE(d->entries[0].recognized);
    EXPECT_EQ(d->entries[8].off, 30 * GiB + MiB) << "logical offsets are absolute";
    EXPECT_EQ(d->entries[8].hiddenSectors, uint32_t((30 * GiB + MiB) / 512));
}

TEST(WindowsDeviceAnswers, LayoutThatLies) {
    Bytes gpt = gptFourPartitions();
    Bytes claims = gpt;
    put32(claims, 4, 5);  // one entry more than the answer holds
    EXPECT_FALSE(driveLayout(claims));
    put32(claims, 4, 0xFFFFFFFF);
    EXPECT_FALSE(driveLayout(claims));

    Bytes cut(gpt.begin(), gpt.end() - 1);
    EXPECT_FALSE(driveLayout(cut)) << "the last entry is one byte short";
    EXPECT_FALSE(driveLayout(Bytes(gpt.begin(), gpt.begin() + 47)));

    Bytes style = gpt;
    put32(style, 0, 3);
    EXPECT_FALSE(driveLayout(style)) << "no such partition style";
    Bytes entryStyle = gpt;
    put32(entryStyle, 48 + 144, 9);
    EXPECT_FALSE(driveLayout(entryStyle));
    Bytes negative = gpt;
    put64(negative, 48 + 8, uint64_t(-512));
    EXPECT_FALSE(driveLayout(negative));

    LayoutWriter raw(2);
    auto r = driveLayout(raw.b);
    ASSERT_TRUE(r) << "a disk without a partition table";
    EXPECT_EQ(r->style, "RAW");
    EXPECT_TRUE(r->entries.empty());
}

// Every answer cut at every length, each in a buffer of exactly that size (so
// the address sanitizer sees any read past it): no parser throws or reads on.
TEST(WindowsDeviceAnswers, EveryTruncationIsSafe) {
    std::vector<Bytes> answers = {gptFourPartitions(), mbrExtendedChain(), geometryEx(4096, GiB),
                                  Descriptor{"V", "P", "R", "S", 7, true}.bytes(), seekPenaltyAnswer(true),
                                  extentsAnswer({{1, MiB, GiB}, {2, MiB, GiB}}), lengthInfo(GiB)};
    for (const Bytes& whole : answers) {
        for (size_t n = 0; n <= whole.size(); n++) {
            auto cut = std::make_unique<uint8_t[]>(n);
            std::memcpy(cut.get(), whole.data(), n);
            ByteView v(cut.get(), n);
            EXPECT_NO_THROW({
                devSize(v);
                devSector(v);
                diskGeometry(v);
                storageProps(v);
                seekPenalty(v);
                volExtents(v);
                volumeDiskExtents(v);
                driveLayout(v);
            }) << n << " of " << whole.size();
        }
    }
}

VolumeAnswers driveOfType(char letter, uint32_t driveType) {
    VolumeAnswers a;
    a.letter = letter;
    a.driveType = driveType;
    return a;
}

// The start screen's records from the answers.
TEST(WindowsDeviceList, VolumesFromAnswers) {
    test::LangGuard en("en");
    struct Case {
        uint32_t driveType;
        bool listed;
    } types[] = {{0, false}, {1, false}, {2, true}, {3, true}, {4, false}, {5, false}, {6, true}};
    for (const Case& c : types) EXPECT_EQ(describeVolume(driveOfType('D', c.driveType)).has_value(), c.listed) << c.driveType;

    VolumeAnswers a;
    a.letter = 'E';
    a.driveType = 2;
    a.label = "STICK";
    a.fs = "exFAT";
    a.total = 64 * GiB - 10 * MiB;  // the file system's own size
    a.totalFree = 10 * GiB;
    a.opened = true;
    a.extents = extentsAnswer({{2, MiB, 64 * GiB - MiB}});
    a.length = lengthInfo(64 * GiB - MiB);
    volInfo v = *describeVolume(a);
    EXPECT_EQ(toJson(v), json::parse(R"({"letter":"E:","label":"STICK","fs":"exFAT","size":68718428160,
        "free":10737418240,"disk":2,"off":1048576,"type":"Removable"})"));

    // Nothing answered but the drive type: defaults, and "RAW" for the file system.
    volInfo bare = *describeVolume(driveOfType('F', 3));
    EXPECT_EQ(bare.fs, "RAW");
    EXPECT_EQ(bare.disk, -1);
    EXPECT_EQ(bare.type, "");
}

TEST(WindowsDeviceList, DiskFromAnswers) {
    test::LangGuard en("en");
    DiskAnswers a;
    a.num = 1;
    a.length = lengthInfo(1000204886016);
    a.geometry = geometryEx(4096, 1000204886016);
    a.storage = Descriptor{"", "WDC WD10EZEX-08WN4A0", "", "WD-WCC6Y1234567", 11, false}.bytes();
    a.seekPenalty = seekPenaltyAnswer(true);
    diskInfo d = describeDisk(a);
    EXPECT_EQ(d.model, "WDC WD10EZEX-08WN4A0");
    EXPECT_EQ(d.serial, "WD-WCC6Y1234567");
    EXPECT_EQ(d.size, 1000204886016);
    EXPECT_EQ(d.sector, 4096);
    EXPECT_EQ(d.bus, "SATA");
    EXPECT_EQ(d.ssd, 0);

    DiskAnswers none;
    none.num = 3;
    diskInfo mute = describeDisk(none);
    EXPECT_EQ(toJson(mute), json::parse(R"({"num":3,"model":"","serial":"","size":0,"bus":"",
        "removable":false,"ssd":-1,"sector":512,"style":"","parts":[]})"));
}

TEST(WindowsDeviceList, PartitionsTakeTheirVolumes) {
    diskInfo d;
    d.num = 1;
    auto part = [](int64_t off, std::string label, std::string fs) {
        Part p;
        p.Off = off;
        p.Label = std::move(label);
        p.FS = std::move(fs);
        return p;
    };
    d.parts = {part(MiB, "Basic data partition", ""), part(100 * GiB, "Data", ""), part(200 * GiB, "", ""),
               part(300 * GiB, "", "")};
    std::vector<volInfo> vols = {
        {"C:", "Windows", "NTFS", 0, 0, 0, MiB, ""},    // same offset, other disk
        {"D:", "", "NTFS", 0, 0, 1, MiB, ""},           // the generic name gives way even to an empty label
        {"E:", "Backup", "exFAT", 0, 0, 1, 100 * GiB, ""},
        {"F:", "Stick", "RAW", 0, 0, 1, 200 * GiB, ""},
    };
    completeParts(d, vols);
    EXPECT_EQ(d.parts[0].Letter, "D:");
    EXPECT_EQ(d.parts[0].Label, "");
    EXPECT_EQ(d.parts[0].FS, "NTFS");
    EXPECT_EQ(d.parts[1].Letter, "E:");
    EXPECT_EQ(d.parts[1].Label, "Data") << "a name of its own stays";
    EXPECT_EQ(d.parts[1].FS, "exFAT");
    EXPECT_EQ(d.parts[2].Letter, "F:");
    EXPECT_EQ(d.parts[2].Label, "Stick");
    EXPECT_EQ(d.parts[2].FS, "") << "RAW does not fill a file system";
    EXPECT_EQ(d.parts[3].Letter, "");
}

}  // namespace
}  // namespace qv::windows
