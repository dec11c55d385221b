#include "url/url.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace quorvel::url {
namespace {

// The parts of an address, each with its own set of bytes that may stand
// unescaped. Values are bits so that one table answers for every part.
enum Mode : uint8_t {
  kPath = 1 << 0,            // a whole path: only '?' among the reserved bytes
  kPathSegment = 1 << 1,     // one segment: '/', ';', ',' and '?' escaped too
  kHost = 1 << 2,            // host[:port], including IPv6 brackets
  kZone = 1 << 3,            // the zone of an IPv6 literal after "%25"
  kUserPassword = 1 << 4,    // user name or password
  kQueryComponent = 1 << 5,  // a form-encoded key or value
  kFragment = 1 << 6,
};

constexpr bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether byte `c` must be percent-encoded in `mode`. Only used to build
// kUnescaped below.
constexpr bool ShouldEscapeSlow(unsigned char c, Mode mode) {
  if (IsAlnum(c)) return false;
  if (mode == kHost || mode == kZone) {
    // Sub-delimiters are allowed in registered names; ':' and the brackets
    // belong to port and IPv6 syntax; '<', '>' and '"' stay as they are
    // because a host can never percent-encode an ASCII byte.
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*':
      case '+': case ',': case ';': case '=': case ':': case '[': case ']':
      case '<': case '>': case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';':
    case '=': case '?': case '@':
      switch (mode) {
        case kPath:
          // The path is handled as a whole, so segment separators and
          // parameters stay; only '?' would start the query.
          return c == '?';
        case kPathSegment:
          return c == '/' || c == ';' || c == ',' || c == '?';
        case kUserPassword:
          // ':' separates user and password, so it is escaped as well.
          return c == '@' || c == '/' || c == '?' || c == ':';
        case kQueryComponent:
          return true;
        case kFragment:
          return false;
        default:
          break;
      }
      break;
    default:
      break;
  }
  if (mode == kFragment) {
    switch (c) {
      case '!': case '(': case ')': case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

constexpr std::array<uint8_t, 256> BuildUnescapedTable() {
  std::array<uint8_t, 256> table{};
  constexpr Mode kModes[] = {kPath, kPathSegment, kHost, kZone,
                             kUserPassword, kQueryComponent, kFragment};
  for (int c = 0; c < 256; ++c) {
    for (Mode m : kModes) {
      if (!ShouldEscapeSlow(static_cast<unsigned char>(c), m)) table[c] |= m;
    }
  }
  return table;
}

// For each byte, the modes in which it may stand unescaped. Read-only.
constexpr std::array<uint8_t, 256> kUnescaped = BuildUnescapedTable();

inline bool ShouldEscape(unsigned char c, Mode mode) { return (kUnescaped[c] & mode) == 0; }

constexpr char kUpperHex[] = "0123456789ABCDEF";

inline bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline unsigned char Unhex(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  return static_cast<unsigned char>(c - 'A' + 10);
}

base::Status EscapeError(std::string_view s) {
  return base::Status::Error("invalid URL escape " + base::Quote(s));
}

base::Status InvalidHostError(std::string_view s) {
  return base::Status::Error("invalid character " + base::Quote(s) + " in host name");
}

// Decodes the percent escapes of `s` (and '+' as a blank in query
// components) into `*out`. Hosts may escape only non-ASCII bytes (and "%25"
// for the zone separator), and refuse ASCII bytes that would need escaping.
base::Status Unescape(std::string_view s, Mode mode, std::string* out) {
  size_t escapes = 0;
  bool has_plus = false;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      ++escapes;
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return EscapeError(s.substr(i, 3));
      }
      std::string_view escape = s.substr(i, 3);
      if (mode == kHost && Unhex(s[i + 1]) < 8 && escape != "%25") return EscapeError(escape);
      if (mode == kZone) {
        // A zone may escape what it could also write directly, and the
        // blank that some systems put into interface names.
        unsigned char v = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
        if (escape != "%25" && v != ' ' && ShouldEscape(v, kHost)) return EscapeError(escape);
      }
      i += 3;
    } else if (c == '+') {
      has_plus = has_plus || mode == kQueryComponent;
      ++i;
    } else {
      if ((mode == kHost || mode == kZone) && c < 0x80 && ShouldEscape(c, mode)) {
        return InvalidHostError(s.substr(i, 1));
      }
      ++i;
    }
  }
  if (escapes == 0 && !has_plus) {
    out->assign(s);
    return {};
  }
  out->clear();
  out->reserve(s.size() - 2 * escapes);
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      out->push_back(static_cast<char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2])));
      i += 2;
    } else if (c == '+' && mode == kQueryComponent) {
      out->push_back(' ');
    } else {
      out->push_back(c);
    }
  }
  return {};
}

void AppendEscaped(std::string& out, std::string_view s, Mode mode) {
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (!ShouldEscape(c, mode)) {
      out.push_back(ch);
    } else if (c == ' ' && mode == kQueryComponent) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 15]);
    }
  }
}

std::string Escape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  AppendEscaped(out, s, mode);
  return out;
}

// Whether Escape(decoded, mode) == encoded, without building the escape.
bool EscapesTo(std::string_view decoded, Mode mode, std::string_view encoded) {
  size_t j = 0;
  for (char ch : decoded) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (!ShouldEscape(c, mode)) {
      if (j >= encoded.size() || encoded[j] != ch) return false;
      ++j;
    } else if (c == ' ' && mode == kQueryComponent) {
      if (j >= encoded.size() || encoded[j] != '+') return false;
      ++j;
    } else {
      if (j + 3 > encoded.size() || encoded[j] != '%' || encoded[j + 1] != kUpperHex[c >> 4] ||
          encoded[j + 2] != kUpperHex[c & 15]) {
        return false;
      }
      j += 3;
    }
  }
  return j == encoded.size();
}

// Whether `s` is an acceptable encoded path or fragment: no byte that the
// mode would escape, apart from the sub-delimiters, ':' '@', the brackets
// that browsers leave alone, and '%' of an escape.
bool ValidEncoded(std::string_view s, Mode mode) {
  for (char ch : s) {
    switch (ch) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*':
      case '+': case ',': case ';': case '=': case ':': case '@':
      case '[': case ']':
      case '%':
        break;
      default:
        if (ShouldEscape(static_cast<unsigned char>(ch), mode)) return false;
    }
  }
  return true;
}

// Empty, or ':' followed by decimal digits only.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool HasControlByte(std::string_view s) {
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Splits off a leading "scheme:" (a letter, then letters, digits, '+', '-'
// or '.'). Without a valid scheme the whole text is the rest.
base::Status SplitScheme(std::string_view raw, std::string_view* scheme, std::string_view* rest) {
  *scheme = {};
  *rest = raw;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return {};
      continue;
    }
    if (c == ':') {
      if (i == 0) return base::Status::Error("missing protocol scheme");
      *scheme = raw.substr(0, i);
      *rest = raw.substr(i + 1);
    }
    return {};
  }
  return {};
}

// host[:port] or [IPv6 literal with optional %25zone][:port], decoded.
base::Status ParseHost(std::string_view host, std::string* out) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return base::Status::Error("missing ']' in host");
    std::string_view colon_port = host.substr(close + 1);
    if (!ValidOptionalPort(colon_port)) {
      return base::Status::Error("invalid port " + base::Quote(colon_port) + " after host");
    }
    // "%25" starts the zone, which has its own, looser escaping rules.
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      std::string address, zone_part, tail;
      base::Status st = Unescape(host.substr(0, zone), kHost, &address);
      if (st.ok()) st = Unescape(host.substr(zone, close - zone), kZone, &zone_part);
      if (st.ok()) st = Unescape(host.substr(close), kHost, &tail);
      if (!st.ok()) return st;
      *out = std::move(address);
      *out += zone_part;
      *out += tail;
      return {};
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colon_port = host.substr(colon);
    if (!ValidOptionalPort(colon_port)) {
      return base::Status::Error("invalid port " + base::Quote(colon_port) + " after host");
    }
  }
  return Unescape(host, kHost, out);
}

// RFC 3986 user information plus '@' (the last '@' ends it) and '%'.
bool ValidUserinfo(std::string_view s) {
  for (char ch : s) {
    if (IsAlnum(static_cast<unsigned char>(ch))) continue;
    switch (ch) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$':
      case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

base::Status ParseAuthority(std::string_view authority, Url& url) {
  size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (base::Status st = ParseHost(host, &url.host); !st.ok()) return st;
  if (at == std::string_view::npos) return {};
  std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return base::Status::Error("net/url: invalid userinfo");
  url.has_user = true;
  size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return Unescape(userinfo, kUserPassword, &url.username);
  if (base::Status st = Unescape(userinfo.substr(0, colon), kUserPassword, &url.username);
      !st.ok()) {
    return st;
  }
  url.has_password = true;
  return Unescape(userinfo.substr(colon + 1), kUserPassword, &url.password);
}

// Sets `path` from the encoded `p`, keeping `p` in `raw_path` only when it
// differs from the default encoding of the decoded path.
base::Status SetPath(Url& url, std::string_view p) {
  std::string path;
  if (base::Status st = Unescape(p, kPath, &path); !st.ok()) return st;
  if (EscapesTo(path, kPath, p)) {
    url.raw_path.clear();
  } else {
    url.raw_path.assign(p);
  }
  url.path = std::move(path);
  return {};
}

base::Status SetFragment(Url& url, std::string_view f) {
  std::string fragment;
  if (base::Status st = Unescape(f, kFragment, &fragment); !st.ok()) return st;
  if (EscapesTo(fragment, kFragment, f)) {
    url.raw_fragment.clear();
  } else {
    url.raw_fragment.assign(f);
  }
  url.fragment = std::move(fragment);
  return {};
}

// Everything of Parse except the fragment.
base::Status ParseWithoutFragment(std::string_view raw, Url& url) {
  if (HasControlByte(raw)) {
    return base::Status::Error("net/url: invalid control character in URL");
  }
  if (raw == "*") {
    url.path = "*";
    return {};
  }
  std::string_view scheme, rest;
  if (base::Status st = SplitScheme(raw, &scheme, &rest); !st.ok()) return st;
  url.scheme.assign(scheme);
  for (char& c : url.scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }

  size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    if (question + 1 == rest.size()) {
      url.force_query = true;
    } else {
      url.raw_query.assign(rest.substr(question + 1));
    }
    rest = rest.substr(0, question);
  }

  if (rest.empty() || rest[0] != '/') {
    if (!url.scheme.empty()) {
      // A rootless path after a scheme is opaque ("mailto:x@y").
      url.opaque.assign(rest);
      return {};
    }
    // A relative path whose first segment has a colon would read as a
    // scheme; "cache_object:foo/bar" is refused rather than guessed at.
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return base::Status::Error("first path segment in URL cannot contain colon");
    }
  }

  if (rest.starts_with("//") && (!url.scheme.empty() || !rest.starts_with("///"))) {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    if (base::Status st = ParseAuthority(authority, url); !st.ok()) return st;
  } else if (!url.scheme.empty() && rest.starts_with("/")) {
    url.omit_host = true;
  }
  return SetPath(url, rest);
}

// Removes "." and ".." segments from the merge of `base` and `ref` (both
// encoded paths), RFC 3986 section 5.2. The result starts with '/' unless
// both are empty.
std::string ResolvePath(std::string_view base, std::string_view ref) {
  std::string merged;
  std::string_view full;
  if (ref.empty()) {
    full = base;
  } else if (ref[0] != '/') {
    size_t slash = base.rfind('/');
    merged.assign(slash == std::string_view::npos ? std::string_view() : base.substr(0, slash + 1));
    merged += ref;
    full = merged;
  } else {
    full = ref;
  }
  if (full.empty()) return {};

  std::string dst;
  dst.reserve(full.size() + 1);
  dst.push_back('/');
  bool first = true;
  bool found = true;
  std::string_view elem;
  std::string_view remaining = full;
  while (found) {
    size_t slash = remaining.find('/');
    found = slash != std::string_view::npos;
    elem = remaining.substr(0, slash);
    remaining = found ? remaining.substr(slash + 1) : std::string_view();
    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      size_t cut = std::string_view(dst).substr(1).rfind('/');
      dst.resize(cut == std::string_view::npos ? 1 : cut + 1);
      first = dst.size() == 1;
      continue;
    }
    if (!first) dst.push_back('/');
    dst += elem;
    first = false;
  }
  if (elem == "." || elem == "..") dst.push_back('/');
  // The leading '/' written above must not double one from the input.
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

// Sets the path from an encoding that is known to be valid.
void SetResolvedPath(Url& url, std::string_view p) {
  if (!SetPath(url, p).ok()) {
    url.path.assign(p);
    url.raw_path.clear();
  }
}

void ClearUser(Url& url) {
  url.has_user = false;
  url.has_password = false;
  url.username.clear();
  url.password.clear();
}

void CopyUser(Url& to, const Url& from) {
  to.has_user = from.has_user;
  to.has_password = from.has_password;
  to.username = from.username;
  to.password = from.password;
}

// Host and port of "host:port", "[v6]:port", "host" or "[v6]"; the port is
// split off only when it is valid, the brackets only when both are there.
void SplitHostPort(std::string_view host_port, std::string_view* host, std::string_view* port) {
  *host = host_port;
  *port = {};
  size_t colon = host_port.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(host_port.substr(colon))) {
    *host = host_port.substr(0, colon);
    *port = host_port.substr(colon + 1);
  }
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  }
}

}  // namespace

std::string Url::Hostname() const {
  std::string_view h, p;
  SplitHostPort(host, &h, &p);
  return std::string(h);
}

std::string Url::Port() const {
  std::string_view h, p;
  SplitHostPort(host, &h, &p);
  return std::string(p);
}

std::string Url::EscapedPath() const {
  if (!raw_path.empty() && ValidEncoded(raw_path, kPath)) {
    std::string decoded;
    if (Unescape(raw_path, kPath, &decoded).ok() && decoded == path) return raw_path;
  }
  if (path == "*") return path;  // a request target, left alone
  return Escape(path, kPath);
}

std::string Url::EscapedFragment() const {
  if (!raw_fragment.empty() && ValidEncoded(raw_fragment, kFragment)) {
    std::string decoded;
    if (Unescape(raw_fragment, kFragment, &decoded).ok() && decoded == fragment) {
      return raw_fragment;
    }
  }
  return Escape(fragment, kFragment);
}

std::string Url::String() const {
  std::string buf;
  buf.reserve(scheme.size() + opaque.size() + username.size() + password.size() + host.size() +
              path.size() + raw_query.size() + fragment.size() + 16);
  if (!scheme.empty()) {
    buf += scheme;
    buf += ':';
  }
  if (!opaque.empty()) {
    buf += opaque;
  } else {
    bool omitted = omit_host && host.empty() && !has_user;
    bool authority = (!scheme.empty() || !host.empty() || has_user) && !omitted;
    if (authority) {
      if (!host.empty() || !path.empty() || has_user) buf += "//";
      if (has_user) {
        AppendEscaped(buf, username, kUserPassword);
        if (has_password) {
          buf += ':';
          AppendEscaped(buf, password, kUserPassword);
        }
        buf += '@';
      }
      AppendEscaped(buf, host, kHost);
    }
    std::string escaped_path = EscapedPath();
    std::string_view p = escaped_path;
    if (!authority && p.starts_with("//") && (!scheme.empty() || !p.starts_with("///"))) {
      // Written plainly, the path would read back as an authority
      // ("http://evil/x" from the path "//evil/x", "//evil/x" alone too);
      // without a scheme, three slashes already read as a path.
      buf += "%2F";
      p.remove_prefix(1);
    }
    if (!p.empty() && p[0] != '/' && !host.empty()) buf += '/';
    if (buf.empty()) {
      // A first segment with a colon would read back as a scheme.
      std::string_view segment = p.substr(0, p.find('/'));
      if (segment.find(':') != std::string_view::npos) buf += "./";
    }
    buf += p;
  }
  if (force_query || !raw_query.empty()) {
    buf += '?';
    buf += raw_query;
  }
  if (!fragment.empty()) {
    buf += '#';
    buf += EscapedFragment();
  }
  return buf;
}

base::Result<Url> Parse(std::string_view raw) {
  size_t hash = raw.find('#');
  std::string_view without_fragment = raw.substr(0, hash);
  Url url;
  if (base::Status st = ParseWithoutFragment(without_fragment, url); !st.ok()) {
    return base::Status::Wrap("parse " + base::Quote(without_fragment), st);
  }
  if (hash != std::string_view::npos && hash + 1 < raw.size()) {
    if (base::Status st = SetFragment(url, raw.substr(hash + 1)); !st.ok()) {
      return base::Status::Wrap("parse " + base::Quote(raw), st);
    }
  }
  return url;
}

Url ResolveReference(const Url& base, const Url& ref) {
  Url url = ref;
  if (ref.scheme.empty()) url.scheme = base.scheme;
  if (!ref.scheme.empty() || !ref.host.empty() || ref.has_user) {
    // An absolute address or a network-path reference stands on its own.
    SetResolvedPath(url, ResolvePath(ref.EscapedPath(), ""));
    return url;
  }
  if (!ref.opaque.empty()) {
    ClearUser(url);
    url.host.clear();
    url.path.clear();
    return url;
  }
  if (ref.path.empty() && !ref.force_query && ref.raw_query.empty()) {
    // No path and no query: the base's query stays, and its fragment too
    // unless the reference brings its own.
    url.raw_query = base.raw_query;
    if (ref.fragment.empty()) {
      url.fragment = base.fragment;
      url.raw_fragment = base.raw_fragment;
    }
  }
  if (ref.path.empty() && !base.opaque.empty()) {
    url.opaque = base.opaque;
    ClearUser(url);
    url.host.clear();
    url.path.clear();
    return url;
  }
  url.host = base.host;
  CopyUser(url, base);
  SetResolvedPath(url, ResolvePath(base.EscapedPath(), ref.EscapedPath()));
  return url;
}

QueryPairs ParseQuery(std::string_view query, std::string* first_error) {
  QueryPairs pairs;
  auto note = [&](const base::Status& st) {
    if (first_error != nullptr && first_error->empty()) *first_error = st.message();
  };
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (item.find(';') != std::string_view::npos) {
      note(base::Status::Error("invalid semicolon separator in query"));
      continue;
    }
    if (item.empty()) continue;
    size_t eq = item.find('=');
    std::string_view raw_key = item.substr(0, eq);
    std::string_view raw_value =
        eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
    std::string key, value;
    if (base::Status st = Unescape(raw_key, kQueryComponent, &key); !st.ok()) {
      note(st);
      continue;
    }
    if (base::Status st = Unescape(raw_value, kQueryComponent, &value); !st.ok()) {
      note(st);
      continue;
    }
    pairs.emplace_back(std::move(key), std::move(value));
  }
  return pairs;
}

std::string EncodeQuery(QueryPairs pairs) {
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    AppendEscaped(out, key, kQueryComponent);
    out += '=';
    AppendEscaped(out, value, kQueryComponent);
  }
  return out;
}

std::string QueryEscape(std::string_view s) { return Escape(s, kQueryComponent); }

std::string PathEscape(std::string_view s) { return Escape(s, kPathSegment); }

base::Result<std::string> QueryUnescape(std::string_view s) {
  std::string out;
  if (base::Status st = Unescape(s, kQueryComponent, &out); !st.ok()) return st;
  return out;
}

base::Result<std::string> PathUnescape(std::string_view s) {
  std::string out;
  if (base::Status st = Unescape(s, kPathSegment, &out); !st.ok()) return st;
  return out;
}

std::string_view TrimTrailingSlashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace quorvel::url
