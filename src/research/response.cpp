// The JSON form of the research document: members in record order, the
// marked ones left out when empty.
#include "research/research.h"

namespace quorvel::research {

using fetch::WriteJson;  // date evidence, written as web_fetch writes it

namespace {

void Text(json::Writer& w, const char* key, const std::string& value) {
  w.Key(key);
  w.String(value);
}

void OptionalText(json::Writer& w, const char* key, const std::string& value) {
  if (!value.empty()) Text(w, key, value);
}

void Int(json::Writer& w, const char* key, int64_t value) {
  w.Key(key);
  w.Int(value);
}

void Bool(json::Writer& w, const char* key, bool value) {
  w.Key(key);
  w.Bool(value);
}

template <typename T>
void List(json::Writer& w, const char* key, const std::vector<T>& items) {
  w.Key(key);
  w.BeginArray();
  for (const T& item : items) {
    if constexpr (std::is_same_v<T, std::string>) {
      w.String(item);
    } else {
      WriteJson(w, item);
    }
  }
  w.EndArray();
}

template <typename T>
void NullableList(json::Writer& w, const char* key, const std::optional<std::vector<T>>& items) {
  if (items) {
    List(w, key, *items);
  } else {
    w.Key(key);
    w.Null();
  }
}

}  // namespace

void WriteJson(json::Writer& w, const QueryLog& log) {
  w.BeginObject();
  Text(w, "query", log.query);
  Int(w, "rawResultCount", log.raw_result_count);
  Int(w, "resultCount", log.result_count);
  Bool(w, "empty", log.empty);
  Int(w, "elapsedMs", log.elapsed_ms);
  NullableList(w, "unresponsiveEngines", log.unresponsive_engines);
  OptionalText(w, "error", log.error);
  w.EndObject();
}

void WriteJson(json::Writer& w, const ResearchError& error) {
  w.BeginObject();
  Text(w, "stage", error.stage);
  OptionalText(w, "query", error.query);
  OptionalText(w, "url", error.url);
  Text(w, "error", error.error);
  w.EndObject();
}

void WriteJson(json::Writer& w, const StorySource& s) {
  w.BeginObject();
  Text(w, "url", s.url);
  Text(w, "canonicalUrl", s.canonical_url);
  Text(w, "sourceDomain", s.source_domain);
  Text(w, "registrableDomain", s.registrable_domain);
  Text(w, "publisher", s.publisher);
  NullableList(w, "authors", s.authors);
  Int(w, "authorsCount", s.authors_count);
  Bool(w, "authorsTruncated", s.authors_truncated);
  Text(w, "publishedAt", s.published_at);
  Text(w, "modifiedAt", s.modified_at);
  NullableList(w, "dateEvidence", s.date_evidence);
  Int(w, "dateEvidenceCount", s.date_evidence_count);
  Bool(w, "dateEvidenceTruncated", s.date_evidence_truncated);
  Text(w, "dateConfidence", s.date_confidence);
  Bool(w, "dateConflict", s.date_conflict);
  Text(w, "excerpt", s.excerpt);
  w.EndObject();
}

void WriteJson(json::Writer& w, const Story& story) {
  w.BeginObject();
  Text(w, "title", story.title);
  Text(w, "titleClusterId", story.title_cluster_id);
  Text(w, "publishedAt", story.published_at);
  List(w, "sources", story.sources);
  Int(w, "distinctDomains", story.distinct_domains);
  Int(w, "sourceCount", story.source_count);
  Int(w, "excerptSourceCount", story.excerpt_source_count);
  Bool(w, "excerptsTruncated", story.excerpts_truncated);
  w.EndObject();
}

void WriteJson(json::Writer& w, const RejectedCandidate& r) {
  w.BeginObject();
  Text(w, "title", r.title);
  Text(w, "url", r.url);
  Text(w, "sourceDomain", r.source_domain);
  OptionalText(w, "publishedAt", r.published_at);
  Text(w, "reason", r.reason);
  OptionalText(w, "detail", r.detail);
  w.EndObject();
}

void WriteJson(json::Writer& w, const AppliedLimits& l) {
  w.BeginObject();
  Int(w, "maxStories", l.max_stories);
  Int(w, "maxCandidates", l.max_candidates);
  Int(w, "excerptCharacters", l.excerpt_characters);
  Int(w, "excerptSourcesPerStory", l.excerpt_sources_per_story);
  Int(w, "authorsPerSource", l.authors_per_source);
  Int(w, "dateEvidencePerSource", l.date_evidence_per_source);
  Int(w, "rejectedExamples", l.rejected_examples);
  w.EndObject();
}

void WriteJson(json::Writer& w, const OutputBudget& b) {
  w.BeginObject();
  Text(w, "mode", b.mode);
  Int(w, "limitBytes", b.limit_bytes);
  if (b.target_bytes != 0) Int(w, "targetBytes", b.target_bytes);
  Int(w, "returnedBytes", b.returned_bytes);
  Bool(w, "truncated", b.truncated);
  w.EndObject();
}

void WriteJson(json::Writer& w, const Response& r) {
  w.BeginObject();
  Text(w, "notice", r.notice);
  Text(w, "retrievedAt", r.retrieved_at);
  Text(w, "cutoff", r.cutoff);
  Int(w, "freshnessHours", r.freshness_hours);
  Text(w, "approximateTimeRange", r.approximate_time_range);
  Int(w, "elapsedMs", r.elapsed_ms);
  List(w, "queryLog", r.query_log);
  List(w, "errors", r.errors);
  List(w, "stories", r.stories);
  List(w, "rejected", r.rejected);
  Int(w, "distinctDomains", r.distinct_domains);
  Int(w, "candidateCount", r.candidate_count);
  Int(w, "fetchedCount", r.fetched_count);
  Bool(w, "empty", r.empty);
  Bool(w, "truncated", r.truncated);
  Text(w, "responseMode", r.response_mode);
  w.Key("appliedLimits");
  WriteJson(w, r.applied_limits);
  w.Key("outputBudget");
  WriteJson(w, r.output_budget);
  w.Key("rejectedCounts");
  w.BeginObject();
  for (const auto& [reason, count] : r.rejected_counts) Int(w, reason.c_str(), count);
  w.EndObject();
  Int(w, "rejectedCount", r.rejected_count);
  Bool(w, "rejectedTruncated", r.rejected_truncated);
  w.EndObject();
}

}  // namespace quorvel::research
