#include "maincontent/maincontent.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "html/document.h"
#include "htmlread/markdown.h"
#include "maincontent/tree.h"

namespace quorvel::maincontent {
namespace {

const url::Url& Base() {
  static const url::Url base = *url::Parse("https://pages.test/dir/page");
  return base;
}

// The main content of `html`.
// The whole tree, however slow the build: the sanitizer builds instrument
// the parser too, and a parse cut at its time limit would hold less.
std::unique_ptr<html::Document> ParseWhole(const std::string& html) {
  html::ParseBudget budget;
  budget.base_cpu_seconds = 120;
  return html::Parse(html, html::MarkupLimits{}, budget);
}

std::string Main(const std::string& html) {
  auto doc = ParseWhole(html);
  return mainContentFromDocument(doc->root(), Base(), html.size()).markdown;
}

std::string Fixture(const std::string& name) {
  const char* source = std::getenv("QUORVEL_SOURCE_DIR");
  std::ifstream in(std::string(source ? source : ".") + "/src/maincontent/testdata/" + name);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each fixture shows one structure: what the reader must keep of it and
// what it must leave out.
TEST(MainContentTest, KeepsWhatEachKindOfPageIsFor) {
  struct Case {
    std::string file;
    std::vector<std::string> kept;
    std::vector<std::string> left_out;
  };
  const Case cases[] = {
      // Class words of the wrappers (sidebar, breadcrumb) are outweighed by the text.
      {"skip_word_wrapper.html",
       {"# Tide tables explained", "A tide table lists the times", "rule of twelfths."},
       {"Home", "Popular", "Knots", "Copyright"}},
      // A wrapper whose class has a furniture word ("promoted") but that holds
      // most of what the page's text weighs, beside a large frame.
      {"marked_wrapper.html",
       {"# Oat flapjacks", "- 250 g rolled oats", "- A pinch of salt", "1. Heat the oven", "4. Bake for 20 minutes"},
       {"10% off", "Biscuits", "Careers", "Copyright"}},
      // Text in div, span and br structures becomes paragraphs, lines kept.
      {"div_article.html",
       {"Keeping a sourdough starter alive",
        "while you bake often.\nBefore a long break, stir in extra flour",
        "\n\nA grey liquid on top is only alcohol", "\n\nIf it smells of acetone"},
       {"Bakery notes", "Privacy", "Terms"}},
      // A whole page inside a form is read; its fields are not.
      {"form_page.html",
       {"# Applying for a building permit", "A building permit is needed", "appealed within thirty days"},
       {"VIEWSTATE", "Council", "City Hall"}},
      // A comment section beside the article, and its reply form.
      {"comment_thread.html",
       {"# Pruning apple trees in winter", "Never take more than a quarter", "out of the crown."},
       {"3 Comments", "water shoots last summer", "pear trees", "Leave a Reply", "Garden"}},
      // An author's bio after the article, though it is written as prose.
      {"author_bio.html",
       {"# Storing winter squash", "Winter squash keeps for months", "keep them off cold stone floors."},
       {"About the author", "Maria Lindqvist", "Kitchen Garden Monthly"}},
      // A list of links to other pages after the article.
      {"related_list.html",
       {"# What to see in the night sky in March", "zodiacal light"},
       {"You may also like", "Meteor showers", "dark sky parks"}},
      // Teasers of other pages under a heading that says what they are, with
      // an excerpt each (too much text of their own for a list of links).
      {"related_teasers.html",
       {"# Sharpening a kitchen knife on a whetstone", "Soak the stone", "take the burr off cleanly."},
       {"Related articles", "first chef's knife", "never soak them", "not a sharpener"}},
      // The same under headings that say "also" or "similar", one of them
      // wrapped on its own as page builders wrap every block.
      {"similar_teasers.html",
       {"# Descaling a kettle with citric acid", "Fill the kettle halfway", "that you throw away too."},
       {"You may also like", "coffee machine", "overnight", "Similar guides", "vinegar", "Soak them whole"}},
      // A cookie notice written as a paragraph.
      {"cookie_notice.html",
       {"# Repairing a bicycle puncture", "Take the wheel out", "press the patch on firmly."},
       {"cookies", "Accept", "Privacy"}},
      // Every post of a thread, with its author and quotation; not the reply
      // form, the similar threads or the menus.
      {"forum_thread.html",
       {"# Which glue for an outdoor oak bench?", "tom_w", "does oak's acid cause trouble?", "ruth",
        "> Which glue holds up to rain and frost", "Polyurethane glue is waterproof", "sam",
        "Epoxy works too.", "Mar 3, 2024"},
       {"Similar threads", "Bench plans", "New posts", "Terms"}},
      // A documentation page keeps its code, numbered steps and table; not
      // the navigation or the table of contents.
      {"documentation.html",
       {"# Reading a file line by line",
        "```\nlet reader = open(\"data.txt\")\nfor line in reader.lines() {\n    print(line)\n}\n```",
        "1. Open the file with open.", "3. Handle each line in the loop.",
        "| Parameter | Meaning | \n| --- | --- | \n| path | the file to read | "},
       {"Network", "Streams", "On this page", "Licensed", "Blog"}},
      // A product page keeps its description and its table of technical data;
      // not the cross-selling or the sign-up form.
      {"product.html",
       {"# Trail Lantern 300", "$49.00", "folds flat into the lid", "## Technical data",
        "| Brightness | 300 lumens | ", "| Weight | 180 g |"},
       {"Customers also bought", "Head torch", "10% off", "Sign up", "Free returns", "Cart"}},
      // Customer reviews beside a product's description are left out, however
      // much longer they are, and hold no content of their own.
      {"product_reviews.html",
       {"# Folding camp chair", "folds into its own bag", "- Seat height: 45 cm", "- Weight: 2.4 kg"},
       {"Customer reviews", "Bought two", "survived the children", "festivals", "Free returns"}},
      // A shop's shelf keeps its products, though every card carries a word
      // of furniture (a subscription badge class); not their buttons, nor the
      // sentence of the footer below them.
      {"shop_cards.html",
       {"# Coffee", "### [Dark Roast Coffee](https://pages.test/p/dark)", "Regular price $19.99",
        "### [Vanilla Coffee](https://pages.test/p/vanilla)", "Regular price $17.99"},
       {"Add to cart", "Roastery Lane", "Gear"}},
      // Folded answers, hidden until their question's button opens them, and
      // the questions themselves; not text hidden for good.
      {"accordion.html",
       {"# Window cleaning for homes and shops", "### How often should windows be cleaned?",
        "Every eight weeks keeps most windows clear", "### Do I need to be at home?", "Only for the inside"},
       {"+ How", "Trusted by", "Clear View"}},
      // Items whose titles stand in a part named as their header.
      {"job_board.html",
       {"# Remote design jobs", "[Senior product designer for mobile apps](https://pages.test/j/1) Northwind Studio",
        "Full time, anywhere in Europe", "[Illustrator for children's picture books](https://pages.test/j/4) Paper Kite Books"},
       {"Post a job", "RSS"}},
      // A shelf of linked cards under a furniture class, beside a large
      // frame: only a credits line weighs for itself, which is no evidence
      // of a content, so the page rendering reads the page.
      {"linked_shelf.html",
       {"## Robotic mowers", "### Robotic mower for a quarter acre", "### Robotic mower for three acres"},
       {"Garden tools"}},
      // A listing keeps its items, links included.
      {"listing.html",
       {"# Walking routes in the lake district", "## [Catbells from Hawes End](https://pages.test/r/1)",
        "3.5 miles, moderate", "## [Tarn Hows circuit](https://pages.test/r/4)", "2 miles, easy"},
       {"Maps", "Next", "Contact"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string html = Fixture(c.file);
    ASSERT_FALSE(html.empty());
    std::string text = Main(html);
    for (const std::string& part : c.kept) EXPECT_TRUE(Has(text, part)) << "missing " << part << " in:\n" << text;
    for (const std::string& part : c.left_out) EXPECT_FALSE(Has(text, part)) << "kept " << part << " in:\n" << text;
    EXPECT_FALSE(Has(text, "\n\n\n"));
  }
}

TEST(MainContentTest, RendersTheBlockKindsOfThePageRendering) {
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  };
  const std::string prose =
      "<p>Long enough prose, with commas, clauses and a full stop, so that this block is the content.</p>";
  const Case cases[] = {
      {"numbered lists count from their start",
       prose + "<ol start=\"3\"><li>Third step of it</li><li>Fourth step of it</li></ol><ul><li>A point made</li></ul>",
       "Long enough prose, with commas, clauses and a full stop, so that this block is the content.\n\n"
       "3. Third step of it\n\n4. Fourth step of it\n\n- A point made"},
      {"the article's heading in its header, links resolved",
       "<article><header><nav><a href=\"/\">Home</a></nav><h1>The <a href=\"/t\">title</a></h1></header>" + prose +
           "</article>",
       "# The [title](https://pages.test/t)\n\n"
       "Long enough prose, with commas, clauses and a full stop, so that this block is the content."},
      {"inline elements join without blanks",
       "<div><p>Some <b>bold</b>er words, <i>joined</i>, as a reader sees them, with the full stop after.</p></div>",
       "Some bolder words, joined, as a reader sees them, with the full stop after."},
      {"a table that lays out the page is read as blocks",
       "<table><tr><td><p>" + std::string(300, 'x') + " words, in a cell.</p><p>More, in the cell.</p><p>And more.</p>"
           "</td></tr></table>",
       std::string(300, 'x') + " words, in a cell.\n\nMore, in the cell.\n\nAnd more."},
      {"a pre of spans keeps its code as written",
       prose + "<pre><span>a</span> = <span>1</span>;\n<span>b</span>();</pre>",
       "Long enough prose, with commas, clauses and a full stop, so that this block is the content.\n\n"
       "```\na = 1;\nb();\n```"},
      {"a hidden part is left out, a streamed one is not",
       prose + "<div style=\"display: none\">Invisible words here</div><div hidden>Streamed words, a sentence.</div>",
       "Long enough prose, with commas, clauses and a full stop, so that this block is the content.\n\n"
       "Streamed words, a sentence."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Main("<html><body>" + c.body + "</body></html>"), c.want) << c.name;
  }
}

// A long cell lays out the page when it holds a good part of the table's
// text; beside many rows it is one datum (a list of readings).
TEST(MainContentTest, TellsDataTablesFromLayoutTables) {
  auto table = [](int rows, int reference_chars) {
    std::string html = "<table><tr><th>Date</th><th>Topic</th></tr>";
    for (int r = 0; r < rows; ++r) {
      html += "<tr><td>Mar " + std::to_string(r + 1) + "</td><td>" + std::string(200, 't') + "</td></tr>";
    }
    html += "<tr><td>Apr 1</td><td><ul>";
    for (int k = 0; k < 3; ++k) {
      html += "<li>Reading " + std::to_string(k) + ": " + std::string(reference_chars, 'r') + "</li>";
    }
    return html + "</ul></td></tr></table>";
  };
  struct Case {
    const char* name;
    std::string body;
    bool pipe_table;
  };
  const Case cases[] = {
      {"a long list of readings in one cell of many rows", table(15, 300), true},
      {"a cell that holds most of the table's text", table(2, 300), false},
      {"a short list in a cell", table(2, 20), true},
  };
  for (const Case& c : cases) {
    std::string text = Main("<html><body>" + c.body + "</body></html>");
    EXPECT_EQ(Has(text, "| Date | Topic | \n| --- | --- | \n"), c.pipe_table) << c.name << ":\n" << text;
    EXPECT_TRUE(Has(text, "Reading 2: rrr")) << c.name;
  }
}

TEST(MainContentTest, NeverEmptyWherePageHasText) {
  // Only furniture: the page rendering's blocks, else the body's text.
  EXPECT_EQ(Main("<body><nav><ul><li><a href=\"/a\">Home</a></li></ul></nav></body>"), "Home");
  EXPECT_EQ(Main("<body><div class=\"menu\">Only <span>words</span> here</div></body>"), "Only words here");
  EXPECT_EQ(Main("<body></body>"), "");
  EXPECT_EQ(Main("<body><script>var x = 1;</script></body>"), "");
}

TEST(MainContentTest, ArticleDrawnByScriptsComesFromItsStructuredData) {
  const std::string html =
      "<html><head><title>T</title><script type=\"application/ld+json\">{\"@type\": \"Article\", \"articleBody\": "
      "\"The first paragraph of the article, long enough to stand for the whole text of the page.\\n"
      "The second paragraph, which the page itself only draws with a script after it has loaded.\\n"
      "The third paragraph closes the article with a sentence or two of its own.\"}</script></head>"
      "<body><h1>The headline</h1><div id=\"app\">Loading</div></body></html>";
  EXPECT_EQ(Main(html),
            "# The headline\n\n"
            "The first paragraph of the article, long enough to stand for the whole text of the page.\n\n"
            "The second paragraph, which the page itself only draws with a script after it has loaded.\n\n"
            "The third paragraph closes the article with a sentence or two of its own.");
}

TEST(MainContentTest, KeepsThePageTitle) {
  auto doc = ParseWhole("<html><head><title> A  title </title></head><body><nav>x</nav></body></html>");
  EXPECT_EQ(mainContentFromDocument(doc->root(), Base(), 100).title, "A title");
  auto other = ParseWhole("<html><head><title>B</title></head><body><p>Text, with a stop.</p></body></html>");
  EXPECT_EQ(mainContentFromDocument(other->root(), Base(), 100).title, "B");
}

// What the reader writes is bounded as the page rendering bounds it: link
// addresses past their allowance are written as their text, and a ragged
// table (one wide row over many narrow ones) is not padded to its width.
TEST(MainContentTest, BoundsWhatItWritesAsThePageRendering) {
  const std::string prose =
      "<p>Long enough prose, with commas, clauses and a full stop, so that this block is the content.</p>";
  const std::string long_path(2000, 'x');
  std::string links = prose;
  for (int i = 0; i < 600; ++i) {
    links += "<p>Read on, in the notes. <a href=\"/n/" + std::to_string(i) + "/" + long_path +
             "\">The notes of part " + std::to_string(i) + ", with a few more words</a>.</p>";
  }
  auto doc = ParseWhole("<html><body>" + links + "</body></html>");
  std::string text = mainContentFromDocument(doc->root(), Base(), 0).markdown;
  size_t addresses = 0, linked = 0;
  for (size_t at = text.find("](https://"); at != std::string::npos; at = text.find("](https://", at + 1)) {
    ++linked;
    addresses += text.find(')', at) - at - 2;
  }
  EXPECT_GT(linked, 0u);
  EXPECT_LT(linked, 600u);
  EXPECT_LE(addresses, htmlread::kLinkAddressAllowance);
  EXPECT_TRUE(Has(text, "The notes of part 599, with a few more words.")) << "the last link's text is kept";

  std::string table = prose + "<table><tr>";
  for (int c = 0; c < 3000; ++c) table += "<td>w" + std::to_string(c) + "</td>";
  table += "</tr>";
  for (int r = 0; r < 3000; ++r) table += "<tr><td>n" + std::to_string(r) + "</td></tr>";
  table += "</table>";
  doc = ParseWhole("<html><body>" + table + "</body></html>");
  text = mainContentFromDocument(doc->root(), Base(), table.size()).markdown;
  EXPECT_TRUE(Has(text, "| w2999 |"));
  EXPECT_TRUE(Has(text, "\n| n2999 |"));
  EXPECT_LT(text.size(), 10 * table.size());
}

// A page of more nodes than the reader's view holds is read by the page
// rendering, whatever it holds.
TEST(MainContentTest, LeavesAPageTooLargeToThePageRendering) {
  std::string html = "<html><body><nav><a href=\"/\">Home</a></nav><ul>";
  for (size_t i = 0; i < kMaxNodes / 3 + 1; ++i) html += "<li><a href=\"/a\">ab</a></li>";
  html += "</ul></body></html>";
  auto doc = ParseWhole(html);
  ASSERT_EQ(doc->mode(), html::ParseMode::kExact);
  EXPECT_TRUE(BuildTree(doc->root()).too_large);
  EXPECT_EQ(mainContentFromDocument(doc->root(), Base(), html.size()).markdown,
            htmlread::markdownFromDocument(doc->root(), Base(), html.size()).markdown);
}

// The walks use explicit stacks: a tree as deep as the parser allows, and
// one wide and deep at once, are read without recursion.
TEST(MainContentTest, DeepTrees) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<div><span>";
  deep += "<p>Deep words, with a comma and a stop.</p>";
  EXPECT_EQ(Main(deep), "Deep words, with a comma and a stop.");
  std::string wide;
  for (int i = 0; i < 2000; ++i) wide += "<ul><li><a href=\"/x\">item</a> text";
  EXPECT_FALSE(Main(wide).empty());
}

TEST(CountTextTest, Measures) {
  struct Case {
    const char* text;
    int chars, words, commas, stops;
  };
  const Case cases[] = {
      {"One, two. Three", 13, 3, 1, 1},
      {"a\xC2\xA0" "b", 2, 2, 0, 0},               // a no-break space separates words
      {"3.5 miles e.g.", 12, 3, 0, 1},             // a stop only before a blank or the end
      {"\xE6\x96\x87\xE3\x80\x81\xE5\xAD\x97\xE3\x80\x82", 4, 1, 1, 1},  // CJK comma and stop
  };
  for (const Case& c : cases) {
    TextCounts t = CountText(c.text, false);
    EXPECT_EQ(t.chars, c.chars) << c.text;
    EXPECT_EQ(t.words, c.words) << c.text;
    EXPECT_EQ(t.commas, c.commas) << c.text;
    EXPECT_EQ(t.stops, c.stops) << c.text;
  }
  EXPECT_EQ(CountText("link text", true).link_chars, 8);
  EXPECT_EQ(CountText("We use Cookies and cookies", false).cookies, 2);
}

}  // namespace
}  // namespace quorvel::maincontent
