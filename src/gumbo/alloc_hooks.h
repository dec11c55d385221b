/* Lets the caller route one thread's parser allocations through its own
   functions, so that a parse can be bounded in memory and time. Without hooks
   the parser uses malloc and aborts when memory runs out. */
#ifndef QUORVEL_GUMBO_ALLOC_HOOKS_H
#define QUORVEL_GUMBO_ALLOC_HOOKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  void* (*allocate)(void* userdata, size_t size);
  void* (*reallocate)(void* userdata, void* ptr, size_t size);
  void (*free)(void* userdata, void* ptr);
  void* userdata;
} GumboAllocHooks;

/* Sets the hooks of the calling thread; null restores malloc. */
void gumbo_set_alloc_hooks(const GumboAllocHooks* hooks);

#ifdef __cplusplus
}
#endif

#endif
