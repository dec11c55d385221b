// What differs between the two gumbo builds this module compiles against:
// Debian's libgumbo (gumbo_debian.cpp) takes a parse's allocator in its
// options; nokogiri's fork, which the Windows build links, takes it as hooks
// of the calling thread and has bounds of its own (gumbo_fork.cpp). CMake
// picks the file from the build's pkg-config flags.
#pragma once

#include <gumbo.h>

#include <cstddef>

namespace quorvel::html {

// Where a parse's allocations go. Any of them may leave the parse with
// longjmp; reallocate gets a block from allocate (or null) and its new size.
struct Allocator {
  void* (*allocate)(void* userdata, size_t size);
  void* (*reallocate)(void* userdata, void* ptr, size_t size);
  void (*free)(void* userdata, void* ptr);
  void* userdata;
};

// The options of a whole-document parse that records no errors and leaves
// depth and attribute bounds to LimitMarkup, with every allocation of the
// calling thread's parse going to `allocator` until EndParse.
GumboOptions BeginParse(const Allocator& allocator);
// After the parse, also when an allocation left it.
void EndParse();

// The tags the two builds read differently, for LimitMarkup's model of the
// tree builder: Debian's reads <isindex> as a void element and knows no
// <dialog>; the fork no longer knows <isindex> and closes an open <p> at
// <dialog>.
bool IsVoidInThisBuild(GumboTag tag);
bool ClosesPInThisBuild(GumboTag tag);

}  // namespace quorvel::html
