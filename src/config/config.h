// The command line (and the one environment variable that goes with it) read
// into a Config and validated.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/status.h"
#include "config/environment.h"
#include "fetch/page_reader.h"
#include "http/proxy.h"
#include "memory/machine.h"
#include "net/endpoint.h"
#include "url/url.h"

namespace quorvel::config {

struct Config {
  std::string searxng_url;            // as written on the command line
  int64_t default_max_results = 0;    // web_search count when the caller gives none
  std::chrono::nanoseconds timeout{0};  // whole-request limit of every HTTP request
  bool check = false;                 // validate and stop
  std::string proxy_url;              // as written; empty: no proxy of ours
  std::string searxng_user;           // empty: SearXNG without authentication
  std::string searxng_password;       // from the environment, never the command line
  std::string http_listen;            // ADDRESS:PORT to serve MCP over HTTP; empty: stdio
  std::string http_token;             // bearer token HTTP clients must send; from the environment
  fetch::ContentMode content = fetch::ContentMode::kPage;  // the text of HTML pages
  int64_t max_memory_mib = 0;         // memory limit in MiB; 0: the machine's default

  // What Validate read the texts above into, once; everything after start-up
  // takes these.
  url::Url searxng_base;                  // of searxng_url
  std::optional<http::Proxy> proxy;       // of proxy_url; absent: no proxy of ours
  std::optional<net::Endpoint> http_at;   // of http_listen; absent: MCP over stdio
  uint64_t memory_limit = 0;              // bytes: of max_memory_mib, or memory::DefaultLimit
};

// The environment variable that holds the HTTP transport's bearer token.
inline constexpr char kHttpTokenVariable[] = "QUORVEL_HTTP_TOKEN";

inline constexpr char kDefaultSearXNGURL[] = "http://127.0.0.1:8080";
inline constexpr int64_t kDefaultMaxResults = 8;
inline constexpr double kDefaultTimeoutSeconds = 15;
inline constexpr int64_t kMinTimeoutSeconds = 1;
inline constexpr int64_t kMaxTimeoutSeconds = 120;
// -max-memory, in MiB, when given: from memory::kMinLimit to 1 TiB.
inline constexpr int64_t kMinMaxMemoryMiB = int64_t(memory::kMinLimit >> 20);
inline constexpr int64_t kMaxMaxMemoryMiB = int64_t{1} << 20;
// The message of a help request (-h, -help, --help).
inline constexpr char kHelpRequested[] = "flag: help requested";

// Parses the arguments (without the program name). An option takes one or
// two dashes and its value as "-opt=value" or "-opt value"; a switch takes
// no value or "=value", never a separate argument. Parsing ends at the first
// argument that is not an option or after "--"; anything left is an error.
// Parser messages and the usage text go to `diag`.
// The SearXNG password is read from `env` (search::kPasswordVariable); an
// empty value counts as unset. The returned Config has passed Validate.
base::Result<Config> Parse(const std::vector<std::string>& args, std::ostream& diag,
                           const EnvLookup& env = SystemEnv);

// Checks the address, the result count, the timeout, the proxy address, the
// SearXNG credentials, the HTTP address and the memory limit; the first
// failure wins. No message quotes the proxy's user information or the
// password. On success fills the typed fields (searxng_base, proxy, http_at,
// memory_limit) from their values.
base::Status Validate(Config& config);

// One command-line option: its name, its usage line, the default it starts
// from (shown in the usage text and read like a value given on the command
// line) and the setter that reads a value and stores it in its own field.
struct Option {
  enum class Kind { kString, kInt, kSeconds, kBool };
  std::string name;
  Kind kind;
  std::string default_text;
  std::string usage;
  // Reads `text` by kind and stores it; returns "" or why the text was
  // refused ("parse error", "value out of range").
  std::function<std::string(Config&, std::string_view)> set;
};

// Options of each kind; `store` puts the value read into its field.
Option StringOption(std::string name, std::string default_text, std::string usage,
                    std::function<void(Config&, std::string)> store);
Option IntOption(std::string name, std::string default_text, std::string usage,
                 std::function<void(Config&, int64_t)> store);
// Seconds, fractions allowed, stored as a duration truncated to whole
// nanoseconds; a value that does not fit becomes the most negative duration.
Option SecondsOption(std::string name, std::string default_text, std::string usage,
                     std::function<void(Config&, std::chrono::nanoseconds)> store);
Option BoolOption(std::string name, std::string default_text, std::string usage,
                  std::function<void(Config&, bool)> store);

// The program's options sorted by name, the order of the usage text. Built
// once on first use and only read afterwards.
const std::vector<Option>& Options();

// Parse against the given options (sorted by name), without Validate: each
// option starts from its default and the last value given wins. Parse is
// ParseWith(Options(), ...) followed by Validate.
base::Result<Config> ParseWith(const std::vector<Option>& options, const std::vector<std::string>& args,
                               std::ostream& diag);

// Option values. An integer has an optional sign, then decimal digits, or
// octal after "0o" or a bare leading "0", binary after "0b", hexadecimal
// after "0x" (prefixes in either case); "_" may only separate digits or
// follow the prefix; the value must fit in 64 bits. A float is decimal with
// an optional exponent, or hexadecimal with a required 'p' exponent, "_" as
// for integers; "inf" and "infinity" (signed or not) and "nan" (unsigned) in
// any case; an overflow is out of range, an underflow reads as zero. On
// failure `*range_error` tells an out-of-range value from a malformed one.
bool ParseOptionInt(std::string_view s, int64_t* value, bool* range_error);
bool ParseOptionFloat(std::string_view s, double* value, bool* range_error);
// Accepts 1, t, T, TRUE, true, True and 0, f, F, FALSE, false, False.
bool ParseOptionBool(std::string_view s, bool* value);

}  // namespace quorvel::config
