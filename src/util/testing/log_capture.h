// LogCapture: for tests, sends a logger's lines into a pipe for the capture's lifetime and hands
// back the messages without their date and time.
//
// Meant for a few short lines per test (they wait in the pipe, whose buffer holds 64 KiB). One
// capture per logger at a time; restores the logger's descriptor when destroyed.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "util/log.h"

namespace ostrane::util::testing {

class LogCapture {
 public:
  explicit LogCapture(Logger& logger) : logger_(logger), oldFd_(logger.fd()) {
    if (pipe(fds_) == 0) {
      logger_.setFd(fds_[1]);
    }
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() {
    logger_.setFd(oldFd_);
    closeWriteEnd();
    close(fds_[0]);
  }

  // Every line written so far, each without its "YYYY/MM/DD HH:MM:SS " prefix and line feed.
  // Ends the capture: later lines go back to the logger's former descriptor.
  std::vector<std::string> messages() {
    logger_.setFd(oldFd_);
    closeWriteEnd();
    char buf[4096];
    ssize_t n;
    while ((n = read(fds_[0], buf, sizeof buf)) > 0) {
      data_.append(buf, static_cast<size_t>(n));
    }
    std::vector<std::string> out;
    size_t at = 0;
    while (at < data_.size()) {
      size_t end = data_.find('\n', at);
      if (end == std::string::npos) {
        end = data_.size();
      }
      std::string line = data_.substr(at, end - at);
      out.push_back(line.size() >= 20 ? line.substr(20) : line);
      at = end + 1;
    }
    return out;
  }

 private:
  void closeWriteEnd() {
    if (fds_[1] >= 0) {
      close(fds_[1]);
      fds_[1] = -1;
    }
  }

  Logger& logger_;
  int oldFd_;
  int fds_[2] = {-1, -1};
  std::string data_;
};

}  // namespace ostrane::util::testing
