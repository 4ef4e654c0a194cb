// The answers Windows gives to the storage I/O controls, read from their bytes.
// Each function takes exactly what DeviceIoControl wrote (the bytes received,
// never more) and gives a record; a short or lying answer gives the defaults,
// and nothing is read past the bytes received. No Windows header is needed:
// the structure offsets are the documented x64 ones, checked against the SDK
// by ioctl_layout_check.cpp in the Windows build.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/bytes.h"

namespace qv::windows {

// One device query: the control code, the input it takes and the size of the
// output buffer to hand it (the sizes are part of the behaviour).
struct DeviceAsk {
    uint32_t code = 0;
    Bytes input;
    size_t outSize = 0;
};

constexpr uint32_t ioctlDiskGetLengthInfo = 0x0007405C;
constexpr uint32_t ioctlDiskGetDriveGeometryEx = 0x000700A0;
constexpr uint32_t ioctlDiskGetDriveLayoutEx = 0x00070050;
constexpr uint32_t ioctlStorageQueryProperty = 0x002D1400;
constexpr uint32_t ioctlVolumeGetVolumeDiskExtents = 0x00560000;
constexpr uint32_t fsctlAllowExtendedDasdIo = 0x00090083;

// STORAGE_PROPERTY_ID values used here.
constexpr uint32_t storageDeviceProperty = 0;
constexpr uint32_t storageDeviceSeekPenaltyProperty = 7;

DeviceAsk askLength();          // GET_LENGTH_INFO, 8-byte answer
DeviceAsk askGeometry();        // GET_DRIVE_GEOMETRY_EX, 256-byte answer
DeviceAsk askStorage();         // QUERY_PROPERTY for the device descriptor, 1024-byte answer
DeviceAsk askSeekPenalty();     // QUERY_PROPERTY for the seek penalty, 12-byte answer
DeviceAsk askExtents();         // GET_VOLUME_DISK_EXTENTS, 200-byte answer
DeviceAsk askLayout();          // GET_DRIVE_LAYOUT_EX; retry with a larger buffer on ERROR_INSUFFICIENT_BUFFER
DeviceAsk askExtendedDasd();    // ALLOW_EXTENDED_DASD_IO, no input, no output

// GET_LENGTH_INFO: the device's length in bytes; 0 when fewer than 8 bytes
// came back or the length is negative.
int64_t devSize(ByteView answer);

// DISK_GEOMETRY_EX as read; absent below the 24 bytes of the geometry.
struct DiskGeometry {
    int64_t cylinders = 0;
    uint32_t mediaType = 0;
    uint32_t tracksPerCylinder = 0;
    uint32_t sectorsPerTrack = 0;
    uint32_t bytesPerSector = 0;
    int64_t diskSize = 0;  // 0 when the answer stops before it
};
std::optional<DiskGeometry> diskGeometry(ByteView answer);
// Bytes per logical sector: the geometry's value when from 512 to 4096,
// otherwise (and for a short answer) 512.
int devSector(ByteView answer);

// The 12-byte STORAGE_PROPERTY_QUERY for a property, standard query type.
Bytes storageQuery(uint32_t propertyId);

// STORAGE_DEVICE_DESCRIPTOR: model (vendor + " " + product), serial, bus
// type, removable. Below 36 bytes every field is empty.
struct StorageProps {
    std::string model;
    std::string serial;
    int busType = -1;  // STORAGE_BUS_TYPE; -1 when the answer was too short
    bool removable = false;
};
StorageProps storageProps(ByteView answer);
// The untranslated bus name of a STORAGE_BUS_TYPE ("USB", "NVMe", "가상"…);
// "기타" for any other type; "" for -1 (no descriptor). Pass it through L.
std::string busName(int busType);

// DEVICE_SEEK_PENALTY_DESCRIPTOR: 1 solid state (no seek penalty), 0
// rotating, -1 when fewer than 9 bytes came back.
int seekPenalty(ByteView answer);

// One DISK_EXTENT of a volume.
struct DiskExtent {
    int disk = -1;
    int64_t off = 0;
    int64_t len = 0;
};
// The first extent of VOLUME_DISK_EXTENTS: (disk number, byte offset,
// known). Known needs 32 bytes and a count other than 0.
struct VolExtent {
    int disk = -1;
    int64_t off = 0;
    bool known = false;
};
VolExtent volExtents(ByteView answer);
// Every extent of a spanned volume; absent when the count is 0 or names more
// extents than the answer holds.
std::optional<std::vector<DiskExtent>> volumeDiskExtents(ByteView answer);

// DRIVE_LAYOUT_INFORMATION_EX: the system's own view of the partition table.
// For MBR disks Windows lists four entries per partition table, the main one
// first and then one table per link of the extended chain, with the chain's
// own entries (types 0x05 and 0x0F) and unused slots included, their
// numbers 0; the offsets are absolute on the disk.
enum class EntryRole { data, container, unused };
struct LayoutEntry {
    std::string style;  // "MBR", "GPT" or "RAW": PARTITION_STYLE of the entry
    int64_t off = 0;
    int64_t len = 0;
    uint32_t number = 0;  // PartitionNumber; 0 for chain links and unused slots
    EntryRole role = EntryRole::unused;
    // MBR entries
    uint8_t mbrType = 0;
    bool boot = false;
    bool recognized = false;
    uint32_t hiddenSectors = 0;
    // GPT entries: GUIDs in the engine's text form, name as UTF-8
    std::string typeGuid;
    std::string idGuid;
    uint64_t attributes = 0;
    std::string name;
};
struct DriveLayout {
    std::string style;  // "MBR", "GPT" or "RAW"
    uint32_t mbrSignature = 0;
    std::string diskId;  // GPT
    int64_t usableOff = 0, usableLen = 0;
    uint32_t maxParts = 0;
    std::vector<LayoutEntry> entries;  // every entry as listed, unused ones too
};
// Absent for an unknown style, or a count that names more entries than the
// answer holds (Windows fails the call rather than cut the list short).
std::optional<DriveLayout> driveLayout(ByteView answer);

// Layout sizes, shared with ioctl_layout_check.cpp.
namespace layout {
constexpr size_t geometrySize = 24, geometryExDiskSize = 24;
constexpr size_t descriptorHead = 36;
constexpr size_t extentsHead = 8, extentSize = 24;
constexpr size_t layoutHead = 48, partitionSize = 144, partitionUnion = 32;
constexpr size_t gptNameOff = 40, gptNameChars = 36;
}  // namespace layout

}  // namespace qv::windows
