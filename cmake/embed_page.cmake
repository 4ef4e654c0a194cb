# Assembles the page from host/ui and writes OUT, a C++ file holding it as two
# byte arrays: the document returned by qv::pageDocument() and its script,
# returned by qv::pageScript() and served apart so that the page's security
# policy can forbid every inline script.
#   index.html  the document; two markers in it are replaced:
#     <!--@html-->  every html/*.html (screens and dialogs), in name order
#     /*@css*/      every css/*.css, in name order
#   script.js   the script; its marker /*@js*/ is replaced by every js/*.js,
#               in name order
# Files are named with a two-digit prefix so the order is visible (10-shell.js).
file(READ "${DIR}/index.html" doc)
file(READ "${DIR}/script.js" script)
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
    if(kind STREQUAL "js")
        set(target script)
        set(file script.js)
    else()
        set(target doc)
        set(file index.html)
    endif()
    string(FIND "${${target}}" "${marker}" at)
    if(at EQUAL -1 AND NOT joined STREQUAL "")
        message(FATAL_ERROR "host/ui/${file} has no ${marker} marker for ${kind}/ files")
    endif()
    string(REPLACE "${marker}" "${joined}" ${target} "${${target}}")
endforeach()

# NAME: the array's name; TEXT: its contents. Sets NAME_bytes and NAME_n.
function(to_bytes name text)
    file(WRITE "${OUT}.${name}" "${text}")
    file(READ "${OUT}.${name}" hex HEX)
    string(LENGTH "${hex}" hexlen)
    math(EXPR n "${hexlen} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    set(${name}_bytes "${bytes}" PARENT_SCOPE)
    set(${name}_n "${n}" PARENT_SCOPE)
endfunction()
to_bytes(page "${doc}")
to_bytes(script "${script}")
file(WRITE "${OUT}.tmp" "// Generated at build time from host/ui; do not edit.
#include \"host/page.h\"
namespace qv {
namespace {
const unsigned char page[] = {${page_bytes}0};
const unsigned char script[] = {${script_bytes}0};
}  // namespace
std::string_view pageDocument() { return {reinterpret_cast<const char*>(page), ${page_n}}; }
std::string_view pageScript() { return {reinterpret_cast<const char*>(script), ${script_n}}; }
}  // namespace qv
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
