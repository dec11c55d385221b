#include "html/gumbo_build.h"

#include <gumbo_alloc_hooks.h>

namespace quorvel::html {

GumboOptions BeginParse(const Allocator& allocator) {
  GumboAllocHooks hooks{allocator.allocate, allocator.reallocate, allocator.free, allocator.userdata};
  gumbo_set_alloc_hooks(&hooks);
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // no error records; the tree is the same
  // The fork stops at 400 open elements or attributes with a partial tree;
  // LimitMarkup's bounds are the ones that apply, as with Debian's gumbo.
  options.max_tree_depth = static_cast<unsigned>(-1);
  options.max_attributes = -1;
  return options;
}

void EndParse() { gumbo_set_alloc_hooks(nullptr); }

bool IsVoidInThisBuild(GumboTag tag) { return false; }

bool ClosesPInThisBuild(GumboTag tag) { return tag == GUMBO_TAG_DIALOG; }

}  // namespace quorvel::html
