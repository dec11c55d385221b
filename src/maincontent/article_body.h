// The article text that a page states in its structured data: the
// articleBody of its JSON-LD, which sites fill from the same source as the
// page. It is evidence of where the article stands in the page, and the
// article itself where the page draws it only with scripts.
#pragma once

#include <gumbo.h>

#include <string>

namespace quorvel::maincontent {

// The longest articleBody text among the page's JSON-LD scripts (anywhere
// in `document`), trimmed; empty when there is none.
std::string ArticleBody(const GumboNode* document);

}  // namespace quorvel::maincontent
