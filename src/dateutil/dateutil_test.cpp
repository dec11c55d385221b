/*
 * Checks the parser and printer mostly against tables of texts. Accepted texts are compared
 * through Format, with the nanoseconds apart, so a mistake in Format can show up as a parse
 * failure; FormatTest therefore also pins some raw second counts. The tests of RFC 3339 errors
 * compare whole messages, so a change of wording or of the order of checks breaks them. The local
 * zone test depends on the TZ variable of the process and skips itself when that differs.
 */
#include "dateutil/dateutil.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel::dateutil {
namespace {

// The instant of an RFC 3339 UTC text with an optional nanosecond part.
Instant At(const char* utc, int32_t nanos = 0) {
  std::string error;
  auto t = ParseRFC3339(utc, &error);
  // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void. After a
  // failure the helper falls back to second 0 and the test goes on.
  EXPECT_TRUE(t.has_value()) << utc << ": " << error;
  return Instant{t ? t->seconds : 0, nanos};
}

// At least one case for each part a layout may read in more than one way. The names XQZ, XQZT and
// XQZZT must be unknown to the machine's local zone, or they would take its offset instead of 0.
TEST(ParseTest, AcceptedShapes) {
  // `nanos` has its own field because Format drops the fraction, so `want` cannot show it.
  struct Case { std::string text; std::string want; int32_t nanos = 0; };
  const std::vector<Case> cases = {
      // layout 1 and 2
      {"2024-05-01T12:30:45.123456+02:00", "2024-05-01T10:30:45Z", 123456000},
      {"2024-05-01T12:30:45.5Z", "2024-05-01T12:30:45Z", 500000000},
      {"2024-05-01T12:30:45,25Z", "2024-05-01T12:30:45Z", 250000000},
      {"2024-05-01T12:30:45.1234567891234Z", "2024-05-01T12:30:45Z", 123456789},
      {"2024-05-01T12:30:45Z", "2024-05-01T12:30:45Z"},
      {"2024-05-01T12:30:45-05:30", "2024-05-01T18:00:45Z"},
      {"2024-05-01T2:30:45Z", "2024-05-01T02:30:45Z"},          // one-digit hour
      {"2024-05-01T00:30:00+01:00", "2024-04-30T23:30:00Z"},    // crosses midnight
      {"2024-05-01T23:00:00+24:00", "2024-04-30T23:00:00Z"},    // 24h offsets pass
      // layout 3
      {"2024-05-01", "2024-05-01T00:00:00Z"},
      {"  2024-05-01\n", "2024-05-01T00:00:00Z"},
      {"\u00a02024-05-01\u3000", "2024-05-01T00:00:00Z"},        // Unicode white space
      {"2024-02-29", "2024-02-29T00:00:00Z"},
      {"2000-02-29", "2000-02-29T00:00:00Z"},
      {"0000-01-01", "0000-01-01T00:00:00Z"},
      {"9999-12-31", "9999-12-31T00:00:00Z"},
      // layout 4 and 5
      {"2024-05-01 12:30:45+02:00", "2024-05-01T10:30:45Z"},
      {"2024-05-01 12:30:45Z", "2024-05-01T12:30:45Z"},
      {"2024-05-01   12:30:45Z", "2024-05-01T12:30:45Z"},       // several spaces
      {"2024-05-01 12:30:45.75Z", "2024-05-01T12:30:45Z", 750000000},
      {"2024-05-01 12:30:45 -0500", "2024-05-01T17:30:45Z"},
      {"2024-05-01 12:30:45.5 +0200", "2024-05-01T10:30:45Z", 500000000},
      // layout 6 and 7
      {"Wed, 01 May 2024 12:30:45 +0200", "2024-05-01T10:30:45Z"},
      {"wed, 01 MAY 2024 12:30:45 +0200", "2024-05-01T10:30:45Z"},
      {"Sun, 01 May 2024 12:30:45 +0200", "2024-05-01T10:30:45Z"},  // weekday not checked
      {"Wed, 01 May 2024 9:30:45 +0200", "2024-05-01T07:30:45Z"},
      {"Wed, 01 May 2024 12:30:45.9 +0200", "2024-05-01T10:30:45Z", 900000000},
      {"Wed, 01 May 2024 12:30:45 GMT", "2024-05-01T12:30:45Z"},
      {"Wed, 01 May 2024 12:30:45 UTC", "2024-05-01T12:30:45Z"},
      {"Wed, 01 May 2024 12:30:45 GMT+3", "2024-05-01T09:30:45Z"},
      {"Wed, 01 May 2024 12:30:45 GMT-11", "2024-05-01T23:30:45Z"},
      {"Wed, 01 May 2024 12:30:45 XQZ", "2024-05-01T12:30:45Z"},    // unknown: offset 0
      {"Wed, 01 May 2024 12:30:45 XQZT", "2024-05-01T12:30:45Z"},
      {"Wed, 01 May 2024 12:30:45 XQZZT", "2024-05-01T12:30:45Z"},
      // layout 8 and 9
      {"01 May 24 12:30 +0200", "2024-05-01T10:30:00Z"},
      {"01 May 69 12:30 +0000", "1969-05-01T12:30:00Z"},
      {"01 May 99 12:30 GMT", "1999-05-01T12:30:00Z"},
      {"01 May 00 12:30 GMT", "2000-05-01T12:30:00Z"},
      {"01 May 68 12:30 UTC", "2068-05-01T12:30:00Z"},
      {"01 May 24 7:05 GMT", "2024-05-01T07:05:00Z"},
  };
  for (const auto& c : cases) {
    auto got = Parse(c.text);
    // ASSERT, as the lines below dereference `got`; the first text that is refused therefore ends
    // the whole test.
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(Format(*got), c.want) << c.text;
    EXPECT_EQ(got->nanos, c.nanos) << c.text;
  }
}

// A text passes only if all nine layouts refuse it, so a new or looser layout can make a case here
// fail. Many cases are one step from an accepted text: "+0200" after a T needs its colon, and
// "+02:00" after a blank must not have one.
TEST(ParseTest, RejectedTexts) {
  const std::vector<std::string> cases = {
      "", "   ", "yesterday",
      "2024-02-30", "2023-02-29", "1900-02-29", "2024-04-31", "2024-00-10", "2024-13-01",
      "2024-05-00",
      "2024-5-01", "2024-05-1", "24-05-01", "20245-05-01",            // digit counts
      "2024-05-01T24:00:00Z", "2024-05-01T12:60:00Z", "2024-05-01T12:30:60Z",
      "2024-05-01T12:3:45Z", "2024-05-01T123:30:45Z",
      "2024-05-01t12:30:45Z", "2024-05-01T12:30:45z",                 // capital T and Z only
      "2024-05-01T12:30:45", "2024-05-01T12:30:45+0200",
      "2024-05-01T12:30:45+25:00", "2024-05-01T12:30:45+02:61",
      "2024-05-01T12:30:45.Z", "2024-05-01T12:30:45Z trailing", "2024-05-01x",
      "2024-05-01 12:30:45", "2024-05-01 12:30:45 +02:00", "2024-05-01 12:30:45 Z",
      "Wed, 01 May 2024 12:30:45", "Wed 01 May 2024 12:30:45 GMT", "Wen, 01 May 2024 12:30:45 GMT",
      "Wed, 01 Mai 2024 12:30:45 GMT", "Wed, 1 May 2024 12:30:45 GMT",
      "Wed, 01 May 24 12:30:45 GMT", "Wed, 01 May 2024 12:30 GMT",
      "Wed, 01 May 2024 12:30:45 gmt", "Wed, 01 May 2024 12:30:45 AB",
      "Wed, 01 May 2024 12:30:45 ABCD", "Wed, 01 May 2024 12:30:45 ABCDE",
      "Wed, 01 May 2024 12:30:45 ABCDEFT", "Wed, 01 May 2024 12:30:45 GMT+13",
      "Wed, 01 May 2024 12:30:45 GMT+", "Wed, 01 May 2024 12:30:45 UTC+1",
      "Wed, 01 May 2024 12:30:45 +03", "Wed, 01 May 2024 12:30:45 WITA",
      "01 May 2024 12:30 GMT", "01 May 24 12:30:45 GMT", "01 May 24 12:30.5 GMT",
      "01 May +1 12:30 GMT",
  };
  for (const auto& text : cases) {
    auto got = Parse(text);
    // The streamed part is evaluated only when the expectation fails, that is when `got` holds a
    // value, so the dereference never meets an empty optional.
    EXPECT_FALSE(got.has_value()) << text << " read as " << Format(*got);
  }
}

TEST(FormatTest, CanonicalUtc) {
  EXPECT_EQ(Format(Instant{0, 0}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(Format(Instant{-1, 999999999}), "1969-12-31T23:59:59Z");  // dropped, not rounded
  EXPECT_EQ(Format(Instant{1714559445, 999999999}), "2024-05-01T10:30:45Z");
  EXPECT_EQ(Format(*Parse("2024-05-01 12:30:45 -0500")), "2024-05-01T17:30:45Z");
  // The offset moves these two out of the years 0000 to 9999: 00:30 at +01:00 is 23:30 the day
  // before, in year -1, and 23:30 at -01:00 is 00:30 the day after, in year 10000.
  EXPECT_EQ(Format(*Parse("0000-01-01T00:30:00+01:00")), "-0001-12-31T23:30:00Z");
  EXPECT_EQ(Format(*Parse("9999-12-31T23:30:00-01:00")), "10000-01-01T00:30:00Z");
}

// Covers both sides of 1970, so both signs of the day count go through the calendar conversion and
// back.
TEST(FormatTest, RoundTripsThroughParse) {
  for (const char* text : {"2024-05-01T10:30:45Z", "0001-01-01T00:00:00Z", "1969-07-20T20:17:40Z",
                           "2038-01-19T03:14:08Z", "9999-12-31T23:59:59Z"}) {
    auto got = Parse(text);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(Format(*got), text);
  }
}

// A failed literal quotes the value from the point of the mismatch, and a failed element from the
// element's start. Range and extra-text failures name no layout.
TEST(ParseRFC3339Test, ErrorMessages) {
  struct Case { std::string text; std::string error; };
  const std::vector<Case> cases = {
      {"x", R"(parsing time "x" as "2006-01-02T15:04:05Z07:00": cannot parse "x" as "2006")"},
      {"2024-05-01", R"(parsing time "2024-05-01" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "T")"},
      {"2024-05-01 12:00:00Z",
       R"(parsing time "2024-05-01 12:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse " 12:00:00Z" as "T")"},
      {"2024-13-01T00:00:00Z", R"(parsing time "2024-13-01T00:00:00Z": month out of range)"},
      {"2024-02-30T00:00:00Z", R"(parsing time "2024-02-30T00:00:00Z": day out of range)"},
      {"2024-05-01T00:00:00Zjunk", R"(parsing time "2024-05-01T00:00:00Zjunk": extra text: "junk")"},
      {"2024-05-01T00:00:00", R"(parsing time "2024-05-01T00:00:00" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseRFC3339(c.text, &error).has_value()) << c.text;
    EXPECT_EQ(error, c.error);
  }
  std::string error;
  auto t = ParseRFC3339("2024-05-01T12:30:45.5+02:00", &error);
  ASSERT_TRUE(t.has_value()) << error;
  // 12:30:45 at +02:00 is 10:30:45 UTC, the same second count that FormatTest prints.
  EXPECT_EQ(*t, (Instant{1714559445, 500000000}));
  EXPECT_FALSE(ParseRFC3339(" 2024-05-01T12:30:45Z", nullptr).has_value());  // no trimming
}

// The lower bound is a fixed date, so this fails on a machine whose clock is set before 2024.
TEST(NowTest, IsRecentAndNormalised) {
  Instant now = Now();
  EXPECT_GT(now.seconds, At("2024-01-01T00:00:00Z").seconds);
  EXPECT_GE(now.nanos, 0);
  EXPECT_LT(now.nanos, 1000000000);
}

// Runs under TZ=America/New_York (a second CTest entry); skipped elsewhere.
TEST(LocalZoneTest, AbbreviationsOfTheLocalZoneTakeItsOffset) {
  const char* tz = std::getenv("TZ");
  if (tz == nullptr || std::string(tz) != "America/New_York") {
    // Skipping returns from the test at once, so the zone-dependent lines below do not run.
    GTEST_SKIP() << "needs TZ=America/New_York";
  }
  // EDT is four hours behind UTC, an offset of -14400, so subtracting it moves 12:30:45 to
  // 16:30:45; EST is five hours behind.
  EXPECT_EQ(Format(*Parse("Wed, 01 May 2024 12:30:45 EDT")), "2024-05-01T16:30:45Z");
  EXPECT_EQ(Format(*Parse("Mon, 15 Jan 2024 12:30:45 EST")), "2024-01-15T17:30:45Z");
  // EST named in summer: not in effect then, so its usual offset applies.
  EXPECT_EQ(Format(*Parse("Wed, 01 May 2024 12:30:45 EST")), "2024-05-01T17:30:45Z");
  EXPECT_EQ(Format(*Parse("01 May 24 12:30 EDT")), "2024-05-01T16:30:00Z");
  EXPECT_EQ(Format(*Parse("Wed, 01 May 2024 12:30:45 GMT")), "2024-05-01T12:30:45Z");
  // New York does not use CEST, so the lookup fails and the offset stays 0, although the name has
  // a meaning elsewhere.
  EXPECT_EQ(Format(*Parse("Wed, 01 May 2024 12:30:45 CEST")), "2024-05-01T12:30:45Z");
}

}  // namespace
}  // namespace quorvel::dateutil
