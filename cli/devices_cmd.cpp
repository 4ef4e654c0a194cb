/*
 * Lists disks, their partitions and mounted volumes for the devices command, either as the JSON
 * from devices() or as two text tables. Fields are read through text and number, which return an
 * empty string or a fallback when a key is absent or of another type. Partitions and volumes are
 * named by their kernel device where sysfs shows one.
 */
#include "cli/devices_cmd.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/common.h"
#include "cli/text.h"
#include "engine/format.h"
#include "engine/lang/lang.h"
#include "host/devices.h"

namespace qv::cli {

namespace {

using nlohmann::json;

std::string text(const json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int64_t number(const json& j, const char* key, int64_t fallback = 0) {
    auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->get<int64_t>() : fallback;
}

std::string orDash(const std::string& s) { return s.empty() ? "-" : s; }

// The kernel's device for the partition of disk dev (for example /dev/sda)
// that starts at byte off, so it can be scanned on its own; "" when sysfs
// lists none there.
std::string partitionDevice(const std::string& dev, int64_t off) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Each partition of a disk is a subfolder of /sys/block/<disk> that holds a partition file;
    // the error code makes a missing folder yield no entries instead of throwing.
    fs::path disk = fs::path("/sys/block") / fs::path(dev).filename();
    for (const auto& e : fs::directory_iterator(disk, ec)) {
        if (!fs::exists(e.path() / "partition", ec)) continue;
        std::ifstream in(e.path() / "start");
        long long start = -1;
        // start counts 512-byte sectors: a start of 2048 matches off 1048576 and returns that
        // entry's name under /dev, such as /dev/sda1.
        if (in >> start && start * 512 == off) return "/dev/" + e.path().filename().string();
    }
    return "";
}

// The name a disk is opened by: its device path where the host gives one.
std::string diskName(const json& d) {
    std::string dev = text(d, "dev");
    // A disk without a device path is shown by its num through the localized disk label.
    return dev.empty() ? strf(L("디스크 %d"), int(number(d, "num"))) : dev;
}

void printDisks(const json& disks) {
    std::printf("%s\n", L("디스크 목록").c_str());
    std::vector<std::vector<std::string>> rows{{L("장치"), L("크기"), L("연결"), L("파티션 방식"), L("모델")}};
    for (const json& d : disks) {
        std::string model = text(d, "model");
        if (d.value("removable", false)) model += (model.empty() ? "" : " · ") + L("이동식");
        rows.push_back({diskName(d), humanSize(number(d, "size")), orDash(text(d, "bus")), orDash(text(d, "style")), orDash(model)});
        auto parts = d.find("parts");
        if (parts == d.end() || !parts->is_array()) continue;
        for (const json& p : *parts) {
            std::string where = text(p, "letter");
            // A partition row is indented by two spaces and falls back to #index when the disk has
            // no path or sysfs has no match. Its file system, label and mount place sit under the
            // bus, style and model columns.
            std::string part = text(d, "dev").empty() ? "" : partitionDevice(text(d, "dev"), number(p, "off"));
            rows.push_back({"  " + (part.empty() ? "#" + std::to_string(number(p, "index")) : part), humanSize(number(p, "size")), orDash(text(p, "fs")),
                            orDash(text(p, "label")), where.empty() ? "" : L("마운트 위치") + " " + where});
        }
    }
    printTable(rows, {false, true, false, false, false});
}

void printVolumes(const json& vols, const json& disks) {
    std::printf("\n%s\n", L("볼륨 목록").c_str());
    std::vector<std::vector<std::string>> rows{{L("마운트 위치"), L("파일시스템"), L("크기"), L("여유 공간"), L("장치"), L("이름")}};
    for (const json& v : vols) {
        std::string dev = text(v, "dev");
        // A volume with no device path but a disk number is matched to the disk whose num equals
        // it; the disk's fallback of -2 never equals a number of 0 or more.
        int64_t disk = number(v, "disk", -1);
        if (dev.empty() && disk >= 0)
            for (const json& d : disks)
                if (number(d, "num", -2) == disk) {
                    dev = partitionDevice(text(d, "dev"), number(v, "off"));
                    // Without a sysfs match the volume shows the disk's name instead.
                    if (dev.empty()) dev = diskName(d);
                }
        std::string label = text(v, "label");
        if (!text(v, "type").empty()) label += (label.empty() ? "" : " · ") + text(v, "type");
        rows.push_back({text(v, "letter"), orDash(text(v, "fs")), humanSize(number(v, "size")), humanSize(number(v, "free")),
                        orDash(dev), label});
    }
    printTable(rows, {false, false, true, true, false, false});
}

}  // namespace

void addDevicesOptions(CLI::App& cmd, DevicesArgs& a) {
    cmd.add_flag("--json", a.json, "Print one JSON object ({\"disks\": [...], \"vols\": [...]}) instead of text");
}

void printDevices(const json& list) {
    const json empty = json::array();
    // Missing keys become an empty array, so both tables still print their headers.
    const json& disks = list.contains("disks") ? list["disks"] : empty;
    const json& vols = list.contains("vols") ? list["vols"] : empty;
    printDisks(disks);
    printVolumes(vols, disks);
    if (disks.empty() && vols.empty())
        std::printf("\n%s\n", L("장치를 찾지 못했습니다 (디스크를 읽으려면 root 권한이 필요할 수 있습니다)").c_str());
}

int devicesCommand(const DevicesArgs& a) {
    json list = devices();
    for (const char* k : {"disks", "vols"})
        if (!list.contains(k) || list[k].is_null()) list[k] = json::array();
    // An indent of -1 prints compact JSON, and the replace handler substitutes invalid UTF-8
    // instead of throwing.
    if (a.json) std::printf("%s\n", list.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    else printDevices(list);
    return ExitOk;
}

}  // namespace qv::cli
