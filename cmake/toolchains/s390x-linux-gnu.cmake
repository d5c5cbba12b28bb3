# Cross build for IBM Z, big-endian (Debian architecture s390x); see debian-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(HWMON_TEMPS_TRIPLET s390x-linux-gnu)
set(HWMON_TEMPS_QEMU qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
