// Fuzzes the device identity on any path and chip name (the input split at
// its first NUL byte, the path first).
//
// The identity must never be empty, must not depend on the name of the
// hwmon directory itself (hwmon1 or hwmon99: the number is probe order),
// and must hold no "/" unless the chip name does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "device_id.h"
#include "fuzz_fail.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
  FuzzFail("fuzz_device_id", what, text);
}

std::string idOf(const std::string& path, std::string_view chip) {
  const AtaPortLookup port = [](std::string_view place) {
    return place.size() % 3 == 0 ? std::string() : std::to_string(place.size() % 7);
  };
  return BaseDeviceId(PlaceOf(path), chip, port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = text.find('\0');
  const std::string_view dir = text.substr(0, nul);
  const std::string_view chip = nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);

  const std::string id = idOf(std::string(dir) + "/hwmon1", chip);
  if (id.empty()) fail("empty identity", text);
  if (idOf(std::string(dir) + "/hwmon99", chip) != id) fail("identity depends on the hwmon number", text);
  if (chip.find('/') == std::string_view::npos && id.find('/') != std::string::npos) {
    fail("identity holds a /", text);
  }
  return 0;
}
