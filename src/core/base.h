// dBase: the allocation base of every heap record of the library. Records obtained with `new` come from
// dAlloc and go back to dFree with the size they were allocated with, so a host's memory hooks see matched
// sizes on every release.
#ifndef KYN_SRC_CORE_BASE_H
#define KYN_SRC_CORE_BASE_H

#include <cstddef>

#include <kyn/memory.h>

struct dBase {
  static void *operator new(std::size_t size) { return dAlloc(size); }
  static void *operator new[](std::size_t size) { return dAlloc(size); }
  // Placement form: construct a record in storage the caller already owns (an arena, an array slot).
  static void *operator new(std::size_t, void *where) { return where; }

  // Sized forms: with a virtual destructor the compiler passes the dynamic record's size, which is the size
  // that operator new received for it. For arrays the size includes the element count the compiler stores.
  static void operator delete(void *ptr, std::size_t size) { dFree(ptr, size); }
  static void operator delete[](void *ptr, std::size_t size) { dFree(ptr, size); }
  // Matches the placement form; only reached when a constructor throws, and the storage is not ours.
  static void operator delete(void *, void *) {}
};

#endif
