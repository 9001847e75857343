// Scratch memory of a world step: a growable bump allocator that the world keeps from one step to the next.
//
// A step takes all its per-island arrays from here and gives them back by rewinding to a mark. The first
// steps of a world grow the arena by chaining blocks; when a step ends with more than one block, the chain
// is replaced by a single block as large as the step's peak use. From then on a world that keeps its size
// steps without touching the heap, and an island of any size lives in heap memory rather than on the
// thread's stack.
#ifndef KYN_SRC_CORE_ARENA_H
#define KYN_SRC_CORE_ARENA_H

#include <cstddef>
#include <cstdint>

#include "core/base.h"

class dxArena : public dBase {
 public:
  // Every array starts on a cache line: per-row and per-body records never straddle more lines than
  // their size requires, and arrays of different kinds never share a line.
  static constexpr size_t kAlign = 64;

  struct Block;
  struct Mark {
    Block *block;
    size_t used;
    size_t before;  // bytes used in the blocks ahead of `block`
  };

  dxArena() = default;
  ~dxArena();
  dxArena(const dxArena &) = delete;
  dxArena &operator=(const dxArena &) = delete;

  // Uninitialised storage of `bytes`, aligned to kAlign. Valid until the arena is rewound past it.
  void *alloc(size_t bytes) {
    if (current_ != nullptr) {
      const size_t offset = (current_->used + (kAlign - 1)) & ~(kAlign - 1);
      if (offset + bytes <= current_->capacity) {
        current_->used = offset + bytes;
        notePeak();
        return current_->data + offset;
      }
    }
    return allocSlow(bytes);
  }
  template <class T>
  T *allocArray(size_t count) {
    return static_cast<T *>(alloc(count * sizeof(T)));
  }

  Mark mark() const { return Mark{current_, current_ ? current_->used : 0, before_}; }
  // Gives back everything allocated since the mark was taken. Blocks stay in the chain for reuse.
  void rewind(const Mark &m);
  // Called once everything is given back at the end of a step: a chain of several blocks is merged into
  // one block that holds the step's peak use, so that the next step of the same size allocates nothing.
  void endStep();

  size_t capacity() const;    // total bytes held
  size_t blockCount() const;  // blocks in the chain

  struct Block {
    Block *next;
    size_t capacity;  // bytes available from `data`
    size_t used;      // bytes handed out from `data`
    size_t rawSize;   // size of the allocation that holds this block
    unsigned char *data;
  };

 private:
  void *allocSlow(size_t bytes);
  void notePeak() {
    const size_t inUse = before_ + current_->used;
    if (inUse > peak_) peak_ = inUse;
  }
  static Block *newBlock(size_t capacity);
  static void freeBlock(Block *b);

  Block *first_ = nullptr;    // head of the chain
  Block *current_ = nullptr;  // block that serves the next allocation
  size_t before_ = 0;         // bytes used in the blocks ahead of current_, gaps included
  size_t peak_ = 0;           // largest use seen since the last endStep
};

#endif
