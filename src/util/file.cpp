/*
 * Reads an operator-configured file into memory with raw POSIX calls, refusing anything but a
 * regular file before the first read. The anonymous helpers turn an errno into the system's
 * message and close the descriptor whichever way readFile returns.
 */
#include "util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ostrane::util {

namespace {

std::string reason(int err) { return std::error_code(err, std::generic_category()).message(); }

// Closes the descriptor on every path.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

}  // namespace

Result<std::string> readFile(const std::string& path) {
  // O_NONBLOCK so that opening a FIFO cannot wait for a writer; the type is checked next.
  Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (f.fd < 0) {
    return fail("open " + path + ": " + reason(errno));
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) {
    return fail("read " + path + ": " + reason(errno));
  }
  if (S_ISDIR(st.st_mode)) {
    return fail("read " + path + ": " + reason(EISDIR));
  }
  if (!S_ISREG(st.st_mode)) {
    return fail("read " + path + ": not a regular file");
  }
  std::string out;
  // st_size only sizes the reservation; the loop reads until read returns 0, so a size that
  // changed since fstat does not cut the content short.
  if (st.st_size > 0) {
    out.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried instead of reported as a failure.
      if (errno == EINTR) {
        continue;
      }
      return fail("read " + path + ": " + reason(errno));
    }
    if (n == 0) {
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace ostrane::util
