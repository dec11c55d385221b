// The one reading of an HTML page that the fetch pipeline makes: the body is
// decoded and parsed once, and both readers (page metadata, and the title
// with the Markdown text) walk the same tree. The result equals calling
// extractHTMLMetadata and htmlToMarkdown separately on the same bytes.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/status.h"
#include "htmlread/markdown.h"
#include "htmlread/page_metadata.h"
#include "url/url.h"

namespace quorvel::htmlread {

struct HtmlReading {
  PageMetadata metadata;
  std::string title;     // empty unless want_text
  std::string markdown;  // empty unless want_text
};

// The walk that gives the title and the text of a parsed document of a page
// that came as `source_bytes` bytes (its link addresses are bounded by them,
// see htmlread::kLinkAddressAllowance).
using TextRenderer = HtmlText (*)(const GumboNode* document, const url::Url& base, size_t source_bytes);

// Fails only when the body cannot be decoded; an empty body fails with "EOF".
// The text comes from `render` (the page rendering unless told otherwise).
// The parse may take html::ParseBudget's bytes per byte of `body` (not of
// its decoded text), so what it takes is known from the body's size.
base::Result<HtmlReading> ReadHtml(std::string_view body, std::string_view content_type,
                                   const url::Url& base, bool want_text,
                                   TextRenderer render = markdownFromDocument);
// ReadHtml of a body the caller hands over: valid UTF-8 is parsed as it is,
// without a copy (charset::DecodeOwnedBody).
base::Result<HtmlReading> ReadOwnedHtml(std::string body, std::string_view content_type,
                                        const url::Url& base, bool want_text,
                                        TextRenderer render = markdownFromDocument);

}  // namespace quorvel::htmlread
