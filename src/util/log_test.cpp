#include "util/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace ostrane::util {
namespace {

// Sets the process's time zone for one test and restores it afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) {
      old_ = old;
    }
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(LogLine, DateTimeInLocalTimeThenMessageThenOneNewline) {
  struct Case {
    const char* tz;
    std::time_t t;
    std::string message;
    std::string line;
  };
  // 1700000000 is 2023-11-14 22:13:20 UTC.
  const Case cases[] = {
      {"UTC0", 1700000000, "hello", "2023/11/14 22:13:20 hello\n"},
      {"UTC0", 0, "epoch", "1970/01/01 00:00:00 epoch\n"},
      {"UTC0", 1700000000, "ends with newline\n", "2023/11/14 22:13:20 ends with newline\n"},
      {"UTC0", 1700000000, "two\n\n", "2023/11/14 22:13:20 two\n\n"},
      {"UTC0", 1700000000, "inner\nline", "2023/11/14 22:13:20 inner\nline\n"},
      {"UTC0", 1700000000, "", "2023/11/14 22:13:20 \n"},
      // Local time, across a date boundary in both directions.
      {"XST-5:30", 1700000000, "east", "2023/11/15 03:43:20 east\n"},
      {"YST+9", 1700000000 - 22 * 3600, "west", "2023/11/13 15:13:20 west\n"},
      {"UTC0", 253402300799, "last second of 9999", "9999/12/31 23:59:59 last second of 9999\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ScopedTimeZone zone(c.tz);
    EXPECT_EQ(Logger::formatLine(c.t, c.message), c.line);
  }
}

// A pipe whose read end is drained by a thread, as a log collector would.
class Pipe {
 public:
  Pipe() {
    EXPECT_EQ(pipe(fds_), 0);
    reader_ = std::thread([this] {
      char buf[65536];
      ssize_t n;
      while ((n = read(fds_[0], buf, sizeof buf)) > 0) {
        data_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  ~Pipe() {
    if (reader_.joinable()) {
      closeAndRead();
    }
  }
  int writeFd() const { return fds_[1]; }
  // Closes the write end and returns everything written.
  const std::string& closeAndRead() {
    close(fds_[1]);
    reader_.join();
    close(fds_[0]);
    return data_;
  }

 private:
  int fds_[2];
  std::thread reader_;
  std::string data_;
};

TEST(Logger, PrintWritesOneStampedLine) {
  Pipe pipe;
  Logger logger(pipe.writeFd());
  logger.print("SAML request received with path /saml");
  const std::string& out = pipe.closeAndRead();
  EXPECT_TRUE(std::regex_match(
      out,
      std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} SAML request received with path /saml\n)")))
      << out;
}

TEST(Logger, SetFdRedirectsLaterLines) {
  Pipe first;
  Pipe second;
  Logger logger(first.writeFd());
  logger.print("one");
  logger.setFd(second.writeFd());
  logger.print("two");
  EXPECT_TRUE(first.closeAndRead().ends_with(" one\n"));
  EXPECT_TRUE(second.closeAndRead().ends_with(" two\n"));
}

// With --debug both loggers write to standard error. Lines far longer than the pipe's atomic
// write size, from several threads on two loggers sharing one descriptor, must still come out
// whole.
TEST(Logger, ConcurrentLinesOfTwoLoggersOnOneDescriptorStayWhole) {
  Pipe pipe;
  Logger a(pipe.writeFd());
  Logger b(pipe.writeFd());
  constexpr int kThreads = 4;
  constexpr int kLines = 20;
  constexpr size_t kLength = 200000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Logger& logger = t % 2 == 0 ? a : b;
      const std::string message(kLength, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        logger.print(message);
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  const std::string& out = pipe.closeAndRead();
  int lines = 0;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    std::string_view line(out.data() + at, end - at);
    ASSERT_GT(line.size(), 20u);
    std::string_view message = line.substr(20);  // after "YYYY/MM/DD HH:MM:SS "
    ASSERT_EQ(message.size(), kLength) << "line " << lines << " was cut or mixed";
    ASSERT_EQ(message.find_first_not_of(message[0]), std::string_view::npos)
        << "line " << lines << " was mixed with another";
    ++lines;
    at = end + 1;
  }
  EXPECT_EQ(lines, kThreads * kLines);
}

TEST(Logger, WriteToAClosedDescriptorIsIgnored) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  signal(SIGPIPE, SIG_IGN);  // as the process does at start-up
  Logger logger(fds[1]);
  logger.print("nobody reads this");  // must not throw or end the process
  close(fds[1]);
}

}  // namespace
}  // namespace ostrane::util
