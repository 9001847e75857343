// The memory hooks: the host's allocation, reallocation and release functions, or the C run-time's.

#include "core/report.h"

#include <cstdlib>

#include <kyn/memory.h>

// The installed hooks; null selects the run-time heap.
static dAllocFunction *allocfn = nullptr;
static dReallocFunction *reallocfn = nullptr;
static dFreeFunction *freefn = nullptr;

extern "C" {

KYN_API void dSetAllocHandler(dAllocFunction *fn) { allocfn = fn; }
KYN_API void dSetReallocHandler(dReallocFunction *fn) { reallocfn = fn; }
KYN_API void dSetFreeHandler(dFreeFunction *fn) { freefn = fn; }

KYN_API dAllocFunction *dGetAllocHandler(void) { return allocfn; }
KYN_API dReallocFunction *dGetReallocHandler(void) { return reallocfn; }
KYN_API dFreeFunction *dGetFreeHandler(void) { return freefn; }

KYN_API void *dAlloc(size_t size) {
  if (allocfn) return allocfn(size);
  return std::malloc(size);
}

KYN_API void *dRealloc(void *ptr, size_t oldsize, size_t newsize) {
  if (reallocfn) return reallocfn(ptr, oldsize, newsize);
  return std::realloc(ptr, newsize);
}

KYN_API void dFree(void *ptr, size_t size) {
  if (!ptr) return;
  if (freefn)
    freefn(ptr, size);
  else
    std::free(ptr);
}

}  // extern "C"
