#include "pdf/reader_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::pdf {
namespace {

constexpr size_t kBound = 1 << 20;

std::string Doc(uint32_t count, std::initializer_list<std::pair<uint32_t, std::string>> pages,
                bool truncated = false) {
  std::string out;
  AppendCount(out, count);
  for (const auto& [n, text] : pages) AppendPage(out, n, text);
  AppendEnd(out, truncated);
  return out;
}

TEST(ReaderProtocolTest, DocumentRoundTrip) {
  Decoded d = DecodeOutput(Doc(5, {{1, "one"}, {3, ""}, {5, "fünf"}}, true), kBound);
  ASSERT_EQ(d.outcome, DecodeOutcome::kDocument) << d.message;
  EXPECT_EQ(d.extraction.page_count, 5);
  EXPECT_TRUE(d.extraction.truncated);
  ASSERT_EQ(d.extraction.pages.size(), 3u);
  EXPECT_EQ(d.extraction.pages[0].number, 1);
  EXPECT_EQ(d.extraction.pages[0].text, "one");
  EXPECT_EQ(d.extraction.pages[1].text, "");
  EXPECT_EQ(d.extraction.pages[2].number, 5);
  EXPECT_EQ(d.extraction.pages[2].text, "fünf");

  Decoded empty = DecodeOutput(Doc(0, {}), kBound);
  ASSERT_EQ(empty.outcome, DecodeOutcome::kDocument);
  EXPECT_EQ(empty.extraction.page_count, 0);
  EXPECT_TRUE(empty.extraction.pages.empty());
  EXPECT_FALSE(empty.extraction.truncated);
}

TEST(ReaderProtocolTest, MessagesAreCleanedToOneLine) {
  std::string out;
  AppendOpenError(out, "not a PDF file\nor damaged\xff ");
  Decoded d = DecodeOutput(out, kBound);
  ASSERT_EQ(d.outcome, DecodeOutcome::kOpenError);
  EXPECT_EQ(d.message, "not a PDF file or damaged\xEF\xBF\xBD");

  std::string fault;
  AppendCount(fault, 3);
  AppendPage(fault, 1, "x");
  AppendFault(fault, "memory limit exceeded");
  Decoded f = DecodeOutput(fault, kBound);
  ASSERT_EQ(f.outcome, DecodeOutcome::kFault);
  EXPECT_EQ(f.message, "memory limit exceeded");
  EXPECT_TRUE(f.extraction.pages.empty());

  std::string blank;
  AppendFault(blank, "");
  EXPECT_EQ(DecodeOutput(blank, kBound).message, "no description");
}

TEST(ReaderProtocolTest, InvalidPageTextIsRepaired) {
  Decoded d = DecodeOutput(Doc(1, {{1, std::string("a\xc3(b", 4)}}), kBound);
  ASSERT_EQ(d.outcome, DecodeOutcome::kDocument);
  EXPECT_EQ(d.extraction.pages[0].text, "a\xEF\xBF\xBD(b");
}

TEST(ReaderProtocolTest, MalformedStreams) {
  std::string good = Doc(3, {{1, "a"}, {2, "b"}});
  std::string open_error;
  AppendOpenError(open_error, "bad");
  struct Case {
    const char* name;
    std::string output;
  };
  const Case cases[] = {
      {"empty", ""},
      {"unknown first tag", "Q"},
      {"page before count", std::string("P\0\0\0\1\0\0\0\0", 9)},
      {"cut-off count", std::string("C\0\0", 3)},
      {"no final record", good.substr(0, good.size() - 2)},
      {"cut inside page text", good.substr(0, 12)},
      {"end flag not 0 or 1", good.substr(0, good.size() - 1) + "\x07"},
      {"data after end", good + "Z"},
      {"data after error", open_error + "x"},
      {"open error after pages", good.substr(0, good.size() - 2) + open_error},
      {"page number zero", Doc(3, {{0, "a"}})},
      {"page numbers repeat", Doc(3, {{2, "a"}, {2, "b"}})},
      {"page numbers fall", Doc(3, {{2, "a"}, {1, "b"}})},
      {"page beyond count", Doc(3, {{4, "a"}})},
      {"page length beyond data", std::string("C\0\0\0\1P\0\0\0\1\xff\xff\xff\xff", 14)},
      {"message too long", std::string("E\0\0\x10\x01", 5) + std::string(4097, 'x')},
      {"unknown record", good.substr(0, 5) + "Q"},
  };
  for (const Case& c : cases) {
    Decoded d = DecodeOutput(c.output, kBound);
    EXPECT_EQ(d.outcome, DecodeOutcome::kMalformed) << c.name;
    EXPECT_FALSE(d.message.empty()) << c.name;
    EXPECT_TRUE(d.extraction.pages.empty()) << c.name;
  }
}

TEST(ReaderProtocolTest, OutputBeyondTheBoundIsRefused) {
  std::string out = Doc(1, {{1, std::string(100, 'a')}});
  EXPECT_EQ(DecodeOutput(out, out.size()).outcome, DecodeOutcome::kDocument);
  Decoded d = DecodeOutput(out, out.size() - 1);
  EXPECT_EQ(d.outcome, DecodeOutcome::kMalformed);
  EXPECT_EQ(d.message, "output exceeds " + std::to_string(out.size() - 1) + " bytes");
}

}  // namespace
}  // namespace quorvel::pdf
