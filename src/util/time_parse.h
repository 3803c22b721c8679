// Parsing of the time values found in SAML metadata: dates and times, ISO 8601 durations, and the
// plain nanosecond counts that role descriptors carry.
//
// The date-and-time grammar is YYYY-MM-DDThh:mm:ss[.fraction] followed, in the zoned form, by "Z"
// or by a sign and hh:mm. Error texts are this parser's own; the duration errors have fixed texts
// because they reach the operator as the metadata error.
//
// Pure functions; safe from any thread.
#pragma once

#include <chrono>
#include <string_view>

#include "util/error.h"
#include "util/time.h"

namespace ostrane::util {

// A date and time in the zoned form, or failing that in the zone-less form, read as UTC. When
// neither fits, the error is the one of the zoned form. The result is rounded to the nearest
// millisecond, halves up. The empty text is refused.
Result<Time> parseDateTime(std::string_view text);

// A date and time in the zoned form only; not rounded. The empty text is refused.
Result<Time> parseZonedDateTime(std::string_view text);

// An ISO 8601 duration: ["-"] "P" [n "Y"] [n "M"] [n "D"] ["T" [n "H"] [n "M"] [n["." n] "S"]]
// with at least one part and a non-empty time part after "T". A year counts 365 days and a month
// 30 days; a total beyond the range of nanoseconds saturates. Errors: "invalid duration (%s)" for
// text outside the grammar, "invalid duration years (%s): %s" (and months, days, hours, minutes,
// seconds) when a number does not convert, with the converter's error as the second part.
Result<std::chrono::nanoseconds> parseIsoDuration(std::string_view text);

// A signed decimal count of nanoseconds, as role descriptors carry their cacheDuration; the empty
// text is zero. Errors: `parsing "x": invalid syntax`, `parsing "x": value out of range`.
Result<std::chrono::nanoseconds> parseNanosecondCount(std::string_view text);

}  // namespace ostrane::util
