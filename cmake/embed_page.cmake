# Writes OUT, a C++ file holding the page (host/ui/index.html) as one byte
# array, returned by qv::pageDocument().
file(READ "${DIR}/index.html" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR n "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUT}.tmp" "// Generated at build time from host/ui; do not edit.
#include \"host/page.h\"
namespace qv {
namespace {
const unsigned char page[] = {${bytes}0};
}  // namespace
std::string_view pageDocument() { return {reinterpret_cast<const char*>(page), ${n}}; }
}  // namespace qv
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
