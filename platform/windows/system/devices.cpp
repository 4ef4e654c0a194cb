// The start screen's drives on Windows: drive letters and physical drives,
// asked of the system here and described by device_list.
#include <windows.h>

#include <string>
#include <vector>

#include "engine/partitions.h"
#include "engine/port.h"
#include "host/devices.h"
#include "platform/windows/device_answers.h"
#include "platform/windows/device_list.h"
#include "platform/windows/sector_reader.h"
#include "platform/windows/system/source_reader.h"
#include "platform/windows/wide.h"

namespace qv {

namespace {

using windows::DeviceAsk;

// Read-only open sharing read and write but not delete. A failed open yields an empty handle
// rather than an error, so callers test ok().
FileHandle openDevice(const std::wstring& path) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    return FileHandle(h == INVALID_HANDLE_VALUE ? FileHandle::none : FileHandle::Native(h));
}

// Exactly the bytes the device wrote; empty when it refused.
Bytes answer(const FileHandle& f, const DeviceAsk& q) {
    Bytes out(q.outSize);
    DWORD got = 0;
    // The input is copied because DeviceIoControl takes a non-const buffer. An empty input or
    // output goes as a null pointer with size zero.
    Bytes in = q.input;
    if (!::DeviceIoControl(HANDLE(f.get()), q.code, in.empty() ? nullptr : in.data(), DWORD(in.size()),
                           out.empty() ? nullptr : out.data(), DWORD(out.size()), &got, nullptr))
        return {};
    out.resize(got);
    return out;
}

// Gathers one letter's answers and leaves their description to describeVolume. A drive type that
// listedDriveType rejects yields nothing, and a failed label, space or device query leaves those
// fields at their defaults.
std::optional<windows::volInfo> volumeOf(char letter) {
    windows::VolumeAnswers a;
    a.letter = letter;
    const std::wstring root = std::wstring(1, wchar_t(letter)) + L":\\";
    a.driveType = ::GetDriveTypeW(root.c_str());
    if (!windows::listedDriveType(a.driveType)) return std::nullopt;
    wchar_t label[MAX_PATH + 1] = {}, fs[MAX_PATH + 1] = {};
    if (::GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr, fs, MAX_PATH + 1)) {
        a.label = fromWide(label);
        a.fs = fromWide(fs);
    }
    ULARGE_INTEGER total{}, totalFree{};
    if (::GetDiskFreeSpaceExW(root.c_str(), nullptr, &total, &totalFree)) {
        a.total = int64_t(total.QuadPart);
        a.totalFree = int64_t(totalFree.QuadPart);
    }
    // The raw volume \\.\X: is opened only for its extents and length. opened records whether that
    // open worked, so a volume that refuses it is still described from the letter's own answers.
    FileHandle v = openDevice(L"\\\\.\\" + std::wstring(1, wchar_t(letter)) + L":");
    if (v.ok()) {
        a.opened = true;
        a.extents = answer(v, windows::askExtents());
        a.length = answer(v, windows::askLength());
    }
    return windows::describeVolume(a);
}

// A disk is offered only when its first sector can be read: the system may
// name drives it cannot read (wine's stand-in drives among them). Its
// partitions are read by the engine, as on every system.
std::optional<windows::diskInfo> diskOf(int n) {
    const std::string path = "\\\\.\\PhysicalDrive" + std::to_string(n);
    FileHandle f = openDevice(toWide(path));
    if (!f.ok()) return std::nullopt;
    windows::DiskAnswers a;
    a.num = n;
    a.length = answer(f, windows::askLength());
    a.geometry = answer(f, windows::askGeometry());
    a.storage = answer(f, windows::askStorage());
    a.seekPenalty = answer(f, windows::askSeekPenalty());
    windows::diskInfo d = windows::describeDisk(a);
    // A disk whose described size is zero or less is dropped before any read.
    if (d.size <= 0) return std::nullopt;
    auto raw = std::make_shared<windows::HandleReader>(std::move(f));
    // The raw handle is wrapped in a SectorReader so that the first-sector read and the partition
    // walk may use any offset, length and buffer.
    auto reader = std::make_shared<windows::SectorReader>(raw, d.sector);
    Disk disk(reader, d.size, d.sector, path);
    Bytes first(size_t(d.sector));
    // A short read of sector 0, such as 0 of 512 bytes, drops the disk.
    if (disk.ReadAt(first, 0).n != int64_t(first.size())) return std::nullopt;
    PartTable t = Partitions(disk);
    d.style = t.style;
    d.parts = std::move(t.parts);
    return d;
}

}  // namespace

// Returns -1 when the drive cannot be opened; otherwise it returns whatever windows::seekPenalty
// makes of the query's bytes.
int seekPenalty(int n, const SysRoots&) {
    FileHandle f = openDevice(L"\\\\.\\PhysicalDrive" + std::to_wstring(n));
    if (!f.ok()) return -1;
    return windows::seekPenalty(answer(f, windows::askSeekPenalty()));
}

nlohmann::json devices(const SysRoots&) {
    std::vector<windows::volInfo> vols;
    const DWORD mask = ::GetLogicalDrives();
    // Bit i of the mask is letter 'A'+i, so a mask of 0b1100 lists C: and D:.
    for (int i = 0; i < 26; i++)
        if (mask & (1u << i))
            if (auto v = volumeOf(char('A' + i))) vols.push_back(*v);
    nlohmann::json out = {{"disks", nlohmann::json::array()}, {"vols", nlohmann::json::array()}};
    // Disks 0 to 31 are probed by number, gaps included, and an absent number simply fails to
    // open. The volumes are gathered first so that completeParts is given them for each disk.
    for (int n = 0; n < 32; n++)
        if (auto d = diskOf(n)) {
            windows::completeParts(*d, vols);
            out["disks"].push_back(nlohmann::json(windows::toJson(*d)));
        }
    for (const windows::volInfo& v : vols) out["vols"].push_back(nlohmann::json(windows::toJson(v)));
    return out;
}

}  // namespace qv
