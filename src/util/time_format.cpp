/*
 * Renders an instant as UTC text from its civil fields: the sign, a year of at least four digits,
 * and two-digit date and time fields, then a fraction cut to `digits` digits with its trailing
 * zeros dropped, and "Z". The public functions only choose three or nine digits, and whether the
 * instant is rounded to the millisecond first.
 */
#include "util/time_format.h"

#include <cinttypes>
#include <cstdio>

namespace ostrane::util {

namespace {

// `digits` fraction digits of `nanos` (which holds nine), trailing zeros dropped.
std::string format(Time t, int digits) {
  const CivilTime c = t.toCivilUtc();
  char buf[64];
  const char* sign = c.year < 0 ? "-" : "";
  const int64_t year = c.year < 0 ? -c.year : c.year;
  int n = std::snprintf(buf, sizeof buf, "%s%04" PRId64 "-%02d-%02dT%02d:%02d:%02d", sign, year,
                        c.month, c.day, c.hour, c.minute, c.second);
  std::string out(buf, static_cast<size_t>(n));

  char frac[16];
  std::snprintf(frac, sizeof frac, "%09d", static_cast<int>(c.nanosecond));
  // With `digits` 3 and 250.9 ms, frac is "250900000". Its first three characters, "250", lose
  // their trailing zero, which gives ".25". Zero nanoseconds leave len at 0, so no dot is written.
  int len = digits;
  while (len > 0 && frac[len - 1] == '0') {
    --len;
  }
  if (len > 0) {
    out.push_back('.');
    out.append(frac, static_cast<size_t>(len));
  }
  out.push_back('Z');
  return out;
}

}  // namespace

std::string formatUtcMillisCut(Time t) { return format(t, 3); }

std::string formatUtcMillisRounded(Time t) { return format(t.roundToMillisecond(), 3); }

std::string formatUtcNanos(Time t) { return format(t, 9); }

}  // namespace ostrane::util
