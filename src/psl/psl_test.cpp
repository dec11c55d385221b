#include "psl/psl.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel::psl {
namespace {

TEST(RegistrableDomainTest, IcannAndPrivateSections) {
  struct Case {
    const char* host;
    std::optional<std::string> want;
  } cases[] = {
      {"www.example.co.uk", "example.co.uk"},            // two-label ICANN suffix
      {"news.example.com", "example.com"},
      {"a.b.example.blogspot.com", "example.blogspot.com"},  // private section
      {"user.github.io", "user.github.io"},              // private suffix plus one label
      {"www.site-a.test", "site-a.test"},                // unlisted TLD: implicit "*" rule
      {"co.uk", std::nullopt},                           // a public suffix itself
      {"com", std::nullopt},
      {"localhost", std::nullopt},                       // single label
      {".example.com", std::nullopt},                    // leading dot
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(RegistrableDomain(c.host), c.want) << c.host;
}

// Many threads may open the library at once; each sees the same answers.
TEST(RegistrableDomainTest, ConcurrentFirstUse) {
  std::vector<std::thread> threads;
  std::vector<std::optional<std::string>> got(8);
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&got, i] { got[i] = RegistrableDomain("a.b.example.co.uk"); });
  }
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, "example.co.uk");
}

std::string AsciiLower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The list's official test vectors ("input expected", "null" for none).
TEST(RegistrableDomainTest, OfficialVectors) {
  const char* source = std::getenv("QUORVEL_SOURCE_DIR");
  std::filesystem::path file = std::filesystem::path(source ? source : ".") / ".." / "shared" /
                               "corpus" / "publicsuffix" / "tests.txt";
  std::ifstream in(file);
  if (!in) GTEST_SKIP() << "no public suffix test vectors at " << file;
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line.rfind("//", 0) == 0) continue;
    std::istringstream fields(line);
    std::string input, expected;
    fields >> input >> expected;
    if (input == "null") continue;  // a null pointer has no counterpart here
    std::optional<std::string> want;
    if (expected != "null") want = expected;
    EXPECT_EQ(RegistrableDomain(AsciiLower(input)), want) << line;
    ++checked;
  }
  EXPECT_GT(checked, 70);
}

}  // namespace
}  // namespace quorvel::psl
