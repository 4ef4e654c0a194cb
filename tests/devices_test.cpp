// Device layer: disks and volumes from made-up sysfs and mount tables, the
// destination checks, the folder browser, and real loop devices as root.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "engine/lang/lang.h"
#include "engine/partitions.h"
#include "host/devices.h"
#include "platform/linux/file_reader.h"
#include "platform/linux/mounts.h"
#include "platform/linux/sysfs.h"
#include "tests/support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using njson = nlohmann::json;
using test::TempDir;

// Runs a program without a shell; answers its exit code and, when asked, its
// standard output (a daemon such as ntfs-3g keeps a captured pipe open, so
// mounts run uncaptured).
struct Cmd {
    int code = -1;
    std::string out;
};
// Forks and execs args[0] through PATH, so no shell ever parses the arguments. With capture, the
// child's stdout is the pipe. Without it, stdout goes to /dev/null and the read loop ends as soon
// as the child's copies of the pipe are gone. stderr is always discarded. If pipe() fails, the
// default Cmd with code -1 comes back and nothing runs.
Cmd run(const std::vector<std::string>& args, bool capture = true) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        dup2(capture ? fds[1] : null, 1);
        dup2(null, 2);
        // Both pipe ends must be closed in the child; an open write end here would keep the
        // parent's read from ever reaching end of file.
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails, so a missing program reports 127 without running the
        // parent's cleanup in the child.
        _exit(127);
    }
    // The parent drops its write end so the read below ends once every writer (the child and
    // anything it leaves behind) has closed stdout.
    close(fds[1]);
    Cmd c;
    char buf[256];
    // Reads until end of file or error, so the whole output is collected however large it is, 256
    // bytes at a time.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) c.out.append(buf, size_t(n));
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    // A child killed by a signal reports -1 like a failed pipe. The trailing newlines are then
    // trimmed, so losetup's "/dev/loopN\n" becomes a usable device path.
    c.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    while (!c.out.empty() && c.out.back() == '\n') c.out.pop_back();
    return c;
}

// Makes any missing parent folders, so nested attributes such as "device/vendor" or
// "queue/rotational" can be written directly. A newline is appended, as sysfs attribute files
// have.
void writeFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text << "\n";
}

// A made-up machine: sysfs, proc and dev trees plus real folders to mount on.
class FakeMachine {
public:
    // Creates the sysfs, proc and dev roots under the temporary folder, plus the sys/block and
    // sys/dev/block folders that disk() and devLink() fill with links.
    FakeMachine() {
        roots.sys = tmp / "sys";
        roots.proc = tmp / "proc";
        roots.dev = tmp / "dev";
        fs::create_directories(roots.sys + "/block");
        fs::create_directories(roots.sys + "/dev/block");
        fs::create_directories(roots.dev);
    }

    // A whole disk under devices/<busPath>/<name>, sizes in 512-byte units.
    fs::path disk(const std::string& name, const std::string& majmin, const std::string& busPath, int64_t sectors,
                  const std::map<std::string, std::string>& attrs = {}) {
        // The real disk folder sits at the bus path. sys/block/<name> and sys/dev/block/<maj:min>
        // are relative links to it, so the bus can be read back from the resolved path. Size
        // counts 512-byte units: 1000 gives a listed size of 512000.
        fs::path dir = fs::path(roots.sys) / "devices" / busPath / "block" / name;
        writeFile(dir / "dev", majmin);
        writeFile(dir / "size", std::to_string(sectors));
        for (const auto& [k, v] : attrs) writeFile(dir / k, v);
        // The link is relative to sys/block, so it still resolves however deep the temporary
        // folder is.
        fs::create_directory_symlink(fs::relative(dir, fs::path(roots.sys) / "block"),
                                     fs::path(roots.sys) / "block" / name);
        devLink(majmin, dir);
        // The folder is returned so that part() can nest partitions inside it, as sysfs does.
        return dir;
    }
    void part(const fs::path& diskDir, const std::string& name, const std::string& majmin, int64_t start,
              int64_t sectors) {
        // A partition is a subfolder of its disk, marked by partition=1, with start and size in
        // sectors. Its maj:min link lets it be found from a mount table entry.
        fs::path dir = diskDir / name;
        writeFile(dir / "partition", "1");
        writeFile(dir / "start", std::to_string(start));
        writeFile(dir / "size", std::to_string(sectors));
        writeFile(dir / "dev", majmin);
        devLink(majmin, dir);
    }
    // The device node: a regular file (or a link to a fixture image).
    void node(const std::string& name, const std::string& target = "") {
        // Without a target the node is a 4096-byte file of 'd' bytes, which holds no partition
        // table. With a target it is a symlink, so opening the node reads the fixture image.
        fs::path p = fs::path(roots.dev) / name;
        if (target.empty())
            std::ofstream(p) << std::string(4096, 'd');
        else
            fs::create_symlink(target, p);
    }
    // A real folder to serve as a mount point.
    std::string folder(const std::string& name) {
        // The folder is real, so statvfs and path resolution on it work; its path serves as the
        // mount point and the volume's "letter".
        fs::create_directories(tmp.p / "mnt" / name);
        return (tmp.p / "mnt" / name).string();
    }
    // Written as proc/self/mountinfo under the fake proc root. Callers must escape spaces in mount
    // points themselves.
    void mountinfo(const std::string& text) { writeFile(fs::path(roots.proc) / "self" / "mountinfo", text); }

    TempDir tmp;
    SysRoots roots;

private:
    // Fills sys/dev/block/<maj:min> with a link relative to that folder, the lookup path from a
    // mount's device number to its sysfs entry.
    void devLink(const std::string& majmin, const fs::path& dir) {
        fs::path link = fs::path(roots.sys) / "dev" / "block" / majmin;
        fs::create_directory_symlink(fs::relative(dir, link.parent_path()), link);
    }
};

// Builds one mountinfo line with parent id 1, fixed options, a single optional tag and the "-"
// separator. For example mountLine(20, "8:2", "/m/a", "ntfs3", "/dev/sda2") gives "20 1 8:2 / /m/a
// rw,relatime shared:1 - ntfs3 /dev/sda2 rw\n". A root other than "/" marks a bind mount of a
// subfolder.
std::string mountLine(int id, const std::string& majmin, const std::string& point, const std::string& fstype,
                      const std::string& source, const std::string& root = "/") {
    return std::to_string(id) + " 1 " + majmin + " " + root + " " + point + " rw,relatime shared:1 - " + fstype + " " +
           source + " rw\n";
}

// Linear search for the first element whose key equals value. The pointer aims into list and stays
// valid only while list lives. A missing key throws from at(); no match gives nullptr.
const njson* findBy(const njson& list, const char* key, const njson& value) {
    for (const njson& j : list)
        if (j.at(key) == value) return &j;
    return nullptr;
}

TEST(MountInfo, ParsesFieldsEscapesAndOptionalTags) {
    // The first line carries two optional tags before "-" and an escaped space. The garbage line
    // must be dropped rather than fail the parse, which leaves two mounts.
    auto m = mounts::parse(
        "36 35 98:0 /mnt1 /mnt/my\\040disk rw,noatime master:1 shared:7 - ext3 /dev/root rw,errors=continue\n"
        "garbage line\n"
        "40 1 0:33 / /run rw - tmpfs tmpfs rw\n");
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].majmin, "98:0");
    EXPECT_EQ(m[0].root, "/mnt1");
    EXPECT_EQ(m[0].point, "/mnt/my disk");
    EXPECT_EQ(m[0].fstype, "ext3");
    EXPECT_EQ(m[0].source, "/dev/root");
    EXPECT_EQ(m[1].point, "/run");
}

TEST(MountInfo, HoldingPicksLongestPrefixOfTheRealPath) {
    TempDir t;
    fs::create_directories(t.p / "a" / "b");
    fs::create_directories(t.p / "ab");
    fs::create_directory_symlink(t.p / "a" / "b", t.p / "link");
    // Three nested mounts: the root, a, and a/b. Each case names the mount expected to hold the
    // path.
    std::vector<mounts::Mount> all{{"1:0", "/", "/", "ext4", "/dev/x"},
                                   {"1:1", "/", (t.p / "a").string(), "ext4", "/dev/y"},
                                   {"1:2", "/", (t.p / "a" / "b").string(), "ext4", "/dev/z"}};
    struct Case {
        std::string path;
        std::string majmin;
    } cases[] = {
        {(t.p / "a" / "b" / "not" / "yet").string(), "1:2"},  // nearest existing ancestor
        {(t.p / "ab").string(), "1:0"},                       // "/a" is no prefix of "/ab"
        {(t.p / "a").string(), "1:1"},
        {(t.p / "link" / "new").string(), "1:2"},  // through the link
    };
    // holding() resolves links and missing tails first, then compares whole path components. That
    // is why "ab" falls back to the root mount even though the text "/a" is a prefix of "/ab".
    for (const Case& c : cases) {
        auto m = mounts::holding(all, c.path);
        ASSERT_TRUE(m) << c.path;
        EXPECT_EQ(m->majmin, c.majmin) << c.path;
    }
}

TEST(Devices, ListsDisksFromSysfsWithTheirFacts) {
    test::LangGuard lang("en");
    FakeMachine m;
    // The sector size 520 is not accepted and gives 512 in the table below, while 8192 on sdb also
    // becomes 512 and 4096 on the NVMe disk is kept.
    m.disk("sda", "8:0", "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", 1000,
           {{"device/vendor", "ATA     "}, {"device/model", "Samsung SSD 860 "}, {"device/serial", " S3Z "},
            {"queue/rotational", "0"}, {"queue/logical_block_size", "520"}, {"removable", "0"}});
    m.disk("sdb", "8:16", "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0", 2000,
           {{"device/vendor", "SanDisk"}, {"device/model", "Cruzer"}, {"removable", "1"},
            {"queue/logical_block_size", "8192"}});
    m.disk("nvme0n1", "259:0", "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", 3000,
           {{"device/model", "WDC PC SN730"}, {"serial", "21AB"}, {"queue/rotational", "0"},
            {"queue/logical_block_size", "4096"}});
    m.disk("vda", "254:0", "pci0000:00/0000:00:02.0/virtio1", 4000,
           {{"device/vendor", "0x1af4"}, {"queue/rotational", "1"}});
    // A loop device is listed only when it has a backing file. loop1, zram0 and sr0 (zero size, no
    // medium) are expected to be left out.
    m.disk("loop0", "7:0", "virtual", 100, {{"loop/backing_file", "/tmp/disk.img"}});
    m.disk("loop1", "7:1", "virtual", 100);  // not backed
    m.disk("zram0", "252:0", "virtual", 100);
    m.disk("sr0", "11:0", "pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0", 0);  // no medium
    m.disk("mmcblk0", "179:0", "platform/mmc0/mmc0:0001", 500, {{"device/type", "MMC"}});

    njson d = devices(m.roots);
    std::vector<std::string> devs;
    for (const njson& j : d["disks"]) devs.push_back(j["dev"]);
    const std::string dev = m.roots.dev + "/";
    // Disks come sorted by name, and "num" is the position in that order: loop0 is 0 and vda is 5.
    EXPECT_EQ(devs, (std::vector<std::string>{dev + "loop0", dev + "mmcblk0", dev + "nvme0n1", dev + "sda",
                                              dev + "sdb", dev + "vda"}));
    struct Want {
        const char* name;
        int num;
        const char* model;
        const char* serial;
        const char* bus;
        bool removable;
        int ssd;
        int sector;
        int64_t size;
    } want[] = {
        {"loop0", 0, "", "", "Virtual", false, -1, 512, 100 * 512},
        {"mmcblk0", 1, "", "", "MMC", false, -1, 512, 500 * 512},
        {"nvme0n1", 2, "WDC PC SN730", "21AB", "NVMe", false, 1, 4096, 3000 * 512},
        {"sda", 3, "ATA Samsung SSD 860", "S3Z", "SATA", false, 1, 512, 1000 * 512},
        {"sdb", 4, "SanDisk Cruzer", "", "USB", true, -1, 512, 2000 * 512},
        {"vda", 5, "", "", "Virtual", false, 0, 512, 4000 * 512},
    };
    for (const Want& w : want) {
        const njson* j = findBy(d["disks"], "dev", dev + w.name);
        ASSERT_TRUE(j) << w.name;
        EXPECT_EQ((*j)["num"], w.num) << w.name;
        EXPECT_EQ((*j)["model"], w.model) << w.name;
        EXPECT_EQ((*j)["serial"], w.serial) << w.name;
        EXPECT_EQ((*j)["bus"], w.bus) << w.name;
        EXPECT_EQ((*j)["removable"], w.removable) << w.name;
        EXPECT_EQ((*j)["ssd"], w.ssd) << w.name;
        EXPECT_EQ((*j)["sector"], w.sector) << w.name;
        EXPECT_EQ((*j)["size"], w.size) << w.name;
        // no device node here: listed without a partition table
        EXPECT_EQ((*j)["style"], "") << w.name;
        EXPECT_TRUE((*j)["parts"].empty()) << w.name;
    }
    // seekPenalty agrees with each disk's "ssd" value for its number (nvme0n1 is 1, vda 0, loop0
    // -1), and gives -1 for a number with no disk.
    EXPECT_EQ(seekPenalty(2, m.roots), 1);
    EXPECT_EQ(seekPenalty(5, m.roots), 0);
    EXPECT_EQ(seekPenalty(0, m.roots), -1);
    EXPECT_EQ(seekPenalty(9, m.roots), -1);
}

// gpt.img: p1 "QV FAT16", p2 "QV NTFS", p3 "QV exFAT", p4 "Linux data 한글" without a file system.
struct GptMachine : FakeMachine {
    // Puts the fixture on sda, a 1<<19-sector disk whose node links to gpt.img. Its four
    // partitions are numbered 8:1 to 8:4, with byte offsets and sizes divided by 512. sdb is a
    // removable 1<<16-sector disk with a blank node.
    GptMachine() {
        auto img = test::openFixture("gpt.img");
        parts = Partitions(*img).parts;
        fs::path sda = disk("sda", "8:0", "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", 1 << 19,
                            {{"removable", "0"}});
        node("sda", test::fixture("gpt.img"));
        for (size_t i = 0; i < parts.size(); i++)
            part(sda, "sda" + std::to_string(i + 1), "8:" + std::to_string(i + 1), parts[i].Off / 512,
                 parts[i].Size / 512);
        fs::path sdb = disk("sdb", "8:16", "pci0000:00/0000:00:14.0/usb1/1-1/host6/target6:0:0/6:0:0:0", 1 << 16,
                            {{"removable", "1"}});
        (void)sdb;
        // sda2, sda4 and sdb get blank nodes, and the errors test deletes sdb to make opening it
        // fail.
        node("sda2");
        node("sda4");
        node("sdb");
        a = folder("a");
        b = folder("b");
        c = folder("c with space");
        bind = folder("bind");
        // "c with space" holds two spaces, so both are escaped to \040 the way mountinfo writes
        // them. The replace assumes the temporary path itself has none.
        std::string cEsc = c;
        cEsc.replace(cEsc.find(' '), 1, "\\040");
        cEsc.replace(cEsc.find(' '), 1, "\\040");
        // Six mounts: sda2 on a, sda4 on b, the whole sdb on c, a tmpfs over all the folders, an
        // NFS share, and a bind of sda2's /sub onto bind. The tmpfs, the NFS share and the bind
        // should not become volumes.
        mountinfo(mountLine(20, "8:2", a, "ntfs3", "/dev/sda2") + mountLine(21, "8:4", b, "ext4", "/dev/sda4") +
                  mountLine(22, "8:16", cEsc, "vfat", "/dev/sdb") + mountLine(23, "0:40", tmp / "mnt", "tmpfs", "tmpfs") +
                  mountLine(24, "0:41", tmp / "mnt/nfs", "nfs4", "server:/export") +
                  mountLine(25, "8:2", bind, "ntfs3", "/dev/sda2", "/sub"));
    }
    std::vector<Part> parts;
    std::string a, b, c, bind;
};

TEST(Devices, VolumesFromTheMountTableCompleteThePartitions) {
    test::LangGuard lang("en");
    GptMachine m;
    ASSERT_EQ(m.parts.size(), 4u);
    njson d = devices(m.roots);

    // tmpfs, nfs and the bind mount of sda2 are not listed
    ASSERT_EQ(d["vols"].size(), 3u);
    // Volumes keep mount table order, so index 0 is a and index 2 is c. The offset and size come
    // from the sysfs partition, not the file system.
    const njson& va = d["vols"][0];
    EXPECT_EQ(va["letter"], m.a);
    EXPECT_EQ(va["fs"], "ntfs3");
    EXPECT_EQ(va["disk"], 0);
    EXPECT_EQ(va["off"], m.parts[1].Off);
    EXPECT_EQ(va["size"], m.parts[1].Size);  // the device size wins over the file system's
    EXPECT_EQ(va["type"], "");
    // c is the whole removable sdb, so its offset is 0 and its type is "Removable".
    const njson& vc = d["vols"][2];
    EXPECT_EQ(vc["letter"], m.c);
    EXPECT_EQ(vc["disk"], 1);
    EXPECT_EQ(vc["off"], 0);
    EXPECT_EQ(vc["type"], "Removable");
    EXPECT_GT(vc["free"].get<int64_t>(), 0);  // statvfs of the real folder

    // With a readable node, sda's own partition table is parsed; mounts fill in the letters and,
    // where the table found none, the file system type.
    const njson& sda = d["disks"][0];
    EXPECT_EQ(sda["style"], "GPT");
    ASSERT_EQ(sda["parts"].size(), 4u);
    EXPECT_EQ(sda["parts"][0]["letter"], "");
    EXPECT_EQ(sda["parts"][1]["letter"], m.a);
    EXPECT_EQ(sda["parts"][1]["fs"], "NTFS");  // its own file system stays
    EXPECT_EQ(sda["parts"][1]["label"], "QV NTFS");
    EXPECT_EQ(sda["parts"][3]["letter"], m.b);
    EXPECT_EQ(sda["parts"][3]["fs"], "ext4");  // an empty file system is filled from the mount
    EXPECT_EQ(sda["parts"][3]["label"], "Linux data 한글");
}

TEST(Devices, BasicDataPartitionTakesTheVolumeLabel) {
    // A small GPT made by sgdisk: only the generic name gives way to the volume's label.
    TempDir t;
    // An 8 MiB blank image, partitioned by sgdisk: p1 named "Basic data partition" starts at
    // sector 2048 and spans 2 MiB (4096 sectors), and p2 named "Data" follows it.
    std::string img = t / "names.img";
    { std::ofstream(img).close(); }
    fs::resize_file(img, 8 << 20);
    ASSERT_EQ(run({"sgdisk", "-n1:2048:+2M", "-c1:Basic data partition", "-n2:0:+2M", "-c2:Data", img}).code, 0);
    FakeMachine m;
    // 16384 sectors is the image's 8 MiB, and the partition starts and sizes repeat what sgdisk
    // was asked for.
    fs::path sda = m.disk("sda", "8:0", "pci0000:00/ata1/host0/target0:0:0", 16384);
    m.node("sda", img);
    m.part(sda, "sda1", "8:1", 2048, 4096);
    m.part(sda, "sda2", "8:2", 2048 + 4096, 4096);
    std::string a = m.folder("a"), b = m.folder("b");
    m.mountinfo(mountLine(1, "8:1", a, "ext4", "/dev/sda1") + mountLine(2, "8:2", b, "ext4", "/dev/sda2"));
    njson parts = devices(m.roots)["disks"][0]["parts"];
    ASSERT_EQ(parts.size(), 2u);
    // Neither partition holds a file system, so the generic name is replaced by the empty volume
    // label while the real name "Data" stays.
    EXPECT_EQ(parts[0]["label"], "");  // the volume's label, here empty
    EXPECT_EQ(parts[1]["label"], "Data");
    EXPECT_EQ(parts[0]["letter"], a);
    EXPECT_EQ(parts[1]["letter"], b);
}

// Labels come from the file systems themselves (libblkid): partitions with no
// name of their own are called by their label, and so are mounted volumes.
TEST(Devices, LabelsReadFromTheFileSystems) {
    auto img = test::openFixture("mbr.img");
    std::vector<Part> parts = Partitions(*img).parts;
    ASSERT_GE(parts.size(), 4u);
    FakeMachine m;
    // The disk size is taken from the image, and partitions use the table's own index, so logical
    // partitions keep their numbers (such as sda5) instead of being renumbered.
    fs::path sda = m.disk("sda", "8:0", "pci0000:00/ata1/host0/target0:0:0", int64_t(img->Size() / 512));
    m.node("sda", test::fixture("mbr.img"));
    for (size_t i = 0; i < parts.size(); i++)
        m.part(sda, "sda" + std::to_string(parts[i].Index), "8:" + std::to_string(parts[i].Index), parts[i].Off / 512,
               parts[i].Size / 512);
    // A removable stick whose node is the fat16 image, mounted whole on a folder whose name holds
    // one space.
    m.disk("sdb", "8:16", "pci0000:00/0000:00:14.0/usb1/1-1/host6/target6:0:0/6:0:0:0",
           int64_t(fs::file_size(test::fixture("fat16.img")) / 512), {{"removable", "1"}});
    m.node("sdb", test::fixture("fat16.img"));
    std::string stick = m.folder("PHOTOS stick");
    std::string stickEsc = stick;
    stickEsc.replace(stickEsc.find(' '), 1, "\\040");
    m.mountinfo(mountLine(1, "8:16", stickEsc, "vfat", "/dev/sdb"));
    njson d = devices(m.roots);

    std::map<std::string, std::string> labelOf;
    for (const njson& p : d["disks"][0]["parts"]) {
        // Partition "dev" values are expected under /dev even though the disk's own "dev" uses the
        // fake dev root.
        if (p["fs"] == "") continue;  // the extended partition holds no file system
        labelOf[p["fs"]] = p["label"];
        EXPECT_EQ(p["dev"], "/dev/sda" + std::to_string(p["index"].get<int>()));
    }
    EXPECT_EQ(labelOf, (std::map<std::string, std::string>{
                           {"FAT", "DISKFAT16"}, {"NTFS", "DISKNTFS"}, {"FAT32", "DISKFAT32"}, {"exFAT", "DISKEXFAT"}}));
    const njson* v = findBy(d["vols"], "letter", stick);
    ASSERT_NE(v, nullptr) << d["vols"].dump();
    // A mounted volume reports its file system's label and the mount's source as its device.
    EXPECT_EQ((*v)["label"], "QVFAT16");
    EXPECT_EQ((*v)["dev"], "/dev/sdb");
}

TEST(Devices, DestinationChecksFollowVolumeAndDisk) {
    test::LangGuard lang("en");
    GptMachine m;
    std::string err;
    // The trailing slash is accepted, and the volume is found on disk 0. The name keeps the path
    // exactly as given.
    auto vol = openSource(SourceSpec{.kind = "vol", .letter = m.a + "/"}, err, m.roots);
    ASSERT_TRUE(vol) << err;
    EXPECT_EQ(vol->name, m.a + "/ drive");
    EXPECT_EQ(vol->disk, 0);
    auto whole = openSource(SourceSpec{.kind = "disk", .disk = 0}, err, m.roots);
    ASSERT_TRUE(whole) << err;
    EXPECT_EQ(whole->name, "Disk 0");
    EXPECT_EQ(whole->d->Size(), fs::file_size(test::fixture("gpt.img")));
    std::ofstream(m.a + "/x.img") << std::string(4096, 'i');
    // Positional fields: kind, letter, disk number, image path. An image has no disk, so its
    // number is -1.
    auto image = openSource(SourceSpec{"image", "", 0, m.a + "/x.img"}, err, m.roots);
    ASSERT_TRUE(image) << err;
    EXPECT_EQ(image->name, "x.img");
    EXPECT_EQ(image->disk, -1);

    struct Case {
        const Opened* open;
        std::string kind;
        std::string dest;
        bool sameVol, sameDisk, blocked;
    } cases[] = {
        {vol.get(), "vol", m.a + "/out/new", true, true, true},
        {vol.get(), "vol", m.bind + "/x", true, true, true},  // same file system through a bind mount
        {vol.get(), "vol", m.b, false, true, false},          // another partition of the same disk
        {vol.get(), "disk", m.b, false, true, true},          // ... refused once the whole disk was scanned
        {vol.get(), "vol", m.c, false, false, false},
        {whole.get(), "disk", m.a, false, true, true},
        {whole.get(), "disk", m.c + "/sub", false, false, false},
        {image.get(), "image", m.a + "/out", false, false, false},  // an image never blocks by disk
        {nullptr, "", m.a, false, false, false},
    };
    for (const Case& c : cases) {
        njson j = checkDest(c.open, c.kind, c.dest, m.roots);
        SCOPED_TRACE(c.dest + " kind " + c.kind);
        EXPECT_EQ(j["sameVol"], c.sameVol);
        EXPECT_EQ(j["sameDisk"], c.sameDisk);
        EXPECT_EQ(j["blocked"], c.blocked);
        EXPECT_EQ(destBlocked(c.open, c.kind, c.dest, m.roots), c.blocked);
        EXPECT_GT(j["free"].get<int64_t>(), 0);
    }
    // The first volume not refused: after a it is b, after the whole sda it is c, and with no
    // source it is the first volume, a.
    EXPECT_EQ(firstOtherDrive(vol.get(), "vol", m.roots), m.b);
    EXPECT_EQ(firstOtherDrive(whole.get(), "disk", m.roots), m.c);
    EXPECT_EQ(firstOtherDrive(nullptr, "", m.roots), m.a);
    vol->close();
    whole->close();
    image->close();
}

// Disks are numbered by their order on the system, so a stick plugged in (or a
// loop device set up) while a source is open renumbers the others; the checks
// must still tell the source's own disk from the rest.
TEST(Devices, DestinationChecksSurviveDisksBeingRenumbered) {
    GptMachine m;
    std::string err;
    // Both sources are opened before the renumbering; onC records disk 1 (sdb).
    auto onA = openSource(SourceSpec{.kind = "vol", .letter = m.a}, err, m.roots);
    ASSERT_TRUE(onA) << err;
    auto onC = openSource(SourceSpec{.kind = "vol", .letter = m.c}, err, m.roots);
    ASSERT_TRUE(onC) << err;
    ASSERT_EQ(onC->disk, 1);
    // After this, the number 1 stored in onC names sda. The expectations show the checks still
    // compare against sdb, not against whatever disk now holds that number.
    m.disk("loop0", "7:0", "virtual", 1 << 12);  // sorts first: sda becomes 1, sdb 2
    EXPECT_EQ(checkDest(onC.get(), "disk", m.a, m.roots)["sameDisk"], false);
    EXPECT_EQ(checkDest(onC.get(), "disk", m.a, m.roots)["blocked"], false);
    EXPECT_EQ(checkDest(onA.get(), "disk", m.b, m.roots)["sameDisk"], true);
    EXPECT_EQ(checkDest(onA.get(), "disk", m.b, m.roots)["blocked"], true);
    EXPECT_EQ(firstOtherDrive(onA.get(), "disk", m.roots), m.c);
    onA->close();
    onC->close();
}

TEST(Devices, OpenErrorsNameTheDeviceAndKeepTheTexts) {
    test::LangGuard lang("en");
    GptMachine m;
    // Without sdb's node, any open of sdb fails at the device, producing the error text below.
    fs::remove(fs::path(m.roots.dev) / "sdb");
    std::string err;
    EXPECT_FALSE(openSource(SourceSpec{"disk", "", 1}, err, m.roots));
    // rfind(prefix, 0) == 0 tests that err starts with prefix. The message names the disk number
    // and the device path, followed by the system's error text.
    EXPECT_EQ(err.rfind("Cannot open disk 1 (administrator rights required): " + m.roots.dev + "/sdb: ", 0), 0u) << err;
    // No disk 7 exists, so the message stops before any device path.
    EXPECT_FALSE(openSource(SourceSpec{"disk", "", 7}, err, m.roots));
    EXPECT_EQ(err.rfind("Cannot open disk 7 (administrator rights required): ", 0), 0u) << err;
    EXPECT_FALSE(openSource(SourceSpec{"vol", m.c}, err, m.roots));
    EXPECT_EQ(err.rfind("Cannot open drive " + m.c + " (administrator rights required): " + m.roots.dev + "/sdb: ", 0),
              0u)
        << err;
    // No mount covers /not/mounted (the table has no root mount), so no device is named.
    EXPECT_FALSE(openSource(SourceSpec{"vol", "/not/mounted"}, err, m.roots));
    EXPECT_EQ(err.rfind("Cannot open drive /not/mounted (administrator rights required): ", 0), 0u) << err;
    EXPECT_FALSE(openSource(SourceSpec{"image", "", 0, m.tmp / "missing.img"}, err, m.roots));
    EXPECT_NE(err.find("missing.img"), std::string::npos) << err;
    EXPECT_FALSE(openSource(SourceSpec{"tape"}, err, m.roots));
    EXPECT_EQ(err, "Unknown source");
}

TEST(ListDir, SortedFoldersAndFilesWithSizes) {
    TempDir t;
    fs::create_directories(t.p / "b dir");
    fs::create_directories(t.p / "a dir");
    std::ofstream(t / "z.txt") << "abc";
    std::ofstream(t / "y.bin") << "";
    std::string err;
    // The "/./" tail must be canonicalised: "path" is the real folder and "parent" is its real
    // parent.
    njson j = listDir(t.str() + "/./", err);
    ASSERT_TRUE(err.empty()) << err;
    EXPECT_EQ(j["path"], fs::canonical(t.p).string());
    EXPECT_EQ(j["parent"], fs::canonical(t.p).parent_path().string());
    EXPECT_EQ(j["dirs"], njson({"a dir", "b dir"}));
    // Folders and files come sorted by name in separate lists, and each file carries its size in
    // bytes under "s".
    EXPECT_EQ(j["files"], njson::parse(R"([{"n":"y.bin","s":0},{"n":"z.txt","s":3}])"));

    // The root folder has no parent, so "parent" is empty.
    EXPECT_EQ(listDir("/", err)["parent"], "");
    // A missing path or a plain file yields null with an error; the first error must name the
    // path.
    EXPECT_TRUE(listDir(t / "missing", err).is_null());
    EXPECT_NE(err.find("missing"), std::string::npos);
    err.clear();
    EXPECT_TRUE(listDir(t / "z.txt", err).is_null());
    EXPECT_FALSE(err.empty());
}

TEST(ListDir, EmptyPathIsHomeAndListsStopAt5000) {
    TempDir t;
    // HOME is saved and restored straight after the call, before any assertion could end the test
    // with the variable still changed.
    const char* old = std::getenv("HOME");
    std::string saved = old ? old : "";
    setenv("HOME", t.str().c_str(), 1);
    fs::create_directories(t.p / "sub");
    // The names run from f10000 to f15000, all five digits, so name order is numeric order.
    for (int i = 0; i < 5001; i++) std::ofstream(t / ("f" + std::to_string(10000 + i))).close();
    std::string err;
    njson j = listDir("", err);
    if (old) setenv("HOME", saved.c_str(), 1); else unsetenv("HOME");
    ASSERT_TRUE(err.empty()) << err;
    EXPECT_EQ(j["path"], fs::canonical(t.p).string());
    EXPECT_EQ(j["dirs"], njson({"sub"}));  // folders come first
    // The folder plus 4999 files makes 5000 entries in all; files are cut off in name order, so
    // the last one kept is f10000+4998.
    ASSERT_EQ(j["files"].size(), 4999u);
    EXPECT_EQ(j["files"].back()["n"], "f14998");
}

// A descriptor closed under a read must never be read again once the
// system hands its number to another file.
TEST(FileReaderClose, ReadsInFlightNeverSeeAReusedDescriptor) {
    TempDir t;
    std::ofstream(t / "x.img") << std::string(1 << 16, 'X');
    std::ofstream(t / "y.img") << std::string(1 << 16, 'Y');
    std::string err;
    // Twenty rounds, since the race between close and the reads in flight shows up only by chance.
    for (int round = 0; round < 20; round++) {
        auto r = FileReader::open(t / "x.img", err);
        ASSERT_TRUE(r) << err;
        std::atomic<bool> sawY{false}, stop{false};
        std::vector<std::thread> readers;
        for (int k = 0; k < 3; k++)
            readers.emplace_back([&] {
                Bytes b(4096);
                while (!stop.load()) {
                    ReadResult rr = r->ReadAt(b, 0);
                    if (rr.ok() && b[0] == 'Y') sawY = true;
                    if (rr.st == ReadStatus::Error) break;
                }
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Closed while the three readers are still running, so closing must be safe against reads
        // in flight.
        r->close();
        std::vector<int> fds;  // likely to take the number just released
        // Eight opens of y.img right after the close, so the released number is very likely handed
        // out again while the readers keep going.
        for (int k = 0; k < 8; k++) fds.push_back(::open((t / "y.img").c_str(), O_RDONLY | O_CLOEXEC));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        stop = true;
        for (auto& th : readers) th.join();
        // These descriptors are closed only after the readers joined, so the reused number stays
        // held through the whole window.
        for (int fd : fds) ::close(fd);
        EXPECT_FALSE(sawY.load());
        Bytes b(16);
        // Once closed, a reader must keep failing rather than reading any file.
        EXPECT_EQ(r->ReadAt(b, 0).st, ReadStatus::Error);
    }
}

// A fixture image on a free loop device for the life of the object.
struct Loop {
    explicit Loop(const std::string& img, bool readOnly) {
        // "-f --show" takes the first free loop device and prints its path, which becomes dev. On
        // failure dev stays empty, and callers skip the test.
        Cmd c = readOnly ? run({"losetup", "-f", "--show", "-r", img}) : run({"losetup", "-f", "--show", img});
        if (c.code == 0) dev = c.out;
    }
    ~Loop() {
        // Detaches only a device this object attached.
        if (!dev.empty()) run({"losetup", "-d", dev});
    }
    std::string dev;
};

struct Mounted {
    Mounted(std::vector<std::string> cmd, std::string point) : point(std::move(point)) {
        // Runs uncaptured, since a daemon mounter would hold a captured pipe open and the read
        // would never end. Unmounting happens only when mounting succeeded.
        ok = run(cmd, false).code == 0;
    }
    ~Mounted() {
        if (ok) run({"umount", point}, false);
    }
    std::string point;
    bool ok = false;
};

// Finds a listed disk by the device path that losetup printed. Without fake roots, devices() reads
// the real /dev.
const njson* diskWithDev(const njson& devs, const std::string& dev) { return findBy(devs["disks"], "dev", dev); }

TEST(LoopDevices, FixtureImageIsADiskWithItsPartitions) {
    if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    // Read-only, so the fixture file is never written.
    Loop loop(test::fixture("mbr.img"), true);
    if (loop.dev.empty()) GTEST_SKIP() << "losetup not permitted here";
    test::LangGuard lang("en");
    njson devs = devices();
    const njson* d = diskWithDev(devs, loop.dev);
    ASSERT_TRUE(d) << devs.dump();
    EXPECT_EQ((*d)["bus"], "Virtual");
    EXPECT_EQ((*d)["size"], int64_t(fs::file_size(test::fixture("mbr.img"))));
    EXPECT_EQ((*d)["style"], "MBR");
    // The MBR fixture holds two primaries and two logicals, p5 and p6.
    EXPECT_EQ((*d)["parts"].size(), 4u);  // p1, p2 and the logical p5, p6

    std::string err;
    auto o = openSource(SourceSpec{"disk", "", (*d)["num"].get<int>()}, err);
    ASSERT_TRUE(o) << err;
    EXPECT_EQ(o->disk, (*d)["num"].get<int>());
    EXPECT_EQ(o->d->Size(), (*d)["size"].get<int64_t>());
    Bytes want(512);
    std::ifstream(test::fixture("mbr.img"), std::ios::binary).read(reinterpret_cast<char*>(want.data()), 512);
    // The first sector read through the opened disk must match the image file's first 512 bytes.
    EXPECT_EQ(o->d->read(0, 512), want);
    o->close();
    // The result is discarded; only the failure count in Bad matters here.
    o->d->read(0, 512);
    EXPECT_GT(o->d->Bad.load(), 0);  // after close a read fails and is counted, never reaching the device
}

TEST(LoopDevices, MountedFileSystemIsAVolumeSource) {
    if (geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
    struct Fs {
        std::vector<std::string> mkfs;
        std::vector<std::string> mount;  // the device and the folder follow
        const char* fstype;
        int64_t magicAt;
        std::string magic;
    } kinds[] = {
        {{"mkfs.ext4", "-q", "-F"}, {"mount"}, "ext4", 1080, "\x53\xEF"},
        {{"mkntfs", "-q", "-F", "-Q"}, {"ntfs-3g"}, "fuseblk", 3, "NTFS"},  // through FUSE
    };
    for (const Fs& k : kinds) {
        SCOPED_TRACE(k.fstype);
        TempDir t;
        std::string img = t / "vol.img";
        { std::ofstream(img).close(); }
        // A 32 MiB blank image, which is the volume size expected below.
        fs::resize_file(img, 32 << 20);
        std::vector<std::string> mkfs = k.mkfs;
        mkfs.push_back(img);
        ASSERT_EQ(run(mkfs).code, 0);
        // Read-write, since the file system is mounted. Loop is declared before Mounted, so the
        // unmount runs before the detach, and the TempDir outlives both.
        Loop loop(img, false);
        if (loop.dev.empty()) GTEST_SKIP() << "losetup not permitted here";
        fs::create_directories(t.p / "mnt");
        std::vector<std::string> mount = k.mount;
        mount.push_back(loop.dev);
        mount.push_back(t / "mnt");
        Mounted m(mount, t / "mnt");
        if (!m.ok) GTEST_SKIP() << "mount not permitted here";

        njson devs = devices();
        const njson* d = diskWithDev(devs, loop.dev);
        ASSERT_TRUE(d);
        // The whole loop device is mounted, so the volume starts at 0 and spans the image.
        const njson* v = findBy(devs["vols"], "letter", m.point);
        ASSERT_TRUE(v) << devs["vols"].dump();
        EXPECT_EQ((*v)["fs"], k.fstype);
        EXPECT_EQ((*v)["disk"], (*d)["num"]);
        EXPECT_EQ((*v)["off"], 0);
        EXPECT_EQ((*v)["size"], 32 << 20);

        std::string err;
        auto o = openSource(SourceSpec{"vol", m.point}, err);
        ASSERT_TRUE(o) << err;
        // Reading through the volume source at the given offset must return the bytes written by
        // mkfs.
        Bytes magic = o->d->read(k.magicAt, k.magic.size());
        EXPECT_EQ(std::string(magic.begin(), magic.end()), k.magic);
        // A destination inside the mount is refused, while the temporary folder beside it lies on
        // another file system and disk.
        EXPECT_EQ(checkDest(o.get(), "vol", m.point + "/out")["blocked"], true);
        njson other = checkDest(o.get(), "vol", t.str());
        EXPECT_EQ(other["sameVol"], false);
        EXPECT_EQ(other["sameDisk"], false);
        EXPECT_NE(firstOtherDrive(o.get(), "vol"), m.point);
        o->close();
    }
}

}  // namespace
}  // namespace qv
