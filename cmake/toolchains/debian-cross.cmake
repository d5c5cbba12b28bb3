# Shared part of the cross toolchain files: Debian 12's cross compilers
# (g++-<triplet>), the target's GoogleTest from Debian multiarch
# (/usr/lib/<multiarch>), and qemu-user to run what was built. The
# including file sets HWMON_TEMPS_TRIPLET, HWMON_TEMPS_QEMU and
# CMAKE_SYSTEM_PROCESSOR, and HWMON_TEMPS_MULTIARCH where Debian's
# multiarch name is not the compiler's triplet (i386);
# tools/install-cross.sh installs all of it.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${HWMON_TEMPS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${HWMON_TEMPS_TRIPLET}-g++)

# The cross compiler's own sysroot, and the multiarch directories under
# /usr where Debian puts the target's libraries and their CMake packages.
set(CMAKE_FIND_ROOT_PATH /usr/${HWMON_TEMPS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
if(NOT HWMON_TEMPS_MULTIARCH)
  set(HWMON_TEMPS_MULTIARCH ${HWMON_TEMPS_TRIPLET})
endif()
set(CMAKE_LIBRARY_ARCHITECTURE ${HWMON_TEMPS_MULTIARCH})

# Test programs and gtest_discover_tests run through qemu-user (by its
# whole path: the tests execute it directly) with the cross sysroot: its
# loader and its C and C++ libraries, also where a multiarch C library of
# the target (another build of the same version) is installed as well.
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/${HWMON_TEMPS_QEMU} -L /usr/${HWMON_TEMPS_TRIPLET}
    -E LD_LIBRARY_PATH=/usr/${HWMON_TEMPS_TRIPLET}/lib)
