// World parameters, their defaults, what new bodies copy from them, and world destruction.
#include <gtest/gtest.h>

#include <cmath>

#include <kyn/kyn.h>

#include "joints/joint.h"
#include "world/records.h"
#include "support.h"

namespace {

using bodytest::MemoryLedger;
using bodytest::MessageCatcher;

// Every value is read before any setter runs, so it comes from dWorldCreate alone. EXPECT_EQ is
// kept for values that must match exactly, while EXPECT_FLOAT_EQ allows a few units of rounding.
TEST(World, StartsWithTheDocumentedDefaults) {
  dWorldID w = dWorldCreate();
  // Filled with 9 so that the zeros below must have been written by the getter.
  dVector3 g = {9, 9, 9, 9};
  dWorldGetGravity(w, g);
  EXPECT_EQ(0, g[0]);
  EXPECT_EQ(0, g[1]);
  EXPECT_EQ(0, g[2]);
  EXPECT_FLOAT_EQ(0.2f, dWorldGetERP(w));
  EXPECT_FLOAT_EQ(1e-5f, dWorldGetCFM(w));
  EXPECT_EQ(20, dWorldGetQuickStepNumIterations(w));
  EXPECT_FLOAT_EQ(1.3f, dWorldGetQuickStepW(w));
  EXPECT_EQ(dInfinity, dWorldGetContactMaxCorrectingVel(w));
  EXPECT_EQ(0, dWorldGetContactSurfaceLayer(w));
  EXPECT_EQ(0, dWorldGetAutoDisableFlag(w));
  EXPECT_EQ(10, dWorldGetAutoDisableSteps(w));
  EXPECT_EQ(0, dWorldGetAutoDisableTime(w));
  // The getter has to undo the stored square, here the root of 1e-4, so the result may differ from
  // 0.01 in its last bits.
  EXPECT_FLOAT_EQ(0.01f, dWorldGetAutoDisableLinearThreshold(w));
  EXPECT_FLOAT_EQ(0.01f, dWorldGetAutoDisableAngularThreshold(w));
  EXPECT_EQ(1, dWorldGetAutoDisableAverageSamplesCount(w));
  EXPECT_EQ(0, dWorldGetLinearDamping(w));
  EXPECT_EQ(0, dWorldGetAngularDamping(w));
  EXPECT_FLOAT_EQ(0.01f, dWorldGetLinearDampingThreshold(w));
  EXPECT_FLOAT_EQ(0.01f, dWorldGetAngularDampingThreshold(w));
  EXPECT_EQ(dInfinity, dWorldGetMaxAngularSpeed(w));
  // No flag bit is set, in agreement with the values above: auto-disable off, both damping scales
  // 0 and an infinite speed limit.
  EXPECT_EQ(0, w->body_flags);
  // Speed thresholds are kept as squares.
  EXPECT_FLOAT_EQ(1e-4f, w->adis.linear_average_threshold);
  EXPECT_FLOAT_EQ(1e-4f, w->dampingp.angular_threshold);
  dWorldDestroy(w);
}

TEST(World, SettersAndGettersPairUpWithThresholdsStoredSquared) {
  dWorldID w = dWorldCreate();
  dWorldSetGravity(w, 1, -9.81f, 3);
  dVector3 g;
  dWorldGetGravity(w, g);
  EXPECT_EQ(-9.81f, g[1]);
  dWorldSetERP(w, 0.5f);
  EXPECT_EQ(0.5f, dWorldGetERP(w));
  dWorldSetCFM(w, 1e-3f);
  EXPECT_EQ(1e-3f, dWorldGetCFM(w));
  dWorldSetQuickStepNumIterations(w, 7);
  EXPECT_EQ(7, dWorldGetQuickStepNumIterations(w));
  dWorldSetQuickStepW(w, 1.1f);
  EXPECT_EQ(1.1f, dWorldGetQuickStepW(w));
  dWorldSetContactMaxCorrectingVel(w, 0.3f);
  EXPECT_EQ(0.3f, dWorldGetContactMaxCorrectingVel(w));
  dWorldSetContactSurfaceLayer(w, 0.001f);
  EXPECT_EQ(0.001f, dWorldGetContactSurfaceLayer(w));
  dWorldSetAutoDisableFlag(w, 1);
  // The world getter reports 16 for a flag that was set with 1, so callers should test for
  // non-zero. The body getter, by contrast, is expected to return 1.
  EXPECT_EQ(16, dWorldGetAutoDisableFlag(w));
  dWorldSetAutoDisableFlag(w, 0);
  EXPECT_EQ(0, dWorldGetAutoDisableFlag(w));
  dWorldSetAutoDisableTime(w, 2.5f);
  EXPECT_EQ(2.5f, dWorldGetAutoDisableTime(w));
  dWorldSetAutoDisableSteps(w, 3);
  EXPECT_EQ(3, dWorldGetAutoDisableSteps(w));
  dWorldSetAutoDisableAverageSamplesCount(w, 6);
  EXPECT_EQ(6, dWorldGetAutoDisableAverageSamplesCount(w));

  // Ties a setter and its getter to the address of the world field between them. The addresses
  // point into w, so the table may only be used before dWorldDestroy.
  struct Threshold {
    void (*set)(dWorldID, dReal);
    dReal (*get)(dWorldID);
    const dReal *stored;
  };
  const Threshold thresholds[] = {
      {dWorldSetAutoDisableLinearThreshold, dWorldGetAutoDisableLinearThreshold,
       &w->adis.linear_average_threshold},
      {dWorldSetAutoDisableAngularThreshold, dWorldGetAutoDisableAngularThreshold,
       &w->adis.angular_average_threshold},
      {dWorldSetLinearDampingThreshold, dWorldGetLinearDampingThreshold, &w->dampingp.linear_threshold},
      {dWorldSetAngularDampingThreshold, dWorldGetAngularDampingThreshold, &w->dampingp.angular_threshold},
  };
  for (const Threshold &t : thresholds) {
    t.set(w, 0.5f);
    // 0.5 and its square 0.25 are exact in binary, so both the stored value and the root taken
    // from it can be compared exactly.
    EXPECT_EQ(0.25f, *t.stored);
    EXPECT_EQ(0.5f, t.get(w));
  }

  // Damping scales drive their flags: non-zero sets, zero clears.
  dWorldSetDamping(w, 0.1f, 0.2f);
  EXPECT_EQ(0.1f, dWorldGetLinearDamping(w));
  EXPECT_EQ(0.2f, dWorldGetAngularDamping(w));
  // The whole flag word is compared, so this also proves that switching auto-disable off earlier
  // left no bit behind.
  EXPECT_EQ(dxBodyLinearDamping | dxBodyAngularDamping, w->body_flags);
  dWorldSetLinearDamping(w, 0);
  // Clearing the linear scale must leave the angular bit alone.
  EXPECT_EQ(dxBodyAngularDamping, w->body_flags);
  dWorldSetAngularDamping(w, 0);
  EXPECT_EQ(0, w->body_flags);
  dWorldDestroy(w);
}

// A speed limit has a magnitude only; finite values, 0 included, turn the limit on, +inf turns it off.
TEST(World, MaxAngularSpeedIsAMagnitudeThatDrivesItsFlag) {
  dWorldID w = dWorldCreate();
  // The rows share one world, so their order matters: the infinite row has to clear the flag left
  // by the finite rows, -3 has to set it again, and -dInfinity has to clear it once more.
  const struct {
    dReal set, expected;
    bool flag;
  } cases[] = {{5, 5, true}, {0, 0, true}, {dInfinity, dInfinity, false}, {-3, 3, true}, {-dInfinity, dInfinity, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.set);
    dWorldSetMaxAngularSpeed(w, c.set);
    EXPECT_EQ(c.expected, dWorldGetMaxAngularSpeed(w));
    EXPECT_EQ(c.flag, (w->body_flags & dxBodyMaxAngularSpeed) != 0);
  }
  dWorldDestroy(w);
}

// The fast stepper's wake depth is one value for every world, and never negative.
TEST(World, WakeDepthIsSharedAndNeverNegative) {
  // Two worlds are needed to show the sharing: a value set through one is read back through the
  // other.
  dWorldID a = dWorldCreate(), b = dWorldCreate();
  EXPECT_EQ(2, dWorldGetAutoEnableDepthSF1(a));
  dWorldSetAutoEnableDepthSF1(a, 5);
  EXPECT_EQ(5, dWorldGetAutoEnableDepthSF1(b));
  dWorldSetAutoEnableDepthSF1(b, -3);
  // The -3 was clamped to 0, not stored as its magnitude 3 as the speed limit would be.
  EXPECT_EQ(0, dWorldGetAutoEnableDepthSF1(a));
  // The value outlives both worlds, so the starting depth of 2 is put back for tests that run
  // later in the same process. The null world shows that no world is needed to reach it.
  dWorldSetAutoEnableDepthSF1(nullptr, 2);
  EXPECT_EQ(2, dWorldGetAutoEnableDepthSF1(nullptr));
  dWorldDestroy(a);
  dWorldDestroy(b);
}

// One body is created on each side of the changes. Every new setting differs from its default, so
// a copied value can't be mistaken for an untouched one.
TEST(World, DefaultsReachBodiesCreatedAfterAChangeAndNotBefore) {
  dWorldID w = dWorldCreate();
  dBodyID before = dBodyCreate(w);

  dWorldSetAutoDisableFlag(w, 1);
  dWorldSetAutoDisableTime(w, 1.5f);
  dWorldSetAutoDisableSteps(w, 4);
  dWorldSetAutoDisableAverageSamplesCount(w, 3);
  dWorldSetAutoDisableLinearThreshold(w, 0.2f);
  dWorldSetAutoDisableAngularThreshold(w, 0.3f);
  dWorldSetDamping(w, 0.05f, 0.06f);
  dWorldSetLinearDampingThreshold(w, 0.4f);
  dWorldSetAngularDampingThreshold(w, 0.6f);
  dWorldSetMaxAngularSpeed(w, 7);

  dBodyID after = dBodyCreate(w);
  EXPECT_EQ(1, dBodyGetAutoDisableFlag(after));
  EXPECT_EQ(1.5f, dBodyGetAutoDisableTime(after));
  EXPECT_EQ(4, dBodyGetAutoDisableSteps(after));
  EXPECT_EQ(3, dBodyGetAutoDisableAverageSamplesCount(after));
  EXPECT_FLOAT_EQ(0.2f, dBodyGetAutoDisableLinearThreshold(after));
  EXPECT_FLOAT_EQ(0.3f, dBodyGetAutoDisableAngularThreshold(after));
  EXPECT_EQ(0.05f, dBodyGetLinearDamping(after));
  EXPECT_EQ(0.06f, dBodyGetAngularDamping(after));
  EXPECT_FLOAT_EQ(0.4f, dBodyGetLinearDampingThreshold(after));
  EXPECT_FLOAT_EQ(0.6f, dBodyGetAngularDampingThreshold(after));
  EXPECT_EQ(7, dBodyGetMaxAngularSpeed(after));
  // dxBodyGyroscopic is set without any call here, and the older body has it too. The other four
  // bits follow from the world settings above.
  EXPECT_EQ(unsigned(dxBodyAutoDisable | dxBodyLinearDamping | dxBodyAngularDamping | dxBodyMaxAngularSpeed |
                     dxBodyGyroscopic),
            after->flags);
  // The idle countdowns start full, at the copied limits of 4 steps and 1.5 time units.
  EXPECT_EQ(4, after->adis_stepsleft);
  EXPECT_EQ(1.5f, after->adis_timeleft);

  EXPECT_EQ(0, dBodyGetAutoDisableFlag(before));
  EXPECT_EQ(0, dBodyGetAutoDisableTime(before));
  EXPECT_EQ(10, dBodyGetAutoDisableSteps(before));
  EXPECT_EQ(1, dBodyGetAutoDisableAverageSamplesCount(before));
  EXPECT_FLOAT_EQ(0.01f, dBodyGetAutoDisableLinearThreshold(before));
  EXPECT_EQ(0, dBodyGetLinearDamping(before));
  EXPECT_EQ(0, dBodyGetAngularDamping(before));
  EXPECT_FLOAT_EQ(0.01f, dBodyGetAngularDampingThreshold(before));
  EXPECT_EQ(dInfinity, dBodyGetMaxAngularSpeed(before));
  // Changing the world leaves the flags of an existing body alone, not just its values.
  EXPECT_EQ(unsigned(dxBodyGyroscopic), before->flags);

  // The explicit defaults calls bring an old body up to the world.
  dBodySetDampingDefaults(before);
  dBodySetAutoDisableDefaults(before);
  EXPECT_EQ(0.05f, dBodyGetLinearDamping(before));
  EXPECT_EQ(1, dBodyGetAutoDisableFlag(before));
  EXPECT_EQ(3, dBodyGetAutoDisableAverageSamplesCount(before));
  dWorldDestroy(w);
}

TEST(World, ListsBodiesNewestFirstAndCountsThem) {
  dWorldID w = dWorldCreate();
  dBodyID a = dBodyCreate(w), b = dBodyCreate(w), c = dBodyCreate(w);
  EXPECT_EQ(3, w->nb);
  EXPECT_EQ(c, w->firstbody);
  EXPECT_EQ(b, c->next);
  EXPECT_EQ(a, b->next);
  dBodyDestroy(b);  // from the middle
  EXPECT_EQ(2, w->nb);
  EXPECT_EQ(a, c->next);
  // tome holds the address of whichever pointer refers to this body, so a body can be unlinked
  // without searching the list. With b gone, that pointer is c's next.
  EXPECT_EQ(&c->next, a->tome);
  dBodyDestroy(c);  // the head
  EXPECT_EQ(a, w->firstbody);
  // For the head, the referring pointer is the world's firstbody. The cast is needed because
  // firstbody and tome use different pointer types.
  EXPECT_EQ(reinterpret_cast<dObject **>(&w->firstbody), a->tome);
  EXPECT_EQ(1, w->nb);
  dWorldDestroy(w);
}

// Every block is returned once, with its size: bodies with velocity rings (one destroyed on its own), heap
// joints attached to them, and joints already detached.
TEST(World, DestroyReturnsEveryBlockOnce) {
  // Created before the world, so that the world's own blocks are counted as well.
  MemoryLedger ledger;
  {
    dWorldID w = dWorldCreate();
    // Set before any body is created, because bodies copy the sample count at creation.
    dWorldSetAutoDisableAverageSamplesCount(w, 5);
    dWorldSetAutoDisableFlag(w, 1);
    dBodyID a = dBodyCreate(w), b = dBodyCreate(w);
    dBodyCreate(w);
    dBodyDestroy(dBodyCreate(w));
    // Checked here so that a fault in destroying a single body isn't blamed on dWorldDestroy.
    EXPECT_EQ(0, ledger.faults());
    dJointAttach(dJointCreateBall(w, nullptr), a, b);
    // Covers a joint with a body on one side only; the next one is never attached at all.
    dJointAttach(dJointCreateBall(w, nullptr), nullptr, b);
    dJointCreateBall(w, nullptr);
    dWorldDestroy(w);
  }
  EXPECT_EQ(0, ledger.faults());
  EXPECT_EQ(0u, ledger.liveBlocks());
}

// Joints made in a group belong to that group, so dWorldDestroy detaches them but doesn't free
// them. That is why c1 and c2 can still be read after the world is gone.
TEST(World, DestroyOrphansGroupedJointsWithOneWarningEach) {
  MemoryLedger ledger;
  MessageCatcher messages;
  dJointGroupID group = dJointGroupCreate(0);
  dWorldID w = dWorldCreate();
  dBodyID a = dBodyCreate(w);
  dContact contact = {};
  contact.geom.normal[2] = 1;
  dJointID c1 = dJointCreateContact(w, group, &contact);
  dJointID c2 = dJointCreateContact(w, group, &contact);
  dJointAttach(c1, a, nullptr);
  // The body sits on the opposite side from c1, so detaching is exercised for both argument
  // orders.
  dJointAttach(c2, nullptr, a);
  dWorldDestroy(w);

  ASSERT_EQ(2u, messages.texts().size());
  for (const std::string &t : messages.texts()) EXPECT_EQ("warning: destroying world containing grouped joints", t);
  EXPECT_EQ(nullptr, c1->world);
  EXPECT_EQ(nullptr, c2->node[0].body);
  EXPECT_EQ(nullptr, c2->node[1].body);
  // Emptying the group ends the life of c1 and c2, so it has to follow the reads above. It also
  // has to precede the ledger checks, which expect no live blocks.
  dJointGroupEmpty(group);
  dJointGroupDestroy(group);
  EXPECT_EQ(0, ledger.faults());
  EXPECT_EQ(0u, ledger.liveBlocks());
}

}  // namespace
