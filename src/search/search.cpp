/*
 * Runs a search against SearXNG and turns the answer into a size-limited document. Client::Search
 * validates the parameters, builds the address, fetches it, turns away bad statuses and oversized
 * bodies, and hands the rest to buildResponse. That function decodes the body, lets MakeHit clean
 * or skip each raw hit, and appends hits until the result limit or the output size is reached. The
 * WriteJson overloads produce the encoding that is measured against that size, so a change to them
 * also changes how many hits fit.
 */
#include "search/search.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "search/document.h"
#include "search/normalize.h"
#include "json/reindent.h"
#include "search/raw.h"
#include "textutil/textutil.h"
#include "unicode/unicode.h"

namespace quorvel::search {
namespace {

using json::WriteBool;
using json::WriteInt;
using json::WriteOptionalText;
using json::WriteText;

template <size_t N>
bool OneOf(std::string_view value, const char* const (&words)[N]) {
  // Compares contents, not pointers, because `value` is a string_view. The match is exact, so
  // "Day" does not pass for "day".
  return std::find(std::begin(words), std::end(words), value) != std::end(words);
}

// The "error" member of SearXNG's JSON answer to a request it refuses (a bad
// parameter), cut to kMaxRefusalChars; empty when the body carries none.
std::string refusalText(std::string_view body) {
  // An oversized body is not parsed at all; the caller then reports the status alone.
  if (static_cast<int64_t>(body.size()) > kMaxBodyBytes) return "";
  base::Result<nlohmann::json> doc = json::Decode(body);
  if (!doc.ok() || !doc->is_object()) return "";
  auto error = doc->find("error");
  if (error == doc->end() || !error->is_string()) return "";
  textutil::Truncation cut = textutil::TruncateBoundary(error->get_ref<const std::string&>(), kMaxRefusalChars);
  // The dots come on top of the cut text, so they are not counted in kMaxRefusalChars.
  return cut.truncated ? cut.text + "..." : cut.text;
}

// A status outside 2xx, with what a user can do about the ones SearXNG's own
// settings cause: a password, JSON switched off (search.formats), and its
// limiter, which refuses JSON clients whatever headers they send.
base::Status refusal(int status, std::string_view body) {
  std::string message = "SearXNG returned HTTP " + std::to_string(status);
  switch (status) {
    case 401:
      return base::Status::Error(message + " (check -searxng-user and " + kPasswordVariable + ")");
    case 403:
      return base::Status::Error(message + " (SearXNG answers JSON only when search.formats in its "
                                           "settings.yml lists json)");
    case 429:
      return base::Status::Error(message + " (SearXNG's limiter refused this machine: turn "
                                           "server.limiter off in settings.yml, or list this machine's "
                                           "address in pass_ip in limiter.toml)");
    case 400: {
      std::string said = refusalText(body);
      if (!said.empty()) return base::Status::Error(message + ": " + base::Quote(said));
      // Without a readable reason, a 400 gets the same bare message as a status that has no case
      // here.
      break;
    }
  }
  return base::Status::Error(message);
}

}  // namespace

void WriteJson(json::Writer& w, const EngineDiagnostic& d) {
  w.BeginObject();
  WriteText(w, "engine", d.engine);
  WriteOptionalText(w, "error", d.error);
  w.EndObject();
}

void WriteJson(json::Writer& w, const AppliedFreshness& f) {
  w.BeginObject();
  WriteOptionalText(w, "timeRange", f.time_range);
  WriteOptionalText(w, "publishedAfter", f.published_after);
  WriteOptionalText(w, "publishedBefore", f.published_before);
  WriteBool(w, "requirePublishedDate", f.require_published_date);
  w.EndObject();
}

void WriteJson(json::Writer& w, const Result& r) {
  w.BeginObject();
  WriteInt(w, "rank", r.rank);
  WriteText(w, "title", r.title);
  WriteText(w, "url", r.url);
  WriteOptionalText(w, "snippet", r.snippet);
  // An empty engine list leaves the member out. The score below is tested for presence, not for
  // its value, so a score of 0 is still written.
  if (!r.engines.empty()) json::WriteList(w, "engines", r.engines);
  if (r.score) {
    w.Key("score");
    w.Double(*r.score);
  }
  WriteOptionalText(w, "publishedDate", r.published_date);
  WriteText(w, "sourceDomain", r.source_domain);
  WriteOptionalText(w, "publishedAt", r.published_at);
  WriteOptionalText(w, "publishedAtSource", r.published_at_source);
  WriteBool(w, "dateVerified", r.date_verified);
  WriteText(w, "titleClusterId", r.title_cluster_id);
  w.EndObject();
}

void WriteJson(json::Writer& w, const Response& r) {
  w.BeginObject();
  WriteText(w, "notice", r.notice);
  WriteText(w, "query", r.query);
  json::WriteList(w, "results", r.results);
  WriteInt(w, "rawResultCount", r.raw_result_count);
  // Both spellings of the count are written, and populateMetadata gives them the same value.
  // rawResultCount above differs: it counts the hits before any were skipped.
  WriteInt(w, "result_count", r.result_count);
  WriteInt(w, "resultCount", r.structured_result_count);
  WriteBool(w, "empty", r.empty);
  json::WriteNullableList(w, "unresponsiveEngines", r.unresponsive_engines);
  WriteInt(w, "elapsedMs", r.elapsed_ms);
  WriteText(w, "retrievedAt", r.retrieved_at);
  w.Key("freshness");
  WriteJson(w, r.freshness);
  WriteBool(w, "truncated", r.truncated);
  WriteInt(w, "returned_characters", r.returned_characters);
  WriteInt(w, "approximate_tokens", r.approximate_tokens);
  w.EndObject();
}

std::string encodeResponse(const Response& response) {
  // buildResponse measures the document with this very encoding. Writing the answer in another
  // way, for example indented, would void its size check.
  json::Writer w;
  WriteJson(w, response);
  return w.Take();
}

base::Status validateDateBounds(const Params& params, validatedParams* out) {
  auto read = [](const char* name, std::string_view text,
                 std::optional<dateutil::Instant>* bound) -> base::Status {
    std::string_view trimmed = unicode::TrimSpace(text);
    // A blank bound counts as not given: `bound` stays unset and no error is raised.
    if (trimmed.empty()) return {};
    std::string error;
    std::optional<dateutil::Instant> instant = dateutil::ParseRFC3339(trimmed, &error);
    if (!instant) {
      return base::Status::Wrap(std::string(name) + " must be RFC3339", base::Status::Error(error));
    }
    *bound = instant;
    return {};
  };
  if (base::Status s = read("published_after", params.published_after, &out->published_after); !s.ok()) return s;
  if (base::Status s = read("published_before", params.published_before, &out->published_before); !s.ok()) {
    return s;
  }
  // Equal bounds are refused too. MakeHit treats both as exclusive, so no date could lie strictly
  // between two equal instants.
  if (out->published_after && out->published_before && !(*out->published_after < *out->published_before)) {
    return base::Status::Error("published_after must be before published_before");
  }
  return {};
}

base::Result<validatedParams> validateParams(const Params& params, int64_t default_limit) {
  validatedParams v;
  v.query = std::string(unicode::TrimSpace(params.query));
  if (v.query.empty()) return base::Status::Error("query must not be empty");
  // Zero means "not given" and takes the default, while a negative number reaches the range check
  // and fails. The page below works the same way, with 1 as its default.
  v.limit = params.max_results == 0 ? default_limit : params.max_results;
  if (v.limit < 1 || v.limit > kMaxResultsLimit) {
    return base::Status::Error("max_results must be between 1 and " + std::to_string(kMaxResultsLimit));
  }
  v.page = params.page == 0 ? 1 : params.page;
  if (v.page < 1 || v.page > kMaxPage) {
    return base::Status::Error("page must be between 1 and " + std::to_string(kMaxPage));
  }
  const std::string& tr = params.time_range;
  if (!tr.empty() && !OneOf(tr, kTimeRanges)) {
    return base::Status::Error("time_range must be day, month, or year");
  }
  const std::string& cat = params.category;
  if (!cat.empty() && !OneOf(cat, kCategories)) {
    return base::Status::Error("category must be general or news");
  }
  // Fills the two bounds in `v` directly. The language is copied afterwards without a check of its
  // own and goes to SearXNG as the caller wrote it.
  if (base::Status s = validateDateBounds(params, &v); !s.ok()) return s;
  v.language = params.language;
  v.time_range = tr;
  v.category = cat;
  v.require_published_date = params.require_published_date;
  return v;
}

url::Url requestURL(const url::Url& base, const validatedParams& p) {
  url::Url endpoint = base;
  // Trimming first avoids a double slash: the base paths "/searx" and "/searx/" both give
  // "/searx/search".
  endpoint.path = std::string(url::TrimTrailingSlashes(endpoint.path)) + "/search";
  url::QueryPairs query = {{"q", p.query}, {"format", "json"}, {"pageno", std::to_string(p.page)}};
  if (!p.language.empty()) query.emplace_back("language", p.language);
  if (!p.time_range.empty()) query.emplace_back("time_range", p.time_range);
  if (!p.category.empty()) query.emplace_back("categories", p.category);
  // Replaces any query the base address carried. Page 2 of a search for "cats" with no other
  // options gives "format=json&pageno=2&q=cats".
  endpoint.raw_query = url::EncodeQuery(std::move(query));
  endpoint.force_query = false;
  return endpoint;
}

void populateMetadata(Response& r) {
  r.result_count = static_cast<int64_t>(r.results.size());
  r.structured_result_count = r.result_count;
  int64_t characters = 0;
  std::string text;
  for (const Result& hit : r.results) {
    // Only title and snippet count, in code points and without the line breaks added to `text`. A
    // title "Rust" with the snippet "Fast" counts 8 characters, while the token estimate reads a
    // text of 10.
    characters += textutil::RuneCount(hit.title) + textutil::RuneCount(hit.snippet);
    text += hit.title;
    text += '\n';
    text += hit.snippet;
    text += '\n';
  }
  r.returned_characters = characters;
  r.approximate_tokens = textutil::EstimateTokens(text);
}

void finishResponse(Response& r, std::chrono::steady_clock::time_point start) {
  // Reads the current hit list, so this has to run again after a hit is added or removed. The
  // elapsed time comes from the steady clock, which adjustments of the system time do not disturb;
  // retrievedAt needs the calendar time instead.
  r.empty = r.results.empty();
  auto elapsed = std::chrono::steady_clock::now() - start;
  r.elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  r.retrieved_at = dateutil::Format(dateutil::Now());
}

namespace {

// One raw hit of SearXNG's results, cleaned and checked: the finished hit,
// or nullopt when it is skipped.
// `seen` holds the addresses of accepted hits.
std::optional<Result> MakeHit(rawResult& raw, const validatedParams& p,
                              const std::unordered_set<std::string>& seen,
                              const digest::Sha256Hasher& sha256) {
  std::string_view trimmed_url = unicode::TrimSpace(raw.url);
  if (trimmed_url.empty()) return std::nullopt;
  std::string normalized = normalizeURL(trimmed_url);
  if (normalized.empty()) return std::nullopt;
  std::string title = cleanText(raw.title);
  if (title.empty()) return std::nullopt;
  // Compares canonical addresses, so two links that differ only in tracking parameters or fragment
  // count as one. Since only accepted hits are in `seen`, a copy rejected for its date does not
  // block a later copy with a suitable one.
  if (seen.contains(normalized)) return std::nullopt;
  std::string published_date(unicode::TrimSpace(raw.published_date));
  std::optional<dateutil::Instant> date = dateutil::Parse(published_date);
  // Both bounds are exclusive: a hit dated exactly at published_after is skipped. A hit whose date
  // is missing or unreadable passes even when bounds are set, unless require_published_date is on.
  if (date) {
    if (p.published_after && !(*date > *p.published_after)) return std::nullopt;
    if (p.published_before && !(*date < *p.published_before)) return std::nullopt;
  } else if (p.require_published_date) {
    return std::nullopt;
  }
  Result hit;
  hit.title = std::move(title);
  // Must come before the next line, which moves `normalized` away. In the same way the cluster id
  // is taken from hit.title, because `title` has already been moved from.
  hit.source_domain = sourceDomain(normalized);
  hit.url = std::move(normalized);
  hit.snippet = trimSnippet(raw.content);
  hit.engines = compactStrings(raw.engines);
  hit.score = raw.score;
  hit.published_date = std::move(published_date);
  hit.title_cluster_id = titleClusterID(hit.title, sha256);
  if (date) {
    // Set only when the date could be parsed; published_date keeps SearXNG's own trimmed text in
    // either case.
    hit.published_at = dateutil::Format(*date);
    hit.published_at_source = "searxng_index";
  }
  hit.date_verified = false;
  return hit;
}

}  // namespace

base::Result<Response> buildResponse(std::string_view body, const validatedParams& p,
                                     std::chrono::steady_clock::time_point start,
                                     int64_t max_output_size) {
  base::Result<rawResponse> raw = decodeRawResponse(body);
  if (!raw.ok()) return base::Status::Wrap("SearXNG returned invalid JSON", raw.status());
  base::Result<const digest::Sha256Hasher*> sha256 = digest::Sha256();
  if (!sha256.ok()) return sha256.status();

  Response doc;
  doc.notice = kNotice;
  doc.query = p.query;
  // Taken before the loop, so it includes the hits that are skipped or cut off later.
  doc.raw_result_count = static_cast<int64_t>(raw->results.size());
  doc.unresponsive_engines = parseUnresponsiveEngines(raw->unresponsive_engines);
  doc.freshness.time_range = p.time_range;
  if (p.published_after) doc.freshness.published_after = dateutil::Format(*p.published_after);
  if (p.published_before) doc.freshness.published_before = dateutil::Format(*p.published_before);
  doc.freshness.require_published_date = p.require_published_date;

  std::unordered_set<std::string> seen;
  for (rawResult& item : raw->results) {
    std::optional<Result> hit = MakeHit(item, p, seen, **sha256);
    if (!hit) continue;
    // Tested only after MakeHit has accepted the item, so `truncated` means that a further usable
    // hit existed. With a limit of 2 and three raw hits, a third that repeats the first leaves it
    // false.
    if (static_cast<int64_t>(doc.results.size()) >= p.limit) {
      doc.truncated = true;
      break;
    }
    hit->rank = static_cast<int64_t>(doc.results.size()) + 1;
    // Trial: the document with this hit appended must still fit.
    doc.results.push_back(std::move(*hit));
    // The counts, time and date are part of the encoded text, so they must be current before the
    // size is measured.
    populateMetadata(doc);
    finishResponse(doc, start);
    if (static_cast<int64_t>(encodeResponse(doc).size()) > max_output_size) {
      // The first hit that does not fit ends the list; later, shorter ones are not tried, so the
      // results stay an unbroken run from the top of the ranking.
      doc.results.pop_back();
      doc.truncated = true;
      break;
    }
    // `hit` was moved from, so the address is read back from the list. It is recorded only once
    // the hit is known to stay.
    seen.insert(doc.results.back().url);
  }
  // Needed when the loop added nothing, and after a pop_back, which leaves the counts one hit too
  // high.
  populateMetadata(doc);
  finishResponse(doc, start);
  // The size can still grow after the last trial, for instance when elapsedMs goes from 999 to
  // 1000 and gains a digit. Each pass drops the last hit, so the loop ends; if the document is too
  // large even without hits, the search fails.
  while (static_cast<int64_t>(encodeResponse(doc).size()) > max_output_size) {
    if (doc.results.empty()) return base::Status::Error("SearXNG results exceeded the output limit");
    doc.results.pop_back();
    doc.truncated = true;
    populateMetadata(doc);
    finishResponse(doc, start);
  }
  return doc;
}

base::Result<std::shared_ptr<const Client>> New(url::Url base_url,
                                                std::shared_ptr<const http::Client> http_client,
                                                int64_t default_limit) {
  // Checked here because validateParams puts this default in place of a zero max_results; a bad
  // default would otherwise fail each such search.
  if (default_limit < 1 || default_limit > kMaxResultsLimit) {
    return base::Status::Error("default max results must be between 1 and " +
                               std::to_string(kMaxResultsLimit));
  }
  if (!http_client) return base::Status::Error("HTTP client is required");
  std::shared_ptr<Client> client(new Client());
  // Both forms of the path are trimmed alike, so that the plain and the escaped one keep matching.
  base_url.path = std::string(url::TrimTrailingSlashes(base_url.path));
  base_url.raw_path = std::string(url::TrimTrailingSlashes(base_url.raw_path));
  client->base_url_ = std::move(base_url);
  client->http_client_ = std::move(http_client);
  client->default_limit_ = default_limit;
  client->max_output_size_ = kMaxOutputSize;
  return std::shared_ptr<const Client>(std::move(client));
}

base::Result<Response> Client::Search(const base::CancelToken& cancel, const Params& params) const {
  // Taken before validation, so elapsedMs covers the request as well as the processing of the
  // answer.
  const auto start = std::chrono::steady_clock::now();
  base::Result<validatedParams> p = validateParams(params, default_limit_);
  if (!p.ok()) return p.status();

  http::Request request;
  request.url = requestURL(base_url_, *p);
  request.headers = {{"Accept", "application/json"}, {"User-Agent", http::kProductToken}};
  // The extra byte lets the size check below tell a body of exactly kMaxBodyBytes, which is
  // accepted, from a longer one.
  request.max_body_bytes = kMaxBodyBytes + 1;
  base::Result<http::Response> response = http_client_->Get(cancel, request);
  if (!response.ok()) {
    // The proxy's failure concerns no search in particular; it stands alone.
    if (response.status().kind() == base::ErrorKind::kProxy) return response.status();
    return base::Status::Wrap("SearXNG request failed", response.status());
  }
  // The status is judged before the size, so an oversized error page is still reported by its HTTP
  // status.
  if (response->status < 200 || response->status > 299) return refusal(response->status, response->body);
  if (static_cast<int64_t>(response->body.size()) > kMaxBodyBytes) {
    return base::Status::Error("SearXNG response is too large");
  }
  return buildResponse(response->body, *p, start, max_output_size_);
}

}  // namespace quorvel::search
