// The error value that every fallible operation of the tool returns beside
// its result: empty on success, otherwise a message meant for the user.
#pragma once

#include <string>

struct Error {
  std::string message;

  explicit operator bool() const { return !message.empty(); }
};
