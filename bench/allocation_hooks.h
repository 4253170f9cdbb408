// The C library's allocation entry points, each reporting its size to
// `counted(size)` (which the including program defines before this header,
// in an unnamed namespace) before the real allocation. Included by exactly
// one file of a benchmark program. Left out under the address sanitizer,
// which replaces these itself.
#pragma once

#include <cstddef>

#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
  counted(n);
  return __libc_malloc(n);
}
void* calloc(size_t count, size_t n) {
  counted(count * n);
  return __libc_calloc(count, n);
}
void* realloc(void* p, size_t n) {
  counted(n);
  return __libc_realloc(p, n);
}
void* memalign(size_t alignment, size_t n) {
  counted(n);
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
  counted(n);
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
  counted(n);
  void* p = __libc_memalign(alignment, n);
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}
void free(void* p) { __libc_free(p); }
}
#endif
