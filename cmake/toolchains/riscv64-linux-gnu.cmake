# Cross build for 64-bit RISC-V (Debian architecture riscv64); see debian-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(HWMON_TEMPS_TRIPLET riscv64-linux-gnu)
set(HWMON_TEMPS_QEMU qemu-riscv64-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
