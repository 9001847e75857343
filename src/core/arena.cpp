// The step arena's slow paths: chaining a new block when the current one is full, rewinding to a mark, and
// merging the chain into one block at the end of a step.

#include "core/report.h"

#include <cstdlib>

#include "core/arena.h"

dxArena::~dxArena() {
  Block *b = first_;
  while (b) {
    Block *next = b->next;
    freeBlock(b);
    b = next;
  }
}

dxArena::Block *dxArena::newBlock(size_t capacity) {
  // The header sits at the start of the allocation; data starts at the first aligned address after it.
  const size_t rawSize = sizeof(Block) + kAlign + capacity;
  unsigned char *raw = static_cast<unsigned char *>(dAlloc(rawSize));
  Block *b = reinterpret_cast<Block *>(raw);
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw + sizeof(Block));
  const uintptr_t aligned = (start + (kAlign - 1)) & ~static_cast<uintptr_t>(kAlign - 1);
  b->next = nullptr;
  b->capacity = capacity;
  b->used = 0;
  b->rawSize = rawSize;
  b->data = reinterpret_cast<unsigned char *>(aligned);
  return b;
}

void dxArena::freeBlock(Block *b) { dFree(b, b->rawSize); }

void *dxArena::allocSlow(size_t bytes) {
  static const size_t kFirstBlock = 64 * 1024;
  if (current_ == nullptr) {
    // Rewound to the very start (or never used): restart from the head of the chain.
    if (first_ == nullptr) first_ = newBlock(bytes > kFirstBlock ? bytes : kFirstBlock);
    current_ = first_;
    current_->used = 0;
    before_ = 0;
    if (bytes <= current_->capacity) {
      current_->used = bytes;
      notePeak();
      return current_->data;
    }
  }
  // Move on to the next block of the chain, or add one at least twice as large as the current one.
  before_ += current_->used;
  Block *next = current_->next;
  if (next == nullptr || next->capacity < bytes) {
    size_t capacity = current_->capacity * 2;
    if (capacity < bytes) capacity = bytes;
    Block *fresh = newBlock(capacity);
    fresh->next = next;
    current_->next = fresh;
    next = fresh;
  }
  current_ = next;
  current_->used = bytes;
  notePeak();
  return current_->data;
}

void dxArena::rewind(const Mark &m) {
  current_ = m.block;
  before_ = m.before;
  if (current_) current_->used = m.used;
}

void dxArena::endStep() {
  if (first_ != nullptr && first_->next != nullptr) {
    // Allocations that were split over blocks become contiguous: allow one alignment gap per block.
    size_t blocks = blockCount();
    size_t capacity = peak_ + blocks * kAlign;
    capacity += capacity / 8;
    Block *b = first_;
    while (b) {
      Block *next = b->next;
      freeBlock(b);
      b = next;
    }
    first_ = newBlock(capacity);
  }
  current_ = first_;
  if (current_) current_->used = 0;
  before_ = 0;
  peak_ = 0;
}

size_t dxArena::capacity() const {
  size_t total = 0;
  for (const Block *b = first_; b; b = b->next) total += b->capacity;
  return total;
}

size_t dxArena::blockCount() const {
  size_t count = 0;
  for (const Block *b = first_; b; b = b->next) ++count;
  return count;
}

