/*
 * Converts between Time, Unix seconds and UTC calendar dates. Every constructor goes through
 * fromUnix, which moves whole seconds out of the nanosecond part with floor division, so nsec_
 * stays in 0..999'999'999 even for negative input. Calendar dates become day counts through
 * 400-year eras of 146097 days.
 */
#include "util/time.h"

#include <time.h>

#include <limits>

namespace ostrane::util {

namespace {
constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Division rounding toward negative infinity: floorDiv(-1, 86400) is -1 where plain / gives 0, so
// instants before 1970 fall on the previous day.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
}  // namespace

// Howard Hinnant's civil calendar algorithms.
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t mp = (m + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t& year, int& month, int& day) {
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

Time Time::fromUnix(int64_t sec, int64_t nsec) {
  Time t;
  // For example fromUnix(5, -1) gives second 4 and nanosecond 999'999'999.
  t.sec_ = sec + floorDiv(nsec, kNanosPerSecond);
  t.nsec_ = static_cast<int32_t>(nsec - floorDiv(nsec, kNanosPerSecond) * kNanosPerSecond);
  return t;
}

Time Time::fromCivilUtc(const CivilTime& c) {
  int64_t days = daysFromCivil(c.year, c.month, c.day);
  return fromUnix(days * 86400 + c.hour * 3600 + c.minute * 60 + c.second, c.nanosecond);
}

Time Time::now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return fromUnix(ts.tv_sec, ts.tv_nsec);
}

CivilTime Time::toCivilUtc() const {
  CivilTime c;
  int64_t days = floorDiv(sec_, 86400);
  int64_t secs = sec_ - days * 86400;
  civilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs % 3600 / 60);
  c.second = static_cast<int>(secs % 60);
  c.nanosecond = nsec_;
  return c;
}

Time Time::operator+(std::chrono::nanoseconds d) const {
  int64_t n = d.count();
  // Plain / and % truncate toward zero, so a negative duration can leave a negative nanosecond sum
  // here; fromUnix borrows a second to normalise it.
  return fromUnix(sec_ + n / kNanosPerSecond, nsec_ + n % kNanosPerSecond);
}

std::chrono::nanoseconds operator-(const Time& a, const Time& b) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Multiplied in 128 bits because a second difference beyond about 292 years overflows int64
  // nanoseconds; such results are clamped below.
  __int128 diff = static_cast<__int128>(a.sec_ - b.sec_) * kNanosPerSecond + (a.nsec_ - b.nsec_);
  if (diff > kMax) {
    return std::chrono::nanoseconds(kMax);
  }
  if (diff < kMin) {
    return std::chrono::nanoseconds(kMin);
  }
  return std::chrono::nanoseconds(static_cast<int64_t>(diff));
}

Time Time::roundToMillisecond() const {
  constexpr int32_t kMs = 1'000'000;
  // Half a millisecond is added before truncating: 1'500'000 ns becomes 2'000'000, and 999'600'000
  // becomes 1'000'000'000, which fromUnix carries into the next second.
  int64_t rounded = (static_cast<int64_t>(nsec_) + kMs / 2) / kMs * kMs;
  return fromUnix(sec_, rounded);
}

}  // namespace ostrane::util
