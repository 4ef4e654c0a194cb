// The engine's file calls on Windows, run under wine: who may open a file the
// program makes for its owner alone.
#include <gtest/gtest.h>

#include <windows.h>
// after windows.h, which they need
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/port.h"
#include "platform/windows/wide.h"
#include "tests/support/test_support.h"

namespace qv {
namespace {

// The entries of path's access list as "SID:type:mask". (Wine keeps a file's
// access as its Unix mode: who may in is what it can show, not whether the list
// is protected from inheritance.)
std::vector<std::string> accessOf(const std::string& path) {
    std::vector<std::string> out;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::wstring w = toWide(path);
    if (::GetNamedSecurityInfoW(w.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &sd) != ERROR_SUCCESS)
        return out;
    for (DWORD i = 0; dacl && i < dacl->AceCount; i++) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (!::GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
        LPWSTR sid = nullptr;
        if (!::ConvertSidToStringSidW(&ace->SidStart, &sid)) continue;
        out.push_back(fromWide(sid) + ":" + std::to_string(ace->Header.AceType) + ":" + std::to_string(ace->Mask));
        ::LocalFree(sid);
    }
    ::LocalFree(sd);
    return out;
}

std::string currentUserSid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD n = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &n);
    std::vector<unsigned char> buf(n);
    EXPECT_TRUE(::GetTokenInformation(token, TokenUser, buf.data(), n, &n));
    ::CloseHandle(token);
    LPWSTR sid = nullptr;
    EXPECT_TRUE(::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid));
    std::string s = fromWide(sid);
    ::LocalFree(sid);
    return s;
}

TEST(WindowsPort, OwnerOnlyFilesLetTheUserAloneIn) {
    test::TempDir tmp;
    int err = 0;
    FileHandle dir = port::openFolder(fromPath(tmp.p), err);
    ASSERT_TRUE(dir.ok()) << err;
    FileHandle mine = port::createNewAt(dir.get(), "디스크 이미지.img", port::Access::OwnerOnly, err);
    ASSERT_TRUE(mine.ok()) << err;
    mine.reset();

    const std::vector<std::string> own = accessOf(fromPath(tmp.p / toPath("디스크 이미지.img")));
    const std::string user = currentUserSid() + ":0:" + std::to_string(FILE_ALL_ACCESS);
    EXPECT_NE(std::find(own.begin(), own.end(), user), own.end());
    // Nobody else, but the system itself (wine lists SYSTEM on every file it keeps).
    for (const std::string& e : own)
        EXPECT_TRUE(e == user || e.rfind("S-1-5-18:", 0) == 0) << "also let in: " << e;
}

}  // namespace
}  // namespace qv
