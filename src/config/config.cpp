#include "config/config.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>

#include "mcphttp/daemon.h"
#include "search/search.h"

namespace quorvel::config {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Underscores may only separate digits (or follow a base prefix).
bool UnderscoreOK(std::string_view s) {
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

size_t CommonPrefixLenIgnoreCase(std::string_view s, std::string_view prefix) {
  size_t n = 0;
  while (n < s.size() && n < prefix.size() && Lower(s[n]) == prefix[n]) ++n;
  return n;
}

// "inf" and "infinity" (optionally signed) and "nan" (unsigned), in any case.
std::optional<double> SpecialFloat(std::string_view s) {
  if (s.empty()) return std::nullopt;
  double sign = 1;
  size_t nsign = 0;
  std::string_view rest = s;
  if (s[0] == '+' || s[0] == '-') {
    if (s[0] == '-') sign = -1;
    nsign = 1;
    rest.remove_prefix(1);
  } else if (Lower(s[0]) == 'n') {
    if (CommonPrefixLenIgnoreCase(s, "nan") == 3 && s.size() == 3) {
      return std::numeric_limits<double>::quiet_NaN();
    }
    return std::nullopt;
  } else if (Lower(s[0]) != 'i') {
    return std::nullopt;
  }
  size_t n = CommonPrefixLenIgnoreCase(rest, "infinity");
  if (n > 3 && n < 8) n = 3;
  if ((n == 3 || n == 8) && nsign + n == s.size()) return sign * std::numeric_limits<double>::infinity();
  return std::nullopt;
}

// The syntax of a finite float: decimal or hexadecimal (with a 'p' exponent),
// the whole text consumed.
bool FloatSyntaxOK(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool hex = false;
  if (i + 2 < s.size() && s[i] == '0' && Lower(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  bool underscores = false, sawdot = false, sawdigits = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (sawdot) break;
      sawdot = true;
    } else if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      sawdigits = true;
    } else {
      break;
    }
  }
  if (!sawdigits) return false;
  char exp_char = hex ? 'p' : 'e';
  if (i < s.size() && Lower(s[i]) == exp_char) {
    ++i;
    if (i >= s.size()) return false;
    if (s[i] == '+' || s[i] == '-') ++i;
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    for (; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_'); ++i) {
      if (s[i] == '_') underscores = true;
    }
  } else if (hex) {
    return false;
  }
  if (i != s.size()) return false;
  return !underscores || UnderscoreOK(s);
}

}  // namespace

bool ParseOptionBool(std::string_view s, bool* value) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return *value = true, true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return *value = false, true;
  }
  return false;
}

bool ParseOptionInt(std::string_view s, int64_t* value, bool* range_error) {
  *range_error = false;
  const std::string_view whole = s;
  if (s.empty()) return false;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  int base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2, s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16, s.remove_prefix(2);
    } else {
      base = 8, s.remove_prefix(1);
    }
  }
  const uint64_t limit = uint64_t{1} << 63;  // magnitude bound of int64
  uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    int d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = Lower(c) - 'a' + 10;
    } else {
      return false;
    }
    if (d >= base) return false;
    if (n > (std::numeric_limits<uint64_t>::max() - d) / base) {
      *range_error = true;
      return false;
    }
    n = n * base + d;
  }
  if (underscores && !UnderscoreOK(whole)) return false;
  if ((!neg && n >= limit) || (neg && n > limit)) {
    *range_error = true;
    return false;
  }
  *value = neg ? static_cast<int64_t>(-n) : static_cast<int64_t>(n);
  return true;
}

bool ParseOptionFloat(std::string_view s, double* value, bool* range_error) {
  *range_error = false;
  if (auto special = SpecialFloat(s)) {
    *value = *special;
    return true;
  }
  if (!FloatSyntaxOK(s)) return false;
  std::string digits;
  for (char c : s) {
    if (c != '_') digits.push_back(c);
  }
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(digits.c_str(), &end);
  if (end != digits.c_str() + digits.size()) return false;
  if (std::isinf(v)) {
    *range_error = true;
    return false;
  }
  *value = v;
  return true;
}

namespace {

std::string_view RangeOrParseError(bool range) { return range ? "value out of range" : "parse error"; }

// Seconds to nanoseconds, multiply and truncate. A value that does not fit
// (or is not a number) becomes the most negative duration, which Validate
// rejects.
std::chrono::nanoseconds SecondsToDuration(double seconds) {
  double ns = seconds * 1e9;
  if (!std::isfinite(ns) || ns >= 9223372036854775807.0 || ns < -9223372036854775807.0) {
    return std::chrono::nanoseconds(std::numeric_limits<int64_t>::min());
  }
  return std::chrono::nanoseconds(static_cast<int64_t>(ns));
}

// A setter that stores the value read into one field of the Config.
template <typename T>
std::function<void(Config&, T)> Into(T Config::*field) {
  return [field](Config& config, T value) { config.*field = std::move(value); };
}

void PrintUsage(const std::vector<Option>& options, std::ostream& out) {
  out << "Usage of quorvel:\n";
  for (const Option& option : options) {
    out << "  -" << option.name;
    switch (option.kind) {
      case Option::Kind::kString: out << " string"; break;
      case Option::Kind::kInt: out << " int"; break;
      case Option::Kind::kSeconds: out << " float"; break;
      case Option::Kind::kBool: break;
    }
    out << "\n    \t" << option.usage;
    if (option.kind == Option::Kind::kString) {
      // An option that is off by default shows no default.
      if (!option.default_text.empty()) out << " (default " << base::Quote(option.default_text) << ")";
    } else if (option.kind != Option::Kind::kBool) {
      out << " (default " << option.default_text << ")";
    }
    out << "\n";
  }
}

}  // namespace

Option StringOption(std::string name, std::string default_text, std::string usage,
                    std::function<void(Config&, std::string)> store) {
  return {std::move(name), Option::Kind::kString, std::move(default_text), std::move(usage),
          [store = std::move(store)](Config& config, std::string_view text) {
            store(config, std::string(text));
            return std::string();
          }};
}

Option IntOption(std::string name, std::string default_text, std::string usage,
                 std::function<void(Config&, int64_t)> store) {
  return {std::move(name), Option::Kind::kInt, std::move(default_text), std::move(usage),
          [store = std::move(store)](Config& config, std::string_view text) {
            int64_t value = 0;
            bool range = false;
            if (!ParseOptionInt(text, &value, &range)) return std::string(RangeOrParseError(range));
            store(config, value);
            return std::string();
          }};
}

Option SecondsOption(std::string name, std::string default_text, std::string usage,
                     std::function<void(Config&, std::chrono::nanoseconds)> store) {
  return {std::move(name), Option::Kind::kSeconds, std::move(default_text), std::move(usage),
          [store = std::move(store)](Config& config, std::string_view text) {
            double seconds = 0;
            bool range = false;
            if (!ParseOptionFloat(text, &seconds, &range)) return std::string(RangeOrParseError(range));
            store(config, SecondsToDuration(seconds));
            return std::string();
          }};
}

Option BoolOption(std::string name, std::string default_text, std::string usage,
                  std::function<void(Config&, bool)> store) {
  return {std::move(name), Option::Kind::kBool, std::move(default_text), std::move(usage),
          [store = std::move(store)](Config& config, std::string_view text) {
            bool value = false;
            if (!ParseOptionBool(text, &value)) return std::string("parse error");
            store(config, value);
            return std::string();
          }};
}

namespace {

// -content: "page" or "main", read into the typed mode.
Option ContentOption() {
  return {"content", Option::Kind::kString, "page",
          "text of HTML pages: page (every readable block of the page) or main (its main content only)",
          [](Config& config, std::string_view text) {
            if (text == "page") {
              config.content = fetch::ContentMode::kPage;
            } else if (text == "main") {
              config.content = fetch::ContentMode::kMain;
            } else {
              return std::string("must be page or main");
            }
            return std::string();
          }};
}

}  // namespace

const std::vector<Option>& Options() {
  static const std::vector<Option>* const options = [] {
    std::ostringstream timeout;
    timeout << kDefaultTimeoutSeconds;  // "15": a whole number prints without a fraction
    return new std::vector<Option>{
        BoolOption("check", "false", "validate startup without running MCP", Into(&Config::check)),
        ContentOption(),
        StringOption("http", "",
                     "serve MCP over Streamable HTTP on ADDRESS:PORT instead of standard input and output",
                     Into(&Config::http_listen)),
        IntOption("max-memory", "0",
                  "memory in MiB that requests may take together (" + std::to_string(kMinMaxMemoryMiB) +
                      " or more; 0: half the machine's, at most " +
                      std::to_string(memory::kDefaultLimitCeiling >> 20) + ")",
                  Into(&Config::max_memory_mib)),
        IntOption("max-results", std::to_string(kDefaultMaxResults),
                  "default search result count (1-" + std::to_string(search::kMaxResultsLimit) + ")",
                  Into(&Config::default_max_results)),
        StringOption("proxy-url", "",
                     "proxy for every request (http:// or https://, user:password@ allowed)",
                     Into(&Config::proxy_url)),
        StringOption("searxng-url", kDefaultSearXNGURL, "SearXNG base URL", Into(&Config::searxng_url)),
        StringOption("searxng-user", "",
                     std::string("SearXNG basic-auth user; the password is read from ") +
                         search::kPasswordVariable,
                     Into(&Config::searxng_user)),
        SecondsOption("timeout", timeout.str(), "HTTP timeout in seconds", Into(&Config::timeout)),
    };
  }();
  return *options;
}

base::Result<Config> ParseWith(const std::vector<Option>& options, const std::vector<std::string>& args,
                               std::ostream& diag) {
  Config config;
  // Defaults are read like command-line values, so the usage text shows
  // exactly what an option starts from.
  for (const Option& option : options) {
    if (std::string err = option.set(config, option.default_text); !err.empty()) {
      return base::Status::Error("invalid default " + base::Quote(option.default_text) + " for flag -" +
                                 option.name + ": " + err);
    }
  }
  auto fail = [&](std::string message) {
    diag << message << "\n";
    PrintUsage(options, diag);
    return base::Status::Error(std::move(message));
  };
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    ++i;
    bool has_value = false;
    std::string_view value;
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    const Option* option = nullptr;
    for (const Option& o : options) {
      if (name == o.name) option = &o;
    }
    if (option == nullptr) {
      if (name == "help" || name == "h") {
        PrintUsage(options, diag);
        return base::Status::Error(kHelpRequested);
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }
    if (option->kind == Option::Kind::kBool) {
      if (!has_value) value = "true";
      if (std::string err = option->set(config, value); !err.empty()) {
        return fail("invalid boolean value " + base::Quote(value) + " for -" + std::string(name) + ": " + err);
      }
      continue;
    }
    if (!has_value && i < args.size()) {
      value = args[i++];
      has_value = true;
    }
    if (!has_value) return fail("flag needs an argument: -" + std::string(name));
    if (std::string err = option->set(config, value); !err.empty()) {
      return fail("invalid value " + base::Quote(value) + " for flag -" + std::string(name) + ": " + err);
    }
  }
  if (i < args.size()) {
    std::string list = "[";
    for (size_t j = i; j < args.size(); ++j) {
      if (j > i) list += " ";
      list += args[j];
    }
    return base::Status::Error("unexpected arguments: " + list + "]");
  }
  return config;
}

base::Result<Config> Parse(const std::vector<std::string>& args, std::ostream& diag,
                           const EnvLookup& env) {
  base::Result<Config> config = ParseWith(Options(), args, diag);
  if (!config.ok()) return config;
  if (std::optional<std::string> password = env(search::kPasswordVariable)) {
    config->searxng_password = std::move(*password);
  }
  if (std::optional<std::string> token = env(kHttpTokenVariable)) config->http_token = std::move(*token);
  if (base::Status status = Validate(*config); !status.ok()) return status;
  return config;
}

base::Status Validate(Config& config) {
  base::Result<url::Url> searxng = url::Parse(config.searxng_url);
  if (!searxng.ok()) return base::Status::Wrap("invalid SearXNG URL", searxng.status());
  const url::Url& u = *searxng;
  if (u.scheme != "http" && u.scheme != "https") {
    return base::Status::Error("SearXNG URL must use http or https");
  }
  if (u.Hostname().empty()) return base::Status::Error("SearXNG URL must include a host");
  if (u.has_user || !u.raw_query.empty() || !u.fragment.empty()) {
    return base::Status::Error("SearXNG URL must not contain credentials, query, or fragment");
  }
  if (config.default_max_results < 1 || config.default_max_results > search::kMaxResultsLimit) {
    return base::Status::Error("max-results must be between 1 and " + std::to_string(search::kMaxResultsLimit));
  }
  using std::chrono::seconds;
  if (config.timeout < seconds(kMinTimeoutSeconds) || config.timeout > seconds(kMaxTimeoutSeconds)) {
    return base::Status::Error("timeout must be between " + std::to_string(kMinTimeoutSeconds) + " and " +
                               std::to_string(kMaxTimeoutSeconds) + " seconds");
  }
  std::optional<http::Proxy> proxy;
  if (!config.proxy_url.empty()) {
    base::Result<http::Proxy> parsed = http::ParseProxy(config.proxy_url);
    if (!parsed.ok()) return parsed.status();
    proxy = std::move(*parsed);
  }
  for (unsigned char c : config.searxng_user) {
    // Basic authentication joins user and password with a colon.
    if (c == ':' || c < 0x20 || c == 0x7f) {
      return base::Status::Error("searxng-user must not contain a colon or control characters");
    }
  }
  if (!config.searxng_user.empty() && config.searxng_password.empty()) {
    return base::Status::Error("searxng-user needs its password in " +
                               std::string(search::kPasswordVariable));
  }
  if (config.searxng_user.empty() && !config.searxng_password.empty()) {
    return base::Status::Error(std::string(search::kPasswordVariable) +
                               " is set but searxng-user is not");
  }
  std::optional<net::Endpoint> http_at;
  if (!config.http_listen.empty()) {
    base::Result<net::Endpoint> listen = mcphttp::ParseListenAddress(config.http_listen);
    if (!listen.ok()) return listen.status();
    // Anyone who can reach a non-loopback address could use the tools.
    if (!listen->ip.IsLoopback() && config.http_token.empty()) {
      return base::Status::Error("-http on a non-loopback address needs a bearer token in " +
                                 std::string(kHttpTokenVariable));
    }
    http_at = std::move(*listen);
  }
  if (config.max_memory_mib != 0 &&
      (config.max_memory_mib < kMinMaxMemoryMiB || config.max_memory_mib > kMaxMaxMemoryMiB)) {
    return base::Status::Error("max-memory must be between " + std::to_string(kMinMaxMemoryMiB) + " and " +
                               std::to_string(kMaxMaxMemoryMiB) + " MiB");
  }
  config.searxng_base = std::move(*searxng);
  config.proxy = std::move(proxy);
  config.http_at = std::move(http_at);
  config.memory_limit = config.max_memory_mib != 0 ? uint64_t(config.max_memory_mib) << 20
                                                   : memory::DefaultLimit(memory::MachineMemory());
  return {};
}

}  // namespace quorvel::config
