// desktop.ini text in any encoding and its display names.
#include "engine/fs/desktop_ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qv::ByteView b(data, size);
    qv::decodeDesktopIniText(b);
    for (const std::string& name : qv::parseDesktopIniAliases(b))
        if (name.find('\\') != std::string::npos) __builtin_trap();  // an alias is one folder level
    return 0;
}
