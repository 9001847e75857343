// The object stack (alignment, block spill, walk order, reuse after freeAll, the largest record) and the
// growable array (power-of-two growth through the memory hooks, order-preserving removal, local storage).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include <kyn/memory.h>

#include "core/array.h"
#include "core/obstack.h"

namespace {

// Memory hooks that hand out blocks at a chosen misalignment from 16 bytes (0 or 8: what a heap may give), remember every live block and
// count the calls. The block is exactly the requested size past its start, so a record that overruns its
// block is caught by the address sanitizer and by the range checks below.
struct HookLog {
  std::size_t misalignment = 0;
  int allocs = 0, reallocs = 0, frees = 0;
  std::map<std::uintptr_t, std::size_t> live;  // block start -> size
  std::map<std::uintptr_t, void *> raw;
} hooks;

void *hookAlloc(std::size_t size) {
  char *raw = static_cast<char *>(std::aligned_alloc(16, (size + hooks.misalignment + 15) / 16 * 16));
  char *block = raw + hooks.misalignment;
  hooks.allocs++;
  hooks.live[std::uintptr_t(block)] = size;
  hooks.raw[std::uintptr_t(block)] = raw;
  return block;
}
void hookFree(void *ptr, std::size_t size) {
  hooks.frees++;
  auto it = hooks.live.find(std::uintptr_t(ptr));
  ASSERT_NE(it, hooks.live.end()) << "release of a block the hook did not hand out";
  EXPECT_EQ(it->second, size) << "release names another size than was allocated";
  hooks.live.erase(it);
  std::free(hooks.raw[std::uintptr_t(ptr)]);
  hooks.raw.erase(std::uintptr_t(ptr));
}
void *hookRealloc(void *ptr, std::size_t oldsize, std::size_t newsize) {
  hooks.reallocs++;
  EXPECT_EQ(hooks.live.at(std::uintptr_t(ptr)), oldsize);
  void *fresh = hookAlloc(newsize);
  hooks.allocs--;
  std::memcpy(fresh, ptr, oldsize < newsize ? oldsize : newsize);
  hookFree(ptr, oldsize);
  hooks.frees--;
  return fresh;
}

class Containers : public ::testing::Test {
 protected:
  void SetUp() override {
    hooks = HookLog();
    dSetAllocHandler(hookAlloc);
    dSetReallocHandler(hookRealloc);
    dSetFreeHandler(hookFree);
  }
  void TearDown() override {
    dSetAllocHandler(nullptr);
    dSetReallocHandler(nullptr);
    dSetFreeHandler(nullptr);
    EXPECT_TRUE(hooks.live.empty()) << hooks.live.size() << " blocks never released";
  }
  // The block holding [p, p + size), or 0 when the range is not inside one block.
  static std::uintptr_t blockOf(const void *p, std::size_t size) {
    const std::uintptr_t a = std::uintptr_t(p);
    for (const auto &[start, length] : hooks.live)
      if (a >= start && a + size <= start + length) return start;
    return 0;
  }
};

TEST_F(Containers, RecordsAreAlignedAndPacked) {
  dObStack stack;
  EXPECT_EQ(stack.rewind(), nullptr);
  EXPECT_EQ(hooks.allocs, 0) << "no block before the first record";
  char *a = static_cast<char *>(stack.alloc(1));
  char *b = static_cast<char *>(stack.alloc(1));
  char *c = static_cast<char *>(stack.alloc(17));
  char *d = static_cast<char *>(stack.alloc(0));
  char *e = static_cast<char *>(stack.alloc(3));
  EXPECT_EQ(std::uintptr_t(a) % 16, 0u);
  EXPECT_EQ(b - a, 16);
  EXPECT_EQ(c - b, 16);
  EXPECT_EQ(d - c, 32);
  EXPECT_EQ(e, d) << "an empty record takes no room";
  EXPECT_EQ(hooks.allocs, 1);
}

// Sizes whose records do not all fit in one block, walked back in allocation order.
TEST_F(Containers, SpillAndWalkInAllocationOrder) {
  for (std::size_t misalignment : {0, 8}) {
    hooks.misalignment = misalignment;
    dObStack stack;
    std::vector<std::pair<char *, int>> records;
    int size = 1;
    for (int i = 0; i < 300; ++i) {
      size = (size * 37 + 11) % 700 + 1;
      char *p = static_cast<char *>(stack.alloc(size));
      ASSERT_EQ(std::uintptr_t(p) % 16, 0u);
      ASSERT_NE(blockOf(p, size), 0u) << "record " << i << " leaves its block";
      std::memset(p, i & 0xff, size);
      records.push_back({p, size});
    }
    EXPECT_GT(hooks.allocs, 5);
    char *walk = static_cast<char *>(stack.rewind());
    for (std::size_t i = 0; i < records.size(); ++i) {
      ASSERT_EQ(walk, records[i].first) << "record " << i;
      EXPECT_EQ(walk[0], char(i & 0xff));
      walk = static_cast<char *>(stack.next(records[i].second));
    }
    EXPECT_EQ(walk, nullptr);
  }
}

TEST_F(Containers, FreeAllReusesTheBlocks) {
  dObStack stack;
  std::vector<void *> first;
  for (int i = 0; i < 40; ++i) first.push_back(stack.alloc(1000));
  const int blocks = hooks.allocs;
  EXPECT_EQ(blocks, 3);  // 16 records of 1008 bytes fit in a 16384-byte block with its header
  stack.freeAll();
  EXPECT_EQ(hooks.frees, 0);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(stack.alloc(1000), first[i]) << i;
  EXPECT_EQ(hooks.allocs, blocks) << "no allocation until more blocks are needed than before";
  stack.alloc(1000 * 16);
  EXPECT_EQ(hooks.allocs, blocks + 1);
}

// After freeAll and fewer records, the walk ends at the last record and does not run on into the blocks
// still holding older records.
TEST_F(Containers, WalkAfterFreeAllEndsAtTheLastRecord) {
  dObStack stack;
  for (int i = 0; i < 40; ++i) stack.alloc(1000);
  stack.freeAll();
  void *only = stack.alloc(64);
  EXPECT_EQ(stack.rewind(), only);
  EXPECT_EQ(stack.next(64), nullptr);
}

// The largest record fits in a fresh block whether or not the block is 16-byte aligned, also after a
// spill. A block at 8 mod 16 places its first record 24 bytes in.
TEST_F(Containers, LargestRecordFitsItsBlock) {
  const int largest = int(dObStack::MAX_ALLOC_SIZE);
  for (std::size_t misalignment : {0, 8}) {
    hooks.misalignment = misalignment;
    dObStack stack;
    char *p = static_cast<char *>(stack.alloc(largest));
    ASSERT_NE(blockOf(p, largest), 0u) << "misalignment " << misalignment;
    std::memset(p, 1, largest);
    stack.alloc(8);
    char *q = static_cast<char *>(stack.alloc(largest));
    ASSERT_NE(blockOf(q, largest), 0u) << "misalignment " << misalignment;
    std::memset(q, 2, largest);
    EXPECT_EQ(hooks.allocs, 3);
    hooks.allocs = 0;
  }
}

TEST_F(Containers, OversizedRecordIsFatal) {
  const int largest = int(dObStack::MAX_ALLOC_SIZE);
  EXPECT_GT(largest, 16300);
  EXPECT_DEATH(
      {
        dObStack stack;
        stack.alloc(largest + 1);
      },
      "num_bytes too large");
  EXPECT_DEATH(
      {
        dObStack stack;
        stack.alloc(-1);
      },
      "num_bytes too large");
}

TEST_F(Containers, ArrayGrowsByPowersOfTwo) {
  dArray<int> array;
  EXPECT_EQ(array.size(), 0);
  EXPECT_EQ(array.allocatedSize(), 0);
  array.setSize(5);
  EXPECT_EQ(array.allocatedSize(), 8);
  EXPECT_EQ(hooks.allocs, 1);
  array.setSize(9);
  EXPECT_EQ(array.allocatedSize(), 16);
  EXPECT_EQ(hooks.reallocs, 1);
  array.setSize(3);
  EXPECT_EQ(array.size(), 3);
  EXPECT_EQ(array.allocatedSize(), 16) << "shrinking keeps the storage";
  array.setSize(-1);
  EXPECT_EQ(array.size(), 3);
  array.setSize(16);
  EXPECT_EQ(hooks.reallocs, 1);
}

TEST_F(Containers, ArrayPushAndRemoveKeepOrder) {
  dArray<double> array;
  for (int i = 0; i < 100; ++i) array.push(i * 0.5);
  EXPECT_EQ(array.size(), 100);
  EXPECT_EQ(array.allocatedSize(), 128);
  EXPECT_EQ(hooks.allocs + hooks.reallocs, 8);  // 1, 2, 4, ..., 128
  array.remove(99);
  array.remove(0);
  array.remove(49);
  ASSERT_EQ(array.size(), 97);
  std::vector<double> expected;
  for (int i = 1; i < 99; ++i)
    if (i != 50) expected.push_back(i * 0.5);
  for (int i = 0; i < 97; ++i) EXPECT_EQ(array[i], expected[i]) << i;
  array.push(array[0]);  // a value from the array's own storage, pushed while the storage is full enough
  EXPECT_EQ(array[97], 0.5);
}

// A local array: header and fixed storage in one record.
struct LocalArray {
  dArray<int> array;
  int storage[4];
};

TEST_F(Containers, LocalArrayUsesItsOwnStorage) {
  LocalArray local;
  local.array.constructLocalArray(4);
  EXPECT_EQ(static_cast<void *>(local.array.data()), static_cast<void *>(local.storage));
  for (int i = 0; i < 4; ++i) local.array.push(i + 1);
  EXPECT_EQ(local.storage[3], 4);
  EXPECT_EQ(hooks.allocs, 0);
  EXPECT_DEATH(local.array.push(5), "setSize\\(\\) out of space in LOCAL array");
}

}  // namespace
