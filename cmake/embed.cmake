# Writes OUT, a C++ file holding the given files as byte arrays, looked up by
# base name through qv::embeddedLangFile.
file(GLOB FILES "${DIR}/*.json")
list(SORT FILES)
set(body "")
set(table "")
set(i 0)
foreach(f IN LISTS FILES)
    get_filename_component(name "${f}" NAME)
    file(READ "${f}" hex HEX)
    string(LENGTH "${hex}" hexlen)
    math(EXPR n "${hexlen} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND body "const unsigned char f${i}[] = {${bytes}0};\n")
    string(APPEND table "    {\"${name}\", {reinterpret_cast<const char*>(f${i}), ${n}}},\n")
    math(EXPR i "${i} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated at build time from engine/lang; do not edit.
#include <string_view>
#include <utility>
#include \"engine/lang/lang_data.h\"
namespace qv {
namespace {
${body}const std::pair<std::string_view, std::string_view> files[] = {
${table}    {\"\", {}},
};
}  // namespace
std::string_view embeddedLangFile(std::string_view name) {
    for (const auto& [n, data] : files)
        if (!n.empty() && n == name) return data;
    return {};
}
}  // namespace qv
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
