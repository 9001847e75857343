// Every record the kernel takes through the memory hooks goes back through them with its size, whatever
// path the geom's pose ownership took.
#include <cstdlib>
#include <map>

#include <kyn/memory.h>
#include <kyn/objects.h>

#include "support.h"

namespace {

using geomtest::BallLibrary;

struct Ledger {
  std::map<void *, size_t> live;
  int sizeMismatches = 0;
};
Ledger *ledger = nullptr;

void *trackedAlloc(size_t size) {
  void *p = std::malloc(size ? size : 1);
  if (ledger) ledger->live[p] = size;
  return p;
}
void trackedFree(void *p, size_t size) {
  if (ledger) {
    auto it = ledger->live.find(p);
    if (it != ledger->live.end()) {
      if (it->second != size) ++ledger->sizeMismatches;
      ledger->live.erase(it);
    }
  }
  std::free(p);
}

class Records : public BallLibrary {
 protected:
  void SetUp() override {
    BallLibrary::SetUp();
    world = dWorldCreate();
    b1 = dBodyCreate(world);
    b2 = dBodyCreate(world);
    dSetAllocHandler(&trackedAlloc);
    dSetFreeHandler(&trackedFree);
    ledger = &book;
  }
  void TearDown() override {
    ledger = nullptr;
    dSetAllocHandler(nullptr);
    dSetFreeHandler(nullptr);
    dWorldDestroy(world);
    BallLibrary::TearDown();
  }
  Ledger book;
  dWorldID world = nullptr;
  dBodyID b1 = nullptr, b2 = nullptr;
};

TEST_F(Records, PoseRecordsAreReturnedOnEveryOwnershipPath) {
  // Each path: free -> body -> offset -> other body -> offset -> cleared -> offset -> detached -> destroyed.
  dGeomID sphere = dCreateSphere(nullptr, 1);
  dGeomID ball = makeBall(1, 0, 0, 0);
  ASSERT_GE(book.live.size(), 5u);  // two geoms, their two pose records, the ball's data block
  for (dGeomID g : {sphere, ball}) {
    dGeomSetBody(g, b1);
    dGeomSetOffsetPosition(g, 1, 0, 0);
    dGeomSetBody(g, b2);
    dGeomSetOffsetWorldPosition(g, 0, 1, 0);
    dGeomClearOffset(g);
    dGeomSetOffsetPosition(g, 0, 0, 1);
    dGeomSetBody(g, nullptr);
    dGeomSetBody(g, b1);
    dGeomSetBody(g, nullptr);
    dGeomDestroy(g);
  }
  // A geom destroyed while on a body with an offset, and one without.
  dGeomID onBody = dCreateSphere(nullptr, 1);
  dGeomSetBody(onBody, b1);
  dGeomSetOffsetPosition(onBody, 0, 0, 1);
  dGeomDestroy(onBody);
  onBody = dCreateSphere(nullptr, 1);
  dGeomSetBody(onBody, b2);
  dGeomDestroy(onBody);
  EXPECT_EQ(dBodyGetFirstGeom(b1), nullptr);
  EXPECT_EQ(dBodyGetFirstGeom(b2), nullptr);

  EXPECT_TRUE(book.live.empty()) << book.live.size() << " records outstanding";
  EXPECT_EQ(book.sizeMismatches, 0);
}

}  // namespace
