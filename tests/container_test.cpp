// Disk-image containers made by ewfacquire and qemu-img (tests/fixtures/containers_extra_images.sh)
// read as the raw images they were made from.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <thread>

#include "host/devices.h"
#include "platform/containers/container_reader.h"
#include "platform/containers/open_image.h"
#include "platform/linux/file_reader.h"
#include "tests/support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::TempDir;

struct Made {
    const char* container;  // under containers/
    const char* raw;        // the raw fixture it holds
    const char* kind;       // shown beside the name (English)
};

const Made kMade[] = {
    {"mbr.E01", "mbr.img", "E01"},
    {"ntfs-split.E01", "ntfs.img", "E01"},  // ten segment files
    {"mbr.vhd", "mbr.img", "VHD (dynamic)"},
    {"mbr.vhdx", "mbr.img", "VHDX"},
    {"mbr.vmdk", "mbr.img", "VMDK"},
    {"mbr-flat.vmdk", "mbr.img", "VMDK"},  // descriptor and flat extent
    {"mbr-child.vmdk", "mbr.img", "VMDK"},  // everything read from its parent
    {"mbr.qcow2", "mbr.img", "QCOW2"},
    {"mbr-child.qcow2", "mbr.img", "QCOW2"},
    {"big.vmdk", "containers/big.img", "VMDK"},  // three 2 GiB extents
};

std::string container(const std::string& name) { return test::fixture("containers/" + name); }

// Bytes [off, off + n) of a plain file.
Bytes fileBytes(const std::string& path, int64_t off, size_t n) {
    Bytes b(n);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    ssize_t got = ::pread(fd, b.data(), n, off);
    ::close(fd);
    b.resize(got > 0 ? size_t(got) : 0);
    return b;
}

// The scan's JSON without the clock times of its log lines.
json scanJson(const std::string& path) {
    test::CliResult r = test::runCli({"--lang", "en", "scan", "--json", path});
    EXPECT_EQ(r.code, 0) << path << ": " << r.err;
    json j = json::parse(r.out, nullptr, false);
    if (j.is_discarded()) return nullptr;
    static const std::regex clock("^\\d\\d:\\d\\d:\\d\\d ");
    for (auto& line : j["log"]) line = std::regex_replace(line.get<std::string>(), clock, "");
    return j;
}

// Every file under dir (relative path -> content), RecoveryList.csv left out.
std::map<std::string, Bytes> tree(const fs::path& dir) {
    std::map<std::string, Bytes> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file() || e.path().filename() == "RecoveryList.csv") continue;
        std::string rel = fs::relative(e.path(), dir).string();
        out[rel.substr(rel.find('/') + 1)] = test::readBytes(e.path());  // without the dated folder
    }
    return out;
}

TEST(Containers, ScanAndRecoveryMatchTheRawImage) {
    std::map<std::string, json> rawScans;
    std::map<std::string, std::map<std::string, Bytes>> rawSaves;
    TempDir out;
    for (const Made& m : kMade) {
        SCOPED_TRACE(m.container);
        const std::string raw = test::fixture(m.raw);
        if (!rawScans.count(raw)) {
            rawScans[raw] = scanJson(raw);
            ASSERT_EQ(test::runCli({"recover", raw, "--all", "--out", out / ("raw-" + fs::path(raw).filename().string())}).code, 0);
            rawSaves[raw] = tree(out / ("raw-" + fs::path(raw).filename().string()));
            ASSERT_GT(rawSaves[raw].size(), 10u);
        }
        json got = scanJson(container(m.container));
        ASSERT_TRUE(got.is_object());
        EXPECT_GT(got["files"].size(), 10u);
        EXPECT_EQ(got, rawScans[raw]);

        const std::string dest = out / m.container;
        test::CliResult r = test::runCli({"recover", container(m.container), "--all", "--out", dest});
        ASSERT_EQ(r.code, 0) << r.err;
        std::map<std::string, Bytes> saved = tree(dest);
        EXPECT_EQ(saved.size(), rawSaves[raw].size());
        for (const auto& [path, bytes] : rawSaves[raw]) {
            auto it = saved.find(path);
            ASSERT_NE(it, saved.end()) << path;
            EXPECT_TRUE(it->second == bytes) << path << " differs from the raw image's copy";
        }
    }
}

// One of each family is imaged in full; the copy is the raw disk byte for byte.
TEST(Containers, ImageWritesTheRawBytes) {
    TempDir out;
    for (const char* name : {"mbr.E01", "mbr.vhd", "mbr.vhdx", "mbr.vmdk", "mbr.qcow2"}) {
        SCOPED_TRACE(name);
        const std::string copy = out / (std::string(name) + ".img");
        test::CliResult r = test::runCli({"image", container(name), copy});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(test::runCommand({"cmp", copy, test::fixture("mbr.img")}).code, 0) << "the copy differs from mbr.img";
        fs::remove(copy);
    }
}

// The split VMDK's extents meet at 2 GiB, where carve.img was written across the seam.
TEST(Containers, SplitVmdkReadsAcrossItsExtents) {
    std::string err;
    std::shared_ptr<Disk> d = openSourceFile(container("big.vmdk"), err);
    ASSERT_TRUE(d) << err;
    const std::string raw = container("big.img");
    ASSERT_EQ(d->Size(), int64_t(fs::file_size(raw)));
    const int64_t seam = int64_t(2) << 30;
    for (int64_t off : {seam - 3 * 512, seam - (int64_t(1) << 20), d->Size() - 4096}) {
        Bytes want = fileBytes(raw, off, 3 << 20);
        Bytes got = d->read(off, want.size());
        EXPECT_TRUE(got == want) << "at " << off;
    }
    EXPECT_EQ(d->Bad.load(), 0);
}

// Threads reading at random places through one reader all get the raw bytes,
// with a pool of handles (large reads cut into pieces) and with a single shared one.
TEST(Containers, ConcurrentReadsGetTheRawBytes) {
    for (const char* name : {"ntfs-split.E01", "mbr.vhdx", "mbr.qcow2", "mbr-flat.vmdk"}) {
        const std::string raw = test::fixture(std::string(name) == "ntfs-split.E01" ? "ntfs.img" : "mbr.img");
        const Bytes whole = fileBytes(raw, 0, size_t(fs::file_size(raw)));
        for (int handles : {1, containerHandles}) {
            SCOPED_TRACE(std::string(name) + " with " + std::to_string(handles) + " handles");
            std::string err;
            std::optional<ImageSource> s = openImageSource(container(name), err, handles);
            ASSERT_TRUE(s) << err;
            ASSERT_EQ(s->size, int64_t(whole.size()));
            std::atomic<int> wrong{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; t++) {
                threads.emplace_back([&, t] {
                    std::mt19937_64 rng(t + 1);
                    Bytes buf;
                    for (int i = 0; i < 60; i++) {
                        // every fourth read is large enough to be cut into pieces on several handles
                        size_t len = i % 4 == 3 ? 512 * (2048 + rng() % 6144) : 512 * (1 + rng() % 256);
                        int64_t off = int64_t(rng() % ((whole.size() - len - 512) / 512)) * 512 + int64_t(rng() % 2) * 7;
                        buf.assign(len, 0xEE);
                        ReadResult r = s->reader->ReadAt(buf, off);
                        if (r.n != int64_t(len) || !std::equal(buf.begin(), buf.end(), whole.begin() + off)) wrong++;
                    }
                });
            }
            for (auto& th : threads) th.join();
            EXPECT_EQ(wrong.load(), 0);
            auto* pool = dynamic_cast<ContainerReader*>(s->reader.get());
            ASSERT_NE(pool, nullptr);
            EXPECT_GE(pool->handlesOpen(), 1);
            EXPECT_LE(pool->handlesOpen(), handles);
            s->close();
            Bytes b(512);
            EXPECT_EQ(s->reader->ReadAt(b, 0).st, ReadStatus::Error) << "a read after close";
            EXPECT_EQ(pool->handlesOpen(), 0);
        }
    }
}

// The format comes from the content: a QCOW2 named .img opens as QCOW2, a raw
// image named .vmdk as a raw image.
TEST(Containers, RecognisedByContentNotName) {
    test::LangGuard en("en");
    TempDir dir;
    fs::copy_file(container("mbr.qcow2"), dir / "disk.img");
    fs::copy_file(test::fixture("fat16.img"), dir / "disk.vmdk");
    std::string err;
    std::optional<ImageSource> q = openImageSource(dir / "disk.img", err);
    ASSERT_TRUE(q) << err;
    EXPECT_EQ(q->kind, "QCOW2");
    EXPECT_EQ(q->size, int64_t(fs::file_size(test::fixture("mbr.img"))));
    std::optional<ImageSource> r = openImageSource(dir / "disk.vmdk", err);
    ASSERT_TRUE(r) << err;
    EXPECT_EQ(r->kind, "RAW image");
    EXPECT_EQ(r->size, int64_t(fs::file_size(test::fixture("fat16.img"))));

    // the page's source record opens the same way and carries the kind
    for (const Made& m : kMade) {
        std::shared_ptr<Opened> o = openSource(SourceSpec{"image", "", 0, container(m.container)}, err);
        ASSERT_TRUE(o) << m.container << ": " << err;
        EXPECT_EQ(o->kind, m.kind) << m.container;
        EXPECT_EQ(o->name, m.container);
        o->close();
    }
}

void truncateTo(const std::string& path, int64_t size) { fs::resize_file(path, uintmax_t(size)); }

void zeroAt(const std::string& path, int64_t off, size_t n) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Bytes z(n, 0);
    ASSERT_EQ(::pwrite(fd, z.data(), n, off), ssize_t(n));
    ::close(fd);
}

// A damaged container gives one line naming its kind, its file and the reason.
TEST(Containers, DamagedContainersSayWhy) {
    test::LangGuard en("en");
    TempDir dir;
    struct Case {
        const char* what;
        std::string path;
        std::function<void(const std::string&)> damage;
        const char* says;
    };
    auto copyOf = [&](const std::string& name, const std::string& as) {
        fs::copy_file(container(name), dir / as);
        return dir / as;
    };
    const int64_t e01Size = int64_t(fs::file_size(container("mbr.E01")));
    std::vector<Case> cases = {
        {"E01 cut short", copyOf("mbr.E01", "cut.E01"), [&](const std::string& p) { truncateTo(p, e01Size / 2); },
         "Cannot open the E01 image (cut.E01): segment files are cut short or missing"},
        {"E01 without its fifth segment", "", nullptr,
         "Cannot open the E01 image (ntfs-split.E01): segment files are cut short or missing"},
        {"VHDX with both headers zeroed", copyOf("mbr.vhdx", "bad.vhdx"),
         [](const std::string& p) { zeroAt(p, 64 << 10, 128 << 10); }, "Cannot open the VHDX image (bad.vhdx): "},
        {"dynamic VHD cut short", copyOf("mbr.vhd", "cut.vhd"), [](const std::string& p) { truncateTo(p, 1 << 20); },
         "Cannot open the VHD (dynamic) image (cut.vhd): "},
        {"VMDK descriptor without its flat extent", copyOf("mbr-flat.vmdk", "lone.vmdk"), nullptr,
         "Cannot open the VMDK image (lone.vmdk): "},
        {"QCOW2 whose parent is gone", container("orphan.qcow2"), nullptr,
         "Cannot open the QCOW2 image (orphan.qcow2): The parent file of the differencing disk is missing: missing-base.qcow2"},
        {"VMDK whose parent is gone", container("orphan.vmdk"), nullptr,
         "Cannot open the VMDK image (orphan.vmdk): The parent file of the differencing disk is missing: missing-base.vmdk"},
        {"Ex01", dir / "x.Ex01", [](const std::string& p) {
             std::string head("EVF2\r\n\x81\x00", 8);
             head.resize(4096, '\x5a');
             std::ofstream(p, std::ios::binary) << head;
         }, "Cannot open the Ex01 image (x.Ex01): this system's libewf cannot read the Ex01 format"},
    };
    fs::create_directory(dir / "seg");
    for (const auto& e : fs::directory_iterator(fs::path(container("ntfs-split.E01")).parent_path()))
        if (e.path().stem() == "ntfs-split" && e.path().extension() != ".E05") fs::copy_file(e.path(), dir.p / "seg" / e.path().filename());
    cases[1].path = (dir.p / "seg" / "ntfs-split.E01").string();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.damage) c.damage(c.path);
        std::string err;
        EXPECT_FALSE(openSourceFile(c.path, err));
        const std::string says = c.says;
        if (says.ends_with(": ")) {
            EXPECT_EQ(err.rfind(says, 0), 0u) << err;
            EXPECT_GT(err.size(), says.size()) << "no reason given";
        } else {
            EXPECT_EQ(err, says);
        }
        EXPECT_EQ(err.find('\n'), std::string::npos) << err;
        test::CliResult r = test::runCli({"--lang", "en", "scan", c.path});
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

uint32_t be32at(const Bytes& b, size_t at) { return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3]; }
uint64_t be64at(const Bytes& b, size_t at) { return uint64_t(be32at(b, at)) << 32 | be32at(b, at + 4); }
void putBe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}
// A VHD checksum: the one's complement of the byte sum, its own field left out.
void vhdChecksum(Bytes& b, size_t from, size_t len, size_t field) {
    putBe32(b, field, 0);
    uint32_t sum = 0;
    for (size_t i = from; i < from + len; i++) sum += b[i];
    putBe32(b, field, ~sum);
}

// No tool at hand writes a differencing VHD: this one is mbr.vhd (qemu-img) turned into a
// child of itself with no block of its own, named "base.vhd", so every read goes to the parent.
std::string differencingVhd(const TempDir& dir) {
    Bytes v = test::readBytes(container("mbr.vhd"));
    const size_t header = size_t(be64at(v, 16));  // the dynamic-disk header, after the footer's copy
    const size_t bat = size_t(be64at(v, header + 16));
    const size_t entries = be32at(v, header + 28);
    const size_t batBytes = (entries * 4 + 511) / 512 * 512;
    Bytes child(v.begin(), v.begin() + long(bat + batBytes));
    std::fill(child.begin() + long(bat), child.end(), 0xFF);  // no block allocated
    std::copy(v.begin() + 68, v.begin() + 84, child.begin() + long(header + 40));  // parent's identifier
    std::fill(child.begin() + long(header + 64), child.begin() + long(header + 576), 0);
    const std::string name = "base.vhd";  // UTF-16 big-endian
    for (size_t i = 0; i < name.size(); i++) child[header + 64 + 2 * i + 1] = uint8_t(name[i]);
    vhdChecksum(child, header, 1024, header + 36);
    putBe32(child, 60, 4);  // differencing
    vhdChecksum(child, 0, 512, 64);
    child.insert(child.end(), child.begin(), child.begin() + 512);  // the footer at the end too
    std::ofstream(dir / "child.vhd", std::ios::binary).write(reinterpret_cast<const char*>(child.data()), long(child.size()));
    fs::copy_file(container("mbr.vhd"), dir / name);
    return dir / "child.vhd";
}

TEST(Containers, DifferencingVhdReadsItsParent) {
    test::LangGuard en("en");
    TempDir dir;
    const std::string child = differencingVhd(dir);
    std::string err;
    std::shared_ptr<Opened> o = openSource(SourceSpec{"image", "", 0, child}, err);
    ASSERT_TRUE(o) << err;
    EXPECT_EQ(o->kind, "VHD (differencing)");
    const std::string raw = test::fixture("mbr.img");
    ASSERT_EQ(o->d->Size(), int64_t(fs::file_size(raw)));
    for (int64_t off = 0; off < o->d->Size(); off += 16 << 20) {
        Bytes want = fileBytes(raw, off, 1 << 20);
        EXPECT_TRUE(o->d->read(off, want.size()) == want) << "at " << off;
    }
    EXPECT_EQ(o->d->Bad.load(), 0);
    o->close();

    fs::remove(dir / "base.vhd");
    EXPECT_FALSE(openSourceFile(child, err));
    EXPECT_EQ(err, "Cannot open the VHD (differencing) image (child.vhd): The parent file of the differencing disk is missing: base.vhd");
}

// A QCOW2 cut short still opens (its tables are whole); what is gone reads as
// bad sectors and the scan ends normally.
TEST(Containers, CutShortQcowCountsBadSectors) {
    TempDir dir;
    const std::string path = dir / "cut.qcow2";
    fs::copy_file(container("mbr.qcow2"), path);
    truncateTo(path, 1 << 20);
    test::CliResult r = test::runCli({"--lang", "en", "scan", "--json", path});
    ASSERT_EQ(r.code, 0) << r.err;
    json j = json::parse(r.out);
    EXPECT_GT(j["bad"].get<int64_t>(), 0);
    EXPECT_FALSE(j["stopped"].get<bool>());
}

}  // namespace
}  // namespace qv
