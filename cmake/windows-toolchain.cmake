# Cross-builds the Windows programs on Debian with mingw-w64:
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/windows-toolchain.cmake
# Libraries come from the prefix scripts/windows/deps.sh builds (QV_WINDOWS_DEPS, by
# default build/windows-deps/current); tests run under wine with a prefix of the build's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QV_MINGW x86_64-w64-mingw32)

# The -posix compilers: the -win32 ones have no std::thread or std::mutex.
set(CMAKE_C_COMPILER ${QV_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QV_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${QV_MINGW}-windres)
set(CMAKE_AR ${QV_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QV_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT QV_WINDOWS_DEPS)
    if(DEFINED ENV{QV_WINDOWS_DEPS})
        set(QV_WINDOWS_DEPS "$ENV{QV_WINDOWS_DEPS}")
    else()
        get_filename_component(QV_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/current" ABSOLUTE)
    endif()
endif()
# Resolved once, so that a later deps build behind "current" does not move a configured tree.
get_filename_component(QV_WINDOWS_DEPS "${QV_WINDOWS_DEPS}" REALPATH)
set(QV_WINDOWS_DEPS "${QV_WINDOWS_DEPS}" CACHE PATH "Prefix of the Windows libraries (scripts/windows/deps.sh)")
# try_compile projects get the toolchain file again, without the cache: pass the prefix on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QV_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${QV_MINGW} "${QV_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg_check_modules would otherwise find the Linux libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${QV_WINDOWS_DEPS}/lib/pkgconfig:/usr/${QV_MINGW}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Self-contained programs: no libstdc++, libgcc or winpthread DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest and add_custom_command run .exe files through wine (scripts/windows/wine.sh).
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine.sh")
