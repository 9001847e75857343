// A ledger of the blocks the library obtains through its memory hooks: every release must name a live block
// and the size it was allocated with, and at the end no block may be left.
#ifndef KYN_TESTS_SUPPORT_MEMORY_LEDGER_H
#define KYN_TESTS_SUPPORT_MEMORY_LEDGER_H

#include <cstdlib>
#include <map>

#include <kyn/kyn.h>

namespace kyntest {

// Routes the library's allocations through a ledger of live blocks. A release of an unknown block (a
// double release) or with a size other than the allocated one is counted as a fault.
class MemoryLedger {
 public:
  MemoryLedger() {
    state() = State{};
    dSetAllocHandler(&MemoryLedger::alloc);
    dSetReallocHandler(&MemoryLedger::realloc);
    dSetFreeHandler(&MemoryLedger::release);
  }
  ~MemoryLedger() {
    dSetAllocHandler(nullptr);
    dSetReallocHandler(nullptr);
    dSetFreeHandler(nullptr);
  }
  size_t liveBlocks() const { return state().live.size(); }
  int faults() const { return state().faults; }
  long allocations() const { return state().allocations; }
  // Size the block at p was allocated with, 0 if p is not live.
  size_t sizeOf(const void *p) const {
    auto it = state().live.find(p);
    return it == state().live.end() ? 0 : it->second;
  }

 private:
  struct State {
    std::map<const void *, size_t> live;
    int faults = 0;
    long allocations = 0;
  };
  static State &state() {
    static State s;
    return s;
  }
  static void *alloc(size_t size) {
    void *p = std::malloc(size ? size : 1);
    state().live[p] = size;
    state().allocations++;
    return p;
  }
  static void *realloc(void *ptr, size_t oldsize, size_t newsize) {
    if (ptr) {
      auto it = state().live.find(ptr);
      if (it == state().live.end() || it->second != oldsize) state().faults++;
      if (it != state().live.end()) state().live.erase(it);
    }
    void *p = std::realloc(ptr, newsize ? newsize : 1);
    state().live[p] = newsize;
    state().allocations++;
    return p;
  }
  static void release(void *ptr, size_t size) {
    if (!ptr) return;
    auto it = state().live.find(ptr);
    if (it == state().live.end() || it->second != size) {
      state().faults++;
      if (it == state().live.end()) return;  // never free a block we do not own
    }
    state().live.erase(it);
    std::free(ptr);
  }
};

}  // namespace kyntest

#endif
