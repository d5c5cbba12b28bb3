# Cross build for 32-bit Arm with hardware floating point (Debian architecture armhf); see debian-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(HWMON_TEMPS_TRIPLET arm-linux-gnueabihf)
set(HWMON_TEMPS_QEMU qemu-arm-static)
# g++ notes on every std::map iterator passed by value that its passing
# changed in GCC 7.1; all of this is built by one compiler.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
