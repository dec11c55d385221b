// The JSON form of the research document: members in record order, the
// marked ones left out when empty.
#include "research/research.h"

namespace quorvel::research {

using json::WriteList;
using json::WriteNullableList;

// Successful and failed searches share this form. A success leaves "error" out; a failed search
// keeps its zero counts and "empty": false and adds the message.
void WriteJson(json::Writer& w, const QueryLog& log) {
  w.BeginObject();
  json::WriteText(w, "query", log.query);
  json::WriteInt(w, "rawResultCount", log.raw_result_count);
  json::WriteInt(w, "resultCount", log.result_count);
  json::WriteBool(w, "empty", log.empty);
  json::WriteInt(w, "elapsedMs", log.elapsed_ms);
  // An unset list is written as null and a present but empty one as [], so readers can tell "not
  // reported" from "none".
  WriteNullableList(w, "unresponsiveEngines", log.unresponsive_engines);
  json::WriteOptionalText(w, "error", log.error);
  w.EndObject();
}

// A search error carries the query and no url, a fetch error the url and no query; the one that is
// empty leaves no member behind.
void WriteJson(json::Writer& w, const ResearchError& error) {
  w.BeginObject();
  json::WriteText(w, "stage", error.stage);
  json::WriteOptionalText(w, "query", error.query);
  json::WriteOptionalText(w, "url", error.url);
  json::WriteText(w, "error", error.error);
  w.EndObject();
}

// The two counts give the lengths of the page's full lists, while the lists beside them may be
// cut. With 6 authors and a limit of 4, the array holds 4, authorsCount is 6 and authorsTruncated
// is true.
void WriteJson(json::Writer& w, const StorySource& s) {
  w.BeginObject();
  json::WriteText(w, "url", s.url);
  json::WriteText(w, "canonicalUrl", s.canonical_url);
  json::WriteText(w, "sourceDomain", s.source_domain);
  json::WriteText(w, "registrableDomain", s.registrable_domain);
  json::WriteText(w, "publisher", s.publisher);
  WriteNullableList(w, "authors", s.authors);
  json::WriteInt(w, "authorsCount", s.authors_count);
  json::WriteBool(w, "authorsTruncated", s.authors_truncated);
  json::WriteText(w, "publishedAt", s.published_at);
  json::WriteText(w, "modifiedAt", s.modified_at);
  WriteNullableList(w, "dateEvidence", s.date_evidence);
  json::WriteInt(w, "dateEvidenceCount", s.date_evidence_count);
  json::WriteBool(w, "dateEvidenceTruncated", s.date_evidence_truncated);
  // The enum goes out as its name, such as "high" for kHigh.
  json::WriteText(w, "dateConfidence", htmlread::DateConfidenceName(s.date_confidence));
  json::WriteBool(w, "dateConflict", s.date_conflict);
  json::WriteText(w, "excerpt", s.excerpt);
  w.EndObject();
}

void WriteJson(json::Writer& w, const Story& story) {
  w.BeginObject();
  json::WriteText(w, "title", story.title);
  json::WriteText(w, "titleClusterId", story.title_cluster_id);
  json::WriteText(w, "publishedAt", story.published_at);
  WriteList(w, "sources", story.sources);
  json::WriteInt(w, "distinctDomains", story.distinct_domains);
  json::WriteInt(w, "sourceCount", story.source_count);
  json::WriteInt(w, "excerptSourceCount", story.excerpt_source_count);
  json::WriteBool(w, "excerptsTruncated", story.excerpts_truncated);
  w.EndObject();
}

// A candidate whose page could not be read has no date, so publishedAt is missing from its entry
// instead of being an empty string.
void WriteJson(json::Writer& w, const RejectedCandidate& r) {
  w.BeginObject();
  json::WriteText(w, "title", r.title);
  json::WriteText(w, "url", r.url);
  json::WriteText(w, "sourceDomain", r.source_domain);
  json::WriteOptionalText(w, "publishedAt", r.published_at);
  json::WriteText(w, "reason", r.reason);
  json::WriteOptionalText(w, "detail", r.detail);
  w.EndObject();
}

void WriteJson(json::Writer& w, const AppliedLimits& l) {
  w.BeginObject();
  json::WriteInt(w, "maxStories", l.max_stories);
  json::WriteInt(w, "maxCandidates", l.max_candidates);
  json::WriteInt(w, "excerptCharacters", l.excerpt_characters);
  json::WriteInt(w, "excerptSourcesPerStory", l.excerpt_sources_per_story);
  json::WriteInt(w, "authorsPerSource", l.authors_per_source);
  json::WriteInt(w, "dateEvidencePerSource", l.date_evidence_per_source);
  json::WriteInt(w, "rejectedExamples", l.rejected_examples);
  w.EndObject();
}

void WriteJson(json::Writer& w, const OutputBudget& b) {
  w.BeginObject();
  json::WriteText(w, "mode", b.mode);
  json::WriteInt(w, "limitBytes", b.limit_bytes);
  // A target of 0 means the mode has none, and the member is then left out. The integer has no
  // optional writer here, hence the explicit test.
  if (b.target_bytes != 0) json::WriteInt(w, "targetBytes", b.target_bytes);
  // This number is part of the text it measures: the tests expect it to equal the length of the
  // whole encoded document, its own digits included.
  json::WriteInt(w, "returnedBytes", b.returned_bytes);
  json::WriteBool(w, "truncated", b.truncated);
  w.EndObject();
}

// Tests search the encoded text for runs of neighbouring members, so moving a line here changes
// the output they pin down.
void WriteJson(json::Writer& w, const Response& r) {
  w.BeginObject();
  json::WriteText(w, "notice", r.notice);
  json::WriteText(w, "retrievedAt", r.retrieved_at);
  json::WriteText(w, "cutoff", r.cutoff);
  json::WriteInt(w, "freshnessHours", r.freshness_hours);
  json::WriteText(w, "approximateTimeRange", r.approximate_time_range);
  json::WriteInt(w, "elapsedMs", r.elapsed_ms);
  // These four go through the plain list writer, so a call without errors or stories still shows
  // [] and not null.
  WriteList(w, "queryLog", r.query_log);
  WriteList(w, "errors", r.errors);
  WriteList(w, "stories", r.stories);
  WriteList(w, "rejected", r.rejected);
  json::WriteInt(w, "distinctDomains", r.distinct_domains);
  json::WriteInt(w, "candidateCount", r.candidate_count);
  json::WriteInt(w, "fetchedCount", r.fetched_count);
  json::WriteBool(w, "empty", r.empty);
  json::WriteBool(w, "truncated", r.truncated);
  json::WriteText(w, "responseMode", r.response_mode);
  // A nested object needs its key first, because the overload that follows writes just the value.
  w.Key("appliedLimits");
  WriteJson(w, r.applied_limits);
  w.Key("outputBudget");
  WriteJson(w, r.output_budget);
  w.Key("rejectedCounts");
  // The reasons are data, not fixed members, so the object is built by hand. The map is sorted,
  // which gives a stable order of reasons, and an empty map gives {}.
  w.BeginObject();
  for (const auto& [reason, count] : r.rejected_counts) json::WriteInt(w, reason.c_str(), count);
  w.EndObject();
  json::WriteInt(w, "rejectedCount", r.rejected_count);
  json::WriteBool(w, "rejectedTruncated", r.rejected_truncated);
  w.EndObject();
}

}  // namespace quorvel::research
