#include "mcp/jsonrpc.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel::mcp {
namespace {

// All lines LineReader yields from `input`, written in `chunks` of the given
// size, and the final status.
struct ReadAll {
  std::vector<std::string> lines;
  base::Status status;
};

ReadAll ReadLines(const std::string& input, size_t max_line = kMaxMessageBytes,
                  size_t chunk = 7) {
  int p[2];
  EXPECT_EQ(::pipe(p), 0);
  std::thread writer([&] {
    for (size_t i = 0; i < input.size(); i += chunk) {
      size_t n = std::min(chunk, input.size() - i);
      EXPECT_EQ(::write(p[1], input.data() + i, n), ssize_t(n));
    }
    ::close(p[1]);
  });
  ReadAll out;
  LineReader reader(p[0], -1, max_line);
  for (;;) {
    LineReader::Event ev;
    std::string line;
    out.status = reader.Next(ev, line);
    if (!out.status.ok() || ev == LineReader::Event::kEnd) break;
    out.lines.push_back(line);
  }
  // Drain so the writer never blocks after an early error.
  char buf[4096];
  while (::read(p[0], buf, sizeof buf) > 0) {
  }
  writer.join();
  ::close(p[0]);
  return out;
}

TEST(LineReaderTest, SplitsLines) {
  struct {
    std::string input;
    std::vector<std::string> want;
  } cases[] = {
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"\n\n  \r\n\ta\n\t \n", {"\ta"}},
      {"a\nlast", {"a", "last"}},
      {"a\nlast\r", {"a", "last"}},
      {"", {}},
      {"one \"with\\n escapes\"\n", {"one \"with\\n escapes\""}},
  };
  for (const auto& c : cases) {
    for (size_t chunk : {size_t(1), size_t(3), size_t(1 << 20)}) {
      ReadAll r = ReadLines(c.input, kMaxMessageBytes, chunk);
      EXPECT_TRUE(r.status.ok()) << r.status.message();
      EXPECT_EQ(r.lines, c.want) << testing::PrintToString(c.input) << " chunk " << chunk;
    }
  }
}

TEST(LineReaderTest, BoundsTheLineLength) {
  ReadAll ok = ReadLines("12345\r\n123\n", 5);
  EXPECT_TRUE(ok.status.ok()) << ok.status.message();
  EXPECT_EQ(ok.lines, (std::vector<std::string>{"12345", "123"}));

  for (std::string input : {"123456\n", "12\n123456", "123456789012345678"}) {
    ReadAll r = ReadLines(input, 5, 3);
    EXPECT_EQ(r.status.message(), "message exceeds 5 bytes") << input;
  }
}

TEST(LineReaderTest, LargeLinesArriveWhole) {
  std::string big(3 << 20, 'x');
  ReadAll r = ReadLines(big + "\n" + big + "\n", kMaxMessageBytes, 100000);
  ASSERT_TRUE(r.status.ok());
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0], big);
  EXPECT_EQ(r.lines[1], big);
}

TEST(LineReaderTest, WakesOnTheWakeDescriptor) {
  int in[2], wake[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(wake), 0);
  ASSERT_EQ(::write(wake[1], "x", 1), 1);
  LineReader reader(in[0], wake[0]);
  LineReader::Event ev;
  std::string line;
  ASSERT_TRUE(reader.Next(ev, line).ok());
  EXPECT_EQ(ev, LineReader::Event::kWoken);
  for (int fd : {in[0], in[1], wake[0], wake[1]}) ::close(fd);
}

TEST(LineReaderTest, ReportsReadFailure) {
  int fd = ::open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  LineReader reader(fd, -1);
  LineReader::Event ev;
  std::string line;
  base::Status st = reader.Next(ev, line);
  EXPECT_EQ(st.message(), "read input: is a directory");
  ::close(fd);
}

TEST(DecodeMessageTest, Classifies) {
  using K = Message::Kind;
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
    ASSERT_TRUE(m.ok()) << c.line << ": " << m.status().message();
    EXPECT_EQ(m->kind, c.kind) << c.line;
    EXPECT_EQ(m->raw_id, c.raw_id) << c.line;
    if (c.kind == K::kInvalid) {
      EXPECT_EQ(m->invalid_reason, c.method_or_reason) << c.line;
    } else {
      EXPECT_EQ(m->method, c.method_or_reason) << c.line;
    }
  }
}

TEST(DecodeMessageTest, SplitsABatchIntoItsElementsAsSent) {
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
  std::string deep = R"({"jsonrpc":"2.0","id":"d","method":"tools/call","params":)" +
                     std::string(100000, '[') + std::string(100000, ']') + "}";
  base::Result<Message> m = DecodeMessage(deep);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->kind, Message::Kind::kInvalid);
  EXPECT_EQ(m->raw_id, R"("d")");
  EXPECT_EQ(m->invalid_reason, "message nested deeper than 64 levels");
}

TEST(DecodeMessageTest, FailsOnlyOnNonJson) {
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
  base::Result<Frame> f = ReadFrame(R"( {"id":1,"x":{"id":2},"\u0069d" : [ "a" ] } )");
  ASSERT_TRUE(f.ok()) << f.status().message();
  EXPECT_EQ(f->shape, Frame::Shape::kObject);
  EXPECT_EQ(f->depth, 2);
  EXPECT_EQ(f->raw_id, R"([ "a" ])");
  f = ReadFrame(R"([{"id":1}, 2 ,[[]],"s"])");
  ASSERT_TRUE(f.ok()) << f.status().message();
  EXPECT_EQ(f->shape, Frame::Shape::kArray);
  EXPECT_EQ(f->depth, 3);
  EXPECT_EQ(f->elements, (std::vector<std::string_view>{R"({"id":1})", "2", "[[]]", R"("s")"}));
  f = ReadFrame(" 5 ");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->shape, Frame::Shape::kOther);
  EXPECT_EQ(f->depth, 0);
  EXPECT_FALSE(ReadFrame("[1,]").ok());
}

TEST(DecodeMessageTest, ReadsInvalidUtf8AsReplacement) {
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
    base::Result<Message> m =
        DecodeMessage("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"" + c.in + "\"}");
    ASSERT_TRUE(m.ok()) << c.in << ": " << m.status().message();
    EXPECT_EQ(m->method, c.want) << c.in;
  }
}

TEST(IdKeyTest, MatchesEqualIds) {
  using nlohmann::json;
  EXPECT_EQ(IdKey(json(1)), IdKey(json::parse("1.0")));
  EXPECT_NE(IdKey(json(1)), IdKey(json("1")));
  EXPECT_EQ(IdKey(json("x")), "sx");
  EXPECT_EQ(IdKey(json(nullptr)), "");
  EXPECT_EQ(IdKey(json::array()), "");
}

TEST(EncodeTest, EchoesRawIds) {
  EXPECT_EQ(EncodeResult("1.50", "{}"), "{\"jsonrpc\":\"2.0\",\"id\":1.50,\"result\":{}}\n");
  EXPECT_EQ(EncodeError("\"a\"", kMethodNotFound, "m<"),
            "{\"jsonrpc\":\"2.0\",\"id\":\"a\",\"error\":{\"code\":-32601,\"message\":\"m\\u003c\"}}\n");
  EXPECT_EQ(EncodeError("7", kUnsupportedProtocolVersion, "m", R"({"a":[1]})"),
            "{\"jsonrpc\":\"2.0\",\"id\":7,\"error\":{\"code\":-32022,\"message\":\"m\",\"data\":{\"a\":[1]}}}\n");
}

}  // namespace
}  // namespace quorvel::mcp
