// Compile-time proof that the offsets device_answers.cpp reads by hand are
// those of the system's headers. Built only against the Windows headers (the
// Windows build, and a syntax-only test on Linux when mingw-w64 is there).
#include <windows.h>
#include <winioctl.h>

#include <cstddef>

#include "platform/windows/device_answers.h"

namespace qv::windows::layout {

// Each hand-written control code must equal the header's, so a wrong value stops the build instead
// of sending the wrong request.
static_assert(ioctlDiskGetLengthInfo == IOCTL_DISK_GET_LENGTH_INFO);
static_assert(ioctlDiskGetDriveGeometryEx == IOCTL_DISK_GET_DRIVE_GEOMETRY_EX);
static_assert(ioctlDiskGetDriveLayoutEx == IOCTL_DISK_GET_DRIVE_LAYOUT_EX);
static_assert(ioctlStorageQueryProperty == IOCTL_STORAGE_QUERY_PROPERTY);
static_assert(ioctlVolumeGetVolumeDiskExtents == IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS);
static_assert(fsctlAllowExtendedDasdIo == FSCTL_ALLOW_EXTENDED_DASD_IO);
static_assert(storageDeviceProperty == StorageDeviceProperty);
static_assert(storageDeviceSeekPenaltyProperty == StorageDeviceSeekPenaltyProperty);

// The length answer is one 8-byte signed count of bytes.
static_assert(sizeof(GET_LENGTH_INFORMATION) == 8);
static_assert(sizeof(DISK_GEOMETRY) == geometrySize);
// Cylinders is the 8-byte field at 0, so the four 4-byte fields follow at 8, 12, 16 and 20; the
// disk size in the extended form comes after the whole DISK_GEOMETRY.
static_assert(offsetof(DISK_GEOMETRY, MediaType) == 8);
static_assert(offsetof(DISK_GEOMETRY, TracksPerCylinder) == 12);
static_assert(offsetof(DISK_GEOMETRY, SectorsPerTrack) == 16);
static_assert(offsetof(DISK_GEOMETRY, BytesPerSector) == 20);
static_assert(offsetof(DISK_GEOMETRY_EX, DiskSize) == geometryExDiskSize);

static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12);
// VendorIdOffset, ProductIdOffset and SerialNumberOffset hold byte offsets from the start of the
// descriptor to its strings, and descriptorHead is where the variable raw properties begin.
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, RemovableMedia) == 10);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset) == 12);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset) == 16);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset) == 24);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) == 28);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties) == descriptorHead);
static_assert(BusTypeUsb == 7 && BusTypeSata == 11 && BusTypeSpaces == 16 && BusTypeNvme == 17);
// IncursSeekPenalty is the byte after the two 4-byte Version and Size fields, with padding to 12.
static_assert(offsetof(DEVICE_SEEK_PENALTY_DESCRIPTOR, IncursSeekPenalty) == 8);
static_assert(sizeof(DEVICE_SEEK_PENALTY_DESCRIPTOR) == 12);

// Extent i starts at extentsHead + i * extentSize, with its disk number at 0, start at 8 and
// length at 16.
static_assert(offsetof(VOLUME_DISK_EXTENTS, Extents) == extentsHead);
static_assert(sizeof(DISK_EXTENT) == extentSize);
static_assert(offsetof(DISK_EXTENT, StartingOffset) == 8);
static_assert(offsetof(DISK_EXTENT, ExtentLength) == 16);

// Partition entry i starts at layoutHead + i * partitionSize; the style at 0 and the count at 4
// precede the MBR or GPT header union at 8.
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionCount) == 4);
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, Mbr) == 8);
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, Gpt.StartingUsableOffset) == 24);
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, Gpt.UsableLength) == 32);
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, Gpt.MaxPartitionCount) == 40);
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) == layoutHead);
static_assert(sizeof(PARTITION_INFORMATION_EX) == partitionSize);
static_assert(offsetof(PARTITION_INFORMATION_EX, StartingOffset) == 8);
static_assert(offsetof(PARTITION_INFORMATION_EX, PartitionLength) == 16);
static_assert(offsetof(PARTITION_INFORMATION_EX, PartitionNumber) == 24);
static_assert(offsetof(PARTITION_INFORMATION_EX, Mbr) == partitionUnion);
static_assert(offsetof(PARTITION_INFORMATION_MBR, BootIndicator) == 1);
static_assert(offsetof(PARTITION_INFORMATION_MBR, RecognizedPartition) == 2);
static_assert(offsetof(PARTITION_INFORMATION_MBR, HiddenSectors) == 4);
static_assert(offsetof(PARTITION_INFORMATION_GPT, PartitionId) == 16);
static_assert(offsetof(PARTITION_INFORMATION_GPT, Attributes) == 32);
static_assert(offsetof(PARTITION_INFORMATION_GPT, Name) == gptNameOff);
// The GPT name's length is counted in UTF-16 units from the array's byte size.
static_assert(sizeof(PARTITION_INFORMATION_GPT{}.Name) / sizeof(WCHAR) == gptNameChars);
// The style numbers as the layout and each partition entry store them.
static_assert(PARTITION_STYLE_MBR == 0 && PARTITION_STYLE_GPT == 1 && PARTITION_STYLE_RAW == 2);

}  // namespace qv::windows::layout
