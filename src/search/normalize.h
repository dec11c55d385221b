// Cleaning and normalisation of SearXNG hits. Used only by Client::Search
// (and its tests and fuzz target).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "digest/sha256.h"

namespace quorvel::search {

// The canonical form of a hit's address: http(s) with a host only, scheme and
// host lower-cased, no fragment, tracking parameters removed, the query
// sorted, trailing slashes dropped from a path other than "/". Empty when the
// address is rejected.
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
