// UTC text forms of an instant as SAML documents carry them: year-month-day "T"
// hours:minutes:seconds, an optional fraction of a second without trailing zeros, and "Z".
//
//   formatUtcMillisCut     2024-03-05T14:07:09.25Z   (250.9 ms: finer digits cut off)
//   formatUtcMillisRounded 2024-03-05T14:07:09.251Z  (250.9 ms: nearest millisecond, halves up)
//   formatUtcNanos         2024-03-05T14:07:09.2509Z (up to nine digits)
//
// The year has at least four digits (zero-padded) and a minus sign when negative. Pure functions;
// safe from any thread.
#pragma once

#include <string>

#include "util/time.h"

namespace ostrane::util {

// Milliseconds cut (not rounded); no decimal point when the millisecond part is zero.
std::string formatUtcMillisCut(Time t);

// Rounded to the nearest millisecond (a half rounds up), then as formatUtcMillisCut.
std::string formatUtcMillisRounded(Time t);

// Nanoseconds: one to nine fraction digits; no decimal point when the fraction is zero.
std::string formatUtcNanos(Time t);

}  // namespace ostrane::util
