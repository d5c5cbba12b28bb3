# Cross build for 32-bit x86 (Debian architecture i386); see debian-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(HWMON_TEMPS_TRIPLET i686-linux-gnu)
# Debian's multiarch name of the architecture differs from the compiler's.
set(HWMON_TEMPS_MULTIARCH i386-linux-gnu)
set(HWMON_TEMPS_QEMU qemu-i386-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
