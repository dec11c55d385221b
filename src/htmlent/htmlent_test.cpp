#include "htmlent/htmlent.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvel::htmlent {
namespace {

TEST(DecodeCharRefsTest, Table) {
  struct Case { std::string in, want; };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain text", "plain text"},
      {"a &amp; b", "a & b"},
      {"&lt;b&gt;", "<b>"},
      {"&quot;q&quot; &apos;", "\"q\" '"},
      {"&nbsp;", "\u00a0"},
      {"&NotEqualTilde;", "\u2242\u0338"},          // two code points
      {"&amp", "&"},                                // legacy name without ';'
      {"&ampx", "&x"},
      {"&copy 2024", "\u00a9 2024"},
      {"&copy2024", "\u00a92024"},
      {"&notit;", "\u00acit;"},                     // longest match is "not"
      {"&notin;", "\u2209"},
      {"&not", "\u00ac"},
      {"&hellip", "&hellip"},                       // needs ';'
      {"&hellip;", "\u2026"},
      {"&unknown;", "&unknown;"},
      {"&AMP;&Amp;", "&&Amp;"},                     // case matters
      {"& amp;", "& amp;"},
      {"&&amp;", "&&"},
      {"&;", "&;"},
      {"&", "&"},
      {"trailing &", "trailing &"},
      {"&#65;&#x42;&#X43;", "ABC"},
      {"&#65", "A"},                                // ';' optional
      {"&#x41zz", "Azz"},
      {"&#0065;", "A"},
      {"&#0;", "\ufffd"},
      {"&#x110000;", "\ufffd"},
      {"&#99999999999999999999;", "\ufffd"},        // overflow
      {"&#xD800;", "\ufffd"},
      {"&#xDFFF;", "\ufffd"},
      {"&#x80;", "\u20ac"},                         // windows-1252 remapping
      {"&#150;", "\u2013"},
      {"&#x9F;", "\u0178"},
      {"&#x81;", "\u0081"},                         // unmapped C1 stays
      {"&#x1F600;", "\U0001F600"},
      {"&#xFFFF;", "\uffff"},                       // noncharacter kept
      {"&#;", "&#;"},
      {"&#x;", "&#x;"},
      {"&#xg;", "&#xg;"},
      {"&#", "&#"},
      {"caf\xc3\xa9 \xff &amp;", "caf\xc3\xa9 \xff &"},  // other bytes pass through
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeCharRefs(c.in), c.want) << c.in;
}

TEST(DecodeCharRefsTest, LongRunsOfAlphanumerics) {
  std::string long_name(100000, 'a');
  EXPECT_EQ(DecodeCharRefs("&" + long_name + ";"), "&" + long_name + ";");
  std::string digits(100000, '9');
  EXPECT_EQ(DecodeCharRefs("&#" + digits + ";"), "\ufffd");
}

// Every name of the WHATWG table, alone and followed by text.
TEST(DecodeCharRefsTest, CorpusEntities) {
  const char* src = std::getenv("QUORVEL_SOURCE_DIR");
  std::filesystem::path path =
      std::filesystem::path(src ? src : ".") / ".." / "shared" / "corpus" / "html-entities" /
      "entities.json";
  std::ifstream in(path);
  if (!in) GTEST_SKIP() << "corpus html-entities/entities.json not found at " << path;
  std::stringstream buf;
  buf << in.rdbuf();
  auto table = nlohmann::json::parse(buf.str());
  ASSERT_EQ(table.size(), 2231u);
  for (const auto& [key, entry] : table.items()) {
    std::string chars = entry["characters"].get<std::string>();
    EXPECT_EQ(DecodeCharRefs(key), chars) << key;
    EXPECT_EQ(DecodeCharRefs("x" + key + "y"), "x" + chars + "y") << key;
  }
}

}  // namespace
}  // namespace quorvel::htmlent
