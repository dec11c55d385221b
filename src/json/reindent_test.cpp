/*
 * Exercises the checker, the re-indenter and the decoder on the same documents and compares their
 * verdicts. Inputs come from literal tables, from generated bracket runs that probe the depth
 * limit, and from a corpus directory that may be absent. Accepted documents are compared by exact
 * text, by decoded value or by tokens with the layout stripped; rejected ones by failure and,
 * where wording matters, by message. The tests share constants and a helper but no mutable state,
 * so they can run in any order.
 */
#include "json/reindent.h"
#include "json/testing/tokens.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel::json {
namespace {

TEST(ReindentTest, Table) {
  struct Case { std::string in, want; };
  const std::vector<Case> cases = {
      {"{}", "{}"},
      {" [ ] ", "[]"},
      {"{ \n }", "{}"},
      {"  42 \n", "42"},
      {"\"x\"", "\"x\""},
      {"[1,2]", "[\n  1,\n  2\n]"},
      {R"({"b":1,"a":[true,false,null],"c":{},"d":[]})",
       "{\n  \"b\": 1,\n  \"a\": [\n    true,\n    false,\n    null\n  ],\n  \"c\": {},\n  \"d\": []\n}"},
      // numbers and escapes byte for byte; repeated names kept
      {R"({"n":1.50e+10,"s":"\u00e9\/\"","n":-0})",
       "{\n  \"n\": 1.50e+10,\n  \"s\": \"\\u00e9\\/\\\"\",\n  \"n\": -0\n}"},
      {"[[[]]]", "[\n  [\n    []\n  ]\n]"},
      {"\t{\r\n\"k\" :\t\"v\" }", "{\n  \"k\": \"v\"\n}"},
      {"[\"a b\",\"{,}\"]", "[\n  \"a b\",\n  \"{,}\"\n]"},  // structure inside strings untouched
  };
  // Feeding the result back to Valid catches a layout that matches its expected text but is not
  // JSON.
  for (const auto& c : cases) {
    auto got = Reindent(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.status().message();
    EXPECT_EQ(*got, c.want) << c.in;
    EXPECT_TRUE(Valid(*got)) << c.in;
  }
}

TEST(ValidTest, Table) {
  // The last entry holds byte 0x7F, which the scanner treats as plain ASCII: only bytes below 0x20
  // count as control characters.
  const std::vector<std::string> good = {
      "0", "-0", "1e5", "1E+5", "-1.25e-3", "true", " null ", "\"\"", "\"\\ud800\"",
      "\"\\uDBFF\\uDFFF\"", "\"caf\xc3\xa9\"", "\"\xff\"",  // invalid UTF-8 in strings passes
      "{\"a\":{\"b\":[]}}", "[1,[2,[3]]]", "\"\x7f\"",
  };
  // The entry with a NUL passes its length, 3, because a constructor reading up to the terminator
  // would keep just the opening quote and test an unclosed string instead.
  const std::vector<std::string> bad = {
      "", " ", "01", "1.", ".5", "+1", "1e", "1e+", "-", "0x10", "NaN", "Infinity",
      "tru", "True", "nul", "[1,]", "[,1]", "{\"a\":1,}", "{\"a\"}", "{\"a\" 1}", "{1:2}",
      "{'a':1}", "[1 2]", "[1] [2]", "1 2", "[", "]", "{", "\"abc", "\"\\x\"", "\"\\u12\"",
      "\"\\u12G4\"", "\"a\nb\"", "\"\t\"", std::string("\"\0\"", 3), "\xef\xbb\xbf{}",
      "[1]\x0b", "\xc2\xa0[]", "[1]x", "/* c */ 1",
  };
  for (const auto& s : good) EXPECT_TRUE(Valid(s)) << s;
  for (const auto& s : bad) {
    EXPECT_FALSE(Valid(s)) << s;
    EXPECT_FALSE(Reindent(s).ok()) << s;
    EXPECT_FALSE(Decode(s).ok()) << s;
  }
}

// Nested(2, true) gives "[[]]" and Nested(2, false) gives "[[". A negative depth would turn into a
// huge size_t, so callers pass zero or more.
std::string Nested(int depth, bool balanced) {
  std::string s(static_cast<size_t>(depth), '[');
  if (balanced) s.append(static_cast<size_t>(depth), ']');
  return s;
}

TEST(DepthTest, LimitIsTenThousand) {
  EXPECT_TRUE(Valid(Nested(kMaxDepth, true)));
  // The limited form is used because the full text of this document would be enormous; 1 MB of
  // output is enough, since the depth check covers the whole input.
  EXPECT_TRUE(ReindentLimited(Nested(kMaxDepth, true), 1 << 20).ok());
  // The innermost empty pair counts as a level too: bracket 10001 meets 10000 open containers and
  // is refused before the scanner looks for its closing partner.
  EXPECT_FALSE(Valid(Nested(kMaxDepth + 1, true)));
  auto too_deep = Reindent(Nested(kMaxDepth + 1, true));
  ASSERT_FALSE(too_deep.ok());
  EXPECT_EQ(too_deep.status().message(), "exceeded max depth");
}

TEST(ReindentLimitedTest, StopsWritingAtTheLimit) {
  // 10000 levels would indent to about 200 MB.
  auto deep = ReindentLimited(Nested(kMaxDepth, true), 4096);
  ASSERT_TRUE(deep.ok());
  EXPECT_TRUE(deep->truncated);
  // The output here is pure ASCII, so no code point straddles the cut and the limit is filled
  // exactly.
  EXPECT_EQ(deep->text.size(), 4096u);
  EXPECT_EQ(deep->text.substr(0, 10), "[\n  [\n    ");

  const std::string doc = R"({"a":"éé","b":"日本"})";
  const std::string full = *Reindent(doc);
  // Running from 0 to one past the full size covers an empty result, a cut at each byte, the exact
  // fit, which is not truncated, and a limit with room to spare.
  for (size_t limit = 0; limit <= full.size() + 1; ++limit) {
    auto got = ReindentLimited(doc, limit);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->truncated, limit < full.size()) << limit;
    EXPECT_EQ(full.compare(0, got->text.size(), got->text), 0) << limit;
    // A UTF-8 sequence has at most four bytes, so dropping an incomplete one at the cut loses at
    // most three.
    EXPECT_GE(got->text.size() + 3, std::min(limit, full.size())) << limit;
    // A lead byte has both top bits set: 0xC3 & 0xC0 is 0xC0, while the continuation byte 0xA9
    // gives 0x80. The text must not end on a lead byte.
    EXPECT_TRUE(got->text.size() < 2 || (got->text.back() & 0xC0) != 0xC0) << limit;
  }
  // Only whole code points: the cut inside 日 drops its first bytes.
  size_t ni = full.find("日");
  // The character takes three bytes, so a limit of ni + 2 would leave two of them; the result must
  // fall back to ni.
  EXPECT_EQ(ReindentLimited(doc, ni + 2)->text, full.substr(0, ni));
  EXPECT_FALSE(ReindentLimited("[1,", 100).ok());  // still checked whole
  // Two bytes are already filled by "[" and the line feed, yet the bad x far behind them must
  // still be reported.
  EXPECT_FALSE(ReindentLimited("[1, 2, 3, x]", 2).ok());
}

TEST(DepthTest, HugeNestingNeverOverflowsTheStack) {
  // Both forms exceed the limit tenfold, so the fault is found on the way down, whether or not
  // closing brackets follow.
  for (bool balanced : {false, true}) {
    std::string doc = Nested(100000, balanced);
    EXPECT_FALSE(Valid(doc));
    EXPECT_FALSE(Reindent(doc).ok());
    EXPECT_FALSE(Decode(doc).ok());
  }
  std::string objects;
  // Objects nest through the member-name path of the scanner, which the bracket runs above do not
  // touch.
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(Decode(objects).ok());
  // Deep but allowed: built and destroyed without recursion trouble.
  auto deep = Decode(Nested(kMaxDepth, true));
  ASSERT_TRUE(deep.ok()) << deep.status().message();
  EXPECT_TRUE(deep->is_array());
}

// Only containers use up depth: "[[1]]" needs 2, and a bare scalar passes with a limit of 0.
TEST(DecodeTest, DepthArgument) {
  EXPECT_TRUE(Decode("[[1]]", 2).ok());
  auto got = Decode("[[[1]]]", 2);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().message(), "exceeded max depth");
  EXPECT_TRUE(Decode("1", 0).ok());
}

TEST(DecodeTest, ValuesAndRepairedStrings) {
  // The raw literal is interrupted around "\xff" because escapes are not processed inside it; the
  // ordinary literal between the halves supplies the real byte 0xFF.
  auto got = Decode(R"({"s":"a\u00e9\ud83d\ude00","lone":"\ud800x","low":"\udc00",
                       "pairless":"\ud800\u0041","bad":")" "\xff" R"(","esc":"\"\\\/\b\f\n\r\t",
                       "i":-5,"u":18446744073709551615,"big":18446744073709551616,"f":1.5,
                       "e":1e2,"t":true,"n":null,"dup":1,"dup":2,"arr":[{},[]]})");
  ASSERT_TRUE(got.ok()) << got.status().message();
  const nlohmann::json& v = *got;
  // The pair joins as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  EXPECT_EQ(v["s"], "a\u00e9\U0001F600");
  EXPECT_EQ(v["lone"], "\ufffdx");
  EXPECT_EQ(v["low"], "\ufffd");
  // The escape after the lone high surrogate is no low surrogate, so it is read again on its own
  // and the A survives.
  EXPECT_EQ(v["pairless"], "\ufffdA");
  EXPECT_EQ(v["bad"], "\ufffd");
  EXPECT_EQ(v["esc"], "\"\\/\b\f\n\r\t");
  EXPECT_TRUE(v["i"].is_number_integer());
  EXPECT_EQ(v["i"].get<int64_t>(), -5);
  // This is 2^64 - 1, the largest uint64_t; the next integer no longer fits and is expected as
  // floating point.
  EXPECT_EQ(v["u"].get<uint64_t>(), 18446744073709551615ull);
  EXPECT_TRUE(v["big"].is_number_float());
  EXPECT_DOUBLE_EQ(v["f"].get<double>(), 1.5);
  // An exponent makes the number floating point even though its value, 100, is whole.
  EXPECT_TRUE(v["e"].is_number_float());
  EXPECT_EQ(v["t"], true);
  EXPECT_TRUE(v["n"].is_null());
  EXPECT_EQ(v["dup"], 2);
  EXPECT_EQ(v["arr"].dump(), "[{},[]]");
}

// Running out of input takes precedence over the context, which is why "[1,", "1e+" and "nul"
// share one message. The first case differs from the rest: 1e400 is well-formed JSON and fails
// only because no finite double holds it.
TEST(DecodeTest, Errors) {
  // The faults read as every JSON reader of the program words them.
  const std::pair<const char*, const char*> cases[] = {
      {"1e400", "cannot unmarshal number 1e400 into value of type number"},
      {"[1,", "unexpected end of JSON input"},
      {"", "unexpected end of JSON input"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 2}", "invalid character '2' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"1 2", "invalid character '2' after top-level value"},
      {"\"a\x01\"", "invalid character '\\x01' in string literal"},
      {"\"\\q\"", "invalid character 'q' in string escape code"},
      {"\"\\u12x4\"", "invalid character 'x' in \\u hexadecimal character escape"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1e+", "unexpected end of JSON input"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"nul", "unexpected end of JSON input"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
  };
  for (const auto& [doc, want] : cases) EXPECT_EQ(Decode(doc).status().message(), want) << doc;
}

// The whole JSONTestSuite: y_ accepted, n_ rejected, i_ either, and on every
// accepted file the re-indented form is valid and carries the same tokens.

TEST(CorpusTest, JsonTestSuite) {
  const char* src = std::getenv("QUORVEL_SOURCE_DIR");
  std::filesystem::path dir = std::filesystem::path(src ? src : ".") / ".." / "shared" /
                              "corpus" / "jsontestsuite" / "test_parsing";
  // A missing corpus skips the test, so a checkout without it does not fail.
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "corpus jsontestsuite not found at " << dir;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    // Binary mode keeps carriage returns and other bytes as stored, which matters for files
    // testing exact bytes.
    std::ifstream in(entry.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bool valid = Valid(data);
    auto indented = Reindent(data);
    // Decode is not compared with Valid for i_ files, since a valid number beyond the double range
    // still fails to decode.
    auto decoded = Decode(data);
    EXPECT_EQ(valid, indented.ok()) << name;
    if (name[0] == 'y') {
      EXPECT_TRUE(valid) << name;
      EXPECT_TRUE(decoded.ok()) << name << ": " << decoded.status().message();
    }
    if (name[0] == 'n') {
      EXPECT_FALSE(valid) << name;
      EXPECT_FALSE(decoded.ok()) << name;
    }
    if (indented.ok()) {
      EXPECT_TRUE(Valid(*indented)) << name;
      EXPECT_EQ(testing::StripOutsideStrings(*indented), testing::StripOutsideStrings(data)) << name;
    }
    ++files;
  }
  // The exact count keeps an incomplete or empty directory from passing unnoticed; adding a file
  // means updating it.
  EXPECT_EQ(files, 318);
}

}  // namespace
}  // namespace quorvel::json
