// Removing repeated blocks from extracted text and choosing what of it to
// return within a character budget: the whole text, its leading part, or the
// excerpts that best match a question.
//
// Text is a sequence of blocks separated by "\n\n"; a block that begins with
// "#" is a heading. Characters are code points.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::excerpt {

inline constexpr int64_t kDefaultSelectionBudget = 24000;  // for budgets below 1
inline constexpr int64_t kMaxChunkCharacters = 1800;
inline constexpr int kMaxPrimaryChunks = 8;
inline constexpr int64_t kSeparatorCost = 2;  // "\n\n" charged per chunk taken
inline constexpr double kHeadingTermWeight = 3.0;
inline constexpr double kTextPhraseBonus = 12.0;
inline constexpr double kHeadingPhraseBonus = 18.0;

// One piece of a document.
struct contentChunk {
  std::string text;  // trimmed, at most kMaxChunkCharacters
  // The last heading block at or before this chunk, without its leading "#"
  // and trimmed; empty before the first heading. Points into the text given
  // to chunkDocument and is valid as long as that text.
  std::string_view heading;
  int64_t page = 0;    // PDF text: number of the last page heading; else 0
  double score = 0.0;  // relevance to the question; 0 until scored
};

// A scored chunk: its position in the chunk list and a copy of its score.
struct candidate {
  int64_t index = 0;
  double score = 0.0;
};

struct Selection {
  std::string content;
  std::string mode;            // "full", "leading" or "query_relevant"
  std::vector<int64_t> pages;  // pages the content covers; empty unless PDF
  int64_t selected_chunks = 0;
  bool truncated = false;
};

// `text` without repeated blocks: blocks are trimmed, empty ones dropped, and
// a block whose white-space-collapsed, lowered form was seen before is left
// out. The kept blocks are joined by "\n\n" as written.
std::string deduplicateBlocks(std::string_view text);

// Chooses what of `text` to return within `budget` characters (below 1:
// kDefaultSelectionBudget) for the trimmed `question`. `is_pdf` says the
// text is page-marked PDF text.
Selection selectContent(std::string_view text, std::string_view question, int64_t budget,
                        bool is_pdf);

// The chunks of `text` in document order; see contentChunk.
std::vector<contentChunk> chunkDocument(std::string_view text, bool is_pdf);

// `block` cut into trimmed parts of at most `max_chars` characters, each cut
// at a paragraph, sentence or word boundary in the last two fifths of its
// window where there is one. Invalid UTF-8 comes out as U+FFFD.
std::vector<std::string> splitLongBlock(std::string_view block, int64_t max_chars);

// Sets the score of every chunk for `question`.
void scoreChunks(std::vector<contentChunk>& chunks, std::string_view question);

// The distinct terms of `text` in ascending byte order. A term is a run of
// at least 2 letters or numbers of the lowered text.
std::vector<std::string> uniqueTerms(std::string_view text);

// The number of occurrences of every term of `text`.
std::map<std::string, int64_t, std::less<>> termCounts(std::string_view text);

}  // namespace quorvel::excerpt
