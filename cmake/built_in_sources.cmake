# What both systems' builds compile the same way: the engine's sources, and the
# files made at build time from the source tree — the language tables
# (QV_LANG_CPP), the page (QV_PAGE_CPP) and the browser tab's icon (QV_ICON_CPP).

file(GLOB QV_ENGINE_SRC CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/engine/*.cpp
    ${CMAKE_SOURCE_DIR}/engine/fs/*.cpp
    ${CMAKE_SOURCE_DIR}/engine/carve/*.cpp
    ${CMAKE_SOURCE_DIR}/engine/output/*.cpp
    ${CMAKE_SOURCE_DIR}/engine/lang/*.cpp)

file(GLOB QV_LANG_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/engine/lang/*.json)
set(QV_LANG_CPP ${CMAKE_BINARY_DIR}/generated/lang_data.cpp)
add_custom_command(
    OUTPUT ${QV_LANG_CPP}
    COMMAND ${CMAKE_COMMAND} -DDIR=${CMAKE_SOURCE_DIR}/engine/lang -DOUT=${QV_LANG_CPP} -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${QV_LANG_FILES} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    COMMENT "Embedding language tables")

file(GLOB_RECURSE QV_UI_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/host/ui/*)
set(QV_PAGE_CPP ${CMAKE_BINARY_DIR}/generated/page_data.cpp)
add_custom_command(
    OUTPUT ${QV_PAGE_CPP}
    COMMAND ${CMAKE_COMMAND} -DDIR=${CMAKE_SOURCE_DIR}/host/ui -DOUT=${QV_PAGE_CPP} -P ${CMAKE_SOURCE_DIR}/cmake/embed_page.cmake
    DEPENDS ${QV_UI_FILES} ${CMAKE_SOURCE_DIR}/cmake/embed_page.cmake
    COMMENT "Assembling the page")

set(QV_ICON_PNG ${CMAKE_SOURCE_DIR}/platform/linux/icons/quorvex-32.png)
set(QV_ICON_CPP ${CMAKE_BINARY_DIR}/generated/icon_data.cpp)
add_custom_command(
    OUTPUT ${QV_ICON_CPP}
    COMMAND ${CMAKE_COMMAND} -DIN=${QV_ICON_PNG} -DOUT=${QV_ICON_CPP} -P ${CMAKE_SOURCE_DIR}/cmake/embed_icon.cmake
    DEPENDS ${QV_ICON_PNG} ${CMAKE_SOURCE_DIR}/cmake/embed_icon.cmake
    COMMENT "Embedding the icon")
