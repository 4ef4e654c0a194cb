# Assembles the page from host/ui and writes OUT, a C++ file holding it as one
# byte array returned by qv::pageDocument().
#   index.html  the document; three markers in it are replaced:
#     <!--@html-->  every html/*.html (screens and dialogs), in name order
#     /*@css*/      every css/*.css, in name order
#     /*@js*/       every js/*.js, in name order
# Files are named with a two-digit prefix so the order is visible (10-shell.js).
file(READ "${DIR}/index.html" doc)
foreach(kind html css js)
    file(GLOB parts "${DIR}/${kind}/*.${kind}")
    list(SORT parts)
    set(joined "")
    foreach(f IN LISTS parts)
        file(READ "${f}" text)
        get_filename_component(name "${f}" NAME)
        if(kind STREQUAL "html")
            string(APPEND joined "<!-- ${name} -->\n${text}\n")
        else()
            string(APPEND joined "/* ${name} */\n${text}\n")
        endif()
    endforeach()
    if(kind STREQUAL "html")
        set(marker "<!--@html-->")
    else()
        set(marker "/*@${kind}*/")
    endif()
    string(FIND "${doc}" "${marker}" at)
    if(at EQUAL -1 AND NOT joined STREQUAL "")
        message(FATAL_ERROR "host/ui/index.html has no ${marker} marker for ${kind}/ files")
    endif()
    string(REPLACE "${marker}" "${joined}" doc "${doc}")
endforeach()
file(WRITE "${OUT}.page" "${doc}")
file(READ "${OUT}.page" hex HEX)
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
