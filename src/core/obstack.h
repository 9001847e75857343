// dObStack: an arena of fixed-size blocks into which records of different sizes are packed back to back,
// 16-byte aligned. Records are never freed one by one; freeAll forgets them all and keeps the blocks, so an
// owner emptied every frame stops allocating once it has reached its working size. A walk (rewind/next)
// visits the records in allocation order when the caller supplies each record's size.
#ifndef KYN_SRC_CORE_OBSTACK_H
#define KYN_SRC_CORE_OBSTACK_H

#include <cstddef>
#include <cstdint>

#include "core/base.h"

struct dObStack : public dBase {
  // Header at the start of every block.
  struct Arena {
    Arena *next;       // following block, or null
    std::size_t used;  // offset from the block's start of the first free byte
  };

  static constexpr std::size_t BLOCK_SIZE = 16384;  // bytes per block, header included
  static constexpr std::size_t ALIGNMENT = 16;
  // The first record of a block starts at the first aligned address past the header, at most
  // sizeof(Arena) + ALIGNMENT - 1 bytes in whatever the block's own alignment, so a record of this size
  // always fits in a fresh block.
  static constexpr std::size_t MAX_ALLOC_SIZE = BLOCK_SIZE - sizeof(Arena) - ALIGNMENT + 1;

  dObStack();
  ~dObStack();
  dObStack(const dObStack &) = delete;
  dObStack &operator=(const dObStack &) = delete;

  // Room for num_bytes bytes, 16-byte aligned. Inline for the common case, a record that fits the current
  // block; the rest (a first or a further block, a size beyond the limit) in allocSlow.
  void *alloc(int num_bytes) {
    const std::size_t size = std::size_t(unsigned(num_bytes));  // a negative size fails the limit
    if (last && size <= MAX_ALLOC_SIZE && last->used + size <= BLOCK_SIZE) {
      char *record = reinterpret_cast<char *>(last) + last->used;
      last->used = alignedOffset(last, last->used + size);
      return record;
    }
    return allocSlow(num_bytes);
  }
  void *allocSlow(int num_bytes);
  // Forget all records; keep every block for reuse.
  void freeAll();
  // Start a walk: the first record's address, or null when no block exists.
  void *rewind();
  // Step the walk over the record at the walk position, whose size is num_bytes: the following record's
  // address, or null at the end.
  void *next(int num_bytes);

  Arena *first;
  Arena *last;
  Arena *current_arena;
  std::size_t current_ofs;

  // Offset from a block's start of its first record.
  static std::size_t headerEnd(const Arena *block) { return alignedOffset(block, sizeof(Arena)); }
  // align16(block + offset) - block.
  static std::size_t alignedOffset(const Arena *block, std::size_t offset) {
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t aligned = (base + offset + (ALIGNMENT - 1)) & ~std::uintptr_t(ALIGNMENT - 1);
    return std::size_t(aligned - base);
  }
};

#endif
