#include "excerpt/select.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "textutil/textutil.h"
#include "unicode/unicode.h"

namespace quorvel::excerpt {
namespace {

using textutil::RuneCount;

// `n` characters of words that match no question below, ending in a letter.
std::string Filler(size_t n, char letter = 'f') {
  std::string out;
  while (out.size() < n) out += out.size() % 7 == 6 ? ' ' : letter;
  out.resize(n);
  out.back() = letter;
  return out;
}

std::string Join(const std::vector<std::string>& blocks) {
  std::string out;
  for (const std::string& b : blocks) out += (out.empty() ? "" : "\n\n") + b;
  return out;
}

// ---- deduplicateBlocks

TEST(DeduplicateBlocksTest, Cases) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"  one  ", "one"},
      {"A  b\n\na b\n\nA\tB", "A  b"},  // white space and case do not matter
      {"Hello World\n\nhello   world\n\nHello there world", "Hello World\n\nHello there world"},
      {"x\n\n\n\ny\n\n\n\n\n\nx", "x\n\ny"},   // empty pieces dropped
      {"a\n\n\nb", "a\n\nb"},                 // "\n\n\n" splits into "a" and "\nb"
      {"line one\nline two\n\nLINE ONE LINE TWO", "line one\nline two"},
      {"Ärger\u00a0Ölung\n\närger ölung", "Ärger\u00a0Ölung"},  // Unicode space, lowering
      {"## Page 1\n\nfooter\n\n## Page 2\n\nfooter\n\n## Page 3", "## Page 1\n\nfooter\n\n## Page 2\n\n## Page 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(deduplicateBlocks(c.in), c.want) << c.in;
}

// ---- terms

TEST(TermsTest, RunsOfTwoOrMoreLettersOrNumbersAfterLowering) {
  auto counts = termCounts("Hello, HELLO world! a b2 42 x 7 Über-über naïve 東京 ٣٤ e\u0301t\u00e9");
  std::map<std::string, int64_t, std::less<>> want = {
      {"hello", 2}, {"world", 1}, {"b2", 1}, {"42", 1}, {"über", 2},
      {"naïve", 1}, {"東京", 1},  {"٣٤", 1}, {"té", 1},
  };
  EXPECT_EQ(counts, want);
  EXPECT_EQ(uniqueTerms("zeta Alpha beta alpha Ärger zz"),
            (std::vector<std::string>{"alpha", "beta", "zeta", "zz", "ärger"}));
  EXPECT_TRUE(uniqueTerms("a . b ! c ?").empty());
}

// ---- splitLongBlock

TEST(SplitLongBlockTest, CutsAtBoundariesWithinTheLimit) {
  std::vector<std::string> parts = splitLongBlock(std::string(4000, 'x'), 1800);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(RuneCount(parts[0]), 1800);
  EXPECT_EQ(RuneCount(parts[1]), 1800);
  EXPECT_EQ(RuneCount(parts[2]), 400);

  // A sentence end in the last two fifths wins over the hard cut.
  std::string text = std::string(1500, 'a') + ". " + std::string(600, 'b');
  parts = splitLongBlock(text, 1800);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], std::string(1500, 'a') + ".");
  EXPECT_EQ(parts[1], std::string(600, 'b'));

  // A boundary before the last two fifths is ignored.
  text = std::string(500, 'a') + ". " + std::string(2000, 'b');
  parts = splitLongBlock(text, 1800);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(RuneCount(parts[0]), 1800);

  EXPECT_TRUE(splitLongBlock(" \n\t\u00a0 ", 1800).empty());
  EXPECT_EQ(splitLongBlock("  short  ", 1800), (std::vector<std::string>{"short"}));
  // Characters, not bytes, are counted.
  std::string umlauts;
  for (int i = 0; i < 2000; ++i) umlauts += "ü";
  parts = splitLongBlock(umlauts, 1800);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(RuneCount(parts[0]), 1800);
  EXPECT_EQ(RuneCount(parts[1]), 200);
}

TEST(SplitLongBlockTest, PartsCoverTheBlockWithoutLoss) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "word" + std::to_string(i) + (i % 9 == 8 ? ". " : " ");
  std::string rebuilt;
  for (const std::string& part : splitLongBlock(text, 300)) {
    EXPECT_LE(RuneCount(part), 300);
    rebuilt += part + " ";
  }
  EXPECT_EQ(unicode::CollapseSpace(rebuilt), unicode::CollapseSpace(text));
}

// ---- chunkDocument

TEST(ChunkDocumentTest, HeadingsAndPages) {
  std::string text = "intro\n\n## Page 2\n\nbody two\n\n# Results ##\n\n" + std::string(2000, 'r') +
                     "\n\n### page x\n\nafter bad marker\n\n##\n\nafter empty heading";
  std::vector<contentChunk> pdf = chunkDocument(text, true);
  struct Want {
    std::string text;
    std::string heading;
    int64_t page;
  };
  const std::vector<Want> want = {
      {"intro", "", 0},
      {"## Page 2", "Page 2", 2},
      {"body two", "Page 2", 2},
      {"# Results ##", "Results ##", 2},
      {std::string(1800, 'r'), "Results ##", 2},
      {std::string(200, 'r'), "Results ##", 2},
      {"### page x", "page x", 0},
      {"after bad marker", "page x", 0},
      {"##", "", 0},
      {"after empty heading", "", 0},
  };
  ASSERT_EQ(pdf.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(pdf[i].text, want[i].text) << i;
    EXPECT_EQ(pdf[i].heading, want[i].heading) << i;
    EXPECT_EQ(pdf[i].page, want[i].page) << i;
    EXPECT_EQ(pdf[i].score, 0.0);
  }
  for (const contentChunk& c : chunkDocument(text, false)) EXPECT_EQ(c.page, 0) << c.text;
}

// ---- scoreChunks

TEST(ScoreChunksTest, TermWeightsHeadingsAndPhrase) {
  std::vector<contentChunk> chunks =
      chunkDocument("# Solar power\n\npanels on roofs\n\n# Wind\n\nturbines", false);
  scoreChunks(chunks, "Solar  power");
  // N = 4; "power" and "solar" each occur in one chunk text: weight 4/2+1 = 3.
  // Heading chunk: text 3+3, heading (3+3)*3, both phrase bonuses.
  EXPECT_DOUBLE_EQ(chunks[0].score, 6 + 18 + 12 + 18);
  EXPECT_DOUBLE_EQ(chunks[1].score, 18 + 18);  // lifted by its heading
  EXPECT_EQ(chunks[2].score, 0);
  EXPECT_EQ(chunks[3].score, 0);
}

TEST(ScoreChunksTest, PhraseCountsAsSubstring) {
  std::vector<contentChunk> chunks = chunkDocument("a party tonight\n\nnothing here", false);
  scoreChunks(chunks, "art");
  EXPECT_EQ(chunks[0].score, 12.0);
  EXPECT_EQ(chunks[1].score, 0.0);
}

TEST(ScoreChunksTest, QuestionWithoutTermsScoresNothing) {
  std::vector<contentChunk> chunks = chunkDocument("a b c\n\nx y", false);
  scoreChunks(chunks, "a b");  // "a b" would match as a phrase, but there is no term
  EXPECT_EQ(chunks[0].score, 0.0);
  EXPECT_EQ(chunks[1].score, 0.0);
}

TEST(ScoreChunksTest, RepeatedTermsWeighByRarity) {
  std::vector<contentChunk> chunks = chunkDocument("cat cat dog\n\ndog\n\ndog bird", false);
  scoreChunks(chunks, "cat dog");
  // N = 3; df(cat) = 1: weight 2.5; df(dog) = 3: weight 1.75.
  EXPECT_DOUBLE_EQ(chunks[0].score, 2 * 2.5 + 1.75 + 12);  // and the phrase "cat dog"
  EXPECT_DOUBLE_EQ(chunks[1].score, 1.75);
  EXPECT_DOUBLE_EQ(chunks[2].score, 1.75);
}

// ---- selectContent

TEST(SelectContentTest, FullAndLeading) {
  std::string text = "## Page 1\n\nhello world";
  Selection full = selectContent(text, "hello", 1000, true);
  EXPECT_EQ(full.content, text);
  EXPECT_EQ(full.mode, "full");
  EXPECT_EQ(full.pages, (std::vector<int64_t>{1}));
  EXPECT_EQ(full.selected_chunks, 0);
  EXPECT_FALSE(full.truncated);

  EXPECT_EQ(selectContent(text, "", RuneCount(text), false).mode, "full");
  Selection over = selectContent(text, "", RuneCount(text) - 1, false);
  EXPECT_EQ(over.mode, "leading");
  EXPECT_TRUE(over.truncated);
  EXPECT_EQ(over.content, "## Page 1\n\nhello");  // cut at the last word gap
  EXPECT_TRUE(over.pages.empty());       // not PDF text

  for (const char* question : {"", "a b c ? !", "nowhere found"}) {
    Selection s = selectContent(text, question, 15, true);
    EXPECT_EQ(s.mode, "leading") << question;
    EXPECT_EQ(s.content, "## Page 1") << question;
    EXPECT_EQ(s.pages, (std::vector<int64_t>{1})) << question;
    EXPECT_EQ(s.selected_chunks, 0) << question;
  }

  std::string big(30000, 'z');
  EXPECT_EQ(RuneCount(selectContent(big, "", 0, false).content), 24000);  // default budget
}

TEST(SelectContentTest, BudgetAccounting) {
  std::string before = Filler(150, 'b');
  std::string first = "zeta zeta zeta " + Filler(285, 'p');
  std::string after = Filler(100, 'a');
  std::string second = "zeta zeta " + Filler(50, 's');
  std::string third = "zeta " + Filler(35, 't');
  ASSERT_EQ(RuneCount(first), 300);
  ASSERT_EQ(RuneCount(second), 60);
  ASSERT_EQ(RuneCount(third), 40);
  std::string text = Join({before, first, after, Filler(50, 'd'), second, Filler(50, 'e'), third,
                           Filler(50, 'g')});
  Selection s = selectContent(text, "zeta", 500, false);
  EXPECT_EQ(s.mode, "query_relevant");
  EXPECT_EQ(s.content, Join({before, first, third}));
  EXPECT_EQ(s.selected_chunks, 3);
  EXPECT_TRUE(s.truncated);
  EXPECT_TRUE(s.pages.empty());
}

TEST(SelectContentTest, NeighboursComeBackAroundTheirPrimary) {
  std::string text = Join({Filler(400, 'a'), Filler(100, 'b'), "the kappa block", Filler(100, 'c'),
                           Filler(400, 'd')});
  Selection s = selectContent(text, "kappa", 300, false);
  EXPECT_EQ(s.content, Join({Filler(100, 'b'), "the kappa block", Filler(100, 'c')}));
  EXPECT_EQ(s.selected_chunks, 3);
}

TEST(SelectContentTest, EqualScoresKeepDocumentOrder) {
  std::string x = "kappa " + Filler(294, 'x');
  std::string y = "kappa " + Filler(294, 'y');
  std::string text = Join({Filler(200), x, Filler(200), Filler(200), y, Filler(200)});
  Selection s = selectContent(text, "kappa", 400, false);
  EXPECT_EQ(s.content, x);
  EXPECT_EQ(s.selected_chunks, 1);
}

TEST(SelectContentTest, AtMostEightPrimaries) {
  std::vector<std::string> blocks;
  for (char id = 'a'; id < 'a' + 12; ++id) {
    blocks.push_back(Filler(1000, 'f'));
    blocks.push_back("kappa item" + std::string(1, id));
    blocks.push_back(Filler(1000, 'g'));
  }
  Selection s = selectContent(Join(blocks), "kappa", 20000, false);
  EXPECT_EQ(s.selected_chunks, 24);  // 8 primaries, each with both neighbours
  EXPECT_NE(s.content.find("kappa itemh"), std::string::npos);
  EXPECT_EQ(s.content.find("kappa itemi"), std::string::npos);
}

TEST(SelectContentTest, OversizedFirstPrimaryIsTakenAndCut) {
  std::string big = "omega " + Filler(1494, 'o');
  Selection s = selectContent(Join({Filler(500), big, Filler(500)}), "omega", 1000, false);
  EXPECT_EQ(s.mode, "query_relevant");
  EXPECT_EQ(s.selected_chunks, 1);
  EXPECT_LE(RuneCount(s.content), 1000);
  EXPECT_GT(RuneCount(s.content), 600);
  EXPECT_EQ(big.substr(0, s.content.size()), s.content);
  EXPECT_TRUE(s.truncated);
}

TEST(SelectContentTest, PdfExcerptsCarryTheirPageMarkers) {
  std::vector<std::string> blocks;
  for (int page = 1; page <= 6; ++page) {
    blocks.push_back("## Page " + std::to_string(page));
    blocks.push_back(Filler(1000, 'f'));
    if (page == 2 || page == 5) blocks.push_back("quasar light on page " + Filler(20, 'q'));
    blocks.push_back(Filler(1000, 'g'));
  }
  Selection s = selectContent(Join(blocks), "quasar", 600, true);
  std::string q = "quasar light on page " + Filler(20, 'q');
  EXPECT_EQ(s.content, Join({"## Page 2", q, "## Page 5", q}));
  EXPECT_EQ(s.pages, (std::vector<int64_t>{2, 5}));
  EXPECT_EQ(s.selected_chunks, 2);

  // The same text taken as not PDF: no markers, no pages.
  Selection plain = selectContent(Join(blocks), "quasar", 600, false);
  EXPECT_EQ(plain.content, Join({q, q}));
  EXPECT_TRUE(plain.pages.empty());
}

TEST(SelectContentTest, SelectedPageHeadingIsNotMarkedTwice) {
  std::string text = Join({"## Page 3", Filler(1000), "## Page 4", "mirage here", Filler(1000)});
  // "mirage here" comes with the heading chunk before it; the page 3
  // heading scores by its "page" term. Neither heading gets a second marker.
  Selection s = selectContent(text, "page 4 mirage", 100, true);
  EXPECT_EQ(s.content, Join({"## Page 3", "## Page 4", "mirage here"}));
  EXPECT_EQ(s.pages, (std::vector<int64_t>{3, 4}));
}

TEST(SelectContentTest, FinalCutRecomputesPdfPages) {
  // Page markers are not charged by the walk, so the join can exceed the
  // budget; then the pages are those of what survives the cut.
  std::string a = "kappa " + Filler(74, 'a');
  std::string b = "kappa " + Filler(10, 'b');
  std::string text = Join({"## Page 1", Filler(300), a, Filler(300), "## Page 2", Filler(300), b,
                           Filler(300)});
  // Walk: a (82) and b (18) use exactly 100; with the two markers the join
  // has 118 characters and is cut after a.
  Selection s = selectContent(text, "kappa", 100, true);
  EXPECT_EQ(s.selected_chunks, 2);
  EXPECT_EQ(s.content, Join({"## Page 1", a}));
  EXPECT_EQ(s.pages, (std::vector<int64_t>{1}));
}

// ---- hostile input

TEST(SelectContentHostileTest, HugeAndDegenerateTexts) {
  std::string one_word;
  while (one_word.size() < 512000) one_word += "data ";
  std::string one_line(512000, 'q');
  for (size_t i = 0; i < one_line.size(); i += 3) one_line[i] = 'a';
  std::string tiny;
  for (int i = 0; i < 100000; ++i) tiny.append("b").append(std::to_string(i % 1000)).append("\n\n");
  std::string long_question;
  while (long_question.size() < 1000) long_question += "data question words b999 ";
  long_question.resize(1000);

  struct Case {
    const char* name;
    const std::string& text;
    std::string question;
  };
  const Case cases[] = {
      {"one word repeated", one_word, "data"},
      {"one word, long question", one_word, long_question},
      {"one line without white space", one_line, "aqq"},
      {"tiny blocks", tiny, "b999 b5"},
      {"tiny blocks, long question", tiny, long_question},
  };
  for (const Case& c : cases) {
    for (int64_t budget : {int64_t{1}, int64_t{500}, int64_t{24000}}) {
      Selection s = selectContent(c.text, c.question, budget, false);
      EXPECT_EQ(s.mode, "query_relevant") << c.name;
      EXPECT_LE(RuneCount(s.content), budget) << c.name;
      EXPECT_LE(s.selected_chunks, 3 * kMaxPrimaryChunks) << c.name;
      EXPECT_GE(s.selected_chunks, 1) << c.name;
      if (budget >= 500) {
        EXPECT_FALSE(s.content.empty()) << c.name;
      }
    }
  }
  Selection tiny_hit = selectContent(tiny, "b999", 100, false);
  EXPECT_EQ(tiny_hit.content.substr(0, 4), "b998");  // neighbour before, then b999
}

}  // namespace
}  // namespace quorvel::excerpt
