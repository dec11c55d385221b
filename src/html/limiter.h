// Bounds the work an HTML5 parser can be made to do, before it runs.
//
// An HTML5 tree builder scans its stack of open elements for most tags, and
// re-opens formatting elements (b, i, font, ...) that were closed implicitly,
// so hostile markup makes it quadratic in time or memory: 100 000 nested
// divs, or thousands of distinct unclosed <b> elements re-opened in every
// following block. LimitMarkup runs a light tokenizer with a model of the
// tree builder's stack over the text and:
//   - leaves the text alone when the modelled tree stays within the limits
//     (every ordinary page: such text parses exactly as it would unlimited);
//   - drops start tags that would open an element deeper than max_depth, with
//     their end tags (as browsers cap the DOM depth), and attributes beyond
//     max_attributes in one tag (the parser compares each attribute with all
//     earlier ones), when that is all that exceeds the limits;
//   - flattens the text otherwise: FlattenMarkup keeps the text and the few
//     elements the metadata reader needs, none of which can nest.
// The model errs towards deeper trees than the parser builds, so a page it
// passes cannot reach the parser's quadratic cases; the parse itself is also
// guarded (see document.h) in case the model is ever wrong.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::html {

struct MarkupLimits {
  int max_depth = 512;                // open elements, like browsers' DOM cap
  uint64_t max_work = 150'000'000;    // sum over tags of the open-element depth
  uint64_t max_reopened = 200'000;    // formatting elements re-opened in total
  int max_formatting = 64;            // active formatting elements per cell
  size_t max_attributes = 256;        // per tag; later ones are dropped
};

enum class LimitAction { kNone, kCapped, kFlattened };

struct LimitedMarkup {
  LimitAction action = LimitAction::kNone;
  std::string text;  // the rewritten text; empty when action is kNone
};

LimitedMarkup LimitMarkup(std::string_view text, const MarkupLimits& limits = {});

// The text of a document without nesting markup: character data is kept as
// written; title, meta, link, time (emptied) and JSON-LD script elements are
// kept; every other tag, comment and raw-text content is dropped (a tag leaves
// a line feed behind so that words stay apart). Parses in linear time.
std::string FlattenMarkup(std::string_view text);

}  // namespace quorvel::html
