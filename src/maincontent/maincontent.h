// The main content of an HTML page: the article, post, documentation text,
// product description or list of items that the page exists for, without
// the navigation, comments, related links, share bars, consent notices and
// sign-up forms around it. Rendered with the same block kinds as the page
// rendering (htmlread/markdown.h).
//
// Pure functions; safe on any number of threads. No walk recurses on the
// depth of the tree.
#pragma once

#include <gumbo.h>

#include <cstddef>

#include "htmlread/markdown.h"
#include "url/url.h"

namespace quorvel::maincontent {

// The title (as the page rendering gives it) and the main content of an
// already parsed document (a GUMBO_NODE_DOCUMENT) of a page that came as
// `source_bytes` bytes, links resolved against `base` and bounded as the
// page rendering bounds them. Never empty where the page holds readable
// text: without a main content it falls back to the page rendering, then to
// the body's text.
htmlread::HtmlText mainContentFromDocument(const GumboNode* document, const url::Url& base, size_t source_bytes);

}  // namespace quorvel::maincontent
