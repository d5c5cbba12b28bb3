// A replacement of every form of the global operator new and delete that
// counts the allocations and fails a chosen one: std::bad_alloc from the
// throwing forms, a null pointer from the nothrow ones. Include it in
// exactly one source file of a binary: a replacement is per program.
// AddressSanitizer's runtime replaces these functions itself, so under it
// nothing is replaced and the seam counts nothing (RunsUnderSanitizer).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

// The state of the seam. While `armed`, allocations are counted from 1;
// the one numbered `failAt` fails, and with `persistent` every later one
// too, as a heap that stays exhausted.
struct AllocationSeam {
  bool armed = false;
  std::size_t count = 0;
  std::size_t failAt = 0;  // 0: none fails
  bool persistent = false;
  std::size_t failed = 0;  // how many were failed
  // Set: failAt is read from HWMON_TEMPS_FAIL_ALLOCATION in the
  // environment at the first allocation.
  bool fromEnvironment = false;
};
// With HWMON_TEMPS_ARMED_AT_START defined, the seam is armed from the
// first allocation of the process on: constant initialisation comes
// before every constructor, the C++ runtime's own included.
#ifdef HWMON_TEMPS_ARMED_AT_START
inline AllocationSeam allocationSeam{.armed = true, .fromEnvironment = true};
#else
inline AllocationSeam allocationSeam;
#endif

#if defined(__SANITIZE_ADDRESS__)
#define HWMON_TEMPS_COUNTING_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HWMON_TEMPS_COUNTING_NEW 0
#endif
#endif
#ifndef HWMON_TEMPS_COUNTING_NEW
#define HWMON_TEMPS_COUNTING_NEW 1
#endif

#if HWMON_TEMPS_COUNTING_NEW
namespace counting_new {

// Null when the allocation is to fail or the heap has no room.
inline void* allocate(std::size_t size, std::size_t alignment) noexcept {
  AllocationSeam& seam = allocationSeam;
  if (seam.fromEnvironment) {
    seam.fromEnvironment = false;
    if (const char* k = std::getenv("HWMON_TEMPS_FAIL_ALLOCATION")) seam.failAt = static_cast<std::size_t>(std::strtoul(k, nullptr, 10));
  }
  if (seam.armed) {
    ++seam.count;
    if (seam.count == seam.failAt || (seam.persistent && seam.failAt != 0 && seam.count > seam.failAt)) {
      ++seam.failed;
      return nullptr;
    }
  }
  if (size == 0) size = 1;
  if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) return std::malloc(size);
  void* p = nullptr;
  return ::posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

inline void* allocateOrThrow(std::size_t size, std::size_t alignment) {
  void* const p = allocate(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace counting_new

void* operator new(std::size_t size) { return counting_new::allocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return counting_new::allocateOrThrow(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return counting_new::allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return counting_new::allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return counting_new::allocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return counting_new::allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return counting_new::allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return counting_new::allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
#endif
