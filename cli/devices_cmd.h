// The devices command: disks with their partitions and the mounted volumes,
// so a user can find what to scan.
#pragma once
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

namespace qv::cli {

struct DevicesArgs {
    bool json = false;
};

void addDevicesOptions(CLI::App& cmd, DevicesArgs& a);
int devicesCommand(const DevicesArgs& a);
// The text listing of a device list (the devices() record).
void printDevices(const nlohmann::json& list);

}  // namespace qv::cli
