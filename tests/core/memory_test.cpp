// The memory hooks, and the allocation base through which every heap record reaches them with its size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include <kyn/memory.h>

#include "core/base.h"

namespace {

// Hooks around malloc, realloc and free keep a ledger of live blocks and their byte sizes, so the
// size named on a resize or release can be checked against the one allocated. The fixture empties
// the ledger and installs the hooks before its tests, then removes them and expects no block left.
// Its tests reach the hooks through dAlloc, dRealloc and dFree, or through new and delete on
// records derived from dBase.
std::map<void *, std::size_t> liveBlocks;
int allocCalls = 0, reallocCalls = 0, freeCalls = 0;
std::size_t lastOldSize = 0, lastNewSize = 0;

void *countingAlloc(std::size_t size) {
  allocCalls++;
  void *p = std::malloc(size);
  liveBlocks[p] = size;
  return p;
}
void *countingRealloc(void *ptr, std::size_t oldsize, std::size_t newsize) {
  reallocCalls++;
  lastOldSize = oldsize;
  lastNewSize = newsize;
  // at() throws for a pointer the ledger does not hold, so such a block never reaches realloc.
  EXPECT_EQ(liveBlocks.at(ptr), oldsize);
  // The old key goes first because realloc may move the block; one that stays put is entered again
  // under the same address.
  liveBlocks.erase(ptr);
  void *p = std::realloc(ptr, newsize);
  liveBlocks[p] = newsize;
  return p;
}
void countingFree(void *ptr, std::size_t size) {
  freeCalls++;
  auto it = liveBlocks.find(ptr);
  // A failed ASSERT leaves this function at once, so an unknown pointer is not passed to free.
  ASSERT_NE(it, liveBlocks.end());
  EXPECT_EQ(it->second, size) << "a release must name the size that was allocated";
  liveBlocks.erase(it);
  std::free(ptr);
}

class MemoryHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    liveBlocks.clear();
    allocCalls = reallocCalls = freeCalls = 0;
    dSetAllocHandler(countingAlloc);
    dSetReallocHandler(countingRealloc);
    dSetFreeHandler(countingFree);
  }
  void TearDown() override {
    dSetAllocHandler(nullptr);
    dSetReallocHandler(nullptr);
    dSetFreeHandler(nullptr);
    EXPECT_TRUE(liveBlocks.empty());
  }
};

TEST_F(MemoryHooks, HooksAreStoredAndUsed) {
  EXPECT_EQ(dGetAllocHandler(), countingAlloc);
  EXPECT_EQ(dGetReallocHandler(), countingRealloc);
  EXPECT_EQ(dGetFreeHandler(), countingFree);
  void *p = dAlloc(24);
  EXPECT_EQ(allocCalls, 1);
  p = dRealloc(p, 24, 100);
  EXPECT_EQ(reallocCalls, 1);
  EXPECT_EQ(lastOldSize, 24u);
  EXPECT_EQ(lastNewSize, 100u);
  dFree(p, 100);
  EXPECT_EQ(freeCalls, 1);
  dFree(nullptr, 50);
  EXPECT_EQ(freeCalls, 1) << "a null release reaches no hook";
}

TEST(Memory, DefaultHeapWithoutHooks) {
  EXPECT_EQ(dGetAllocHandler(), nullptr);
  char *p = static_cast<char *>(dAlloc(16));
  std::memset(p, 7, 16);
  p = static_cast<char *>(dRealloc(p, 16, 4096));
  // Byte 15 is the last of the 16 set above, so growing the block must have kept its contents.
  EXPECT_EQ(p[15], 7);
  dFree(p, 4096);
  dFree(nullptr, 0);
}

// Records of different sizes behind one base, as bodies and joints are.
struct Record : dBase {
  virtual ~Record() = default;
  int value = 1;
};
struct LargerRecord : Record {
  double payload[13] = {};
};
struct PlainRecord : dBase {
  float x[3];
};

TEST_F(MemoryHooks, RecordsReleaseTheSizeTheyWereAllocatedWith) {
  Record *small = new Record;
  Record *large = new LargerRecord;  // deleted through the base: the dynamic size must come back
  EXPECT_EQ(liveBlocks.at(small), sizeof(Record));
  EXPECT_EQ(liveBlocks.at(large), sizeof(LargerRecord));
  delete large;
  delete small;
  EXPECT_EQ(allocCalls, 2);
  EXPECT_EQ(freeCalls, 2);

  // An array whose elements have destructors may carry a hidden count, making the block larger
  // than 5 * sizeof(Record). The ledger holds the size really requested, so no size is computed
  // here.
  Record *records = new Record[5];
  PlainRecord *plain = new PlainRecord[7];
  EXPECT_EQ(allocCalls, 4);
  delete[] records;
  delete[] plain;
  EXPECT_EQ(freeCalls, 4);  // sizes checked by the hook
}

TEST_F(MemoryHooks, PlacementFormUsesTheGivenStorage) {
  alignas(Record) unsigned char storage[sizeof(Record)];
  Record *r = new (storage) Record;
  EXPECT_EQ(static_cast<void *>(r), static_cast<void *>(storage));
  EXPECT_EQ(r->value, 1);
  // The destructor is called by hand because the storage is on the stack and must not reach the
  // free hook.
  r->~Record();
  EXPECT_EQ(allocCalls, 0);
}

}  // namespace
