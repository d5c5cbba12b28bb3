# Cross build for 64-bit Arm (Debian architecture arm64); see debian-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(HWMON_TEMPS_TRIPLET aarch64-linux-gnu)
set(HWMON_TEMPS_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
