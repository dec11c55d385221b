// URL parsing, reference resolution and printing. The tool documents carry
// the printed forms and query encodings made here, so each rule is exact.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"

namespace quorvel::url {

struct Url {
  std::string scheme;        // lower case
  std::string opaque;        // for "scheme:opaque" forms without "//"
  bool has_user = false;     // any user information, even an empty one ("http://@h/")
  std::string username;      // decoded
  std::string password;      // decoded
  bool has_password = false;
  std::string host;          // host or host:port; IPv6 literals keep their brackets
  std::string path;          // decoded
  std::string raw_path;      // encoded path when it differs from the default encoding
  bool omit_host = false;
  bool force_query = false;  // a '?' with nothing after it
  std::string raw_query;     // encoded query, without '?'
  std::string fragment;      // decoded
  std::string raw_fragment;  // encoded fragment when it differs from the default

  // Host without port and without IPv6 brackets.
  std::string Hostname() const;
  // Port without ':', empty when none.
  std::string Port() const;
  std::string EscapedPath() const;
  std::string EscapedFragment() const;
  bool IsAbs() const { return !scheme.empty(); }
  // The printed form: scheme ":", "//" and the escaped user information
  // and host when there is an authority (non-ASCII host bytes
  // percent-encoded), EscapedPath, "?" + raw_query, "#" + EscapedFragment.
  // A path that starts with "//" where no authority is written gets its
  // first slash escaped ("%2F/x"), so the text never reads back with a host.
  std::string String() const;
};

// Parses an absolute URL or a relative reference. Errors read
// parse "TEXT": reason, TEXT quoted and without its fragment unless the
// fragment is at fault.
base::Result<Url> Parse(std::string_view raw);
// RFC 3986 reference resolution; a reference with neither path nor query
// also keeps the base's fragment unless it brings its own.
Url ResolveReference(const Url& base, const Url& ref);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;
// Parses form-encoded pairs in order; pairs that cannot be parsed (a bad
// percent escape, a semicolon) are dropped, and the first such problem is
// reported in `*first_error` when given.
QueryPairs ParseQuery(std::string_view query, std::string* first_error = nullptr);
// Form-encodes pairs, sorted by key in byte order (stable: a key's values keep
// their order); "a b" -> "a+b", a pair without value gets "key=".
std::string EncodeQuery(QueryPairs pairs);
// Form encoding of one key or value: a blank becomes '+', every byte other
// than letters, digits and "-_.~" becomes %XX.
std::string QueryEscape(std::string_view s);
// Encoding of one path segment: '/', ';', ',' and '?' are escaped as well.
std::string PathEscape(std::string_view s);
// `path` (a decoded or an escaped path) without its trailing slashes.
std::string_view TrimTrailingSlashes(std::string_view path);
// Inverses of the two above ('+' reads as a blank only in QueryUnescape);
// a '%' without two hex digits fails with "invalid URL escape \"%zz\"".
base::Result<std::string> QueryUnescape(std::string_view s);
base::Result<std::string> PathUnescape(std::string_view s);

}  // namespace quorvel::url
