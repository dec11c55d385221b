/*
 * Covers the path from an input line to a message, and from an id to a reply line. Most tests are
 * tables of lines run through DecodeMessage, comparing the kind, the raw id and the method or
 * error text. ReadFrame is also tested alone, since it accepts ids that DecodeMessage would
 * reject. The closing tests cover the id keys and the exact bytes of encoded replies.
 */
#include "mcp/jsonrpc.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvel::mcp {
namespace {

TEST(DecodeMessageTest, Classifies) {
  using K = Message::Kind;
  // The last column holds the reason for kInvalid and the method otherwise; responses expect ""
  // because their method is never set. The id cases check that the text survives unchanged, even
  // for a 30-digit integer no 64-bit type can hold, and that neither a nested "id" nor an earlier
  // duplicate is picked.
  struct {
    const char* line;
    K kind;
    const char* raw_id;
    const char* method_or_reason;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", K::kRequest, "1", "ping"},
      {R"({"jsonrpc":"2.0","id":0,"method":"ping"})", K::kRequest, "0", "ping"},
      {R"({"jsonrpc":"2.0","id":"a\"b","method":"ping"})", K::kRequest, R"("a\"b")", "ping"},
      {R"( { "id" : 1.50 , "jsonrpc":"2.0","method":"x"} )", K::kRequest, "1.50", "x"},
      {R"({"jsonrpc":"2.0","id":-0,"method":"x"})", K::kRequest, "-0", "x"},
      {R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"x"})", K::kRequest,
       "123456789012345678901234567890", "x"},
      {R"({"jsonrpc":"2.0","\u0069d":"esc","method":"x"})", K::kRequest, R"("esc")", "x"},
      {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"x"})", K::kRequest, "2", "x"},
      {R"({"x":{"id":9},"jsonrpc":"2.0","id":3,"method":"x"})", K::kRequest, "3", "x"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", K::kNotification, "null",
       "notifications/initialized"},
      {R"({"jsonrpc":"2.0","id":7,"result":{}})", K::kResponse, "7", ""},
      {R"({"jsonrpc":"2.0","id":7,"error":{"code":1,"message":"m"}})", K::kResponse, "7", ""},
      {R"(42)", K::kInvalid, "null", "message is not a JSON object"},
      {R"({"id":4,"method":"ping"})", K::kInvalid, "4", R"("jsonrpc" must be "2.0")"},
      {R"({"jsonrpc":"1.0","id":4,"method":"ping"})", K::kInvalid, "4",
       R"("jsonrpc" must be "2.0")"},
      {R"({"jsonrpc":"2.0","id":4})", K::kInvalid, "4", R"(missing "method")"},
      {R"({"jsonrpc":"2.0","id":4,"method":5})", K::kInvalid, "4",
       R"("method" must be a string)"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", K::kInvalid, "null",
       R"("id" must be a string or a number)"},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", K::kInvalid, "null",
       R"("id" must be a string or a number)"},
      {R"({"jsonrpc":"2.0","id":5,"method":"ping","params":"x"})", K::kInvalid, "5",
       R"("params" must be an object or an array)"},
  };
  for (const auto& c : cases) {
    base::Result<Message> m = DecodeMessage(c.line);
    // Lines that break the protocol must decode with an ok status as well, even a bare `42`.
    ASSERT_TRUE(m.ok()) << c.line << ": " << m.status().message();
    EXPECT_EQ(m->kind, c.kind) << c.line;
    // Checked for invalid messages too: a usable id is kept despite the other defect, an unusable
    // one becomes "null".
    EXPECT_EQ(m->raw_id, c.raw_id) << c.line;
    if (c.kind == K::kInvalid) {
      EXPECT_EQ(m->invalid_reason, c.method_or_reason) << c.line;
    } else {
      EXPECT_EQ(m->method, c.method_or_reason) << c.line;
    }
  }
}

TEST(DecodeMessageTest, SplitsABatchIntoItsElementsAsSent) {
  // Brackets, braces and escaped quotes inside strings must not end an element, and the spaces
  // around an element are not part of its text. An empty array is still a batch, with no elements.
  struct {
    const char* line;
    std::vector<std::string> elements;
  } cases[] = {
      {"[]", {}},
      {" [ ] ", {}},
      {R"([{"jsonrpc":"2.0","id":1.50,"method":"a"}])", {R"({"jsonrpc":"2.0","id":1.50,"method":"a"})"}},
      {R"([ 1 , "x]" ,{"a":[1,{"b":"}"}]}, [2,3], null ])",
       {"1", R"("x]")", R"({"a":[1,{"b":"}"}]})", "[2,3]", "null"}},
      {R"(["q\"]",true])", {R"("q\"]")", "true"}},
  };
  for (const auto& c : cases) {
    base::Result<Message> m = DecodeMessage(c.line);
    ASSERT_TRUE(m.ok()) << c.line << ": " << m.status().message();
    EXPECT_EQ(m->kind, Message::Kind::kBatch) << c.line;
    EXPECT_EQ(m->raw_id, "null") << c.line;
    EXPECT_EQ(m->batch, c.elements) << c.line;
  }
  // An element decodes like a line of its own, its id still as sent.
  base::Result<Message> batch = DecodeMessage(R"([{"jsonrpc":"2.0","id":1e0,"method":"ping"}])");
  ASSERT_TRUE(batch.ok());
  base::Result<Message> element = DecodeMessage(batch->batch.at(0));
  ASSERT_TRUE(element.ok());
  EXPECT_EQ(element->kind, Message::Kind::kRequest);
  EXPECT_EQ(element->raw_id, "1e0");
}

TEST(DecodeMessageTest, RefusesDeepNestingBeforeBuildingIt) {
  // The object plus 100000 arrays gives a depth of 100001, far over the limit of 64.
  std::string deep = R"({"jsonrpc":"2.0","id":"d","method":"tools/call","params":)" +
                     std::string(100000, '[') + std::string(100000, ']') + "}";
  base::Result<Message> m = DecodeMessage(deep);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->kind, Message::Kind::kInvalid);
  // The id comes from the frame alone, as this line is refused before a tree exists.
  EXPECT_EQ(m->raw_id, R"("d")");
  EXPECT_EQ(m->invalid_reason, "message nested deeper than 64 levels");
}

TEST(DecodeMessageTest, FailsOnlyOnNonJson) {
  // All but the last line fail in the first scan. `[1e400]` is well-formed and passes it, then
  // fails in decoding because the largest double is about 1.8e308.
  const std::pair<const char*, const char*> cases[] = {
      {"x", "invalid character 'x' looking for beginning of value"},
      {"{", "unexpected end of JSON input"},
      {R"({"a":1}x)", "invalid character 'x' after top-level value"},
      {R"({"a":})", "invalid character '}' looking for beginning of value"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"{\"a\":\"\x01\"}", "invalid character '\\x01' in string literal"},
      {"[1e400]", "cannot unmarshal number 1e400 into value of type number"},
  };
  for (const auto& [line, want] : cases) {
    base::Result<Message> m = DecodeMessage(line);
    ASSERT_FALSE(m.ok()) << line;
    EXPECT_EQ(m.status().message(), want) << line;
  }
}

TEST(ReadFrameTest, TellsShapesAndKeepsRawTexts) {
  // The last top-level "id" wins although its name is escaped and its value is an array: ReadFrame
  // does not judge the type. The inner spaces of `[ "a" ]` are kept, and the "id" inside "x" is
  // ignored.
  base::Result<Frame> f = ReadFrame(R"( {"id":1,"x":{"id":2},"\u0069d" : [ "a" ] } )");
  ASSERT_TRUE(f.ok()) << f.status().message();
  EXPECT_EQ(f->shape, Frame::Shape::kObject);
  EXPECT_EQ(f->depth, 2);
  EXPECT_EQ(f->raw_id, R"([ "a" ])");
  f = ReadFrame(R"([{"id":1}, 2 ,[[]],"s"])");
  ASSERT_TRUE(f.ok()) << f.status().message();
  EXPECT_EQ(f->shape, Frame::Shape::kArray);
  // The outer array and the two levels of `[[]]` make 3.
  EXPECT_EQ(f->depth, 3);
  EXPECT_EQ(f->elements, (std::vector<std::string_view>{R"({"id":1})", "2", "[[]]", R"("s")"}));
  f = ReadFrame(" 5 ");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->shape, Frame::Shape::kOther);
  EXPECT_EQ(f->depth, 0);
  EXPECT_FALSE(ReadFrame("[1,]").ok());
}

TEST(DecodeMessageTest, ReadsInvalidUtf8AsReplacement) {
  // The \xc3 byte starts a two-byte sequence that the closing quote cuts short, so it is read as
  // one U+FFFD.
  base::Result<Message> m = DecodeMessage("{\"jsonrpc\":\"2.0\",\"id\":\"a\xff\",\"method\":\"m\xc3\"}");
  ASSERT_TRUE(m.ok()) << m.status().message();
  EXPECT_EQ(m->method, "m\xef\xbf\xbd");
  EXPECT_EQ(m->raw_id, "\"a\xef\xbf\xbd\"");
  // A lone surrogate in the id is echoed repaired too; a proper id as sent.
  m = DecodeMessage(R"({"jsonrpc":"2.0","id":"\ud800x","method":"m"})");
  ASSERT_TRUE(m.ok()) << m.status().message();
  EXPECT_EQ(m->raw_id, "\"\xef\xbf\xbdx\"");
  m = DecodeMessage(R"({"jsonrpc":"2.0","id":"\u0041\/","method":"m"})");
  ASSERT_TRUE(m.ok()) << m.status().message();
  EXPECT_EQ(m->raw_id, R"("\u0041\/")");
}

TEST(DecodeMessageTest, ReadsLoneSurrogateEscapesAsReplacement) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {R"(caf\udce9)", "caf\xef\xbf\xbd"},
      {R"(\ud800x)", "\xef\xbf\xbdx"},
      {R"(\ud800)", "\xef\xbf\xbd"},
      {R"(\ud83d\ude00 ok)", "\xf0\x9f\x98\x80 ok"},   // a proper pair stays
      {R"(\\ud800)", "\\ud800"},                         // an escaped backslash, no escape
      {R"(\ud800\ud800\udc00)", "\xef\xbf\xbd\xf0\x90\x80\x80"},
  };
  for (const Case& c : cases) {
    // `c.in` is placed between the quotes as it stands, so each case must be valid JSON string
    // content.
    base::Result<Message> m =
        DecodeMessage("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"" + c.in + "\"}");
    ASSERT_TRUE(m.ok()) << c.in << ": " << m.status().message();
    EXPECT_EQ(m->method, c.want) << c.in;
  }
}

TEST(IdKeyTest, MatchesEqualIds) {
  using nlohmann::json;
  // The integer 1 and the float 1.0 both give `n1`, so a cancellation may spell the number
  // differently from its request.
  EXPECT_EQ(IdKey(json(1)), IdKey(json::parse("1.0")));
  EXPECT_NE(IdKey(json(1)), IdKey(json("1")));
  EXPECT_EQ(IdKey(json("x")), "sx");
  // An empty key means "not a usable id"; it cannot clash with a real one, since even the empty
  // string gives `s`.
  EXPECT_EQ(IdKey(json(nullptr)), "");
  EXPECT_EQ(IdKey(json::array()), "");
}

TEST(EncodeTest, EchoesRawIds) {
  EXPECT_EQ(EncodeResult("1.50", "{}"), "{\"jsonrpc\":\"2.0\",\"id\":1.50,\"result\":{}}\n");
  EXPECT_EQ(EncodeError("\"a\"", kMethodNotFound, "m<"),
            "{\"jsonrpc\":\"2.0\",\"id\":\"a\",\"error\":{\"code\":-32601,\"message\":\"m\\u003c\"}}\n");
  // The data must appear as a nested object, not as a quoted string.
  EXPECT_EQ(EncodeError("7", kUnsupportedProtocolVersion, "m", R"({"a":[1]})"),
            "{\"jsonrpc\":\"2.0\",\"id\":7,\"error\":{\"code\":-32022,\"message\":\"m\",\"data\":{\"a\":[1]}}}\n");
}

}  // namespace
}  // namespace quorvel::mcp
