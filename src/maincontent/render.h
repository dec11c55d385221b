// Writing the chosen content with the page rendering's block kinds:
// headings, paragraphs, list items (numbered in ordered lists), quotations,
// preformatted text and pipe tables, separated by one blank line. Text that
// stands in div, span or br structures becomes paragraphs; a table that
// lays out the page rather than holding data is read as blocks.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "maincontent/choose.h"
#include "maincontent/tree.h"
#include "url/url.h"

namespace quorvel::maincontent {

// The blocks of the kept nodes under `choice.root`, after the page's heading
// when the choice names one; links resolve against `base`. The link
// addresses and a table's padding are bounded as in the page rendering
// (htmlread::kLinkAddressAllowance beyond the `source_bytes` the page came
// as, htmlread::kTablePaddingAllowance).
std::vector<std::string> RenderContent(const PageTree& tree, const Choice& choice, const url::Url& base,
                                       size_t source_bytes);

// The text of a block's own inline content, white space collapsed.
std::string BlockText(const PageTree& tree, int32_t block);

// All the text of the tree that is ever read, white space collapsed.
std::string PlainText(const PageTree& tree);

}  // namespace quorvel::maincontent
