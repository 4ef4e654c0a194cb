#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/test_support.h"

using namespace qv::test;
using nlohmann::json;

TEST(CliUsage, ExitCodes) {
    EXPECT_EQ(runCli({}).code, 2);
    EXPECT_EQ(runCli({"--help"}).code, 0);
    EXPECT_EQ(runCli({"scan"}).code, 2);
    EXPECT_EQ(runCli({"--lang", "xx", "scan", "a.img"}).code, 2);
    EXPECT_EQ(runCli({"scan", "a.img", "--base", "512"}).code, 2);  // --base needs --size
    EXPECT_EQ(runCli({"scan", "a.img", "--cats", "photo,bogus"}).code, 2);

    CliResult missing = runCli({"scan", "/nonexistent/disk.img"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("/nonexistent/disk.img"), std::string::npos);
    EXPECT_TRUE(missing.out.empty());
}

TEST(CliScan, JsonOfMbrDisk) {
    CliResult r = runCli({"--lang", "en", "scan", fixture("mbr.img"), "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << "no progress line when stderr is not a terminal: " << r.err;
    json j = json::parse(r.out);
    for (const char* k : {"parts", "info", "log", "bad", "files"}) EXPECT_TRUE(j.contains(k)) << k;
    ASSERT_EQ(j["parts"].size(), 4u);
    const char* fs[] = {"FAT", "NTFS", "FAT32", "exFAT"};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(j["parts"][i]["fs"], fs[i]);
        EXPECT_EQ(j["parts"][i]["index"], i + 1);
    }
    EXPECT_EQ(j["parts"][1]["type"], "0x07");
    EXPECT_EQ(j["info"]["Partition style"], "MBR");
    EXPECT_EQ(j["bad"], 0);
    ASSERT_FALSE(j["files"].empty());
    int id = 0;
    for (const auto& f : j["files"]) {
        EXPECT_EQ(f["id"], id++);
        for (const char* k : {"n", "d", "s", "t", "c", "e", "q", "x", "o"}) ASSERT_TRUE(f.contains(k)) << k;
    }
    // every partition's files sit under its own top folder
    std::set<std::string> tops;
    for (const auto& f : j["files"]) {
        std::string d = f["d"];
        tops.insert(d.substr(0, d.find('\\', 1)));
    }
    EXPECT_TRUE(tops.count("\\Partition 2 (NTFS)")) << r.out.substr(0, 2000);
    EXPECT_TRUE(tops.count("\\Partition 3 (FAT32)"));
    EXPECT_TRUE(tops.count("\\Partition 4 (exFAT)"));
}

TEST(CliScan, TextOfGptDiskNamesPartitions) {
    CliResult r = runCli({"--lang", "en", "scan", fixture("gpt.img")});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* s : {"Partition style: GPT", "QV FAT16", "QV NTFS", "QV exFAT", "Linux data 한글", "Basic data"})
        EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out.substr(0, 1500);
}

TEST(CliScan, WindowOfTheSourceIsOneVolume) {
    // the exFAT partition of mbr.img, scanned on its own
    CliResult r = runCli({"--lang", "en", "scan", fixture("mbr.img"), "--base", std::to_string(333824LL * 512), "--size",
                          std::to_string(64LL << 20), "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    json j = json::parse(r.out);
    EXPECT_TRUE(j["parts"].empty());
    ASSERT_FALSE(j["files"].empty());
    for (const auto& f : j["files"]) EXPECT_EQ(std::string(f["d"]).rfind("\\Partition", 0), std::string::npos);
    EXPECT_EQ(j["info"]["File system"], "exFAT");
}

TEST(CliScan, VhdImages) {
    auto dir = std::filesystem::temp_directory_path() / ("qv-vhd-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto write = [&](const std::string& name, uint32_t diskType) {
        std::string body = readText(fixture("fat16.img"));
        std::string footer(512, '\0');
        footer.replace(0, 8, "conectix");
        for (int i = 0; i < 4; i++) footer[size_t(60 + i)] = char(diskType >> (8 * (3 - i)));
        std::ofstream((dir / name).string(), std::ios::binary) << body << footer;
        return (dir / name).string();
    };
    CliResult fixed = runCli({"--lang", "en", "scan", write("fixed.vhd", 2), "--json"});
    EXPECT_EQ(fixed.code, 0) << fixed.err;
    EXPECT_EQ(json::parse(fixed.out)["info"]["File system"], "FAT16");
    CliResult dynamic = runCli({"--lang", "en", "scan", write("dynamic.vhd", 3)});
    EXPECT_EQ(dynamic.code, 1);
    EXPECT_NE(dynamic.err.find("VHD (dynamic) is not supported"), std::string::npos) << dynamic.err;
    std::filesystem::remove_all(dir);
}
