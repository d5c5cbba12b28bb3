# Cross build for 64-bit POWER, little-endian (Debian architecture ppc64el); see debian-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(HWMON_TEMPS_TRIPLET powerpc64le-linux-gnu)
set(HWMON_TEMPS_QEMU qemu-ppc64le-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
