// Time: an instant in UTC with nanosecond precision over the whole range SAML documents use (the
// zero time, year 1, up to year 9999 and beyond), and conversions to and from calendar dates.
//
// The default value is the zero time, 0001-01-01T00:00:00Z, which stands for "absent". Durations
// are std::chrono::nanoseconds (about ±292 years), enough for every offset the system adds.
//
// Plain values; safe to share between threads.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>

namespace ostrane::util {

struct CivilTime {
  int64_t year = 1;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int32_t nanosecond = 0;  // 0..999'999'999
};

class Time {
 public:
  // Seconds from 1970-01-01T00:00:00Z to the zero time.
  static constexpr int64_t kZeroUnixSeconds = -62135596800;

  constexpr Time() = default;

  // The instant `sec` seconds and `nsec` nanoseconds after the Unix epoch (nsec is normalised).
  static Time fromUnix(int64_t sec, int64_t nsec = 0);
  static Time fromCivilUtc(const CivilTime& c);
  // The current wall-clock time.
  static Time now();

  int64_t unixSeconds() const { return sec_; }
  int32_t nanoseconds() const { return nsec_; }
  bool isZero() const { return sec_ == kZeroUnixSeconds && nsec_ == 0; }
  CivilTime toCivilUtc() const;

  Time operator+(std::chrono::nanoseconds d) const;
  Time operator-(std::chrono::nanoseconds d) const { return *this + (-d); }
  // The difference a - b, saturated to the range of nanoseconds.
  friend std::chrono::nanoseconds operator-(const Time& a, const Time& b);

  friend constexpr auto operator<=>(const Time&, const Time&) = default;
  friend constexpr bool operator==(const Time&, const Time&) = default;

  // Rounds to the nearest millisecond, halves up.
  Time roundToMillisecond() const;

 private:
  int64_t sec_ = kZeroUnixSeconds;
  int32_t nsec_ = 0;  // 0..999'999'999
};

// Days from 1970-01-01 to the given proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t year, int month, int day);
void civilFromDays(int64_t days, int64_t& year, int& month, int& day);

}  // namespace ostrane::util
