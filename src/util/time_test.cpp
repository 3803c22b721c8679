/*
 * Table-driven tests of the civil conversions, millisecond rounding and the three time parsers.
 * Each case pairs an input with its expected instant or its exact error text, so any change to a
 * parser's wording, rounding or grammar shows up here. Expected instants are built with
 * Time::fromUnix from k2030 and kMs.
 */
#include "util/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "util/time_parse.h"

namespace ostrane::util {
namespace {

using std::chrono::nanoseconds;

constexpr int64_t k2030 = 1893456000;  // 2030-01-01T00:00:00Z
// One millisecond in nanoseconds.
constexpr int64_t kMs = 1'000'000;

TEST(TimeTest, CivilConversionRoundTripsAcrossTheWholeRange) {
  struct Case {
    CivilTime civil;
    int64_t unix;
  };
  // The cases cover the first and last four-digit years plus a leap day; 0001-01-01 lies
  // 62135596800 seconds before the Unix epoch.
  const Case cases[] = {
      {{1, 1, 1, 0, 0, 0, 0}, -62135596800},
      {{1970, 1, 1, 0, 0, 0, 0}, 0},
      {{2000, 2, 29, 12, 34, 56, 0}, 951827696},
      {{9999, 12, 31, 23, 59, 59, 0}, 253402300799},
  };
  for (const auto& c : cases) {
    Time t = Time::fromCivilUtc(c.civil);
    EXPECT_EQ(t.unixSeconds(), c.unix);
    CivilTime back = t.toCivilUtc();
    EXPECT_EQ(back.year, c.civil.year);
    EXPECT_EQ(back.month, c.civil.month);
    EXPECT_EQ(back.day, c.civil.day);
    EXPECT_EQ(back.second, c.civil.second);
  }
  EXPECT_TRUE(Time().isZero());
  // Both a default Time and the default civil fields give the zero instant. The parse test below
  // also expects 0001-01-01T00:00:00Z to equal Time().
  EXPECT_TRUE(Time::fromCivilUtc({}).isZero());
}

TEST(TimeTest, RoundsToTheMillisecondHalvesUp) {
  // 499999 ns is just below half a millisecond and rounds down; 500000 ns rounds up.
  EXPECT_EQ(Time::fromUnix(5, 499'999).roundToMillisecond(), Time::fromUnix(5, 0));
  EXPECT_EQ(Time::fromUnix(5, 500'000).roundToMillisecond(), Time::fromUnix(5, kMs));
  // 999.5 ms rounds to 1000 ms, which carries into the next second.
  EXPECT_EQ(Time::fromUnix(5, 999'500'000).roundToMillisecond(), Time::fromUnix(6, 0));
  // One nanosecond before the epoch, written as -1 s plus 999999999 ns, rounds up to the epoch
  // itself.
  EXPECT_EQ(Time::fromUnix(-1, 999'999'999).roundToMillisecond(), Time::fromUnix(0, 0));
}

TEST(ParseDateTimeTest, AcceptsZonedAndZoneLessForms) {
  struct Case {
    const char* text;
    Time want;
  };
  // "+02:00" subtracts 7200 s and "-01:30" adds 5400 s. The fraction cases test parsing and
  // rounding together: ".0005" is 500000 ns and rounds up to 1 ms, ".9995" rounds to a whole
  // second, and the fourteen-digit fraction keeps 123456789 ns before rounding to 123 ms.
  const Case cases[] = {
      {"2030-01-01T00:00:00Z", Time::fromUnix(k2030)},
      {"2030-01-01T00:00:00", Time::fromUnix(k2030)},  // no zone: UTC
      {"2030-01-01T00:00:00.5+02:00", Time::fromUnix(k2030 - 7200, 500 * kMs)},
      {"2030-01-01T00:00:00-01:30", Time::fromUnix(k2030 + 5400)},
      {"2030-01-01T00:00:00.0005Z", Time::fromUnix(k2030, kMs)},  // half rounds up
      {"2030-01-01T00:00:00.0004999Z", Time::fromUnix(k2030)},    // below half
      {"2030-01-01T00:00:00.9995", Time::fromUnix(k2030 + 1)},    // carries a second
      {"2030-01-01T00:00:00.12345678999999Z", Time::fromUnix(k2030, 123 * kMs)},
      {"2000-02-29T12:34:56Z", Time::fromUnix(951827696)},
      {"0001-01-01T00:00:00Z", Time()},
      {"9999-12-31T23:59:59Z", Time::fromUnix(253402300799)},
  };
  for (const auto& c : cases) {
    auto got = parseDateTime(c.text);
    // ASSERT stops the test at the first refused case, so `*got` is never read from an error.
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseDateTimeTest, RefusesOtherTextsWithTheZonedFormsError) {
  struct Case {
    const char* text;
    const char* want;
  };
  // The errors follow parseLayout's order of checks. A malformed field is quoted from its start,
  // and a range error is named alone. "+0200" reads "02" as hours and then misses the colon, so
  // the error quotes "00".
  const Case cases[] = {
      {"", "parsing time \"\": expected a four-digit year at \"\""},
      {"2030-01-01", "parsing time \"2030-01-01\": expected \"T\" at \"\""},
      {"2030-01-01 00:00:00Z",
       "parsing time \"2030-01-01 00:00:00Z\": expected \"T\" at \" 00:00:00Z\""},
      {"30-01-01T00:00:00Z",
       "parsing time \"30-01-01T00:00:00Z\": expected a four-digit year at \"30-01-01T00:00:00Z\""},
      {"2030-1-01T00:00:00Z",
       "parsing time \"2030-1-01T00:00:00Z\": expected a two-digit month at \"1-01T00:00:00Z\""},
      {"2030-13-01T00:00:00Z", "parsing time \"2030-13-01T00:00:00Z\": month out of range"},
      {"2031-02-29T00:00:00Z", "parsing time \"2031-02-29T00:00:00Z\": day out of range"},
      {"2030-01-01T24:00:00Z", "parsing time \"2030-01-01T24:00:00Z\": hour out of range"},
      {"2030-01-01T00:60:00Z", "parsing time \"2030-01-01T00:60:00Z\": minute out of range"},
      {"2030-01-01T00:00:60Z", "parsing time \"2030-01-01T00:00:60Z\": second out of range"},
      // Without a zone the zone-less form would fit, but the trailing dot makes neither fit.
      {"2030-01-01T00:00:00.",
       "parsing time \"2030-01-01T00:00:00.\": expected \"Z\" or a time zone offset at \".\""},
      {"2030-01-01T00:00:00z",
       "parsing time \"2030-01-01T00:00:00z\": expected \"Z\" or a time zone offset at \"z\""},
      {"2030-01-01T00:00:00+0200",
       "parsing time \"2030-01-01T00:00:00+0200\": expected a time zone offset of the form hh:mm "
       "at \"00\""},
      {"2030-01-01T00:00:00+24:00",
       "parsing time \"2030-01-01T00:00:00+24:00\": time zone offset out of range"},
      {"2030-01-01T00:00:00Z ", "parsing time \"2030-01-01T00:00:00Z \": extra text \" \""},
  };
  for (const auto& c : cases) {
    auto got = parseDateTime(c.text);
    // ASSERT_FALSE keeps got.error() from being read on a success.
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().text(), c.want);
  }
}

TEST(ParseDateTimeTest, ZonedOnlyFormRefusesAMissingZoneAndDoesNotRound) {
  // The 400000 ns stay as they are, where parseDateTime would round them to zero.
  EXPECT_EQ(parseZonedDateTime("2030-01-01T00:00:00.0004Z").value(),
            Time::fromUnix(k2030, 400'000));
  auto noZone = parseZonedDateTime("2030-01-01T00:00:00");
  ASSERT_FALSE(noZone.has_value());
  // The missing zone is reported at the end of the text, so the quoted rest is empty.
  EXPECT_EQ(noZone.error().text(),
            "parsing time \"2030-01-01T00:00:00\": expected \"Z\" or a time zone offset at \"\"");
  EXPECT_FALSE(parseZonedDateTime("").has_value());
}

TEST(ParseIsoDurationTest, ReadsTheGrammar) {
  // Nanoseconds per day and per hour.
  constexpr int64_t kDay = 86400LL * 1'000'000'000;
  constexpr int64_t kHour = 3600LL * 1'000'000'000;
  struct Case {
    const char* text;
    int64_t want;
  };
  // "P007D" shows that leading zeros are accepted, and "PT1.1234567899S" that a tenth fraction
  // digit is dropped. The two 9223372036854775807-day cases show that the total clamps to the
  // int64 limits instead of failing.
  const Case cases[] = {
      {"PT1H", kHour},
      {"P1Y2M3DT4H5M6.5S",
       365 * kDay + 60 * kDay + 3 * kDay + 4 * kHour + 5 * 60'000'000'000LL + 6'500'000'000LL},
      {"-P1D", -kDay},
      {"P1M", 30 * kDay},
      {"PT0S", 0},
      {"PT0.000000001S", 1},
      {"PT1.1234567899S", 1'123'456'789},
      {"P007D", 7 * kDay},
      {"P1DT1M", kDay + 60'000'000'000LL},
      {"P9223372036854775807D", std::numeric_limits<int64_t>::max()},  // saturates
      {"-P9223372036854775807D", std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : cases) {
    auto got = parseIsoDuration(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().text();
    EXPECT_EQ(got->count(), c.want) << c.text;
  }
}

TEST(ParseIsoDurationTest, RefusesWithItsTexts) {
  struct Case {
    const char* text;
    const char* want;
  };
  // Every text outside the grammar gets the same fixed "invalid duration (...)" text. Twenty nines
  // exceed int64 max, 9223372036854775807, so each such part fails conversion, and its name and
  // the converter's error appear in the message.
  const Case cases[] = {
      {"P", "invalid duration (P)"},
      {"-P", "invalid duration (-P)"},
      {"PT", "invalid duration (PT)"},
      {"P1DT", "invalid duration (P1DT)"},
      {"1H", "invalid duration (1H)"},
      {"PT1.5H", "invalid duration (PT1.5H)"},
      {"P1W", "invalid duration (P1W)"},
      {"P1D2Y", "invalid duration (P1D2Y)"},
      {"PT1M1H", "invalid duration (PT1M1H)"},
      {"P1H", "invalid duration (P1H)"},
      {"PT.5S", "invalid duration (PT.5S)"},
      {"PT1.S", "invalid duration (PT1.S)"},
      {"P-1D", "invalid duration (P-1D)"},
      {"+P1D", "invalid duration (+P1D)"},
      {"p1d", "invalid duration (p1d)"},
      {"P1D ", "invalid duration (P1D )"},
      {"", "invalid duration ()"},
      // A text outside the grammar is reported as such even when a number is too large.
      {"P99999999999999999999Y1W", "invalid duration (P99999999999999999999Y1W)"},
      {"P99999999999999999999Y",
       "invalid duration years (P99999999999999999999Y): parsing \"99999999999999999999\": value "
       "out of range"},
      {"P1Y99999999999999999999M",
       "invalid duration months (P1Y99999999999999999999M): parsing \"99999999999999999999\": "
       "value out of range"},
      {"P99999999999999999999D",
       "invalid duration days (P99999999999999999999D): parsing \"99999999999999999999\": value "
       "out of range"},
      {"PT99999999999999999999H",
       "invalid duration hours (PT99999999999999999999H): parsing \"99999999999999999999\": value "
       "out of range"},
      {"PT99999999999999999999M",
       "invalid duration minutes (PT99999999999999999999M): parsing \"99999999999999999999\": "
       "value out of range"},
      {"PT99999999999999999999.5S",
       "invalid duration seconds (PT99999999999999999999.5S): parsing \"99999999999999999999\": "
       "value out of range"},
      // The first number that fails, in the order years to seconds, is the one reported.
      {"P99999999999999999999DT99999999999999999999H",
       "invalid duration days (P99999999999999999999DT99999999999999999999H): parsing "
       "\"99999999999999999999\": value out of range"},
  };
  for (const auto& c : cases) {
    auto got = parseIsoDuration(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().text(), c.want);
  }
}

TEST(ParseNanosecondCountTest, ReadsSignedDecimalIntegersOnly) {
  // The empty text is zero rather than an error, unlike in the other two parsers.
  EXPECT_EQ(parseNanosecondCount("").value().count(), 0);
  EXPECT_EQ(parseNanosecondCount("3600000000000").value().count(), 3600000000000);
  EXPECT_EQ(parseNanosecondCount("+5").value().count(), 5);
  // The negative limit is one larger in magnitude than the positive one.
  EXPECT_EQ(parseNanosecondCount("-9223372036854775808").value().count(),
            std::numeric_limits<int64_t>::min());
  EXPECT_EQ(parseNanosecondCount("9223372036854775807").value().count(),
            std::numeric_limits<int64_t>::max());

  struct Case {
    const char* text;
    const char* want;
  };
  // A duration, a lone sign, a leading space and a decimal point are all syntax errors; one past
  // either limit is out of range.
  const Case refused[] = {
      {"PT1H", "parsing \"PT1H\": invalid syntax"},
      {"-", "parsing \"-\": invalid syntax"},
      {" 5", "parsing \" 5\": invalid syntax"},
      {"1.5", "parsing \"1.5\": invalid syntax"},
      {"9223372036854775808", "parsing \"9223372036854775808\": value out of range"},
      {"-9223372036854775809", "parsing \"-9223372036854775809\": value out of range"},
  };
  for (const auto& c : refused) {
    auto got = parseNanosecondCount(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().text(), c.want);
  }
}

}  // namespace
}  // namespace ostrane::util
