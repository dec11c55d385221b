// The article text that a page states in its structured data: the
// articleBody of its JSON-LD, which sites fill from the same source as the
// page. It is evidence of where the article stands in the page, and the
// article itself where the page draws it only with scripts.
#pragma once

#include <gumbo.h>

#include <string>

#include "maincontent/tree.h"

namespace quorvel::maincontent {

// The longest articleBody text among the page's JSON-LD scripts, those of
// its head (`head`, may be null) and of its body (`body`, whose script
// elements its tree keeps), trimmed; empty when there is none.
std::string ArticleBody(const GumboNode* head, const PageTree& body);

}  // namespace quorvel::maincontent
