#include "config/config.h"

#include <cmath>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

namespace quorvel::config {
namespace {

// Parses with an environment that holds only `password` (when given) as the
// SearXNG password.
base::Result<Config> ParseArgs(std::vector<std::string> args, std::string* diag = nullptr,
                               std::optional<std::string> password = std::nullopt,
                               std::optional<std::string> http_token = std::nullopt) {
  std::ostringstream out;
  base::Result<Config> result = Parse(args, out, [password, http_token](const std::string& name) {
    if (name == "QUORVEL_HTTP_TOKEN") return http_token;
    return name == "QUORVEL_SEARXNG_PASSWORD" ? password : std::nullopt;
  });
  if (diag) *diag = out.str();
  return result;
}

TEST(ParseTest, DefaultsWhenNoArguments) {
  std::string diag;
  auto config = ParseArgs({}, &diag);
  ASSERT_TRUE(config.ok()) << config.status().message();
  EXPECT_EQ(config->searxng_url, "http://127.0.0.1:8080");
  EXPECT_EQ(config->searxng_base.String(), "http://127.0.0.1:8080");
  EXPECT_FALSE(config->proxy.has_value());
  EXPECT_FALSE(config->http_at.has_value());
  EXPECT_EQ(config->default_max_results, 8);
  EXPECT_EQ(config->timeout, std::chrono::seconds(15));
  EXPECT_FALSE(config->check);
  EXPECT_EQ(config->content, fetch::ContentMode::kPage);
  EXPECT_EQ(config->memory_limit, memory::DefaultLimit(memory::MachineMemory()));
  EXPECT_EQ(diag, "");
}

TEST(ParseTest, ContentMode) {
  struct Case {
    std::vector<std::string> args;
    fetch::ContentMode content;
  };
  const Case cases[] = {
      {{"-content", "main"}, fetch::ContentMode::kMain},
      {{"--content=page"}, fetch::ContentMode::kPage},
      {{"-content=main", "-content", "page"}, fetch::ContentMode::kPage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto config = ParseArgs(c.args);
    ASSERT_TRUE(config.ok()) << config.status().message();
    EXPECT_EQ(config->content, c.content);
  }
}

TEST(ParseTest, MemoryLimit) {
  auto config = ParseArgs({"-max-memory", "4096"});
  ASSERT_TRUE(config.ok()) << config.status().message();
  EXPECT_EQ(config->memory_limit, uint64_t{4} << 30);
  config = ParseArgs({"-max-memory=1280"});
  ASSERT_TRUE(config.ok()) << config.status().message();
  EXPECT_EQ(config->memory_limit, memory::kMinLimit);
  for (const char* refused : {"1279", "-1", "1048577"}) {
    config = ParseArgs({"-max-memory", refused});
    ASSERT_FALSE(config.ok()) << refused;
    EXPECT_EQ(config.status().message(), "max-memory must be between 1280 and 1048576 MiB") << refused;
  }
}

TEST(ParseTest, OptionSpellings) {
  struct Case {
    std::vector<std::string> args;
    std::string url;
    int64_t max_results;
    int64_t timeout_ns;
    bool check;
  };
  const Case cases[] = {
      {{"-searxng-url", "http://a:1"}, "http://a:1", 8, 15'000'000'000, false},
      {{"--searxng-url=https://b/path"}, "https://b/path", 8, 15'000'000'000, false},
      {{"-max-results=20", "--timeout", "1.5"}, "http://127.0.0.1:8080", 20, 1'500'000'000, false},
      {{"-max-results", "0x10"}, "http://127.0.0.1:8080", 16, 15'000'000'000, false},
      {{"-max-results", "010"}, "http://127.0.0.1:8080", 8, 15'000'000'000, false},  // octal
      {{"-max-results", "0b1_1"}, "http://127.0.0.1:8080", 3, 15'000'000'000, false},
      {{"-max-results", "+5"}, "http://127.0.0.1:8080", 5, 15'000'000'000, false},
      {{"-timeout=120"}, "http://127.0.0.1:8080", 8, 120'000'000'000, false},
      {{"-timeout=1_0"}, "http://127.0.0.1:8080", 8, 10'000'000'000, false},
      {{"-timeout=0x1p1"}, "http://127.0.0.1:8080", 8, 2'000'000'000, false},
      {{"-timeout=1e1"}, "http://127.0.0.1:8080", 8, 10'000'000'000, false},
      {{"-timeout=.5e1"}, "http://127.0.0.1:8080", 8, 5'000'000'000, false},
      {{"-check"}, "http://127.0.0.1:8080", 8, 15'000'000'000, true},
      {{"--check=T"}, "http://127.0.0.1:8080", 8, 15'000'000'000, true},
      {{"-check=1", "-check=False"}, "http://127.0.0.1:8080", 8, 15'000'000'000, false},
      {{"-max-results", "3", "-max-results", "4"}, "http://127.0.0.1:8080", 4, 15'000'000'000, false},
      {{"-check", "--", }, "http://127.0.0.1:8080", 8, 15'000'000'000, true},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    auto config = ParseArgs(c.args);
    ASSERT_TRUE(config.ok()) << config.status().message();
    EXPECT_EQ(config->searxng_url, c.url);
    EXPECT_EQ(config->searxng_base.String(), c.url);
    EXPECT_EQ(config->default_max_results, c.max_results);
    EXPECT_EQ(config->timeout.count(), c.timeout_ns);
    EXPECT_EQ(config->check, c.check);
  }
}

TEST(ParseTest, TimeoutTruncatesToWholeNanoseconds) {
  // 0.9999999999 s is just under one second and so out of range; 1.0000000009
  // keeps its nanoseconds.
  auto under = ParseArgs({"-timeout", "0.9999999999"});
  EXPECT_EQ(under.status().message(), "timeout must be between 1 and 120 seconds");
  auto over = ParseArgs({"-timeout", "1.0000000019"});
  ASSERT_TRUE(over.ok());
  EXPECT_EQ(over->timeout.count(), 1'000'000'001);
}

TEST(ParseTest, ParserErrorsPrintMessageAndUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-max-results", "abc"}, "invalid value \"abc\" for flag -max-results: parse error"},
      {{"-max-results", "99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -max-results: value out of range"},
      {{"-max-results", "1__0"}, "invalid value \"1__0\" for flag -max-results: parse error"},
      {{"-max-results", "08"}, "invalid value \"08\" for flag -max-results: parse error"},
      {{"-max-results", ""}, "invalid value \"\" for flag -max-results: parse error"},
      {{"-timeout", "1e400"}, "invalid value \"1e400\" for flag -timeout: value out of range"},
      {{"-timeout", "0x1"}, "invalid value \"0x1\" for flag -timeout: parse error"},
      {{"-timeout", "+nan"}, "invalid value \"+nan\" for flag -timeout: parse error"},
      {{"-timeout", "1.5s"}, "invalid value \"1.5s\" for flag -timeout: parse error"},
      {{"-check=yes"}, "invalid boolean value \"yes\" for -check: parse error"},
      {{"-check="}, "invalid boolean value \"\" for -check: parse error"},
      {{"-content", "Main"}, "invalid value \"Main\" for flag -content: must be page or main"},
      {{"-content="}, "invalid value \"\" for flag -content: must be page or main"},
      {{"-timeout"}, "flag needs an argument: -timeout"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=1"}, "bad flag syntax: -=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string diag;
    auto config = ParseArgs(c.args, &diag);
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.status().message(), c.message);
    EXPECT_EQ(diag.substr(0, c.message.size() + 1), c.message + "\n");
    EXPECT_NE(diag.find("Usage of quorvel:\n"), std::string::npos);
  }
}

TEST(ParseTest, HelpPrintsUsageOnly) {
  for (std::string arg : {"-h", "-help", "--help", "--h"}) {
    std::string diag;
    auto config = ParseArgs({arg}, &diag);
    EXPECT_EQ(config.status().message(), "flag: help requested");
    EXPECT_EQ(diag,
              "Usage of quorvel:\n"
              "  -check\n"
              "    \tvalidate startup without running MCP\n"
              "  -content string\n"
              "    \ttext of HTML pages: page (every readable block of the page) or main (its main content "
              "only) (default \"page\")\n"
              "  -http string\n"
              "    \tserve MCP over Streamable HTTP on ADDRESS:PORT instead of standard input and output\n"
              "  -max-memory int\n"
              "    \tmemory in MiB that requests may take together (1280 or more; 0: half the machine's, at most "
              "2048) (default 0)\n"
              "  -max-results int\n"
              "    \tdefault search result count (1-20) (default 8)\n"
              "  -proxy-url string\n"
              "    \tproxy for every request (http:// or https://, user:password@ allowed)\n"
              "  -searxng-url string\n"
              "    \tSearXNG base URL (default \"http://127.0.0.1:8080\")\n"
              "  -searxng-user string\n"
              "    \tSearXNG basic-auth user; the password is read from QUORVEL_SEARXNG_PASSWORD\n"
              "  -timeout float\n"
              "    \tHTTP timeout in seconds (default 15)\n");
  }
}

TEST(ParseTest, LeftoverArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"extra"}, "unexpected arguments: [extra]"},
      {{"-check", "false"}, "unexpected arguments: [false]"},
      {{"-max-results", "3", "a", "-b"}, "unexpected arguments: [a -b]"},
      {{"-", "-check"}, "unexpected arguments: [- -check]"},
      {{"--", "-check"}, "unexpected arguments: [-check]"},
  };
  for (const Case& c : cases) {
    std::string diag;
    auto config = ParseArgs(c.args, &diag);
    EXPECT_EQ(config.status().message(), c.message);
    EXPECT_EQ(diag, "");
  }
}

TEST(ValidateTest, MessagesInOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // empty: valid
  };
  const Case cases[] = {
      {{"-searxng-url", "HTTPS://Example.org"}, ""},
      {{"-searxng-url", "http://h/searx/"}, ""},
      {{"-searxng-url", "http://[::1]:8888"}, ""},
      {{"-searxng-url", "ftp://h"}, "SearXNG URL must use http or https"},
      {{"-searxng-url", "localhost:8080"}, "SearXNG URL must use http or https"},
      {{"-searxng-url", ""}, "SearXNG URL must use http or https"},
      {{"-searxng-url", "http://:8080"}, "SearXNG URL must include a host"},
      {{"-searxng-url", "http:///path"}, "SearXNG URL must include a host"},
      {{"-searxng-url", "http://u@h"}, "SearXNG URL must not contain credentials, query, or fragment"},
      {{"-searxng-url", "http://h/?q=1"}, "SearXNG URL must not contain credentials, query, or fragment"},
      {{"-searxng-url", "http://h/#top"}, "SearXNG URL must not contain credentials, query, or fragment"},
      {{"-max-results", "0"}, "max-results must be between 1 and 20"},
      {{"-max-results", "21"}, "max-results must be between 1 and 20"},
      {{"-max-results", "-1"}, "max-results must be between 1 and 20"},
      {{"-max-results", "1", "-timeout", "1"}, ""},
      {{"-timeout", "0.5"}, "timeout must be between 1 and 120 seconds"},
      {{"-timeout", "120.000000001"}, "timeout must be between 1 and 120 seconds"},
      {{"-timeout", "NaN"}, "timeout must be between 1 and 120 seconds"},
      {{"-timeout", "Inf"}, "timeout must be between 1 and 120 seconds"},
      {{"-timeout", "-infinity"}, "timeout must be between 1 and 120 seconds"},
      {{"-timeout", "1e300"}, "timeout must be between 1 and 120 seconds"},
      // Several problems: only the first in check order is reported.
      {{"-searxng-url", "ftp://h", "-max-results", "0", "-timeout", "0"}, "SearXNG URL must use http or https"},
      {{"-max-results", "0", "-timeout", "0"}, "max-results must be between 1 and 20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    auto config = ParseArgs(c.args);
    if (c.message.empty()) {
      EXPECT_TRUE(config.ok()) << config.status().message();
    } else {
      EXPECT_EQ(config.status().message(), c.message);
    }
  }
}

TEST(ValidateTest, ProxyAddress) {
  struct Case {
    std::string proxy_url;
    std::string message;  // empty: valid
  };
  const Case cases[] = {
      {"", ""},  // no proxy
      {"http://proxy.corp:3128", ""},
      {"HTTPS://proxy.corp", ""},
      {"http://user:p%40ss@10.0.0.5:8080/", ""},  // a private proxy is the user's own
      {"http://[::1]:3128", ""},
      {"socks5://proxy:1080", "proxy URL must use http or https"},
      {"proxy.corp:3128", "proxy URL must use http or https"},
      {"http://:3128", "proxy URL must include a host"},
      {"http://proxy:3128/path", "proxy URL must not contain a path, query, or fragment"},
      {"http://proxy:3128?x=1", "proxy URL must not contain a path, query, or fragment"},
      {"http://proxy:3128#f", "proxy URL must not contain a path, query, or fragment"},
      {"http://proxy:99999", "invalid proxy URL: port out of range"},
      {"http://proxy:0", "invalid proxy URL: port out of range"},
      // The parser's own message could quote part of the password.
      {"http://user:s%zzret@proxy:3128", "invalid proxy URL"},
      {"http://[::1", "invalid proxy URL: parse \"http://[::1\": missing ']' in host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy_url);
    auto config = ParseArgs({"-proxy-url", c.proxy_url, "-check"});
    if (c.message.empty()) {
      ASSERT_TRUE(config.ok()) << config.status().message();
      EXPECT_EQ(config->proxy_url, c.proxy_url);
      EXPECT_EQ(config->proxy.has_value(), !c.proxy_url.empty());
    } else {
      EXPECT_EQ(config.status().message(), c.message);
    }
  }
}

TEST(ValidateTest, SearXNGCredentials) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> password;
    std::string message;  // empty: valid
  };
  const Case cases[] = {
      {{}, std::nullopt, ""},
      {{}, "", ""},  // an empty variable counts as unset
      {{"-searxng-user", "searcher"}, "s3cret:with colon", ""},
      {{"-searxng-user", "searcher"}, std::nullopt, "searxng-user needs its password in QUORVEL_SEARXNG_PASSWORD"},
      {{"-searxng-user", "searcher"}, "", "searxng-user needs its password in QUORVEL_SEARXNG_PASSWORD"},
      {{}, "s3cret", "QUORVEL_SEARXNG_PASSWORD is set but searxng-user is not"},
      {{"-searxng-user", "a:b"}, "s3cret", "searxng-user must not contain a colon or control characters"},
      {{"-searxng-user", "a\nb"}, "s3cret", "searxng-user must not contain a colon or control characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(no user)" : c.args[1]);
    auto config = ParseArgs(c.args, nullptr, c.password);
    if (c.message.empty()) {
      ASSERT_TRUE(config.ok()) << config.status().message();
      EXPECT_EQ(config->searxng_password, c.password.value_or(""));
    } else {
      EXPECT_EQ(config.status().message(), c.message);
    }
  }
}

TEST(ValidateTest, HttpListenAddress) {
  struct Case {
    std::string listen;
    std::optional<std::string> token;
    std::string message;  // empty: valid, serving at `at`
    std::string at = "";
  };
  const Case cases[] = {
      {"127.0.0.1:8080", std::nullopt, "", "127.0.0.1:8080"},
      {"localhost:0", std::nullopt, "", "127.0.0.1:0"},
      {"[::1]:8080", std::nullopt, "", "[::1]:8080"},
      {"[::ffff:127.0.0.9]:80", std::nullopt, "", "127.0.0.9:80"},
      {"0.0.0.0:8080", "t0ken", "", "0.0.0.0:8080"},
      {"0.0.0.0:8080", std::nullopt, "-http on a non-loopback address needs a bearer token in QUORVEL_HTTP_TOKEN"},
      {"198.51.100.7:80", "", "-http on a non-loopback address needs a bearer token in QUORVEL_HTTP_TOKEN"},
      {"example.com:80", "t0ken", "-http address \"example.com\" is not an IP address"},
      {"127.0.0.1", std::nullopt, "-http needs ADDRESS:PORT"},
      {"127.0.0.1:70000", std::nullopt, "-http port must be 0 to 65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listen);
    auto config = ParseArgs({"-http", c.listen}, nullptr, std::nullopt, c.token);
    if (c.message.empty()) {
      ASSERT_TRUE(config.ok()) << config.status().message();
      EXPECT_EQ(config->http_listen, c.listen);
      ASSERT_TRUE(config->http_at.has_value());
      EXPECT_EQ(config->http_at->ToString(), c.at);
      EXPECT_EQ(config->http_token, c.token.value_or(""));
    } else {
      EXPECT_EQ(config.status().message(), c.message);
    }
  }
}

TEST(ValidateTest, UnparsableAddressWrapsParserError) {
  auto config = ParseArgs({"-searxng-url", "http://[::1"});
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.status().message().rfind("invalid SearXNG URL: ", 0), 0u) << config.status().message();
  ASSERT_NE(config.status().cause(), nullptr);
}

// Two options of the same kind each store into their own field, whatever
// the order they are given in, and each starts from its own default.
TEST(ParseWithTest, StringOptionsKeepTheirOwnValues) {
  std::string user;
  const std::vector<Option> options = {
      StringOption("searxng-url", kDefaultSearXNGURL, "SearXNG base URL",
                   [](Config& config, std::string value) { config.searxng_url = std::move(value); }),
      StringOption("user", "nobody", "SearXNG user name",
                   [&user](Config&, std::string value) { user = std::move(value); }),
  };
  struct Case {
    std::vector<std::string> args;
    std::string url;
    std::string user;
  };
  const Case cases[] = {
      {{}, "http://127.0.0.1:8080", "nobody"},
      {{"-user", "alice"}, "http://127.0.0.1:8080", "alice"},
      {{"-searxng-url", "http://a:1"}, "http://a:1", "nobody"},
      {{"-user=alice", "-searxng-url=http://a:1"}, "http://a:1", "alice"},
      {{"-searxng-url=http://a:1", "-user=alice"}, "http://a:1", "alice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::ostringstream diag;
    auto config = ParseWith(options, c.args, diag);
    ASSERT_TRUE(config.ok()) << config.status().message();
    EXPECT_EQ(config->searxng_url, c.url);
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(diag.str(), "");
  }

  std::ostringstream diag;
  EXPECT_EQ(ParseWith(options, {"-h"}, diag).status().message(), "flag: help requested");
  EXPECT_EQ(diag.str(),
            "Usage of quorvel:\n"
            "  -searxng-url string\n"
            "    \tSearXNG base URL (default \"http://127.0.0.1:8080\")\n"
            "  -user string\n"
            "    \tSearXNG user name (default \"nobody\")\n");
}

// A default that its own parser refuses is reported, not silently zero.
TEST(ParseWithTest, UnreadableDefault) {
  const std::vector<Option> options = {
      IntOption("n", "ten", "a count", [](Config& config, int64_t value) { config.default_max_results = value; }),
  };
  std::ostringstream diag;
  EXPECT_EQ(ParseWith(options, {}, diag).status().message(), "invalid default \"ten\" for flag -n: parse error");
}

TEST(NumberTest, LiteralForms) {
  int64_t i = 0;
  bool range = false;
  EXPECT_TRUE(ParseOptionInt("0", &i, &range));
  EXPECT_EQ(i, 0);
  EXPECT_TRUE(ParseOptionInt("-9223372036854775808", &i, &range));
  EXPECT_EQ(i, INT64_MIN);
  EXPECT_FALSE(ParseOptionInt("9223372036854775808", &i, &range));
  EXPECT_TRUE(range);
  EXPECT_FALSE(ParseOptionInt("0x", &i, &range));
  EXPECT_FALSE(range);
  EXPECT_FALSE(ParseOptionInt("_1", &i, &range));
  EXPECT_TRUE(ParseOptionInt("0o17", &i, &range));
  EXPECT_EQ(i, 15);
  EXPECT_TRUE(ParseOptionInt("0x_1F", &i, &range));
  EXPECT_EQ(i, 31);

  double d = 0;
  EXPECT_TRUE(ParseOptionFloat("1_000.5", &d, &range));
  EXPECT_EQ(d, 1000.5);
  EXPECT_TRUE(ParseOptionFloat("inf", &d, &range));
  EXPECT_TRUE(std::isinf(d));
  EXPECT_TRUE(ParseOptionFloat("-Infinity", &d, &range));
  EXPECT_TRUE(ParseOptionFloat("1e-400", &d, &range));  // underflow is not an error
  EXPECT_EQ(d, 0);
  EXPECT_FALSE(ParseOptionFloat("infin", &d, &range));
  EXPECT_FALSE(ParseOptionFloat("1..2", &d, &range));
  EXPECT_FALSE(ParseOptionFloat(".", &d, &range));
  EXPECT_FALSE(ParseOptionFloat("1e", &d, &range));
  EXPECT_FALSE(ParseOptionFloat(" 1", &d, &range));
}

}  // namespace
}  // namespace quorvel::config
