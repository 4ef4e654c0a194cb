# Writes OUT, a C++ file holding the program's icon IN (a PNG) as one byte
# array returned by qv::pageIcon(), served to browsers as /favicon.ico.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR n "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUT}.tmp" "// Generated at build time from platform/linux/icons; do not edit.
#include \"host/page.h\"
namespace qv {
namespace {
const unsigned char icon[] = {${bytes}0};
}  // namespace
std::string_view pageIcon() { return {reinterpret_cast<const char*>(icon), ${n}}; }
}  // namespace qv
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
