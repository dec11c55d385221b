/*
 * Brings the addresses and texts of search hits into forms that can be compared as plain strings.
 * normalizeURL parses an address, passes it through canonicalizeAddress and returns the text that
 * sourceDomain later takes the host from. Titles and snippets go through cleanText, and
 * titleClusterID hashes what normalizeTitle leaves of a title. A rejected address comes back as an
 * empty string, so callers must test for that.
 */
#include "search/normalize.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include <re2/re2.h>

#include "htmlent/htmlent.h"
#include "search/search.h"
#include "textutil/textutil.h"
#include "unicode/unicode.h"
#include "url/url.h"

namespace quorvel::search {
namespace {

// The tracking table: query keys removed besides every key that begins with
// "utm_". Read-only.
constexpr std::array<std::string_view, 8> kTrackingParams = {
    "fbclid", "gclid", "dclid", "msclkid", "mc_cid", "mc_eid", "igshid", "yclid"};

// The tag pattern, compiled once. Latin-1 mode makes every byte one
// character, so invalid UTF-8 inside a tag never stops a match.
const RE2& TagPattern() {
  // Initialised on the first call, which C++ makes thread-safe, and never deleted, so the pattern
  // stays usable while other statics are destroyed.
  static const RE2* const pattern = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    return new RE2("<[^>]*>", options);
  }();
  return *pattern;
}

bool IsTrackingParameter(std::string_view key) {
  std::string lower = unicode::ToLower(key);
  if (lower.rfind("utm_", 0) == 0) return true;
  return std::find(kTrackingParams.begin(), kTrackingParams.end(), lower) != kTrackingParams.end();
}

}  // namespace

void canonicalizeAddress(url::Url& u) {
  u.scheme = unicode::ToLower(u.scheme);
  u.host = unicode::ToLower(u.host);
  u.fragment.clear();
  u.raw_fragment.clear();
  url::QueryPairs pairs = url::ParseQuery(u.raw_query);
  std::erase_if(pairs, [](const auto& pair) { return IsTrackingParameter(pair.first); });
  u.raw_query = url::EncodeQuery(std::move(pairs));
  if (u.path != "/") {
    u.path = std::string(url::TrimTrailingSlashes(u.path));
    // Trim the escaped form alike so that the path keeps its escaping.
    if (!u.raw_path.empty()) u.raw_path = std::string(url::TrimTrailingSlashes(u.raw_path));
  }
}

std::string normalizeURL(std::string_view raw) {
  base::Result<url::Url> parsed = url::Parse(raw);
  if (!parsed.ok()) return "";
  url::Url u = std::move(*parsed);
  if (u.Hostname().empty()) return "";
  canonicalizeAddress(u);  // lower-cases the scheme it checks
  if (u.scheme != "http" && u.scheme != "https") return "";
  return u.String();
}

std::string sourceDomain(std::string_view normalized) {
  base::Result<url::Url> parsed = url::Parse(normalized);
  if (!parsed.ok()) return "";
  return unicode::ToLower(parsed->Hostname());
}

std::string cleanText(std::string_view text) {
  std::string s(text);
  // Tags go before references are decoded, so an escaped "&lt;b&gt;" survives as the text "<b>".
  // The blank keeps "one<br>two" from becoming one word.
  RE2::GlobalReplace(&s, TagPattern(), " ");
  return unicode::CollapseSpace(htmlent::DecodeCharRefs(s));
}

std::string trimSnippet(std::string_view content) {
  return textutil::TruncateBoundary(cleanText(content), kSnippetLimit).text;
}

std::string normalizeTitle(std::string_view title) {
  std::string collapsed = unicode::CollapseSpace(title);
  std::string out;
  out.reserve(collapsed.size());
  size_t pos = 0;
  while (pos < collapsed.size()) {
    char32_t c = unicode::DecodeRune(collapsed, pos);
    if (unicode::IsLetterOrNumber(c)) {
      unicode::AppendRune(out, unicode::ToLower(c));
    } else if (unicode::IsSpace(c)) {
      // Blanks around dropped characters are not merged again: "C++ & Rust" gives "c", two blanks
      // and "rust". Merging them would change existing cluster ids.
      out.push_back(' ');
    }
  }
  return out;
}

std::string titleClusterID(std::string_view title, const digest::Sha256Hasher& sha256) {
  digest::Sha256Digest digest = sha256.Digest(normalizeTitle(title));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "title-";
  // Eight bytes give 16 hex digits, so an id has 22 characters.
  for (int i = 0; i < 8; ++i) {
    id.push_back(kHex[digest[i] >> 4]);
    id.push_back(kHex[digest[i] & 15]);
  }
  return id;
}

std::vector<std::string> compactStrings(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  // The views point into `values`, which outlives the set; views into `out` could dangle when it
  // grows.
  std::unordered_set<std::string_view> seen;
  for (const std::string& value : values) {
    std::string_view trimmed = unicode::TrimSpace(value);
    if (trimmed.empty() || !seen.insert(trimmed).second) continue;
    out.emplace_back(trimmed);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace quorvel::search
