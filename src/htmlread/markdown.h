// HTML to Markdown-like text: the page title and the readable blocks of a
// page (headings, paragraphs, list items, quotations, preformatted text and
// tables), separated by one blank line. Navigation, page chrome, scripts,
// forms, parts hidden from assistive technology and elements whose class or
// id names a kind of boilerplate are left out with everything inside them.
//
// Pure functions; safe on any number of threads. No walk recurses on the
// depth of the tree.
#pragma once

#include <gumbo.h>

#include <string>
#include <string_view>

#include <re2/re2.h>

#include "base/status.h"
#include "url/url.h"

namespace quorvel::htmlread {

struct HtmlText {
  std::string title;     // white space collapsed; empty without a title element
  std::string markdown;  // blocks joined by "\n\n"; empty when nothing is readable
};

// The link addresses of one page's text, in bytes, may take as many bytes
// as the page came as, plus this; past that its links are written as their
// text alone. An address is about as long as the href it was resolved from,
// plus the page's scheme and host, so real pages stay far within this; a
// page of many short relative links under a long address (each repeating
// it) would otherwise make a text hundreds of times its own size.
inline constexpr size_t kLinkAddressAllowance = size_t{1} << 20;
// A table's rows are padded to its widest row while the cells added are no
// more than the cells it has, plus this; a more ragged table (one wide row
// over many narrow ones would make rows times width cells) is written
// without padding.
inline constexpr size_t kTablePaddingAllowance = 4096;

// A pipe table of `rows` (each a row's non-empty cells, `|` already
// escaped): a header separator after the first row, rows padded as
// kTablePaddingAllowance says. Empty without rows.
std::string pipeTable(const std::vector<std::vector<std::string>>& rows);

// Decodes `body` by its character set (charset::DecodeBody, with
// `content_type`), parses it and renders it; links resolve against `base`.
// Fails only when the body cannot be decoded (an empty body: "EOF").
base::Result<HtmlText> htmlToMarkdown(std::string_view body, std::string_view content_type,
                                      const url::Url& base);

// The rendering of an already parsed document (a GUMBO_NODE_DOCUMENT) of a
// page that came as `source_bytes` bytes (see kLinkAddressAllowance).
HtmlText markdownFromDocument(const GumboNode* document, const url::Url& base, size_t source_bytes);

// ---- the rules, exposed for tests --------------------------------------------

// Class and id words that mark boilerplate; compiled once, read-only.
const re2::RE2& boilerplatePattern();
// True when `node` is an element left out together with its subtree.
bool shouldSkip(const GumboNode* node);
// The first element with `tag` in `node` and its subtree, in document order;
// skipping does not apply. nullptr when there is none.
const GumboNode* firstElement(const GumboNode* node, GumboTag tag);
// Text nodes as parsed, every child of an element followed by one blank.
std::string rawText(const GumboNode* node);
// rawText with white space collapsed (and therefore trimmed).
std::string textOf(const GumboNode* node);
// The inline rendering: text and links ("[text](address)" for http and
// https), white space collapsed. With `keep_breaks`, each br becomes a line
// break (one, however many follow each other); otherwise a blank. Link
// addresses are not limited here.
std::string inlineMarkdown(const GumboNode* node, const url::Url& base, bool keep_breaks = false);
// A pipe table; empty when the table has no row with a non-empty cell.
// Padded as kTablePaddingAllowance says.
std::string tableToMarkdown(const GumboNode* table);

}  // namespace quorvel::htmlread
