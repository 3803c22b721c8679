// Reading a whole file that an operator configured (a certificate, a key, a metadata document).
//
// Only regular files are read: a directory, FIFO, socket or device is refused before any read, so
// that a misconfigured path can neither block a request (a FIFO without writer) nor feed it
// endless bytes (a character device). Symbolic links are followed.
//
// Safe from any thread.
#pragma once

#include <string>

#include "util/error.h"

namespace ostrane::util {

// The whole content of the regular file at `path`. Errors read "open PATH: reason",
// "read PATH: reason" or "read PATH: not a regular file", the reason being the system's.
Result<std::string> readFile(const std::string& path);

}  // namespace ostrane::util
