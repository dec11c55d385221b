// Cleaning and normalisation of SearXNG hits, and the canonical form of an
// address that the news workflow also uses to find repeated hits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "digest/sha256.h"
#include "url/url.h"

namespace quorvel::search {

// The steps every canonical address takes: scheme and host (with its port)
// lower-cased, the fragment dropped, tracking parameters removed and the
// query form-encoded again sorted by key, and trailing slashes removed from a
// path other than "/". A tracking parameter begins with "utm_" or is a name
// of the tracking table, in any letter case; query pairs that cannot be
// decoded are dropped. The path keeps its letter case and escaping; a bare
// "?" is kept.
void canonicalizeAddress(url::Url& address);
// The canonical form of a hit's address: http(s) with a host only, then
// canonicalizeAddress. Empty when the address is rejected.
std::string normalizeURL(std::string_view raw);
// Lower-cased host name of a normalised address, without port or brackets.
std::string sourceDomain(std::string_view normalized);
// Tags replaced by a blank, character references decoded, white space
// collapsed and trimmed.
std::string cleanText(std::string_view text);
// cleanText, then cut at a natural boundary within 700 code points.
std::string trimSnippet(std::string_view content);
// Letters and numbers lower-cased, white space as blanks, the rest dropped.
std::string normalizeTitle(std::string_view title);
// "title-" and the first 8 bytes of SHA-256(normalizeTitle(title)) in hex.
std::string titleClusterID(std::string_view title, const digest::Sha256Hasher& sha256);
// Trimmed, without empties and repeats, sorted by bytes.
std::vector<std::string> compactStrings(const std::vector<std::string>& values);

}  // namespace quorvel::search
