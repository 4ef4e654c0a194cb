# The Windows programs' resources (icon, manifest, version) and installer.
# Configured in every build, so the Linux tests check the very files the
# Windows build compiles in; the Windows build calls qv_windows_resources for
# each program and gets the installer target.
set(QV_WIN_PKG ${CMAKE_SOURCE_DIR}/packaging/windows)
set(QV_WIN_GEN ${CMAKE_BINARY_DIR}/generated/windows)
set(QV_VERSION_QUAD ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
# The icon PNGs, wherever the platform folder keeps them.
if(EXISTS ${CMAKE_SOURCE_DIR}/platform/linux/icons/quorvex-256.png)
    set(QV_WIN_ICON_DIR ${CMAKE_SOURCE_DIR}/platform/linux/icons)
else()
    set(QV_WIN_ICON_DIR ${CMAKE_SOURCE_DIR}/platform/linux/icons)
endif()
set(QV_WIN_ICON ${QV_WIN_GEN}/quorvex.ico)

foreach(prog quorvex quorvex-cli)
    configure_file(${QV_WIN_PKG}/${prog}.exe.manifest.in ${QV_WIN_GEN}/${prog}.exe.manifest @ONLY)
    set(QV_RC_NAME ${prog})
    set(QV_RC_ICON ${QV_WIN_ICON})
    set(QV_RC_MANIFEST ${QV_WIN_GEN}/${prog}.exe.manifest)
    if(prog STREQUAL "quorvex")
        set(QV_RC_DESCRIPTION "Quorvex file recovery")
    else()
        set(QV_RC_DESCRIPTION "Quorvex file recovery, command line")
    endif()
    configure_file(${QV_WIN_PKG}/quorvex.rc.in ${QV_WIN_GEN}/${prog}.rc @ONLY)
endforeach()

# Made from the PNGs at build time; icotool comes with Debian's icoutils.
file(GLOB QV_WIN_ICON_PNGS ${QV_WIN_ICON_DIR}/quorvex-*.png)
add_custom_command(
    OUTPUT ${QV_WIN_ICON}
    COMMAND bash ${QV_WIN_PKG}/make_icon.sh ${QV_WIN_ICON} ${QV_WIN_ICON_DIR}
    DEPENDS ${QV_WIN_ICON_PNGS} ${QV_WIN_PKG}/make_icon.sh
    COMMENT "Making the Windows icon")
add_custom_target(qv_windows_icon DEPENDS ${QV_WIN_ICON})

# For the Windows build: compiles the program's resources into it.
function(qv_windows_resources target)
    set(rc ${QV_WIN_GEN}/${target}.rc)
    target_sources(${target} PRIVATE ${rc})
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${QV_WIN_ICON};${QV_WIN_GEN}/${target}.exe.manifest")
    add_dependencies(${target} qv_windows_icon)
endfunction()

# For the Windows build: `cmake --build … --target installer` makes
# quorvex-setup.exe from QV_WIN_DIST, the folder of the programs, README and licences.
function(qv_windows_installer dist_dir)
    add_custom_target(installer
        COMMAND bash ${QV_WIN_PKG}/make_installer.sh ${dist_dir} ${PROJECT_VERSION} ${CMAKE_BINARY_DIR}/quorvex-setup.exe
        COMMENT "Making quorvex-setup.exe"
        VERBATIM)
endfunction()

if(QV_TESTS AND NOT WIN32)
    find_program(QV_WINE wine)
    find_program(QV_XMLLINT xmllint)
    if(QV_XMLLINT)
        add_test(NAME windows_manifests
                 COMMAND bash ${CMAKE_SOURCE_DIR}/tests/windows/manifest_test.sh ${QV_WIN_GEN} ${QV_VERSION_QUAD})
    else()
        message(STATUS "xmllint not found: the Windows manifests are not checked")
    endif()
    find_program(QV_WINDRES NAMES x86_64-w64-mingw32-windres)
    find_program(QV_ICOTOOL icotool)
    if(QV_WINDRES AND QV_ICOTOOL)
        add_test(NAME windows_resources
                 COMMAND bash ${CMAKE_SOURCE_DIR}/tests/windows/resources_test.sh ${QV_WINDRES} ${QV_WIN_GEN}
                         ${QV_WIN_ICON_DIR} ${PROJECT_VERSION})
        find_program(QV_MINGW_POSIX_CXX x86_64-w64-mingw32-g++-posix)
        if(QV_WINE AND QV_MINGW_POSIX_CXX)
            add_test(NAME windows_resources_wine
                     COMMAND bash ${CMAKE_SOURCE_DIR}/tests/windows/resources_wine_test.sh ${CMAKE_SOURCE_DIR}
                             ${CMAKE_BINARY_DIR}/resources-wine)
            set_tests_properties(windows_resources_wine PROPERTIES TIMEOUT 300)
        endif()
    else()
        message(STATUS "windres or icotool not found: the Windows resources are not checked")
    endif()
    find_program(QV_MAKENSIS makensis)
    find_program(QV_7Z 7z)
    if(QV_MAKENSIS AND QV_7Z AND QV_ICOTOOL)
        add_test(NAME windows_installer_script
                 COMMAND bash ${CMAKE_SOURCE_DIR}/tests/windows/installer_script_test.sh ${QV_WIN_PKG} ${PROJECT_VERSION})
        if(QV_WINE)
            add_test(NAME windows_installer_wine
                     COMMAND bash ${CMAKE_SOURCE_DIR}/tests/windows/installer_wine_test.sh ${QV_WIN_PKG}
                             ${PROJECT_VERSION} ${CMAKE_BINARY_DIR}/installer-wine)
            set_tests_properties(windows_installer_wine PROPERTIES TIMEOUT 300)
        else()
            message(STATUS "wine not found: the installer is not run")
        endif()
    else()
        message(STATUS "makensis, 7z or icotool not found: the installer script is not checked")
    endif()
endif()
