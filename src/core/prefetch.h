// Fetching records ahead of their use, for passes over arrays of pointers to records that lie anywhere in
// memory (bodies and joints in island order), where the hardware cannot guess the next address.
#ifndef KYN_SRC_CORE_PREFETCH_H
#define KYN_SRC_CORE_PREFETCH_H

// How many records ahead a pass fetches: enough to cover a miss to memory with a few records' work.
constexpr int dxPrefetchDistance = 8;

// Starts fetching the cache lines that hold the bytes from `from` to `last` (both included) of one record.
// A hint only: it never faults and changes no result.
inline void dxPrefetchSpan(const void *from, const void *last) {
#if defined(__GNUC__)
  const char *at = static_cast<const char *>(from);
  const char *end = static_cast<const char *>(last);
  for (; at < end; at += 64) __builtin_prefetch(at);
  __builtin_prefetch(end);
#else
  (void)from;
  (void)last;
#endif
}

#endif
