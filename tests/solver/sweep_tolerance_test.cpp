// Sweeps run to a tolerance: off unless asked for, a cold-started stack that carries its weight from the
// first step, extra sweeps only where the solve needs them, and no energy gained by a passive world.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <kyn/kyn.h>

#include "solver/sweep_tolerance.h"
#include "world/records.h"

namespace {

const dReal kG = 9.81f;
const dReal kStep = 1 / 60.f;

class SweepTolerance : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(dInitKYN2(0), 1); }
  void TearDown() override { dCloseKYN(); }
};

// The convergence measure is the largest |a - b| for every length and position of the largest change, and
// NaN (never within a tolerance) when any change is NaN, wherever it stands.
TEST(LargestChange, IsTheLargestDifferenceAndKeepsNaN) {
  for (int n : {1, 7, 8, 9, 23, 64}) {
    std::vector<dReal> a(n), b(n);
    for (int i = 0; i < n; ++i) {
      a[i] = dReal(0.25) * dReal(i % 5);
      b[i] = dReal(0.5) * dReal(i % 3);
    }
    for (int at = 0; at < n; ++at) {
      std::vector<dReal> c = a;
      c[at] = b[at] - 7;  // the largest change, |c - b| = 7
      EXPECT_EQ(dxLargestChange(c.data(), b.data(), n), dReal(7)) << n << " " << at;
      EXPECT_EQ(dxLargestChange(b.data(), c.data(), n), dReal(7)) << n << " " << at;
      c[at] = NAN;
      EXPECT_TRUE(std::isnan(dxLargestChange(c.data(), b.data(), n))) << n << " " << at;
    }
  }
  EXPECT_EQ(dxLargestChange(nullptr, nullptr, 0), 0);
}

TEST_F(SweepTolerance, OffByDefaultAndKeptInRange) {
  dWorldID w = dWorldCreate();
  EXPECT_EQ(dWorldGetQuickStepTolerance(w), 0);
  EXPECT_EQ(dWorldGetQuickStepMaxIterations(w), 100);
  const struct {
    dReal set, get;
  } tolerances[] = {{1e-4f, 1e-4f}, {-1, 0}, {NAN, 0}, {0, 0}};
  for (const auto &t : tolerances) {
    dWorldSetQuickStepTolerance(w, t.set);
    EXPECT_EQ(dWorldGetQuickStepTolerance(w), t.get) << t.set;
  }
  dWorldSetQuickStepMaxIterations(w, 40);
  EXPECT_EQ(dWorldGetQuickStepMaxIterations(w), 40);
  dWorldSetQuickStepMaxIterations(w, -3);
  EXPECT_EQ(dWorldGetQuickStepMaxIterations(w), 0);
  dWorldDestroy(w);
}

// Boxes of 1 kg on the ground, their contacts re-created every step with feedback records, so that the
// force the ground carries can be read after each step. Boxes in a column, or in a pyramid whose
// neighbours stand apart (every box on two below it, on half of each one's top face).
struct Boxes {
  dWorldID world;
  dSpaceID space;
  dJointGroupID contacts;
  std::vector<dBodyID> boxes;
  std::vector<dJointFeedback> feedback;
  std::vector<bool> onGround;
  std::vector<dReal> startZ;
  dReal bounce = 0;
  int used = 0;

  Boxes() {
    world = dWorldCreate();
    space = dSimpleSpaceCreate(nullptr);
    contacts = dJointGroupCreate(0);
    dWorldSetGravity(world, 0, 0, -kG);
    dWorldSetContactSurfaceLayer(world, 0.001f);
    dCreatePlane(space, 0, 0, 1, 0);
    feedback.resize(4096);
    onGround.resize(4096);
  }
  ~Boxes() {
    dJointGroupDestroy(contacts);
    dSpaceDestroy(space);
    dWorldDestroy(world);
  }
  dBodyID add(dReal x, dReal z) {
    dBodyID b = dBodyCreate(world);
    dMass m;
    dMassSetBoxTotal(&m, 1, 1, 1, 1);
    dBodySetMass(b, &m);
    dBodySetPosition(b, x, 0, z);
    dGeomSetBody(dCreateBox(space, 1, 1, 1), b);
    boxes.push_back(b);
    startZ.push_back(z);
    return b;
  }
  void column(int n) {
    for (int i = 0; i < n; ++i) add(0, 0.5f + i);
  }
  void pyramid(int levels, dReal spacing) {
    for (int level = 0; level < levels; ++level)
      for (int k = 0; k < levels - level; ++k) add((k + 0.5f * level) * spacing, 0.5f + level);
  }
  static void near(void *data, dGeomID o1, dGeomID o2) {
    Boxes *s = static_cast<Boxes *>(data);
    dContact contact[4];
    std::memset(contact, 0, sizeof contact);
    const int n = dCollide(o1, o2, 4, &contact[0].geom, sizeof(dContact));
    for (int i = 0; i < n && s->used < (int)s->feedback.size(); ++i) {
      contact[i].surface.mode = dContactApprox1 | (s->bounce > 0 ? dContactBounce : 0);
      contact[i].surface.mu = 0.8f;
      contact[i].surface.bounce = s->bounce;
      contact[i].surface.bounce_vel = 0.1f;
      dJointID j = dJointCreateContact(s->world, s->contacts, &contact[i]);
      dJointAttach(j, dGeomGetBody(o1), dGeomGetBody(o2));
      s->onGround[s->used] = dGeomGetBody(o1) == nullptr || dGeomGetBody(o2) == nullptr;
      dJointSetFeedback(j, &s->feedback[s->used++]);
    }
  }
  // One step; returns the upward force the ground's contacts put on the boxes.
  double step() {
    used = 0;
    std::memset(feedback.data(), 0, feedback.size() * sizeof(dJointFeedback));
    dSpaceCollide(space, this, &Boxes::near);
    dWorldQuickStep(world, kStep);
    double up = 0;
    for (int i = 0; i < used; ++i)
      if (onGround[i]) up += std::fabs(feedback[i].f1[2]) + std::fabs(feedback[i].f2[2]);
    dJointGroupEmpty(contacts);
    return up;
  }
  double energy() const {
    double e = 0;
    for (dBodyID b : boxes) {
      const dReal *v = dBodyGetLinearVel(b), *w = dBodyGetAngularVel(b);
      e += 0.5 * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) + 0.5 * (w[0] * w[0] + w[1] * w[1] + w[2] * w[2]) / 6 +
           kG * dBodyGetPosition(b)[2];
    }
    return e;
  }
  double topSink() const {
    return startZ.back() - dBodyGetPosition(boxes.back())[2];
  }
};

// From a cold start a pyramid of 36 boxes at 8 sweeps holds only a part of its weight in the first step
// and sinks into its contacts; sweeping on to the tolerance carries the whole weight from the first step
// and, with the forces carried over, keeps it carried while the sweeps fall back near the fixed count.
TEST_F(SweepTolerance, ColdColumnCarriesItsWeightFromTheFirstStep) {
  const int levels = 8, n = levels * (levels + 1) / 2;
  const double weight = n * kG;
  struct Run {
    double firstForce, sink;
    double worstForceError;  // over the last second, relative to the weight
    double sweepsPerStep;    // over the last second
  };
  auto run = [&](bool toTolerance, bool batched) {
    dRandSetSeed(5);
    Boxes s;
    s.pyramid(levels, 1.05f);
    dWorldSetQuickStepNumIterations(s.world, 8);
    dWorldSetQuickStepWarmStart(s.world, 1);
    if (toTolerance) dWorldSetQuickStepTolerance(s.world, 1e-4f);
    dWorldSetQuickStepBatchedRows(s.world, batched);
    Run r{s.step(), 0, 0, 0};
    long sweeps = 0;
    for (int i = 1; i < 180; ++i) {
      const double up = s.step();
      if (i >= 120) {
        r.worstForceError = std::fmax(r.worstForceError, std::fabs(up - weight) / weight);
        sweeps += s.world->qs.sweeps_run;
      }
    }
    r.sink = s.topSink();
    r.sweepsPerStep = sweeps / 60.0;
    return r;
  };
  const Run fixed = run(false, false);
  EXPECT_LT(fixed.firstForce, 0.8 * weight);
  // Row by row and with batched rows alike.
  for (bool batched : {false, true}) {
    SCOPED_TRACE(batched ? "batched rows" : "row by row");
    const Run tolerant = run(true, batched);
    EXPECT_NEAR(tolerant.firstForce, weight, 0.01 * weight);
    EXPECT_LT(tolerant.worstForceError, 0.002);
    // The world's CFM (1e-5) lets a loaded contact creep into the 1 mm layer at cfm times its force: the
    // pyramid's contacts carry a few newtons each, some 0.1 to 0.2 mm in 3 s. A cold start at 8 sweeps
    // sinks the first steps' shortfall on top of that.
    EXPECT_LT(tolerant.sink, 0.0004 * (levels + 1));
    EXPECT_LT(tolerant.sink, 0.8 * fixed.sink);
    EXPECT_LT(tolerant.sweepsPerStep, 16);
    EXPECT_GE(tolerant.sweepsPerStep, 8);
  }
}

// The most sweeps allowed bounds every solve.
TEST_F(SweepTolerance, MostSweepsBoundEverySolve) {
  dRandSetSeed(5);
  Boxes s;
  s.column(12);
  dWorldSetQuickStepNumIterations(s.world, 6);
  dWorldSetQuickStepTolerance(s.world, 1e-9f);
  dWorldSetQuickStepMaxIterations(s.world, 30);
  s.step();
  EXPECT_EQ(s.world->qs.sweeps_run, 30);  // 6 fixed, then chunks of 4 up to 30
  dWorldSetQuickStepMaxIterations(s.world, 4);
  s.step();
  EXPECT_EQ(s.world->qs.sweeps_run, 6);
}

// Boxes dropped on the ground and onto each other, some bouncing, never hold more energy (kinetic and
// potential) than they were dropped with, with the forces carried over whole and the sweeps run on.
TEST_F(SweepTolerance, PassiveBoxesGainNoEnergy) {
  for (dReal bounce : {0.f, 0.5f}) {
    dRandSetSeed(9);
    Boxes s;
    s.bounce = bounce;
    for (int i = 0; i < 6; ++i) {
      dBodyID b = s.add(0.3f * i, 0.6f + 1.3f * i);
      dMatrix3 R;
      dRFromAxisAndAngle(R, 1, 1, 0, 0.2f * i);
      dBodySetRotation(b, R);
    }
    dWorldSetQuickStepNumIterations(s.world, 8);
    dWorldSetQuickStepWarmStart(s.world, 1);
    dWorldSetQuickStepTolerance(s.world, 1e-4f);
    const double e0 = s.energy();
    double highest = e0;
    for (int i = 0; i < 240; ++i) {
      s.step();
      highest = std::fmax(highest, s.energy());
    }
    EXPECT_LE(highest, e0 + 1e-3 * std::fabs(e0)) << "bounce " << bounce;
    EXPECT_LT(s.energy(), e0) << "bounce " << bounce;
  }
}

}  // namespace
