# Disk-image containers (E01, VHD/VHDX, VMDK, QCOW2) in the Windows programs: the code
# both systems share (platform/containers/), this system's way of opening a container's
# files, and the libyal libraries from the library prefix (scripts/windows/deps.sh).
# Included by cmake/windows_build.cmake once qv_platform exists.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CONTAINERS REQUIRED IMPORTED_TARGET libewf libvhdi libvmdk libqcow libbfio)
file(GLOB QV_CONTAINER_SRC CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/containers/*.cpp)
target_sources(qv_platform PRIVATE ${QV_CONTAINER_SRC} ${QV_WIN_DIR}/container_files.cpp)
target_link_libraries(qv_platform PRIVATE PkgConfig::CONTAINERS)
