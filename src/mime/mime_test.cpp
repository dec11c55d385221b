#include "mime/mime.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "unicode/unicode.h"

namespace quorvel::mime {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

TEST(ParseMediaTypeTest, Accepted) {
  struct Case { std::string in, type; Params params; };
  const std::vector<Case> cases = {
      {"text/html", "text/html", {}},
      {"Text/HTML; Charset=UTF-8", "text/html", {{"charset", "UTF-8"}}},
      {"  application/json  ", "application/json", {}},
      {"text/plain;", "text/plain", {}},
      {"text/plain ; ", "text/plain", {}},
      {"text/html ;charset=gbk", "text/html", {{"charset", "gbk"}}},
      {"text/html;charset = gbk", "text/html", {{"charset", "gbk"}}},
      {"text/html; charset=\"utf-8\"", "text/html", {{"charset", "utf-8"}}},
      {"text/html; a=\"x\\\"y\"; b=\"\"", "text/html", {{"a", "x\"y"}, {"b", ""}}},
      {"text/html; p=\"C:\\dev\\x\"", "text/html", {{"p", "C:\\dev\\x"}}},  // MSIE paths
      {"text/html; p=\"a;b=c\"", "text/html", {{"p", "a;b=c"}}},
      {"text/html; a=1; b=2", "text/html", {{"a", "1"}, {"b", "2"}}},
      {"text/html; a=1; A=1", "text/html", {{"a", "1"}}},  // same value again is fine
      {"application/vnd.api+json; v=1.0", "application/vnd.api+json", {{"v", "1.0"}}},
      {"text/html;x='", "text/html", {{"x", "'"}}},
  };
  for (const auto& c : cases) {
    auto got = ParseMediaType(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.status().message();
    EXPECT_EQ(got->type, c.type) << c.in;
    EXPECT_EQ(got->params, c.params) << c.in;
  }
  auto mt = ParseMediaType("text/html; charset=utf-8");
  ASSERT_TRUE(mt.ok());
  ASSERT_NE(mt->Param("charset"), nullptr);
  EXPECT_EQ(*mt->Param("charset"), "utf-8");
  EXPECT_EQ(mt->Param("boundary"), nullptr);
}

TEST(ParseMediaTypeTest, Rejected) {
  struct Case { std::string in, error; };
  const std::vector<Case> cases = {
      {"", "mime: no media type"},
      {"   ", "mime: no media type"},
      {";charset=utf-8", "mime: no media type"},
      {"text", "mime: expected slash after first token"},
      {"text /html", "mime: expected slash after first token"},
      {"text/", "mime: expected token after slash"},
      {"text/html/x", "mime: unexpected content after media subtype"},
      {"text/ht ml", "mime: unexpected content after media subtype"},
      {"{/}", "mime: no media type"},
      {"text/html; charset", "mime: invalid media parameter"},
      {"text/html; charset=", "mime: invalid media parameter"},
      {"text/html; =utf-8", "mime: invalid media parameter"},
      {"text/html;; charset=utf-8", "mime: invalid media parameter"},
      {"text/html; ;", "mime: invalid media parameter"},
      {"text/html; charset=\"utf-8", "mime: invalid media parameter"},
      {"text/html; charset=\"a\nb\"", "mime: invalid media parameter"},
      {"text/html; charset=\"a\x01\"", "mime: invalid media parameter"},
      {"text/html; charset=utf-8 x", "mime: invalid media parameter"},
      {"text/html; charset=\"utf-8\"x", "mime: invalid media parameter"},
      {"text/html; charset=gbk(", "mime: invalid media parameter"},
      {"text/html; charset=\xc3\xa9", "mime: invalid media parameter"},
      {"text/html; charset=utf-8; charset=latin1", "mime: duplicate parameter name"},
      {"text/html; a=1; A=2", "mime: duplicate parameter name"},
  };
  for (const auto& c : cases) {
    auto got = ParseMediaType(c.in);
    ASSERT_FALSE(got.ok()) << c.in;
    EXPECT_EQ(got.status().message(), c.error) << c.in;
  }
}

TEST(SniffContentTypeTest, Signatures) {
  using namespace std::string_literals;
  struct Case { std::string body, want; };
  const std::vector<Case> cases = {
      {"", "text/plain; charset=utf-8"},
      {"<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"<!doctype HTML>", "text/html; charset=utf-8"},
      {" \n\t\r\x0c<html lang=en>", "text/html; charset=utf-8"},
      {"<HEAD>", "text/html; charset=utf-8"},
      {"<script>x</script>", "text/html; charset=utf-8"},
      {"<p>para", "text/html; charset=utf-8"},
      {"<b>bold", "text/html; charset=utf-8"},
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"<br/>", "text/plain; charset=utf-8"},     // '/' does not end the tag name
      {"<htmlx>", "text/plain; charset=utf-8"},
      {"<html", "text/plain; charset=utf-8"},     // needs the terminating byte
      {"<body>\x01", "text/html; charset=utf-8"},
      {"\xef\xbb\xbf<html>", "text/plain; charset=utf-8"},  // BOM first
      {"<?xml version=\"1.0\"?><rss>", "text/xml; charset=utf-8"},
      {"  <?xml", "text/xml; charset=utf-8"},
      {"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n", "application/pdf"},
      {" %PDF-1.7", "text/plain; charset=utf-8"},  // only HTML and XML skip white space
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xfe\xff\x00h"s, "text/plain; charset=utf-16be"},
      {"\xff\xfeh\x00"s, "text/plain; charset=utf-16le"},
      {"\xef\xbb\xbfhello", "text/plain; charset=utf-8"},
      {"{\"a\": [1, 2]}", "text/plain; charset=utf-8"},  // JSON is never sniffed as JSON
      {"[1,2,3]\n", "text/plain; charset=utf-8"},
      {"plain words\r\n", "text/plain; charset=utf-8"},
      {"caf\xc3\xa9 \x1b[0m", "text/plain; charset=utf-8"},  // ESC (0x1B) is not binary
      {"hello\x00world"s, "application/octet-stream"},
      {"text\x0b", "application/octet-stream"},
      {"GIF89a\x01\x00", "image/gif"},
      {"\x89PNG\r\n\x1a\n\x00\x00"s, "image/png"},
      {"\xff\xd8\xff\xe0", "image/jpeg"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"ID3\x03", "audio/mpeg"},
      {"OggS\x00\x02"s, "application/ogg"},
      {"\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00mp42isom"s, "video/mp4"},
      {"\x1a\x45\xdf\xa3", "video/webm"},
      {"wOF2", "font/woff2"},
      {"\x1f\x8b\x08\x00", "application/x-gzip"},
      {"PK\x03\x04\x14\x00", "application/zip"},
      {"\x00\x61\x73\x6d\x01\x00\x00\x00"s, "application/wasm"},
  };
  for (const auto& c : cases) EXPECT_EQ(SniffContentType(c.body), c.want) << base::Quote(c.body);
}

TEST(SniffContentTypeTest, LooksOnlyAtTheFirst512Bytes) {
  std::string body(512, 'a');
  body += '\x00';
  EXPECT_EQ(SniffContentType(body), "text/plain; charset=utf-8");
  body[511] = '\x00';
  EXPECT_EQ(SniffContentType(body), "application/octet-stream");
  std::string spaces(600, ' ');
  EXPECT_EQ(SniffContentType(spaces + "<html>"), "text/plain; charset=utf-8");
}

std::filesystem::path CorpusDir() {
  const char* src = std::getenv("QUORVEL_SOURCE_DIR");
  return std::filesystem::path(src ? src : ".") / ".." / "shared" / "corpus" / "whatwg-mime";
}

nlohmann::json ReadJson(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream buf;
  buf << in.rdbuf();
  return nlohmann::json::parse(buf.str());
}

// Header bytes of a WPT string: each code point up to U+00FF is one byte.
bool Latin1(const std::string& utf8, std::string& out) {
  out.clear();
  for (char32_t r : unicode::ToRunes(utf8)) {
    if (r > 0xFF) return false;
    out += static_cast<char>(r);
  }
  return true;
}

bool IsHTTPToken(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// The WHATWG serialisation of a media type record.
std::string Serialize(const MediaType& mt) {
  std::string out = mt.type;
  for (const auto& [name, value] : mt.params) {
    out += ";" + name + "=";
    if (IsHTTPToken(value)) {
      out += value;
      continue;
    }
    out += '"';
    for (char c : value) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}

// The WPT vectors follow the WHATWG parser, which never fails on a bad
// parameter but drops it; this parser follows RFC 9110 and fails instead.
// What must hold:
// - every input WHATWG refuses is refused here too;
// - every input accepted here is accepted by WHATWG with the same record,
//   except where the two grammars differ on purpose: white space around
//   '=' (skipped here; WHATWG drops or keeps it) and a backslash before a
//   character that is not a separator (kept here, for the unescaped paths
//   MSIE writes). Inputs with code points above U+00FF cannot be
//   header bytes and are skipped.
TEST(CorpusTest, WhatwgMimeTypes) {
  if (!std::filesystem::is_directory(CorpusDir())) {
    GTEST_SKIP() << "corpus whatwg-mime not found at " << CorpusDir();
  }
  int refused = 0, compared = 0;
  for (const char* file : {"mime-types.json", "generated-mime-types.json"}) {
    for (const auto& t : ReadJson(CorpusDir() / file)) {
      if (t.is_string()) continue;  // a section heading
      std::string input;
      if (!Latin1(t["input"].get<std::string>(), input)) continue;
      auto got = ParseMediaType(input);
      if (t["output"].is_null()) {
        EXPECT_FALSE(got.ok()) << base::Quote(input);
        ++refused;
        continue;
      }
      if (!got.ok()) continue;
      bool differs_on_purpose = input.find('\\') != std::string::npos ||
                                input.find(" =") != std::string::npos ||
                                input.find("= ") != std::string::npos;
      if (differs_on_purpose) continue;
      std::string want;
      ASSERT_TRUE(Latin1(t["output"].get<std::string>(), want));
      EXPECT_EQ(Serialize(*got), want) << base::Quote(input);
      ++compared;
    }
  }
  EXPECT_GT(refused, 300);
  EXPECT_GT(compared, 150);
}

// WPT's unknown-type sniffing vectors, compared on the type without
// parameters. One deliberate difference: ".snd" is sniffed as audio/basic,
// which the WHATWG table does not list.
TEST(CorpusTest, WhatwgUnknownTypes) {
  if (!std::filesystem::is_directory(CorpusDir())) {
    GTEST_SKIP() << "corpus whatwg-mime not found at " << CorpusDir();
  }
  int count = 0;
  for (const auto& t : ReadJson(CorpusDir() / "unknown-mime-types.json")) {
    std::istringstream hex(t["payload"].get<std::string>());
    std::string body, pair;
    while (hex >> pair) body += static_cast<char>(std::stoi(pair, nullptr, 16));
    std::string want = t["expected_mime_type"];
    if (body.rfind(".snd", 0) == 0) want = "audio/basic";
    std::string got = SniffContentType(body);
    EXPECT_EQ(got.substr(0, got.find(';')), want) << t["description"];
    ++count;
  }
  EXPECT_EQ(count, 79);
}

}  // namespace
}  // namespace quorvel::mime
