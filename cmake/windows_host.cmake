# quorvex.exe on Windows: the page host (page server, commands, tasks, preview)
# over platform/windows/host, in browser mode (the page opens in the default
# browser; there is no window). Included by cmake/windows_build.cmake.

# Icon, manifest and version of both programs.
include(${CMAKE_SOURCE_DIR}/packaging/windows/windows.cmake)
qv_windows_resources(quorvex-cli)

find_package(PkgConfig REQUIRED)
# The picture libraries and cpp-httplib (the single header with Windows sockets)
# come from the Windows library prefix; TIFF and HEIF have no build there yet.
pkg_check_modules(QV_WIN_PICS REQUIRED IMPORTED_TARGET libturbojpeg libpng libwebpdecoder libgif)
pkg_check_modules(QV_WIN_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# The host's questions to the system, answered for Windows.
file(GLOB QV_WIN_HOST_SYS_SRC CONFIGURE_DEPENDS ${QV_WIN_DIR}/host/*.cpp)
# The system dialogs use the host's dialog rules: they go into the program itself.
list(REMOVE_ITEM QV_WIN_HOST_SYS_SRC ${QV_WIN_DIR}/host/system_dialogs.cpp)
add_library(qv_winhost_sys STATIC ${QV_WIN_HOST_SYS_SRC})
target_link_libraries(qv_winhost_sys PUBLIC qv_platform PRIVATE ws2_32 iphlpapi shell32 ole32 oleaut32 uuid
                      bcrypt advapi32)

file(GLOB QV_HOST_SRC CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/host/*.cpp)
# Decoders whose libraries are not in the prefix: those pictures show no preview.
# host/devices.cpp is in qv_platform already (the command line uses it too).
list(REMOVE_ITEM QV_HOST_SRC ${CMAKE_SOURCE_DIR}/host/picture_tiff.cpp ${CMAKE_SOURCE_DIR}/host/picture_heif.cpp
     ${CMAKE_SOURCE_DIR}/host/devices.cpp)
add_library(qvhost STATIC ${QV_HOST_SRC} ${QV_WIN_DIR}/pictures_missing.cpp ${QV_PAGE_CPP} ${QV_ICON_CPP})
# libpng needs zlib (mingw-w64's own, libz-mingw-w64-dev), which its .pc lists as private.
target_link_libraries(qvhost PUBLIC qv_winhost_sys PkgConfig::QV_WIN_HTTPLIB PkgConfig::QV_WIN_PICS z ws2_32)

file(GLOB QV_APP_SRC CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/host/app/*.cpp)
add_executable(quorvex ${QV_APP_SRC} ${QV_WIN_DIR}/host/system_dialogs.cpp)
target_link_libraries(quorvex PRIVATE qvhost ole32 uuid shell32)
qv_windows_resources(quorvex)

# The page under wine: quorvex.exe --browser driven through Debian's Chromium by
# the page tests' own helpers (tests/e2e, playwright-core installed there by npm ci).
if(QV_TESTS)
    enable_testing()
    find_program(QV_NODE node)
    if(QV_NODE AND EXISTS ${CMAKE_SOURCE_DIR}/tests/e2e/node_modules/playwright-core)
        add_test(NAME windows_browser_wine
                 COMMAND ${QV_NODE} --test --test-reporter=spec ${CMAKE_SOURCE_DIR}/tests/windows/browser_wine.test.js
                 WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/e2e)
        set_tests_properties(windows_browser_wine PROPERTIES TIMEOUT 900 RESOURCE_LOCK browser
            ENVIRONMENT "QV_APP=${CMAKE_SOURCE_DIR}/tests/windows/quorvex_wine.sh;QV_WIN_EXE=$<TARGET_FILE:quorvex>;QV_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-browser;QV_FIXTURE_DIR=${QV_FIXTURE_DIR};QV_SHOTS=${CMAKE_BINARY_DIR}/e2e-shots")
        # The Linux page tests, file by file, against quorvex.exe: each with a wine prefix of
        # its own; the cases that need Linux skip themselves (tests/e2e/lib.js, linuxOnly).
        file(GLOB QV_E2E_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/*.test.js)
        foreach(js ${QV_E2E_TESTS})
            get_filename_component(name ${js} NAME_WE)
            add_test(NAME windows_page_${name} COMMAND ${QV_NODE} --test --test-reporter=spec ${js}
                     WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/e2e)
            set_tests_properties(windows_page_${name} PROPERTIES TIMEOUT 900 RESOURCE_LOCK browser LABELS wine_pages
                ENVIRONMENT "QV_APP=${CMAKE_SOURCE_DIR}/tests/windows/quorvex_wine.sh;QV_WIN_EXE=$<TARGET_FILE:quorvex>;QV_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-page-${name};QV_FIXTURE_DIR=${QV_FIXTURE_DIR};QV_SHOTS=${CMAKE_BINARY_DIR}/e2e-shots")
        endforeach()
    else()
        message(STATUS "node or tests/e2e/node_modules missing (npm ci there): windows_browser_wine and windows_page_* are left out")
    endif()
endif()

# The host's Windows calls in the unit tests (qvtests is made after this file is read).
if(QV_TESTS)
    cmake_language(DEFER CALL target_sources qvtests PRIVATE ${CMAKE_SOURCE_DIR}/tests/windows/host_system_test.cpp)
endif()

# What the installer installs (build/windows/dist: the programs, README, licences) and
# `--target installer` making quorvex-setup.exe from it.
set(QV_WIN_DIST ${CMAKE_BINARY_DIR}/dist)
add_custom_target(windows_dist ALL
    COMMAND bash ${CMAKE_SOURCE_DIR}/packaging/windows/make_dist.sh ${QV_WIN_DIST} ${CMAKE_SOURCE_DIR}/README.md
            ${QV_WINDOWS_DEPS} $<TARGET_FILE:quorvex> $<TARGET_FILE:quorvex-cli>
    DEPENDS quorvex quorvex-cli
    COMMENT "Gathering the programs the installer installs"
    VERBATIM)
qv_windows_installer(${QV_WIN_DIST})
add_dependencies(installer windows_dist)
# The same files as quorvex-windows-<version>.zip, made by every build.
set(QV_WIN_ZIP ${CMAKE_BINARY_DIR}/quorvex-windows-${PROJECT_VERSION}.zip)
add_custom_target(windows_zip ALL
    COMMAND bash ${CMAKE_SOURCE_DIR}/packaging/windows/make_zip.sh ${QV_WIN_DIST} ${PROJECT_VERSION} ${QV_WIN_ZIP}
    BYPRODUCTS ${QV_WIN_ZIP}
    COMMENT "Making quorvex-windows-${PROJECT_VERSION}.zip"
    VERBATIM)
add_dependencies(windows_zip windows_dist)
if(QV_TESTS)
    # The installer made from the real programs, run silently under wine: installed where it
    # should be, both installed programs started from there, then uninstalled.
    add_test(NAME windows_installer_real
             COMMAND bash ${CMAKE_SOURCE_DIR}/tests/windows/installer_wine_test.sh ${CMAKE_SOURCE_DIR}/packaging/windows
                     ${PROJECT_VERSION} ${CMAKE_BINARY_DIR}/installer-real ${QV_WIN_DIST})
    set_tests_properties(windows_installer_real PROPERTIES TIMEOUT 300)
    add_test(NAME windows_zip
             COMMAND bash ${CMAKE_SOURCE_DIR}/tests/windows/zip_test.sh ${QV_WIN_ZIP} ${PROJECT_VERSION} ${QV_WIN_DIST}
                     ${QV_FIXTURE_DIR} ${CMAKE_BINARY_DIR}/zip-test)
    set_tests_properties(windows_zip PROPERTIES TIMEOUT 300)
endif()
