# The Windows build (mingw-w64, cmake/windows-toolchain.cmake): the engine with the
# generated case-folding table instead of ICU, platform/windows as qv_port and
# qv_platform, quorvex-cli.exe, and the unit tests that need no Linux, run under wine.
# Included by the top CMakeLists.txt when WIN32 is set; the Linux targets are not made.

# Release unless asked otherwise: the tests under wine are slow enough without -O0.
if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    set(CMAKE_BUILD_TYPE Release)
endif()
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

# The header-only libraries come from Debian's /usr/include; only their own folders are
# put on the include path (the whole of /usr/include would hide mingw's C headers).
set(QV_WIN_HEADERS ${CMAKE_BINARY_DIR}/linux-headers)
file(MAKE_DIRECTORY ${QV_WIN_HEADERS})
foreach(dir nlohmann CLI)
    if(NOT EXISTS /usr/include/${dir})
        message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/deps.sh windows")
    endif()
    file(CREATE_LINK /usr/include/${dir} ${QV_WIN_HEADERS}/${dir} SYMBOLIC)
endforeach()
add_library(qv_headers INTERFACE)
target_include_directories(qv_headers SYSTEM INTERFACE ${QV_WIN_HEADERS})

find_package(Threads REQUIRED)

# The engine's sources and the language tables, page and icon compiled in.
include(${CMAKE_SOURCE_DIR}/cmake/built_in_sources.cmake)
configure_file(${CMAKE_SOURCE_DIR}/cmake/version.h.in ${CMAKE_BINARY_DIR}/generated/version.h @ONLY)

set(QV_WIN_DIR ${CMAKE_SOURCE_DIR}/platform/windows)
file(GLOB QV_PORT_SRC CONFIGURE_DEPENDS ${QV_WIN_DIR}/port/*.cpp)
add_library(qv_port STATIC ${QV_PORT_SRC} ${QV_WIN_DIR}/utf16.cpp)
target_include_directories(qv_port PUBLIC ${CMAKE_SOURCE_DIR})

add_library(qvengine STATIC ${QV_ENGINE_SRC} ${QV_LANG_CPP})
target_include_directories(qvengine PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(qvengine PUBLIC qv_port qv_headers Threads::Threads)
include(${CMAKE_SOURCE_DIR}/cmake/case_fold.cmake)

# The device layer's pure half (answers, records, destination rules, sector rounding).
add_library(qvwinrules STATIC
    ${QV_WIN_DIR}/device_answers.cpp ${QV_WIN_DIR}/device_list.cpp
    ${QV_WIN_DIR}/dest_rules.cpp ${QV_WIN_DIR}/sector_reader.cpp)
target_link_libraries(qvwinrules PUBLIC qvengine)

# Sources, devices and the command line's system calls.
file(GLOB QV_PLATFORM_SRC CONFIGURE_DEPENDS ${QV_WIN_DIR}/system/*.cpp)
add_library(qv_platform STATIC ${QV_PLATFORM_SRC} ${CMAKE_SOURCE_DIR}/host/devices.cpp)
target_link_libraries(qv_platform PUBLIC qvwinrules)
include(${CMAKE_SOURCE_DIR}/cmake/windows_containers.cmake)

file(GLOB QV_CLI_SRC CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cli/*.cpp)
add_executable(quorvex-cli ${QV_CLI_SRC})
target_link_libraries(quorvex-cli PRIVATE qv_platform shell32)
include(${CMAKE_SOURCE_DIR}/cmake/windows_host.cmake)

if(QV_TESTS)
    enable_testing()
    # The command line under wine against the Linux one built from the same tree.
    set(QV_LINUX_CLI ${CMAKE_SOURCE_DIR}/build/asan/quorvex-cli CACHE FILEPATH
        "The Linux quorvex-cli the Windows one is compared with")
    add_test(NAME windows_cli_parity
             COMMAND bash ${CMAKE_SOURCE_DIR}/tests/windows/cli_parity_test.sh ${QV_LINUX_CLI}
                     $<TARGET_FILE:quorvex-cli> ${QV_FIXTURE_DIR} ${CMAKE_BINARY_DIR}/parity)
    set_tests_properties(windows_cli_parity PROPERTIES TIMEOUT 1800)

    # The unit tests that need nothing of Linux, cross-built with GoogleTest from the
    # library prefix (else from Debian's source of it) and run under wine as one test:
    # one wine start instead of one per case.
    find_package(GTest QUIET)
    if(NOT GTest_FOUND)
        set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
        set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
        add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
        if(NOT TARGET GTest::gtest)
            add_library(GTest::gtest ALIAS gtest)
            add_library(GTest::gtest_main ALIAS gtest_main)
        endif()
    endif()
    file(GLOB QV_TEST_SRC CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*.cpp)
    # Left out, with why:
    set(QV_LINUX_ONLY_TESTS
        case_fold_test          # compares the table with ICU, which runs on the build machine only
        cli_test cli_recover_test carve_run_test lost_parts_test preformat_test ntfs_scan_test
                                # start the Linux command line (fork, exec); the parity test covers it
        container_test          # POSIX calls and the Linux command line in the test itself; the parity
                                # test scans every kind of container under wine
        damaged_source_test     # a FUSE file system that fails chosen sectors
        device_access_test devices_test planted_links_test  # sysfs, loop devices, udisks, polkit, symlinks
        fat_scan_test exfat_scan_test image_test save_test lang_test hostile_sources_test
                                # POSIX file calls in the tests themselves (exfat_scan_test shares fat_scan_test's)
        host_server_test        # fork, signals and POSIX file calls in the test itself
        picture_formats_test    # TIFF and HEIF: their libraries are not in the Windows build
        window_dialogs_test)    # the GTK window
    foreach(name ${QV_LINUX_ONLY_TESTS})
        list(REMOVE_ITEM QV_TEST_SRC ${CMAKE_SOURCE_DIR}/tests/${name}.cpp)
    endforeach()
    # With the Windows-only tests of the engine's file calls.
    add_executable(qvtests ${QV_TEST_SRC} ${CMAKE_SOURCE_DIR}/tests/support/test_support.cpp
                           ${CMAKE_SOURCE_DIR}/tests/windows/port_files_test.cpp)
    target_link_libraries(qvtests PRIVATE qvhost GTest::gtest GTest::gtest_main)
    target_compile_definitions(qvtests PRIVATE QV_FIXTURE_DIR="${QV_FIXTURE_DIR}" QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                               QV_CLI="$<TARGET_FILE:quorvex-cli>")
    # One process for all but the test that reads the interface language another test
    # leaves behind (the Linux build runs every test in a process of its own): it runs alone.
    set(QV_OWN_PROCESS_TEST ExtFixture.WholeDisksNameTheExtPartition)
    add_test(NAME windows_qvtests COMMAND qvtests --gtest_filter=-${QV_OWN_PROCESS_TEST})
    add_test(NAME windows_qvtests_alone COMMAND qvtests --gtest_filter=${QV_OWN_PROCESS_TEST})
    set_tests_properties(windows_qvtests windows_qvtests_alone PROPERTIES TIMEOUT 1800
        ENVIRONMENT "QV_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-tests")
endif()
