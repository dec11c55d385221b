/* Takes the place of the parser's own util.c: the same functions, with every
   allocation going through the calling thread's hooks when it has them. A
   hook may leave the parse with longjmp; the parser then holds nothing but
   memory the hooks' owner releases. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "gumbo/alloc_hooks.h"
#include "util.h"

static _Thread_local GumboAllocHooks thread_hooks;
static _Thread_local int thread_has_hooks;

void gumbo_set_alloc_hooks(const GumboAllocHooks* hooks) {
  thread_has_hooks = hooks != NULL;
  if (hooks) thread_hooks = *hooks;
}

void* gumbo_alloc(size_t size) {
  void* ptr = thread_has_hooks ? thread_hooks.allocate(thread_hooks.userdata, size) : malloc(size);
  if (ptr == NULL) abort();
  return ptr;
}

void* gumbo_realloc(void* ptr, size_t size) {
  ptr = thread_has_hooks ? thread_hooks.reallocate(thread_hooks.userdata, ptr, size) : realloc(ptr, size);
  if (ptr == NULL) abort();
  return ptr;
}

void gumbo_free(void* ptr) {
  if (thread_has_hooks) thread_hooks.free(thread_hooks.userdata, ptr);
  else free(ptr);
}

char* gumbo_strdup(const char* str) {
  const size_t size = strlen(str) + 1;
  return memcpy(gumbo_alloc(size), str, size);
}

void gumbo_debug(const char* format, ...) { (void)format; }
