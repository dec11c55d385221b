#include "charset/charset.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "unicode/unicode.h"

namespace quorvel::charset {
namespace {

std::string Name(std::string_view body, std::string_view content_type = "") {
  return Determine(body, content_type).Name();
}

TEST(LookupLabelTest, WhatwgLabels) {
  struct Case {
    const char* label;
    const char* name;
  } cases[] = {
      {"utf-8", "UTF-8"},           {" UTF8\t", "UTF-8"},         {"latin1", "windows-1252"},
      {"ISO-8859-1", "windows-1252"}, {"ascii", "windows-1252"},   {"sjis", "Shift_JIS"},
      {"gb2312", "GBK"},            {"x-gbk", "GBK"},             {"big5-hkscs", "Big5"},
      {"koi8-ru", "KOI8-U"},        {"iso-2022-kr", "replacement"}, {"utf-16", "UTF-16LE"},
      {"csiso88598i", "ISO-8859-8-I"}, {"x-user-defined", "x-user-defined"},
  };
  for (const Case& c : cases) {
    Encoding e;
    ASSERT_TRUE(LookupLabel(c.label, &e)) << c.label;
    EXPECT_STREQ(e.Name(), c.name) << c.label;
  }
  Encoding e;
  for (const char* bad : {"", "utf-9", "latin-1", "utf 8", "\xC3\xA9"}) {
    EXPECT_FALSE(LookupLabel(bad, &e)) << bad;
  }
}

TEST(DetermineTest, OrderOfEvidence) {
  const std::string meta_latin2 = "<meta charset=iso-8859-2><p>\xE9</p>";
  // A byte-order mark beats everything.
  EXPECT_EQ(Name("\xEF\xBB\xBF<meta charset=latin2>", "text/html; charset=koi8-r"), "UTF-8");
  EXPECT_EQ(Name("\xFF\xFEh\0i\0", "text/html; charset=utf-8"), "UTF-16LE");
  EXPECT_EQ(Name("\xFE\xFF\0h"), "UTF-16BE");
  // Then a known charset parameter; an unknown one is passed over.
  EXPECT_EQ(Name(meta_latin2, "text/html; charset=\"KOI8-R\""), "KOI8-R");
  EXPECT_EQ(Name(meta_latin2, "text/html; charset=klingon"), "ISO-8859-2");
  EXPECT_EQ(Name(meta_latin2, "text/html; charset=utf-8; charset=koi8-r"), "ISO-8859-2");  // bad type
  // Then the document's own declaration.
  EXPECT_EQ(Name(meta_latin2, "text/html"), "ISO-8859-2");
  // Then valid UTF-8 with non-ASCII bytes, else windows-1252.
  EXPECT_EQ(Name("<p>caf\xC3\xA9</p>"), "UTF-8");
  EXPECT_EQ(Name("<p>caf\xE9</p>"), "windows-1252");
  EXPECT_EQ(Name("<p>plain ascii</p>"), "windows-1252");
}

TEST(DetermineTest, OnlyTheFirst1024BytesCount) {
  std::string pad(1020, 'a');
  // A character cut at byte 1024 does not spoil UTF-8.
  EXPECT_EQ(Name(pad + "\xC3\xA9\xE2\x82\xAC"), "UTF-8");
  // Invalid bytes after 1024 are not looked at.
  EXPECT_EQ(Name("\xC3\xA9" + std::string(1100, 'a') + "\xFF"), "UTF-8");
  // Non-ASCII only after 1024: nothing speaks for UTF-8.
  EXPECT_EQ(Name(std::string(1100, 'a') + "\xC3\xA9"), "windows-1252");
  // A declaration after 1024 bytes is not seen.
  EXPECT_EQ(Name(std::string(1100, ' ') + "<meta charset=koi8-r>"), "windows-1252");
}

TEST(PrescanTest, MetaDeclarations) {
  struct Case {
    const char* head;
    const char* name;  // nullptr: no declaration found
  } cases[] = {
      {"<meta charset=\"koi8-r\">", "KOI8-R"},
      {"<META CHARSET=KOI8-R>", "KOI8-R"},
      {"<meta/charset='shift_jis'>", "Shift_JIS"},
      {"<meta http-equiv=Content-Type content=\"text/html; charset=euc-kr\">", "EUC-KR"},
      {"<meta content='text/html;charset = \"gbk\"' http-equiv='content-type'>", "GBK"},
      {"<meta content=\"text/html; charset=koi8-r\">", nullptr},  // no pragma
      {"<meta charset=utf-16le>", "UTF-8"},                        // UTF-16 declared reads as UTF-8
      {"<meta charset=utf-16>", "UTF-8"},
      {"<meta charset=x-user-defined>", "windows-1252"},
      {"<meta charset=klingon><meta charset=koi8-u>", "KOI8-U"},   // unknown label passed over
      {"<!-- <meta charset=koi8-r> --><meta charset=iso-8859-5>", "ISO-8859-5"},
      {"<!--><meta charset=koi8-r>", "KOI8-R"},
      {"<div title='<meta charset=koi8-r>'><meta charset=iso-8859-7>", "ISO-8859-7"},
      {"<meta charset=koi8-r charset=iso-8859-5>", "KOI8-R"},      // repeated attribute ignored
      {"<metax charset=koi8-r>", nullptr},
      {"<meta charset=\"koi8-r", nullptr},                         // cut off
      {"<!-- unterminated <meta charset=koi8-r>", nullptr},
  };
  for (const Case& c : cases) {
    Encoding e;
    bool found = PrescanMeta(c.head, &e);
    if (c.name == nullptr) {
      EXPECT_FALSE(found) << c.head;
    } else {
      ASSERT_TRUE(found) << c.head;
      EXPECT_STREQ(e.Name(), c.name) << c.head;
    }
  }
}

std::string Decode(std::string_view bytes, const char* label) {
  Encoding e;
  EXPECT_TRUE(LookupLabel(label, &e)) << label;
  return DecodeAs(bytes, e);
}

TEST(DecodeTest, SingleByteEncodingsFollowTheWhatwgIndexes) {
  // windows-1252: 0x81, 0x8D, 0x8F, 0x90, 0x9D are the C1 controls, not errors.
  EXPECT_EQ(Decode("\x80\x81\x8D\x8F\x90\x9D\x9F\xE9", "windows-1252"),
            "\xE2\x82\xAC\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D\xC5\xB8\xC3\xA9");
  EXPECT_EQ(Decode("\xC1\xC2", "koi8-r"), "\xD0\xB0\xD0\xB1");  // а б
  EXPECT_EQ(Decode("\xA1", "iso-8859-2"), "\xC4\x84");          // Ą
  EXPECT_EQ(Decode("\xA1", "iso-8859-3"), "\xC4\xA6");          // Ħ
  EXPECT_EQ(Decode("\xA5", "iso-8859-3"), "\xEF\xBF\xBD");      // unmapped
  EXPECT_EQ(Decode("a\x80\xFF", "x-user-defined"), "a\xEF\x9E\x80\xEF\x9F\xBF");
  EXPECT_EQ(Decode("anything", "iso-2022-kr"), "\xEF\xBF\xBD");
  EXPECT_EQ(Decode("", "iso-2022-kr"), "");
}

TEST(DecodeTest, Utf8ReplacesMaximalInvalidSubparts) {
  EXPECT_EQ(Decode("ok \xC3\xA9", "utf-8"), "ok \xC3\xA9");
  EXPECT_EQ(Decode("a\xFF" "b", "utf-8"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(Decode("a\xE2\x82" "b", "utf-8"), "a\xEF\xBF\xBD" "b");  // one U+FFFD for E2 82
  EXPECT_EQ(Decode("\xED\xA0\x80", "utf-8"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(Decode("\xF0\x9F\x98", "utf-8"), "\xEF\xBF\xBD");
  EXPECT_EQ(Decode(std::string("a\0b", 3), "utf-8"), std::string("a\0b", 3));
}

TEST(DecodeTest, Utf16) {
  EXPECT_EQ(Decode(std::string("h\0i\0", 4), "utf-16le"), "hi");
  EXPECT_EQ(Decode(std::string("\0h\0i", 4), "utf-16be"), "hi");
  EXPECT_EQ(Decode(std::string("\x3D\xD8\x00\xDE", 4), "utf-16le"), "\xF0\x9F\x98\x80");  // surrogate pair
  EXPECT_EQ(Decode(std::string("\x3D\xD8h\0", 4), "utf-16le"), "\xEF\xBF\xBDh");  // lone lead
  EXPECT_EQ(Decode(std::string("h\0i", 3), "utf-16le"), "h\xEF\xBF\xBD");  // odd byte
}

TEST(DecodeTest, MultiByteEncodings) {
  EXPECT_EQ(Decode("\x82\xA0", "shift_jis"), "\xE3\x81\x82");           // あ
  EXPECT_EQ(Decode("\xA4\xA2", "euc-jp"), "\xE3\x81\x82");              // あ
  EXPECT_EQ(Decode("\xC4\xE3", "gbk"), "\xE4\xBD\xA0");                 // 你
  EXPECT_EQ(Decode("\xA4\xA4", "big5"), "\xE4\xB8\xAD");                // 中
  EXPECT_EQ(Decode("\xB0\xA1", "euc-kr"), "\xEA\xB0\x80");              // 가
  EXPECT_EQ(Decode("\x1B$B$\"\x1B(B", "iso-2022-jp"), "\xE3\x81\x82");  // あ
  std::string bad = Decode("a\x82", "shift_jis");
  EXPECT_EQ(bad, "a\xEF\xBF\xBD");
}

TEST(DecodeBodyTest, EmptyBodyIsEndOfInput) {
  auto r = DecodeBody("", "text/html; charset=utf-8");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "EOF");
  auto blank = DecodeBody("  ", "");
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ(blank->text, "  ");
}

TEST(DecodeBodyTest, DropsTheByteOrderMarkAndDecodesTheWholeBody) {
  auto r = DecodeBody("\xEF\xBB\xBFh\xC3\xA9", "");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->text, "h\xC3\xA9");
  std::string latin = "<meta charset=latin1>" + std::string(3000, 'x') + "\xE9";
  auto l = DecodeBody(latin, "text/html");
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->text.substr(l->text.size() - 2), "\xC3\xA9");
  EXPECT_STREQ(l->encoding.Name(), "windows-1252");
}

// A body handed over decodes exactly as a body lent; valid UTF-8 keeps its
// buffer.
TEST(DecodeBodyTest, AnOwnedBodyDecodesTheSame) {
  const std::string long_ascii(3000, 'x');
  const struct {
    std::string body;
    const char* content_type;
  } cases[] = {
      {"", "text/html; charset=utf-8"},
      {"  ", ""},
      {"\xEF\xBB\xBFh\xC3\xA9" + long_ascii, ""},
      {"h\xC3\xA9" + long_ascii, "text/html; charset=utf-8"},
      {"h\xC3" + long_ascii, "text/html; charset=utf-8"},  // invalid: decoded
      {"\xFE\xFFh\x00" + long_ascii, ""},                 // a UTF-16 mark wins
      {"<meta charset=latin1>" + long_ascii + "\xE9", "text/html"},
      {"h\xC3\xA9" + long_ascii, "text/html; charset=windows-1252"},
      {long_ascii, "text/html"},
  };
  for (const auto& c : cases) {
    auto lent = DecodeBody(c.body, c.content_type);
    std::string body = c.body;
    const char* buffer = body.data();
    auto owned = DecodeOwnedBody(std::move(body), c.content_type);
    ASSERT_EQ(owned.ok(), lent.ok()) << c.body.substr(0, 30);
    if (!lent.ok()) {
      EXPECT_EQ(owned.status().message(), lent.status().message());
      continue;
    }
    EXPECT_EQ(owned->text, lent->text) << c.body.substr(0, 30);
    EXPECT_EQ(owned->encoding, lent->encoding) << c.body.substr(0, 30);
    if (owned->encoding == Utf8() && unicode::IsValidUtf8(c.body) && c.body.size() > 100) {
      EXPECT_EQ(owned->text.data(), buffer) << "copied: " << c.body.substr(0, 30);
    }
  }
}

TEST(DecodeBodyTest, ConcurrentCallsAgree) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&results, i] {
      for (int k = 0; k < 200; ++k) {
        auto r = DecodeBody("<meta charset=sjis>\x82\xA0", "");
        results[i] = r.ok() ? r->text : "error";
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, "<meta charset=sjis>\xE3\x81\x82");
}

}  // namespace
}  // namespace quorvel::charset
