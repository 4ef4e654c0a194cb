// Built for Windows with a program's resources: prints what Windows made of
// them (the manifest resource, its execution level, the icon, the code page).
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
    HMODULE self = GetModuleHandleW(nullptr);
    HRSRC res = FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    std::string manifest;
    if (res)
        manifest.assign(static_cast<const char*>(LockResource(LoadResource(self, res))), SizeofResource(self, res));
    const char* level = manifest.find("\"requireAdministrator\"") != std::string::npos ? "requireAdministrator"
                        : manifest.find("\"asInvoker\"") != std::string::npos     ? "asInvoker"
                                                                                     : "none";
    std::printf("level=%s icon=%d codepage=%u\n", level, LoadIconW(self, MAKEINTRESOURCEW(1)) != nullptr, GetACP());
    return 0;
}
