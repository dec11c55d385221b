/*
 * Writes a page result as one JSON object into the caller's writer, key by key in a fixed order.
 * Two local helpers pair a key with its text or number. The object is opened and closed here, so
 * the writer must stand where a value may begin.
 */
#include "fetch/result.h"

namespace quorvel::fetch {

void WriteJson(json::Writer& w, const Result& r) {
  auto text = [&](const char* key, const std::string& value) {
    w.Key(key);
    w.String(value);
  };
  auto integer = [&](const char* key, int64_t value) {
    w.Key(key);
    w.Int(value);
  };
  w.BeginObject();
  text("notice", r.notice);
  text("sourceUrl", r.source_url);
  text("finalUrl", r.final_url.String());
  text("contentType", r.content_type);
  // The test covers key and value together, since a key without a value would break the object.
  // The content has no such test: metadata-only results write it as "".
  if (!r.title.empty()) text("title", r.title);
  text("content", r.content);
  w.Key("truncated");
  w.Bool(r.truncated);
  text("selectionMode", r.selection_mode);
  if (!r.query.empty()) text("query", r.query);
  if (!r.pdf_pages.empty()) json::WriteList(w, "pdfPages", r.pdf_pages);
  integer("returnedCharacters", r.returned_characters);
  integer("returnedBytes", r.returned_bytes);
  integer("approximateTokens", r.approximate_tokens);
  integer("extractedCharacters", r.extracted_characters);
  if (r.selected_chunks != 0) integer("selectedChunks", r.selected_chunks);
  integer("appliedMaxCharacters", r.applied_max_characters);
  text("canonicalUrl", r.canonical_url);
  text("sourceDomain", r.source_domain);
  text("publisher", r.publisher);
  json::WriteNullableList(w, "authors", r.authors);
  text("publishedAt", r.published_at);
  text("modifiedAt", r.modified_at);
  json::WriteNullableList(w, "dateEvidence", r.date_evidence);
  text("dateConfidence", htmlread::DateConfidenceName(r.date_confidence));
  w.Key("dateConflict");
  w.Bool(r.date_conflict);
  text("retrievedAt", r.retrieved_at);
  w.EndObject();
}

}  // namespace quorvel::fetch
