#include "html/gumbo_build.h"

namespace quorvel::html {

// Debian's gumbo copies a growing block itself, so it needs no reallocate.
GumboOptions BeginParse(const Allocator& allocator) {
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = allocator.allocate;
  options.deallocator = allocator.free;
  options.userdata = allocator.userdata;
  options.max_errors = 0;  // no error records; the tree is the same
  return options;
}

void EndParse() {}

bool IsVoidInThisBuild(GumboTag tag) { return tag == GUMBO_TAG_ISINDEX; }

bool ClosesPInThisBuild(GumboTag tag) { return false; }

}  // namespace quorvel::html
