# Cross build for 32-bit Arm with software floating point, ARMv5TE and later
# (Debian architecture armel); see debian-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR armv5tel)
set(HWMON_TEMPS_TRIPLET arm-linux-gnueabi)
set(HWMON_TEMPS_QEMU qemu-arm-static)
# As for armhf: g++ notes on every std::map iterator passed by value that
# its passing changed in GCC 7.1; all of this is built by one compiler.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
