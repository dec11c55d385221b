/*
 * Pins the encoder's output byte for byte at three levels: escaped strings, doubles, and a whole
 * nested document. The first two tests call the free append functions with a fresh output string
 * for each case, because those functions add to what is already there. The last test drives a
 * Writer through mixed values and containers, then a second Writer checks how NaN is reported.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvel::json {
namespace {

TEST(WriterTest, StringEscaping) {
  struct Case { std::string in, want; };
  // The NUL case gives its length, 3, because a plain literal would end at the zero byte. A real
  // U+FFFD in the input keeps its three bytes, while each invalid byte becomes the six-character
  // escape.
  const Case cases[] = {
      {"plain/slash", "\"plain/slash\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x01\x1f\0", 3), "\"\\u0001\\u001f\\u0000\""},
      {"<a>&", "\"\\u003ca\\u003e\\u0026\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
      {"bad\xff\xfe", "\"bad\\ufffd\\ufffd\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"\x7f\xc3\xa9", "\"\x7f\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(WriterTest, FloatsShortestRoundTripForm) {
  struct Case { double in; std::string want; };
  // 9007199254740993 is 2^53 + 1 and has no double of its own: the literal is already ...992
  // before AppendDouble sees it.
  const Case cases[] = {
      {0, "0"}, {1, "1"}, {-1.5, "-1.5"}, {0.1, "0.1"}, {1e-6, "0.000001"},
      {1e-7, "1e-7"}, {1.5e-7, "1.5e-7"}, {1e21, "1e+21"}, {1e20, "100000000000000000000"},
      {123456789.125, "123456789.125"}, {1e-100, "1e-100"}, {2.5e300, "2.5e+300"},
      // Large integral values: the shortest digits that read back, then
      // zeros, never the exact binary value.
      {18446744073709551616.0, "18446744073709552000"},
      {-18446744073709551616.0, "-18446744073709552000"},
      {9007199254740993.0, "9007199254740992"}, {9007199254740994.0, "9007199254740994"},
      {1e15, "1000000000000000"}, {123456789012345678901.0, "123456789012345680000"},
      {5e20, "500000000000000000000"},
      // Around the upper switch.
      {std::nextafter(1e21, 0), "999999999999999900000"}, {1e21, "1e+21"},
      {std::nextafter(1e21, 2e21), "1.0000000000000001e+21"}, {1.5e21, "1.5e+21"},
      // Around the lower switch.
      {0.000001, "0.000001"}, {0.0000010000000000000002, "0.0000010000000000000002"},
      {0.000001234, "0.000001234"}, {std::nextafter(1e-6, 0), "9.999999999999997e-7"},
      {-1e-7, "-1e-7"}, {1.2e-7, "1.2e-7"}, {0.00001, "0.00001"},
      // Other ends.
      {-0.0, "-0"}, {0.3, "0.3"}, {100, "100"}, {1.25e3, "1250"}, {-123.456, "-123.456"},
      {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(AppendDouble(out, c.in));
    EXPECT_EQ(out, c.want) << c.want;
  }
  std::string out;
  EXPECT_FALSE(AppendDouble(out, std::nan("")));
  EXPECT_FALSE(AppendDouble(out, std::numeric_limits<double>::infinity()));
}

TEST(WriterTest, NestedStructure) {
  Writer w;
  w.BeginObject();
  w.Key("a");
  w.Int(-3);
  w.Key("list");
  w.BeginArray();
  w.String("x");
  w.Bool(true);
  w.Null();
  // Empty containers side by side must give `{},[]`: a comma after a closed container, none inside
  // an empty one.
  w.BeginObject();
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  w.EndArray();
  w.Key("d");
  w.Double(0.5);
  w.Key("raw");
  w.Raw("{\"k\":1}");
  w.EndObject();
  EXPECT_EQ(w.str(), R"({"a":-3,"list":["x",true,null,{},[]],"d":0.5,"raw":{"k":1}})");
  EXPECT_TRUE(w.error().empty());
  Writer bad;
  bad.Double(std::nan(""));
  EXPECT_EQ(bad.error(), "json: unsupported value: NaN");
}

}  // namespace
}  // namespace quorvel::json
