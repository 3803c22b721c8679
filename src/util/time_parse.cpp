/*
 * Hand-written parsers for SAML time values. parseLayout walks the date-and-time grammar with one
 * cursor and checks each field's range as it goes; parseDateTime runs it twice, zoned and then
 * zone-less. parseIsoDuration checks the whole duration grammar first and records each number's
 * text, then converts the numbers and sums them in 128-bit nanoseconds before saturating to int64.
 */
#include "util/time_parse.h"

#include <cstdint>
#include <limits>
#include <string>

namespace ostrane::util {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be within 1..12; parseLayout checks it before calling. Leap years
  // follow the Gregorian rule: February 2000 has 29 days and February 2100 has 28.
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Reads exactly `n` digits at `pos`.
bool readFixedDigits(std::string_view s, size_t& pos, int n, int64_t& out) {
  // On failure `pos` and `out` stay untouched, so the caller's error quotes the text from the
  // start of the bad field. The unsigned subtraction assumes pos <= s.size().
  if (s.size() - pos < static_cast<size_t>(n)) {
    return false;
  }
  int64_t v = 0;
  for (int i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (!isDigit(c)) {
      return false;
    }
    v = v * 10 + (c - '0');
  }
  pos += n;
  out = v;
  return true;
}

bool readChar(std::string_view s, size_t& pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// One attempt at the date-and-time grammar, with or without the zone designator.
Result<Time> parseLayout(std::string_view text, bool zoned) {
  size_t pos = 0;
  // Every error names the whole input. `expected` also quotes what is left from the cursor, e.g.
  // "expected \"T\" at \" 00:00:00Z\"" when a space stands where the T belongs.
  auto failWith = [&](std::string reason) {
    return fail("parsing time \"" + std::string(text) + "\": " + reason);
  };
  auto expected = [&](std::string_view what) {
    return failWith("expected " + std::string(what) + " at \"" + std::string(text.substr(pos)) +
                    "\"");
  };

  CivilTime c;
  int64_t v = 0;
  if (!readFixedDigits(text, pos, 4, c.year)) {
    return expected("a four-digit year");
  }
  if (!readChar(text, pos, '-')) {
    return expected("\"-\"");
  }
  if (!readFixedDigits(text, pos, 2, v)) {
    return expected("a two-digit month");
  }
  if (v < 1 || v > 12) {
    return failWith("month out of range");
  }
  c.month = static_cast<int>(v);
  if (!readChar(text, pos, '-')) {
    return expected("\"-\"");
  }
  if (!readFixedDigits(text, pos, 2, v)) {
    return expected("a two-digit day");
  }
  // The day is checked against the month of the year just read, so 2031-02-29 fails here while
  // 2000-02-29 passes.
  if (v < 1 || v > daysInMonth(c.year, c.month)) {
    return failWith("day out of range");
  }
  c.day = static_cast<int>(v);
  if (!readChar(text, pos, 'T')) {
    return expected("\"T\"");
  }
  if (!readFixedDigits(text, pos, 2, v)) {
    return expected("two-digit hours");
  }
  if (v > 23) {
    return failWith("hour out of range");
  }
  c.hour = static_cast<int>(v);
  if (!readChar(text, pos, ':')) {
    return expected("\":\"");
  }
  if (!readFixedDigits(text, pos, 2, v)) {
    return expected("two-digit minutes");
  }
  if (v > 59) {
    return failWith("minute out of range");
  }
  c.minute = static_cast<int>(v);
  if (!readChar(text, pos, ':')) {
    return expected("\":\"");
  }
  if (!readFixedDigits(text, pos, 2, v)) {
    return expected("two-digit seconds");
  }
  if (v > 59) {
    return failWith("second out of range");
  }
  c.second = static_cast<int>(v);

  // A fraction of any length; digits past the nanosecond are dropped.
  if (pos + 1 < text.size() && text[pos] == '.' && isDigit(text[pos + 1])) {
    // The dot is taken only when a digit follows it. A bare trailing dot stays unread and fails
    // later, either as the zone or as extra text.
    ++pos;
    int32_t nanos = 0;
    int n = 0;
    for (; pos < text.size() && isDigit(text[pos]); ++pos, ++n) {
      if (n < 9) {
        nanos = nanos * 10 + (text[pos] - '0');
      }
    }
    // Pads the value to nine digits: ".5" leaves nanos at 5 and n at 1, and eight multiplications
    // then give 500000000.
    for (; n < 9; ++n) {
      nanos *= 10;
    }
    c.nanosecond = nanos;
  }

  int64_t offsetSeconds = 0;
  if (zoned) {
    if (readChar(text, pos, 'Z')) {
      // UTC
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      int64_t sign = text[pos] == '-' ? -1 : 1;
      ++pos;
      int64_t hh = 0;
      int64_t mm = 0;
      if (!readFixedDigits(text, pos, 2, hh) || !readChar(text, pos, ':') ||
          !readFixedDigits(text, pos, 2, mm)) {
        return expected("a time zone offset of the form hh:mm");
      }
      if (hh > 23 || mm > 59) {
        return failWith("time zone offset out of range");
      }
      // The local time minus the offset is UTC. With "+02:00" the offset is 7200, so 00:00 local
      // becomes 22:00 of the previous day.
      offsetSeconds = sign * (hh * 3600 + mm * 60);
    } else {
      return expected("\"Z\" or a time zone offset");
    }
  }
  if (pos != text.size()) {
    return failWith("extra text \"" + std::string(text.substr(pos)) + "\"");
  }
  return Time::fromCivilUtc(c) - std::chrono::seconds(offsetSeconds);
}

// Unsigned decimal digits to int64; `digits` holds digits only.
Result<int64_t> convertDigits(std::string_view digits) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t v = 0;
  for (char c : digits) {
    int d = c - '0';
    // Stops before v*10+d would pass int64 max. With d 8 the bound is 9223372036854775799/10 =
    // 922337203685477579, so v 922337203685477580 is refused.
    if (v > (kMax - d) / 10) {
      return fail("parsing \"" + std::string(digits) + "\": value out of range");
    }
    v = v * 10 + d;
  }
  return v;
}

size_t skipDigits(std::string_view s, size_t pos) {
  while (pos < s.size() && isDigit(s[pos])) {
    ++pos;
  }
  return pos;
}

}  // namespace

Result<Time> parseDateTime(std::string_view text) {
  // The zoned form is tried first, so its error is the one returned when both forms fail.
  auto zoned = parseLayout(text, true);
  if (zoned) {
    return zoned->roundToMillisecond();
  }
  auto utc = parseLayout(text, false);
  if (utc) {
    return utc->roundToMillisecond();
  }
  return zoned;
}

Result<Time> parseZonedDateTime(std::string_view text) { return parseLayout(text, true); }

Result<std::chrono::nanoseconds> parseIsoDuration(std::string_view text) {
  auto invalid = [&] { return fail("invalid duration (" + std::string(text) + ")"); };

  // The grammar is checked over the whole text before any number is converted, so that a text
  // outside it is reported as such whatever its numbers.
  enum Part { kYears, kMonths, kDays, kHours, kMinutes, kSeconds, kParts };
  std::string_view numbers[kParts];
  bool present[kParts] = {};
  std::string_view fraction;

  size_t pos = 0;
  // A leading minus is the only sign accepted; "+P1D" fails at the P check.
  bool negative = readChar(text, pos, '-');
  if (!readChar(text, pos, 'P')) {
    return invalid();
  }
  bool any = false;
  int next = kYears;
  while (pos < text.size() && text[pos] != 'T') {
    size_t end = skipDigits(text, pos);
    if (end == pos || end == text.size()) {
      return invalid();
    }
    const char designator = text[end];
    int part = designator == 'Y'   ? kYears
               : designator == 'M' ? kMonths
               : designator == 'D' ? kDays
                                   : -1;
    // Designators must come in the order Y, M, D, each at most once. `next` is one past the last
    // part seen, and an unknown designator maps to -1, which is below any `next`. In "P1D2Y",
    // `next` is 3 after the D and Y is 0, so the text is refused.
    if (part < next) {
      return invalid();
    }
    numbers[part] = text.substr(pos, end - pos);
    present[part] = true;
    next = part + 1;
    pos = end + 1;
    any = true;
  }
  if (readChar(text, pos, 'T')) {
    bool anyTime = false;
    // Restarting at kHours lets an "M" after the "T" mean minutes rather than months.
    next = kHours;
    while (pos < text.size()) {
      const size_t intEnd = skipDigits(text, pos);
      if (intEnd == pos) {
        return invalid();
      }
      size_t end = intEnd;
      std::string_view frac;
      if (end < text.size() && text[end] == '.') {
        size_t fracEnd = skipDigits(text, end + 1);
        if (fracEnd == end + 1) {
          return invalid();
        }
        frac = text.substr(end + 1, fracEnd - end - 1);
        end = fracEnd;
      }
      if (end == text.size()) {
        return invalid();
      }
      const char designator = text[end];
      int part = designator == 'H'   ? kHours
                 : designator == 'M' ? kMinutes
                 : designator == 'S' ? kSeconds
                                     : -1;
      // A fraction is allowed only before "S", so "PT1.5H" fails here.
      if (part < next || (!frac.empty() && part != kSeconds)) {
        return invalid();
      }
      numbers[part] = text.substr(pos, intEnd - pos);
      present[part] = true;
      fraction = part == kSeconds ? frac : fraction;
      next = part + 1;
      pos = end + 1;
      anyTime = true;
    }
    // A "T" with no time parts after it, as in "P1DT", is refused.
    if (!anyTime) {
      return invalid();
    }
    any = true;
  }
  // `any` is false only when nothing follows "P" or "-P".
  if (!any || pos != text.size()) {
    return invalid();
  }

  static constexpr const char* kNames[kParts] = {"years", "months",  "days",
                                                 "hours", "minutes", "seconds"};
  // Nanoseconds per unit, with a year fixed at 365 days and a month at 30. Even int64 max years
  // comes to about 2.9e35 ns, far inside the 128-bit range.
  static constexpr __int128 kUnit[kParts] = {
      __int128{365} * 86400 * kNanosPerSecond, __int128{30} * 86400 * kNanosPerSecond,
      __int128{86400} * kNanosPerSecond,       __int128{3600} * kNanosPerSecond,
      __int128{60} * kNanosPerSecond,          __int128{kNanosPerSecond}};
  __int128 total = 0;
  for (int part = kYears; part < kParts; ++part) {
    if (!present[part]) {
      continue;
    }
    // Parts are converted in the order years to seconds, so the first out-of-range number in that
    // order is the one reported.
    auto n = convertDigits(numbers[part]);
    if (!n) {
      return fail("invalid duration " + std::string(kNames[part]) + " (" + std::string(text) +
                  "): " + n.error().text());
    }
    total += kUnit[part] * *n;
  }
  int64_t fracNanos = 0;
  // Takes the first nine fraction digits and pads with zeros: "5" gives 500000000, and
  // "1234567899" gives 123456789.
  for (size_t i = 0; i < 9; ++i) {
    fracNanos = fracNanos * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  }
  total += fracNanos;
  if (negative) {
    total = -total;
  }
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Clamps instead of failing: "P9223372036854775807D" sums to about 8e32 ns and becomes int64
  // max.
  if (total > kMax) {
    total = kMax;
  } else if (total < kMin) {
    total = kMin;
  }
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

Result<std::chrono::nanoseconds> parseNanosecondCount(std::string_view text) {
  if (text.empty()) {
    return std::chrono::nanoseconds(0);
  }
  size_t pos = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    pos = 1;
  }
  std::string_view digits = text.substr(pos);
  if (digits.empty() || skipDigits(digits, 0) != digits.size()) {
    return fail("parsing \"" + std::string(text) + "\": invalid syntax");
  }
  // Accumulated as a magnitude so that the most negative count still fits.
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // A negative count may reach 2^63, one more than int64 max. So "-9223372036854775808" is
  // accepted and "9223372036854775808" is not.
  const uint64_t limit = negative ? kLimit + 1 : kLimit;
  uint64_t v = 0;
  for (char c : digits) {
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (limit - d) / 10) {
      return fail("parsing \"" + std::string(text) + "\": value out of range");
    }
    v = v * 10 + d;
  }
  // Negation is done in unsigned arithmetic: 0 - v wraps to 2^64 - v, which as int64 is -v. This
  // holds even for v = 2^63, which becomes int64 min.
  int64_t count = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return std::chrono::nanoseconds(count);
}

}  // namespace ostrane::util
