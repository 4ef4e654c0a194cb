// Destination rules on a made-up Windows machine: disk 0 holds C:, disk 1
// holds D: and E:, disk 2 holds F: (also mounted in the folder D:\Mounted),
// and Z: is a network share; paths under "\new\" do not exist yet.
#include <gtest/gtest.h>

#include <map>

#include "platform/windows/dest_rules.h"

namespace qv::windows {
namespace {

struct Machine {
    struct Vol {
        std::string guid;
        int disk;
    };
    std::map<std::string, Vol> vols = {
        {"C:", {"\\\\?\\Volume{c0000000-0000-0000-0000-000000000000}\\", 0}},
        {"D:", {"\\\\?\\Volume{d0000000-0000-0000-0000-000000000000}\\", 1}},
        {"E:", {"\\\\?\\Volume{e0000000-0000-0000-0000-000000000000}\\", 1}},
        {"F:", {"\\\\?\\Volume{f0000000-0000-0000-0000-000000000000}\\", 2}},
    };
    std::vector<std::string> asked;  // every free-space root asked for

    static std::string up(std::string s) {
        for (char& c : s) c = char(std::toupper(uint8_t(c)));
        return s;
    }
    const Vol* byLetter(const std::string& path) const {
        auto it = vols.find(up(path.substr(0, 2)));
        return it == vols.end() ? nullptr : &it->second;
    }

    VolumeQueries queries() {
        VolumeQueries q;
        // The system answers in the case it likes: lower-case GUIDs, the path's own case.
        q.finalPath = [this](const std::string& path) -> std::string {
            if (path.find("\\new\\") != std::string::npos) return "";
            if (up(path).rfind("D:\\MOUNTED", 0) == 0) return vols.at("F:").guid + path.substr(10);
            const Vol* v = byLetter(path);
            return v ? v->guid + path.substr(3) : "";
        };
        q.volumeGUID = [this](const std::string& mp) -> std::string {
            if (mp.size() != 3 || mp[2] != '\\') return "";
            const Vol* v = byLetter(mp);
            return v ? v->guid : "";
        };
        q.extentOf = [this](const std::string& dev) -> VolExtent {
            for (const auto& [letter, v] : vols)
                if (up(v.guid) == up(dev) + "\\") return {v.disk, 1 << 20, true};
            return {};
        };
        q.freeBytes = [this](const std::string& root) -> std::optional<int64_t> {
            asked.push_back(root);
            if (root == "Z:\\" || byLetter(root)) return 5000000000;
            return std::nullopt;
        };
        return q;
    }
};

const DestSource volD{"D:", "\\\\?\\VOLUME{D0000000-0000-0000-0000-000000000000}\\", 1};
const DestSource volF{"F:", "\\\\?\\VOLUME{F0000000-0000-0000-0000-000000000000}\\", 2};
const DestSource disk1{"", "", 1};
const DestSource imageOnE{"E:", "", -1};
const DestSource imageOnShare{"\\\\NAS\\PHOTOS", "", -1};

TEST(WindowsDestRules, Table) {
    struct Case {
        const char* what;
        const DestSource* open;
        const char* lastKind;
        std::string path;
        bool sameVol, sameDisk, blocked;
    } cases[] = {
        {"the scanned volume itself", &volD, "vol", "D:\\recovered", true, true, true},
        {"lower-case letter", &volD, "vol", "d:\\recovered", true, true, true},
        {"a folder not made yet on it", &volD, "vol", "D:\\new\\folder", true, true, true},
        {"another volume of its disk", &volD, "vol", "E:\\out", false, true, false},
        {"another disk", &volD, "vol", "C:\\out", false, false, false},
        {"another disk's volume mounted in a folder of it", &volD, "vol", "D:\\Mounted\\out", false, false, false},
        {"the source mounted in a folder of another volume", &volF, "vol", "D:\\Mounted\\out", true, true, true},
        {"after a whole-disk scan, any volume of that disk", &disk1, "disk", "E:\\out", false, true, true},
        {"after a whole-disk scan, its first volume", &disk1, "disk", "D:\\out", false, true, true},
        {"after a whole-disk scan, another disk", &disk1, "disk", "C:\\out", false, false, false},
        {"an image does not count its drive", &imageOnE, "image", "E:\\out", false, false, false},
        {"an image on a share refuses that share", &imageOnShare, "image", "\\\\nas\\photos\\out", true, true, true},
        {"another share", &imageOnShare, "image", "\\\\nas\\other\\out", false, false, false},
        {"a path without a volume", &volD, "vol", "out", false, false, false},
        {"no source open", nullptr, "", "D:\\out", false, false, false},
    };
    Machine m;
    VolumeQueries q = m.queries();
    for (const Case& c : cases) {
        DestCheck got = checkDest(c.open, c.lastKind, c.path, q);
        EXPECT_EQ(got.sameVol, c.sameVol) << c.what;
        EXPECT_EQ(got.sameDisk, c.sameDisk) << c.what;
        EXPECT_EQ(got.blocked, c.blocked) << c.what;
        EXPECT_EQ(destBlocked(c.open, c.lastKind, c.path, q), c.blocked) << c.what;
    }
}

TEST(WindowsDestRules, FreeSpaceIsMeasuredAtTheVolumeRoot) {
    Machine m;
    VolumeQueries q = m.queries();
    EXPECT_EQ(checkDest(nullptr, "", "E:\\a\\b", q).free, 5000000000);
    EXPECT_EQ(checkDest(&volD, "vol", "\\\\nas\\photos\\x", q).free, -1) << "the share is not measurable here";
    EXPECT_EQ(checkDest(&volD, "vol", "relative\\x", q).free, -1);
    EXPECT_EQ(m.asked, (std::vector<std::string>{"E:\\", "\\\\NAS\\PHOTOS\\"})) << "no root guessed for a relative path";
}

TEST(WindowsDestRules, FirstOtherDrive) {
    Machine m;
    VolumeQueries q = m.queries();
    const std::vector<std::string> letters = {"C:", "D:", "E:", "F:"};
    EXPECT_EQ(firstOtherDrive(nullptr, "", letters, q), "C:\\");
    EXPECT_EQ(firstOtherDrive(&volD, "vol", {"D:", "E:", "F:"}, q), "E:\\");
    EXPECT_EQ(firstOtherDrive(&disk1, "disk", {"D:", "E:", "F:"}, q), "F:\\");
    EXPECT_EQ(firstOtherDrive(&disk1, "disk", {"D:", "E:"}, q), "");
}

TEST(WindowsDestRules, NameHelpers) {
    struct Case {
        std::string in, out;
    } parts[] = {{"C:\\x", "C:"},
                 {"c:", "C:"},
                 {"\\\\server\\share\\dir", "\\\\SERVER\\SHARE"},
                 {"//srv/sh/x", "\\\\SRV\\SH"},
                 {"\\\\server", ""},
                 {"\\\\server\\", ""},
                 {"\\\\.\\C:", ""},
                 {"\\\\?\\C:\\x", ""},
                 {"1:\\x", ""},
                 {"relative", ""},
                 {"", ""}};
    for (const Case& c : parts) EXPECT_EQ(volumePart(c.in), c.out) << c.in;

    EXPECT_EQ(volumeOfFinalPath("\\\\?\\Volume{ab12}\\Users\\x"), "\\\\?\\VOLUME{AB12}\\");
    EXPECT_EQ(volumeOfFinalPath("}\\odd"), "}\\ODD") << "not at position 0";
    EXPECT_EQ(mountPointOf("D:"), "D:\\");
    EXPECT_EQ(mountPointOf("D:\\\\"), "D:\\");
    EXPECT_EQ(volumeDevice("\\\\?\\VOLUME{AB12}\\"), "\\\\?\\VOLUME{AB12}");
}

}  // namespace
}  // namespace qv::windows
