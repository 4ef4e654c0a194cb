# The Windows device layer's portable half: reading the storage answers, the
# disk and volume records, the destination rules and the sector-rounding
# reader for raw handles. Plain C++ over bytes, so
# it builds on every system and the Linux tests run it.
set(QV_WIN_RULES_SRC
    ${CMAKE_SOURCE_DIR}/platform/windows/device_answers.cpp
    ${CMAKE_SOURCE_DIR}/platform/windows/device_list.cpp
    ${CMAKE_SOURCE_DIR}/platform/windows/dest_rules.cpp
    ${CMAKE_SOURCE_DIR}/platform/windows/sector_reader.cpp)
add_library(qvwinrules STATIC ${QV_WIN_RULES_SRC})
target_link_libraries(qvwinrules PUBLIC qvengine)

if(TARGET qvtests)
    target_link_libraries(qvtests PRIVATE qvwinrules)
    # The hand-read structure offsets against the Windows headers, where mingw-w64 is installed.
    find_program(QV_MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++)
    if(QV_MINGW_CXX)
        add_test(NAME windows_ioctl_layout
                 COMMAND ${QV_MINGW_CXX} -std=c++20 -fsyntax-only -I${CMAKE_SOURCE_DIR}
                         ${CMAKE_SOURCE_DIR}/platform/windows/ioctl_layout_check.cpp)
    else()
        message(STATUS "mingw-w64 not found: the structure offsets are not checked against the Windows headers")
    endif()
endif()
