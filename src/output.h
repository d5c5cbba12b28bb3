// Writing to the standard streams and ending the process. The only place
// of the tool that writes to a descriptor or exits.
#pragma once

#include <string_view>

#include "error.h"

// Writes all of `data` to `fd` in one request: partial writes are
// continued, interrupted ones repeated, and on a non-blocking descriptor
// it waits with poll until writable. A broken pipe (EPIPE) ends the
// process by SIGPIPE; any other failure is returned with the system's text.
[[nodiscard]] Error WriteAll(int fd, std::string_view data);

// Writes a message to `fd` like WriteAll; failures other than a broken
// pipe are ignored.
void WriteMessage(int fd, std::string_view text);

// Ends the process by SIGPIPE with its default action, even when the
// process was started with it ignored or blocked; status 2 should the
// signal not end it.
[[noreturn]] void DieOfBrokenPipe();

// Ends the process at once with `status`. Nothing is buffered anywhere, so
// nothing is left to flush.
[[noreturn]] void ExitProcess(int status);
