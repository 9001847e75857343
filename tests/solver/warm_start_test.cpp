// Warm starting of the iterative stepper: off unless asked for, the contact memory's matching, and what it
// buys on a stack and a chain at few sweeps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <kyn/kyn.h>

#include "collision/geom.h"
#include "solver/warm_start.h"
#include "support/memory_ledger.h"
#include "world/records.h"

namespace {

class WarmStart : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(dInitKYN2(0), 1); }
  void TearDown() override { dCloseKYN(); }
};

TEST_F(WarmStart, OffByDefaultAndClampedToItsRange) {
  dWorldID w = dWorldCreate();
  EXPECT_EQ(dWorldGetQuickStepWarmStart(w), 0);
  EXPECT_FLOAT_EQ(dWorldGetQuickStepContactMatchDistance(w), 0.05f);
  const struct {
    dReal set, get;
  } factors[] = {{0.85f, 0.85f}, {1.5f, 1}, {-0.2f, 0}, {NAN, 0}};
  for (const auto &f : factors) {
    dWorldSetQuickStepWarmStart(w, f.set);
    EXPECT_EQ(dWorldGetQuickStepWarmStart(w), f.get) << f.set;
  }
  dWorldSetQuickStepContactMatchDistance(w, -1);
  EXPECT_EQ(dWorldGetQuickStepContactMatchDistance(w), 0);
  dWorldDestroy(w);
}

// Last step's contacts are found by geom pair and by position on both bodies, the nearest within reach;
// a new step makes what was stored readable and forgets what was read.
TEST_F(WarmStart, ContactMemoryFindsTheNearestContactOfThePair) {
  dxContactMemory memory;
  const dxGeom *a = reinterpret_cast<const dxGeom *>(0x1000), *b = reinterpret_cast<const dxGeom *>(0x2000),
               *c = reinterpret_cast<const dxGeom *>(0x3000);
  const dReal p[3][3] = {{0, 0, 0}, {1, 0, 0}, {0.03f, 0, 0}};
  const dReal f[3][3] = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  memory.beginStep();
  memory.store(a, b, p[0], p[0], f[0]);
  memory.store(a, b, p[1], p[1], f[1]);
  memory.store(a, c, p[2], p[2], f[2]);
  dReal force[3];
  EXPECT_FALSE(memory.find(a, b, p[0], p[0], 0.05f, force));  // not before the next step
  memory.beginStep();
  ASSERT_TRUE(memory.find(a, b, p[2], p[2], 0.05f, force));
  EXPECT_EQ(force[0], 1);  // the pair's own contact, not the nearer one of another pair
  const dReal near1[3] = {0.98f, 0.01f, 0};
  ASSERT_TRUE(memory.find(a, b, near1, near1, 0.05f, force));
  EXPECT_EQ(force[0], 2);
  const dReal far[3] = {0.5f, 0, 0};
  EXPECT_FALSE(memory.find(a, b, far, far, 0.05f, force));
  EXPECT_FALSE(memory.find(a, b, near1, far, 0.05f, force));  // both bodies' points must agree
  EXPECT_FALSE(memory.find(b, c, p[2], p[2], 0.05f, force));
  memory.beginStep();
  EXPECT_FALSE(memory.find(a, b, p[0], p[0], 0.05f, force));
}

// The memory against a plain list of last step's contacts searched in full, over steps whose pairs come in
// any order and interleaved, a pair's contacts in one or several runs of any length, the points on a grid
// fine enough that several lie within reach and often on the same point (equally near: the one stored
// last wins).
TEST_F(WarmStart, ContactMemoryAgreesWithAFullSearch) {
  struct Stored {
    const dxGeom *g1, *g2;
    dReal p1[3], p2[3], force[3];
  };
  dxContactMemory memory;
  std::vector<Stored> last, current;
  uint32_t state = 12345;
  auto next = [&state]() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  const dReal reach = 0.05f;
  long found = 0, lookups = 0;
  for (int step = 0; step < 40; ++step) {
    memory.beginStep();
    last.swap(current);
    current.clear();
    const int pairs = 1 + int(next() % 90);
    for (int c = 0; c < 4 * pairs; ++c) {
      // Mostly the same pair as the contact before, sometimes another one, old or new.
      const bool samePair = !current.empty() && next() % 4 != 0;
      Stored s;
      s.g1 = samePair ? current.back().g1 : reinterpret_cast<const dxGeom *>(uintptr_t(16 * (1 + next() % 40)));
      s.g2 = samePair ? current.back().g2 : reinterpret_cast<const dxGeom *>(uintptr_t(16 * (41 + next() % 3)));
      for (int k = 0; k < 3; ++k) {
        s.p1[k] = dReal(next() % 4) * dReal(0.02);
        s.p2[k] = s.p1[k] + dReal(next() % 2) * dReal(0.03);
        s.force[k] = dReal(next() % 1000);
      }
      // The memory is asked before the contact is stored, as a step does.
      const Stored *expected = nullptr;
      dReal nearest = 0;
      for (auto it = last.rbegin(); it != last.rend(); ++it) {
        if (it->g1 != s.g1 || it->g2 != s.g2) continue;
        dReal d1 = 0, d2 = 0;
        for (int k = 0; k < 3; ++k) {
          d1 += (it->p1[k] - s.p1[k]) * (it->p1[k] - s.p1[k]);
          d2 += (it->p2[k] - s.p2[k]) * (it->p2[k] - s.p2[k]);
        }
        if (d1 > reach * reach || d2 > reach * reach) continue;
        if (expected == nullptr || d1 + d2 < nearest) {
          expected = &*it;
          nearest = d1 + d2;
        }
      }
      dReal force[3];
      const bool hit = memory.find(s.g1, s.g2, s.p1, s.p2, reach, force);
      ASSERT_EQ(hit, expected != nullptr) << "step " << step << " contact " << c;
      if (hit) {
        for (int k = 0; k < 3; ++k) ASSERT_EQ(force[k], expected->force[k]) << "step " << step << " contact " << c;
        ++found;
      }
      ++lookups;
      memory.store(s.g1, s.g2, s.p1, s.p2, s.force);
      current.push_back(s);
    }
    ASSERT_EQ(memory.lookups(), 4 * pairs);
  }
  // The case is only a test if both outcomes are common.
  EXPECT_GT(found, lookups / 10);
  EXPECT_LT(found, lookups * 9 / 10);
}

// A column of boxes on the ground, its contacts re-created every step with the geoms in either order.
struct Column {
  dWorldID world;
  dSpaceID space;
  dJointGroupID contacts;
  std::vector<dBodyID> boxes;
  bool swapped = false;
  explicit Column(int n) {
    world = dWorldCreate();
    space = dSimpleSpaceCreate(nullptr);
    contacts = dJointGroupCreate(0);
    dWorldSetGravity(world, 0, 0, -9.81f);
    dWorldSetQuickStepNumIterations(world, 8);
    dWorldSetContactSurfaceLayer(world, 0.001f);
    dCreatePlane(space, 0, 0, 1, 0);
    for (int i = 0; i < n; ++i) {
      dBodyID b = dBodyCreate(world);
      dMass m;
      dMassSetBoxTotal(&m, 1, 1, 1, 1);
      dBodySetMass(b, &m);
      dBodySetPosition(b, 0, 0, 0.5f + i);
      dGeomSetBody(dCreateBox(space, 1, 1, 1), b);
      boxes.push_back(b);
    }
  }
  ~Column() {
    dJointGroupDestroy(contacts);
    dSpaceDestroy(space);
    dWorldDestroy(world);
  }
  static void near(void *data, dGeomID o1, dGeomID o2) {
    Column *c = static_cast<Column *>(data);
    if (c->swapped) std::swap(o1, o2);
    dContact contact[4];
    const int n = dCollide(o1, o2, 4, &contact[0].geom, sizeof(dContact));
    for (int i = 0; i < n; ++i) {
      contact[i].surface.mode = dContactApprox1;
      contact[i].surface.mu = 0.8f;
      dJointAttach(dJointCreateContact(c->world, c->contacts, &contact[i]), dGeomGetBody(o1), dGeomGetBody(o2));
    }
  }
  // The top box's sinking after `steps` steps, the geom order of the contacts alternating when asked.
  double sink(int steps, bool alternate) {
    for (int i = 0; i < steps; ++i) {
      swapped = alternate && (i & 1);
      dSpaceCollide(space, this, &Column::near);
      dWorldQuickStep(world, 1 / 60.f);
      dJointGroupEmpty(contacts);
    }
    return (boxes.size() - 0.5) - dBodyGetPosition(boxes.back())[2];
  }
};

// At 8 sweeps a column of 12 boxes is squeezed far into its contacts from a cold start; carrying the forces
// over keeps every contact near the surface layer, also when the host reports the pairs in either order.
TEST_F(WarmStart, ColumnOfBoxesStaysUpWhenContactsCarryTheirForces) {
  const int n = 12;
  double cold, warm, warmAlternating;
  {
    dRandSetSeed(1);
    Column c(n);
    cold = c.sink(240, false);
  }
  {
    dRandSetSeed(1);
    Column c(n);
    dWorldSetQuickStepWarmStart(c.world, 0.9f);
    warm = c.sink(240, false);
  }
  {
    dRandSetSeed(1);
    Column c(n);
    dWorldSetQuickStepWarmStart(c.world, 0.9f);
    warmAlternating = c.sink(240, true);
  }
  EXPECT_GT(cold, 2 * warm);
  EXPECT_LT(warm, 0.002 * (n + 1));  // about the surface layer per contact
  EXPECT_LT(warmAlternating, 0.002 * (n + 1));
  EXPECT_GT(warm, 0);
}

// Once a stack has stepped at its size, the memory of its contacts takes nothing more from the heap, also
// when the host reports the pairs in an order that changes from step to step.
TEST_F(WarmStart, ContactMemoryStepsWithoutAllocatingAtItsSize) {
  kyntest::MemoryLedger ledger;
  Column c(6);
  dWorldSetQuickStepWarmStart(c.world, 1);
  c.sink(4, true);
  const long before = ledger.allocations();
  c.sink(30, true);
  EXPECT_EQ(ledger.allocations(), before);
}

// A contact the host fills in by hand, without geoms, has nothing the memory could find it by: it starts
// from zero force like a new contact, and still holds its body up.
TEST_F(WarmStart, ContactWithoutGeomsStartsCold) {
  dWorldID w = dWorldCreate();
  dWorldSetGravity(w, 0, 0, -9.81f);
  dWorldSetQuickStepWarmStart(w, 1);
  dBodyID b = dBodyCreate(w);
  dBodySetPosition(b, 0, 0, 0.5f);
  dJointGroupID group = dJointGroupCreate(0);
  for (int step = 0; step < 60; ++step) {
    dContact c{};
    c.surface.mu = 1;
    c.geom.pos[2] = 0;
    c.geom.normal[2] = 1;
    c.geom.depth = dReal(0.5) - dBodyGetPosition(b)[2];
    dJointAttach(dJointCreateContact(w, group, &c), b, nullptr);
    dWorldQuickStep(w, 0.01f);
    dJointGroupEmpty(group);
  }
  EXPECT_NEAR(dBodyGetPosition(b)[2], 0.5, 0.01);
  EXPECT_EQ(dxWorldContactMemory(w)->lastCount(), 0);
  dJointGroupDestroy(group);
  dWorldDestroy(w);
}

// A pyramid of boxes whose neighbours stand apart, each box on half of the top faces of two: every box-box
// contact set is a clipped face whose corners the collider reports anew each step, in an order of its own
// and with the reference face taken from either box. Nearly every contact still finds its predecessor.
TEST_F(WarmStart, BoxPyramidContactsFindTheirPredecessors) {
  dRandSetSeed(2);
  Column c(0);
  const int levels = 6;
  for (int level = 0; level < levels; ++level)
    for (int k = 0; k < levels - level; ++k) {
      dBodyID b = dBodyCreate(c.world);
      dMass m;
      dMassSetBoxTotal(&m, 1, 1, 1, 1);
      dBodySetMass(b, &m);
      dBodySetPosition(b, 1.05f * (k + 0.5f * level), 0, 0.5f + level);
      dGeomSetBody(dCreateBox(c.space, 1, 1, 1), b);
      c.boxes.push_back(b);
    }
  dWorldSetQuickStepWarmStart(c.world, 1);
  long lookups = 0, matches = 0;
  for (int i = 0; i < 180; ++i) {
    c.swapped = i & 1;
    dSpaceCollide(c.space, &c, &Column::near);
    dWorldQuickStep(c.world, 1 / 60.f);
    dJointGroupEmpty(c.contacts);
    if (i > 0) {
      lookups += c.world->contactMemory->lookups();
      matches += c.world->contactMemory->matches();
    }
  }
  // 6 pairs with the ground and 2 per box above it, 4 contacts each.
  EXPECT_GT(lookups, 179 * (6 + 2 * 15) * 3);
  EXPECT_GT(double(matches) / lookups, 0.99);
  EXPECT_LT(dBodyGetPosition(c.boxes.back())[2], levels - 0.5f);
  EXPECT_GT(dBodyGetPosition(c.boxes.back())[2], levels - 0.5f - 0.001f * (levels + 1));
}

// A hinged chain falling at few sweeps holds together far better when every hinge starts from last step's
// forces.
TEST_F(WarmStart, HingeChainKeepsItsJointsClosed) {
  auto worstGap = [](bool warmStart) {
    dRandSetSeed(3);
    dWorldID w = dWorldCreate();
    dWorldSetGravity(w, 0, 0, -9.81f);
    dWorldSetQuickStepNumIterations(w, 8);
    if (warmStart) dWorldSetQuickStepWarmStart(w, 1);
    std::vector<dJointID> hinges;
    dBodyID previous = nullptr;
    for (int i = 0; i < 30; ++i) {
      dBodyID b = dBodyCreate(w);
      dMass m;
      dMassSetBoxTotal(&m, 1, 1, 0.2f, 0.2f);
      dBodySetMass(b, &m);
      dBodySetPosition(b, i + 0.5f, 0, 10);
      dJointID j = dJointCreateHinge(w, nullptr);
      dJointAttach(j, b, previous);
      dJointSetHingeAnchor(j, i, 0, 10);
      dJointSetHingeAxis(j, 0, 1, 0);
      hinges.push_back(j);
      previous = b;
    }
    for (int s = 0; s < 240; ++s) dWorldQuickStep(w, 1 / 240.f);
    double worst = 0;
    for (dJointID j : hinges) {
      dVector3 a1, a2;
      dJointGetHingeAnchor(j, a1);
      dJointGetHingeAnchor2(j, a2);
      worst = std::fmax(worst, std::sqrt((a1[0] - a2[0]) * (a1[0] - a2[0]) + (a1[1] - a2[1]) * (a1[1] - a2[1]) +
                                         (a1[2] - a2[2]) * (a1[2] - a2[2])));
    }
    dWorldDestroy(w);
    return worst;
  };
  const double cold = worstGap(false), warm = worstGap(true);
  EXPECT_LT(warm, 0.5 * cold);
  EXPECT_LT(warm, 0.01);
}

}  // namespace
