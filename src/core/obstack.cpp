// The object stack: blocks chained as records are packed in, and the walk over them in allocation order.

#include "core/report.h"

#include "core/obstack.h"

static dObStack::Arena *newArena() {
  dObStack::Arena *block = static_cast<dObStack::Arena *>(dAlloc(dObStack::BLOCK_SIZE));
  block->next = nullptr;
  block->used = dObStack::headerEnd(block);
  return block;
}

dObStack::dObStack() : first(nullptr), last(nullptr), current_arena(nullptr), current_ofs(0) {}

dObStack::~dObStack() {
  Arena *block = first;
  while (block) {
    Arena *following = block->next;
    dFree(block, BLOCK_SIZE);
    block = following;
  }
}

void *dObStack::allocSlow(int num_bytes) {
  const std::size_t size = std::size_t(unsigned(num_bytes));  // a negative size fails the limit below
  if (size > MAX_ALLOC_SIZE) dDebug(0, "num_bytes too large");

  if (!first) {
    first = last = newArena();
  } else if (last->used + size > BLOCK_SIZE) {
    // Blocks kept from before a freeAll are reused in order before a new one is allocated.
    if (!last->next) last->next = newArena();
    last = last->next;
    last->used = headerEnd(last);
  }

  char *record = reinterpret_cast<char *>(last) + last->used;
  last->used = alignedOffset(last, last->used + size);
  return record;
}

void dObStack::freeAll() {
  last = first;
  if (first) first->used = headerEnd(first);
}

void *dObStack::rewind() {
  current_arena = first;
  if (!current_arena) return nullptr;
  current_ofs = headerEnd(current_arena);
  return reinterpret_cast<char *>(current_arena) + current_ofs;
}

void *dObStack::next(int num_bytes) {
  if (!current_arena) return nullptr;
  current_ofs = alignedOffset(current_arena, current_ofs + std::size_t(unsigned(num_bytes)));
  if (current_ofs >= current_arena->used) {
    // Blocks past `last` still hold records from before the last freeAll: the walk ends at `last`.
    if (current_arena == last) {
      current_arena = nullptr;
      return nullptr;
    }
    current_arena = current_arena->next;
    if (!current_arena) return nullptr;
    current_ofs = headerEnd(current_arena);
  }
  return reinterpret_cast<char *>(current_arena) + current_ofs;
}
