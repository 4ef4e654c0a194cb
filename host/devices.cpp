// Placeholder until the device layer lands: no devices, image sources only.
#include "host/devices.h"

#include "engine/lang/lang.h"
#include "host/platform/linux/file_reader.h"

namespace qv {

void from_json(const nlohmann::json& j, SourceSpec& s) {
    s.kind = j.value("kind", std::string());
    s.letter = j.value("letter", std::string());
    s.disk = j.value("disk", 0);
    s.path = j.value("path", std::string());
    s.off = j.value("off", int64_t{0});
    s.size = j.value("size", int64_t{0});
}
void to_json(nlohmann::json& j, const SourceSpec& s) {
    j = {{"kind", s.kind}, {"letter", s.letter}, {"disk", s.disk}, {"path", s.path}, {"off", s.off}, {"size", s.size}};
}

nlohmann::json devices(const SysRoots&) { return {{"disks", nlohmann::json::array()}, {"vols", nlohmann::json::array()}}; }

std::shared_ptr<Opened> openSource(const SourceSpec& src, std::string& err, const SysRoots&) {
    if (src.kind != "image") {
        err = L("알 수 없는 원본");
        return nullptr;
    }
    auto r = FileReader::open(src.path, err);
    if (!r) return nullptr;
    auto o = std::make_shared<Opened>();
    o->d = std::make_shared<Disk>(r, r->size(), r->sectorSize(), src.path);
    o->name = src.path;
    o->close = [r] { r->close(); };
    return o;
}

int seekPenalty(int, const SysRoots&) { return -1; }
DestConflict destConflict(const Opened&, const std::string&, const SysRoots&) { return {}; }
bool destBlocked(const Opened*, const std::string&, const std::string&, const SysRoots&) { return false; }
std::string firstOtherDrive(const Opened*, const std::string&, const SysRoots&) { return ""; }
nlohmann::json checkDest(const Opened*, const std::string&, const std::string&, const SysRoots&) {
    return {{"sameVol", false}, {"sameDisk", false}, {"free", -1}, {"blocked", false}};
}
nlohmann::json listDir(const std::string&, std::string& err) {
    err = "not built yet";
    return nullptr;
}

}  // namespace qv
