// The page host's system calls on Windows, run under wine: the start file,
// keeping the system awake across threads, the folder browser's names and
// drives.
#include <gtest/gtest.h>

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "host/devices.h"
#include "host/process.h"
#include "host/start_file.h"
#include "platform/windows/host/command_line.h"
#include "platform/windows/wide.h"
#include "tests/support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::TempDir;

std::string fileText(const std::string& utf8) { return readText(toPath(utf8)); }

TEST(WindowsHost, StartFileIsNewAndGoesWithItsFolder) {
    TempDir tmp;
    const std::string base = fromPath(tmp.p);
    const std::string address = "http://127.0.0.1:4711/?t=0123456789abcdef";
    std::string firstFolder;
    {
        StartFile a(address, nullptr, base.c_str());
        StartFile b(address, nullptr, base.c_str());
        ASSERT_FALSE(a.path().empty());
        ASSERT_FALSE(b.path().empty());
        const fs::path pa = toPath(a.path()), pb = toPath(b.path());
        // Each in a folder of its own, made for it inside the given temporary folder.
        EXPECT_NE(pa.parent_path(), pb.parent_path());
        EXPECT_EQ(pa.parent_path().parent_path(), tmp.p);
        EXPECT_NE(fileText(a.path()).find("url=" + address + "\""), std::string::npos);
        firstFolder = fromPath(pa.parent_path());
        a.remove();
        EXPECT_FALSE(fs::exists(pa));
        EXPECT_FALSE(fs::exists(toPath(firstFolder)));
        a.remove();  // a second time does nothing
        EXPECT_TRUE(fs::exists(pb));
    }
    // The other went with its object.
    EXPECT_TRUE(fs::is_empty(tmp.p));
}

TEST(WindowsHost, StartFileWithoutATemporaryFolderOfItsOwnUsesTheSystems) {
    StartFile f("http://127.0.0.1:1/?t=ab", "C:\\no\\such\\folder", "relative\\tmp");
    ASSERT_FALSE(f.path().empty());
    EXPECT_TRUE(fs::exists(toPath(f.path())));
    const std::string p = f.path();
    f.remove();
    EXPECT_FALSE(fs::exists(toPath(p)));
}

TEST(WindowsHost, AwakeHoldEndsOnAnotherThread) {
    auto hold = std::make_unique<AwakeHold>("Quorvex scan");
    EXPECT_TRUE(hold->active());
    std::thread([h = std::move(hold)]() mutable { h.reset(); }).join();
}

TEST(WindowsHost, FolderBrowserKeepsNamesAndClimbsToTheDrives) {
    TempDir tmp;
    const std::string dir = fromPath(tmp.p);
    ASSERT_TRUE(::CreateDirectoryW(toWide(dir + "\\사진 모음").c_str(), nullptr));
    HANDLE h = ::CreateFileW(toWide(dir + "\\메모 😀.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    ::WriteFile(h, "abc", 3, &put, nullptr);
    ::CloseHandle(h);

    std::string err;
    nlohmann::json j = listDir(dir, err);
    ASSERT_TRUE(err.empty()) << err;
    EXPECT_EQ(j["dirs"], nlohmann::json::array({"사진 모음"}));
    EXPECT_EQ(j["files"], nlohmann::json::parse(R"([{"n": "메모 😀.txt", "s": 3}])"));
    EXPECT_EQ(toPath(j["path"].get<std::string>()), tmp.p);

    nlohmann::json inside = listDir(dir + "\\사진 모음", err);
    EXPECT_EQ(inside["parent"], j["path"]);

    const std::string drive = dir.substr(0, 2) + "\\";
    nlohmann::json root = listDir(drive, err);
    EXPECT_EQ(root["parent"], "\\");
    nlohmann::json drives = listDir("\\", err);
    EXPECT_EQ(drives["path"], "\\");
    EXPECT_NE(std::find(drives["dirs"].begin(), drives["dirs"].end(), drive), drives["dirs"].end()) << drives.dump();

    std::string missing;
    EXPECT_TRUE(listDir(dir + "\\없는 폴더", missing).is_null());
    EXPECT_NE(missing.find("없는 폴더"), std::string::npos) << missing;
}

TEST(WindowsHost, QuotedArgumentsComeBackAsGiven) {
    // Spaces, quotes, backslashes before a quote or at the end, and Hangul.
    const std::vector<std::wstring> args{
        L"plain",     L"",           L"two words",  L"C:\\Program Files\\Quorvex\\", L"say \"hi\"",
        L"a\\\"b",    L"back\\slash", L"tab\there", L"\\\\server\\share",       toWide("사진 모음\\😀.jpg")};
    std::wstring line = L"prog.exe";
    for (const std::wstring& a : args) line += L" " + windows::quotedArgument(a);
    int n = 0;
    LPWSTR* back = ::CommandLineToArgvW(line.c_str(), &n);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(n, int(args.size()) + 1);
    for (size_t i = 0; i < args.size(); i++) EXPECT_EQ(back[i + 1], args[i]) << fromWide(args[i]);
    ::LocalFree(back);
}

}  // namespace
}  // namespace qv
