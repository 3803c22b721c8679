#include "util/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace ostrane::util {
namespace {

// With --debug both loggers write to standard error, and a line longer than the pipe's atomic
// write size goes out in several pieces; one lock for every logger keeps each line whole.
std::mutex& writeMutex() {
  static std::mutex* mu = new std::mutex;  // never destroyed: used until exit
  return *mu;
}

}  // namespace

std::string Logger::formatLine(std::time_t t, std::string_view message) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line(stamp);
  line.append(message);
  if (message.empty() || message.back() != '\n') {
    line.push_back('\n');
  }
  return line;
}

void Logger::print(std::string_view message) {
  std::string line = formatLine(std::time(nullptr), message);
  std::lock_guard<std::mutex> lock(writeMutex());
  writeAll(fd(), line);
}

Logger& standardLogger() {
  static Logger* logger = new Logger(STDERR_FILENO);  // never destroyed: used until exit
  return *logger;
}

Logger& samlLogger() {
  static Logger* logger = new Logger(STDOUT_FILENO);  // never destroyed: used until exit
  return *logger;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace ostrane::util
