#include "excerpt/select.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "excerpt/pdf_text.h"
#include "textutil/textutil.h"
#include "unicode/unicode.h"

namespace quorvel::excerpt {

namespace {

constexpr std::string_view kBlockSeparator = "\n\n";

// Calls `visit` with every piece of `text` between occurrences of "\n\n".
template <typename Visit>
void ForEachBlock(std::string_view text, Visit visit) {
  while (true) {
    size_t end = text.find(kBlockSeparator);
    visit(text.substr(0, end));
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + kBlockSeparator.size());
  }
}

bool IsAsciiSpace(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

// The repeat key of a trimmed block: runs of white space as one blank, all
// lowered. One pass instead of collapsing and lowering separately.
void BlockKey(std::string_view block, std::string& key) {
  key.clear();
  bool blank = false;
  for (size_t pos = 0; pos < block.size();) {
    auto b = static_cast<unsigned char>(block[pos]);
    if (b < 0x80) {
      if (IsAsciiSpace(b)) {
        blank = true;
        ++pos;
        continue;
      }
      if (blank) key += ' ';
      blank = false;
      // The run of other ASCII characters, lowered as it is copied.
      size_t end = pos + 1;
      while (end < block.size()) {
        auto c = static_cast<unsigned char>(block[end]);
        if (c >= 0x80 || IsAsciiSpace(c)) break;
        ++end;
      }
      size_t at = key.size();
      key.resize(at + (end - pos));
      for (char* out = key.data() + at; pos < end; ++pos, ++out) {
        char c = block[pos];
        *out = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
      }
      continue;
    }
    char32_t c = unicode::DecodeRune(block, pos);
    if (unicode::IsSpace(c)) {
      blank = true;
      continue;
    }
    if (blank) key += ' ';
    blank = false;
    unicode::AppendRune(key, unicode::ToLower(c));
  }
}

// Calls `visit(run, runes)` for every maximal run of letters and numbers in
// the already lowered `lowered`.
template <typename Visit>
void ForEachRun(std::string_view lowered, Visit visit) {
  size_t start = 0;
  size_t runes = 0;
  for (size_t pos = 0; pos < lowered.size();) {
    size_t here = pos;
    auto b = static_cast<unsigned char>(lowered[pos]);
    bool word;
    if (b < 0x80) {
      ++pos;
      word = (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z');
    } else {
      word = unicode::IsLetterOrNumber(unicode::DecodeRune(lowered, pos));
    }
    if (word) {
      if (runes == 0) start = here;
      ++runes;
    } else if (runes > 0) {
      visit(lowered.substr(start, here - start), runes);
      runes = 0;
    }
  }
  if (runes > 0) visit(lowered.substr(start), runes);
}

// Counts of the question's terms in one text: (term index, count) pairs in
// ascending term order.
using TermHits = std::vector<std::pair<int, int64_t>>;
using TermIndex = std::unordered_map<std::string_view, int>;

TermHits CountTerms(std::string_view lowered, const TermIndex& index, std::vector<int64_t>& scratch) {
  TermHits hits;
  ForEachRun(lowered, [&](std::string_view run, size_t runes) {
    if (runes < 2) return;
    auto it = index.find(run);
    if (it == index.end()) return;
    if (scratch[it->second]++ == 0) hits.emplace_back(it->second, 0);
  });
  for (auto& [term, count] : hits) {
    count = scratch[term];
    scratch[term] = 0;
  }
  std::sort(hits.begin(), hits.end());
  return hits;
}

Selection Leading(std::string_view text, int64_t budget, bool is_pdf) {
  textutil::Truncation cut = textutil::TruncateBoundary(text, budget);
  Selection s;
  s.pages = pdfPages(cut.text, is_pdf);
  s.content = std::move(cut.text);
  s.mode = "leading";
  s.truncated = true;
  return s;
}

std::vector<candidate> RankCandidates(const std::vector<contentChunk>& chunks) {
  std::vector<candidate> ranked;
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].score > 0) ranked.push_back({static_cast<int64_t>(i), chunks[i].score});
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const candidate& a, const candidate& b) { return a.score > b.score; });
  return ranked;
}

// The budget walk: up to kMaxPrimaryChunks primaries, each with the
// neighbours that still fit. Returns which chunks are selected.
std::vector<bool> ChooseChunks(const std::vector<contentChunk>& chunks,
                               const std::vector<candidate>& ranked, int64_t budget) {
  std::vector<int64_t> sizes(chunks.size());
  for (size_t i = 0; i < chunks.size(); ++i) sizes[i] = textutil::RuneCount(chunks[i].text);
  std::vector<bool> selected(chunks.size(), false);
  int64_t used = 0;
  int primaries = 0;
  for (const candidate& c : ranked) {
    if (primaries >= kMaxPrimaryChunks) break;
    auto i = static_cast<size_t>(c.index);
    int64_t size = sizes[i] + kSeparatorCost;
    if (!selected[i] && primaries > 0 && used + size > budget) continue;
    if (!selected[i]) {
      selected[i] = true;
      used += size;
    }
    for (size_t n : {i - 1, i + 1}) {  // i - 1 wraps to a huge value at 0
      if (n >= chunks.size() || selected[n]) continue;
      if (used + sizes[n] + kSeparatorCost <= budget) {
        selected[n] = true;
        used += sizes[n] + kSeparatorCost;
      }
    }
    ++primaries;
  }
  return selected;
}

}  // namespace

std::string deduplicateBlocks(std::string_view text) {
  // The kept blocks by the hash of their key; a key is made again only for
  // the blocks whose hash matches, to tell a repeat from a collision.
  std::unordered_multimap<size_t, std::string_view> seen;
  std::string out;
  out.reserve(text.size());
  std::string key, other;
  ForEachBlock(text, [&](std::string_view piece) {
    std::string_view block = unicode::TrimSpace(piece);
    if (block.empty()) return;
    BlockKey(block, key);
    const size_t hash = std::hash<std::string_view>()(key);
    for (auto [it, end] = seen.equal_range(hash); it != end; ++it) {
      BlockKey(it->second, other);
      if (other == key) return;
    }
    seen.emplace(hash, block);
    if (!out.empty()) out += kBlockSeparator;
    out.append(block);
  });
  return out;
}

std::vector<std::string> splitLongBlock(std::string_view block, int64_t max_chars) {
  std::vector<std::string> parts;
  if (max_chars < 1) max_chars = 1;
  std::vector<char32_t> runes = unicode::ToRunes(unicode::TrimSpace(block));
  size_t n = runes.size();
  auto window = static_cast<size_t>(max_chars);
  size_t pos = 0;
  while (true) {
    while (pos < n && unicode::IsSpace(runes[pos])) ++pos;
    if (pos >= n) break;
    std::string part;
    if (n - pos <= window) {
      part = std::string(unicode::TrimSpace(unicode::FromRunes(runes.data() + pos, n - pos)));
    } else {
      // The boundary search sees only the window, so the window and one more
      // code point (to show that the block goes on) stand in for the rest.
      std::string rest = unicode::FromRunes(runes.data() + pos, window + 1);
      part = textutil::TruncateBoundary(rest, max_chars).text;
    }
    auto advance = static_cast<size_t>(textutil::RuneCount(part));
    if (advance == 0) advance = std::min(window, n - pos);  // cannot happen; never loop
    pos += advance;
    parts.push_back(std::move(part));
  }
  return parts;
}

std::vector<contentChunk> chunkDocument(std::string_view text, bool is_pdf) {
  std::vector<contentChunk> chunks;
  std::string_view heading;
  int64_t page = 0;
  ForEachBlock(text, [&](std::string_view piece) {
    std::string_view block = unicode::TrimSpace(piece);
    if (block.empty()) return;
    if (block[0] == '#') {
      size_t text_start = std::min(block.find_first_not_of('#'), block.size());
      heading = unicode::TrimSpace(block.substr(text_start));
      int64_t number = 0;
      if (is_pdf && readPageHeading(heading, number)) page = number;
    }
    for (std::string& part : splitLongBlock(block, kMaxChunkCharacters)) {
      chunks.push_back({std::move(part), heading, page, 0.0});
    }
  });
  return chunks;
}

std::map<std::string, int64_t, std::less<>> termCounts(std::string_view text) {
  std::map<std::string, int64_t, std::less<>> counts;
  std::string lowered = unicode::ToLower(text);
  ForEachRun(lowered, [&](std::string_view run, size_t runes) {
    if (runes < 2) return;
    auto it = counts.find(run);
    if (it == counts.end()) {
      counts.emplace(std::string(run), 1);
    } else {
      ++it->second;
    }
  });
  return counts;
}

std::vector<std::string> uniqueTerms(std::string_view text) {
  std::vector<std::string> terms;
  for (auto& [term, count] : termCounts(text)) terms.push_back(term);
  return terms;
}

void scoreChunks(std::vector<contentChunk>& chunks, std::string_view question) {
  std::vector<std::string> terms = uniqueTerms(question);
  if (terms.empty()) return;
  TermIndex index;
  for (size_t t = 0; t < terms.size(); ++t) index.emplace(terms[t], static_cast<int>(t));
  std::vector<int64_t> scratch(terms.size(), 0);
  std::string phrase = unicode::ToLower(unicode::CollapseSpace(question));

  // Counts in every chunk's text and, once per distinct heading, in the
  // heading (consecutive chunks of a long heading block share it).
  std::vector<TermHits> text_hits(chunks.size());
  std::vector<bool> text_phrase(chunks.size());
  std::vector<int64_t> frequency(terms.size(), 0);
  for (size_t i = 0; i < chunks.size(); ++i) {
    std::string lowered = unicode::ToLower(chunks[i].text);
    text_hits[i] = CountTerms(lowered, index, scratch);
    text_phrase[i] = lowered.find(phrase) != std::string::npos;
    for (const auto& [term, count] : text_hits[i]) ++frequency[term];
  }

  auto n = static_cast<double>(chunks.size());
  std::vector<double> weight(terms.size());
  for (size_t t = 0; t < terms.size(); ++t) {
    weight[t] = n / static_cast<double>(frequency[t] + 1) + 1;
  }

  std::string_view last_heading;
  bool have_heading = false;
  TermHits heading_hits;
  bool heading_phrase = false;
  for (size_t i = 0; i < chunks.size(); ++i) {
    contentChunk& chunk = chunks[i];
    if (!have_heading || chunk.heading.data() != last_heading.data() ||
        chunk.heading.size() != last_heading.size()) {
      std::string lowered = unicode::ToLower(chunk.heading);
      heading_hits = CountTerms(lowered, index, scratch);
      heading_phrase = lowered.find(phrase) != std::string::npos;
      last_heading = chunk.heading;
      have_heading = true;
    }
    // Term by term in question order; a term absent from both adds nothing.
    double score = 0;
    auto t = text_hits[i].begin();
    auto h = heading_hits.begin();
    while (t != text_hits[i].end() || h != heading_hits.end()) {
      int term = std::min(t != text_hits[i].end() ? t->first : INT32_MAX,
                          h != heading_hits.end() ? h->first : INT32_MAX);
      if (t != text_hits[i].end() && t->first == term) {
        score += static_cast<double>(t->second) * weight[term];
        ++t;
      }
      if (h != heading_hits.end() && h->first == term) {
        score += static_cast<double>(h->second) * weight[term] * kHeadingTermWeight;
        ++h;
      }
    }
    if (text_phrase[i]) score += kTextPhraseBonus;
    if (heading_phrase) score += kHeadingPhraseBonus;
    chunk.score = score;
  }
}

Selection selectContent(std::string_view text, std::string_view question, int64_t budget,
                        bool is_pdf) {
  if (budget < 1) budget = kDefaultSelectionBudget;
  if (textutil::RuneCount(text) <= budget) {
    Selection s;
    s.content = std::string(text);
    s.mode = "full";
    s.pages = pdfPages(text, is_pdf);
    return s;
  }
  if (question.empty()) return Leading(text, budget, is_pdf);

  std::vector<contentChunk> chunks = chunkDocument(text, is_pdf);
  scoreChunks(chunks, question);
  std::vector<candidate> ranked = RankCandidates(chunks);
  if (ranked.empty()) return Leading(text, budget, is_pdf);
  std::vector<bool> selected = ChooseChunks(chunks, ranked, budget);

  Selection s;
  std::string joined;
  std::unordered_set<int64_t> listed;
  int64_t last_page = 0;
  auto add = [&joined](std::string_view piece) {
    if (!joined.empty()) joined += kBlockSeparator;
    joined.append(piece);
  };
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (!selected[i]) continue;
    const contentChunk& c = chunks[i];
    ++s.selected_chunks;
    int64_t unused = 0;
    if (is_pdf && c.page >= 1 && c.page != last_page && !readPageHeading(c.text, unused)) {
      add("## Page " + std::to_string(c.page));
    }
    if (c.page >= 1) last_page = c.page;
    add(c.text);
    if (c.page > 0 && listed.insert(c.page).second) s.pages.push_back(c.page);
  }
  textutil::Truncation cut = textutil::TruncateBoundary(joined, budget);
  if (cut.truncated && is_pdf) s.pages = pdfPages(cut.text, true);
  s.content = std::move(cut.text);
  s.mode = "query_relevant";
  s.truncated = true;
  return s;
}

}  // namespace quorvel::excerpt
