// The two loggers of the process.
//
// The standard logger writes error lines and warnings to standard error. The SAML-flow logger
// writes the progress of logins and the debug trace to standard output, or to standard error once
// `--debug` has redirected it. Each line is "YYYY/MM/DD HH:MM:SS message" in local time followed by
// a line feed, which is added only when the message does not already end with one.
//
// Thread-safe: each line goes out under one lock shared by every logger (with --debug both write
// to standard error), so lines of concurrent requests never interleave. A failed write (a closed
// stream) is ignored.
#pragma once

#include <atomic>
#include <ctime>
#include <string>
#include <string_view>

namespace ostrane::util {

class Logger {
 public:
  explicit Logger(int fd) : fd_(fd) {}
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Sends later lines to `fd` (a descriptor the process keeps open).
  void setFd(int fd) { fd_.store(fd, std::memory_order_relaxed); }
  int fd() const { return fd_.load(std::memory_order_relaxed); }

  // Writes one line: the local date and time, a space and `message`.
  void print(std::string_view message);

  // The line `print` would write for `message` at time `t` (local time).
  static std::string formatLine(std::time_t t, std::string_view message);

 private:
  std::atomic<int> fd_;
};

// The standard logger: standard error, always.
Logger& standardLogger();

// The SAML-flow logger: standard output until redirected to standard error.
Logger& samlLogger();

// Writes all of `data` to `fd`, retrying short writes and interruptions. Returns false on failure.
bool writeAll(int fd, std::string_view data);

}  // namespace ostrane::util
