// Contact blocks: a manifold's normal rows solved together reach the solution of many plain sweeps, the
// blocks are found where they should be, and a stack of boxes settles with less sinking and sway at the
// same sweeps, without gaining energy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <kyn/kyn.h>

#include "core/arena.h"
#include "solver/batched_rows.h"
#include "solver/contact_blocks.h"
#include "solver/quick_stepper.h"
#include "world/records.h"
#include "support/contact_rows.h"

namespace {

using rowtest::largestDifference;
using rowtest::largestMagnitude;
using rowtest::Solution;

// Manifolds between random pairs of nb bodies (a quarter against the world): k = 1 to 4 contacts at points
// around a common point with a common normal, each a normal row [0, +inf) and two friction rows bounded by
// mu times it, the rows as a contact joint writes them (J1 = (n, r1 x n), J2 = (-n, -(r2 x n))).
struct Manifolds {
  int nb, m = 0;
  std::vector<dReal> invMass, invI, J, rhs, cfm, lo, hi;
  std::vector<int> jb, findex;

  static void cross(const dReal a[3], const dReal b[3], dReal out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
  }

  void addRow(int b1, int b2, const dReal dir[3], const dReal r1[3], const dReal r2[3], dReal rowRhs,
              dReal rowLo, dReal rowHi, int normal, dReal rowCfm) {
    jb.push_back(b1);
    jb.push_back(b2);
    dReal a1[3], a2[3];
    cross(r1, dir, a1);
    cross(r2, dir, a2);
    for (int e = 0; e < 3; ++e) J.push_back(dir[e]);
    for (int e = 0; e < 3; ++e) J.push_back(a1[e]);
    for (int e = 0; e < 3; ++e) J.push_back(b2 >= 0 ? -dir[e] : 0);
    for (int e = 0; e < 3; ++e) J.push_back(b2 >= 0 ? -a2[e] : 0);
    rhs.push_back(rowRhs);
    cfm.push_back(rowCfm);
    lo.push_back(rowLo);
    hi.push_back(rowHi);
    findex.push_back(normal);
    ++m;
  }

  Manifolds(int nb_, int pairs, dReal rowCfm, bool friction = true) : nb(nb_), invMass(nb), invI(12 * nb, 0) {
    for (int b = 0; b < nb; ++b) {
      invMass[b] = 0.5f + 1.5f * dRandReal();
      for (int k = 0; k < 3; ++k) invI[12 * b + 5 * k] = 1 + 5 * dRandReal();
    }
    for (int c = 0; c < pairs; ++c) {
      const int b1 = dRandInt(nb);
      const int b2 = (c % 4 == 0) ? -1 : (b1 + 1 + dRandInt(nb - 1)) % nb;
      dReal n[3] = {2 * dRandReal() - 1, 2 * dRandReal() - 1, 2 * dRandReal() - 1};
      const dReal len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) + dReal(1e-3);
      for (int e = 0; e < 3; ++e) n[e] /= len;
      const dReal t1[3] = {-n[1], n[0], 0};
      dReal t2[3];
      cross(n, t1, t2);
      const int k = 1 + c % 4;
      const dReal push = 10 * dRandReal() - 3;  // mostly pressed together, now and then pulled apart
      for (int q = 0; q < k; ++q) {
        const dReal r1[3] = {dRandReal() - dReal(0.5), dRandReal() - dReal(0.5), dRandReal() - dReal(0.5)};
        const dReal r2[3] = {dRandReal() - dReal(0.5), dRandReal() - dReal(0.5), dRandReal() - dReal(0.5)};
        const int normal = m;
        addRow(b1, b2, n, r1, r2, push + dRandReal() - dReal(0.5), 0, dInfinity, -1, rowCfm);
        if (friction) {
          addRow(b1, b2, t1, r1, r2, 2 * dRandReal() - 1, -dInfinity, dReal(0.6), normal, rowCfm);
          addRow(b1, b2, t2, r1, r2, 2 * dRandReal() - 1, -dInfinity, dReal(0.6), normal, rowCfm);
        }
      }
    }
  }

  dxQuickProblem problem(const dReal *lambda0 = nullptr) const {
    return dxQuickProblem{m, nb, J.data(), jb.data(), rhs.data(), cfm.data(), lo.data(), hi.data(), findex.data(),
                          lambda0};
  }
};

dxQuickStepParameters parameters(int sweeps, bool blocks) {
  dxQuickStepParameters qs{};
  qs.num_iterations = sweeps;
  qs.w = 1;
  qs.contact_blocks = blocks;
  return qs;
}

Solution solveRowByRow(const Manifolds &P, int sweeps) {
  return rowtest::solveRowByRow(P, parameters(sweeps, false));
}

Solution solveBatched(const Manifolds &P, int sweeps, bool blocks, const dReal *lambda0 = nullptr) {
  return rowtest::solveBatched(P, parameters(sweeps, blocks), lambda0);
}

// The head of block b of either kind: the face blocks first, then the general ones.
struct BlockHead {
  int body1, body2, n;
  dReal *const *force;
  const int *rows;
};
BlockHead headOf(const dxContactBlocks &blocks, int b) {
  if (b < blocks.faceCount) {
    const dxFaceBlock &c = blocks.face[b];
    return BlockHead{c.body1, c.body2, c.n, c.force, blocks.faceRowsOf + 4 * b};
  }
  const dxContactBlock &c = blocks.block[b - blocks.faceCount];
  return BlockHead{c.body1, c.body2, c.n, c.force, blocks.rowsOf + 4 * (b - blocks.faceCount)};
}

// Each row's first linear entry moved by a part in 10^6: the manifolds no longer share their direction.
void bendNormals(Manifolds &P) {
  for (int i = 0; i < P.m; ++i) P.J[12 * i] += dReal(1e-6) * (1 + dReal(i % 5));
}

// The blocks are the runs of two to four normal rows of one pair, in order, each row once; single contacts
// and friction rows are in none. Each block points at its rows' forces. A manifold whose rows share their
// direction is a face block, any other a general one.
TEST(ContactBlocks, BlocksAreTheManifoldsOfTwoOrMoreContacts) {
  for (int bent = 0; bent < 2; ++bent) {
    dRandSetSeed(5);
    Manifolds P(12, 40, dReal(1e-3));
    if (bent) bendNormals(P);
    std::vector<dReal> forces(P.m);
    std::vector<dReal *> force(P.m);
    for (int i = 0; i < P.m; ++i) force[i] = &forces[i];
    dxArena arena;
    dxContactBlocks blocks;
    dxFindContactBlocks(&arena, P.problem(), P.invMass.data(), P.invI.data(), force.data(), P.nb + 8, &blocks);
    // Pairs c with c % 4 = 1, 2, 3 have 2, 3, 4 contacts.
    ASSERT_EQ(bent ? blocks.count : blocks.faceCount, 30);
    ASSERT_EQ(bent ? blocks.faceCount : blocks.count, 0);
    std::vector<int> inBlocks(P.m, 0);
    for (int b = 0; b < 30; ++b) {
      const BlockHead c = headOf(blocks, b);
      EXPECT_EQ(c.n, 2 + b % 3);
      for (int k = 0; k < dxContactBlockRows; ++k) {
        const int row = c.rows[k];
        if (k >= c.n) {
          EXPECT_EQ(row, -1);
          continue;
        }
        ++inBlocks[row];
        EXPECT_EQ(c.force[k], &forces[row]);
        EXPECT_EQ(P.findex[row], -1);
        EXPECT_EQ(P.jb[2 * row], c.body1 / 8);
        EXPECT_EQ(P.jb[2 * row + 1] >= 0 ? P.jb[2 * row + 1] : P.nb + 8, c.body2 / 8);
        if (k > 0) {
          EXPECT_GT(row, c.rows[k - 1]);
        }
      }
    }
    int rows = 0;
    for (int i = 0; i < P.m; ++i) {
      EXPECT_LE(inBlocks[i], 1);
      rows += inBlocks[i];
    }
    EXPECT_EQ(rows, 10 * (2 + 3 + 4));

    // Passes over the blocks alone (some manifolds pull apart, so that the exact small solves run) leave
    // every force non-negative and the padding rows' forces at exactly 0, and the accumulators' spare slot
    // at 0.
    std::vector<dReal> fc(8 * (P.nb + 9), 0);
    for (int pass = 0; pass < 3; ++pass) dxSweepContactBlocks(blocks, fc.data(), pass == 1);
    int zero = 0;
    for (int b = 0; b < 30; ++b) {
      const BlockHead c = headOf(blocks, b);
      for (int k = 0; k < dxContactBlockRows; ++k) {
        const dReal f = *c.force[k];
        if (k >= c.n) {
          EXPECT_EQ(f, 0);
        } else {
          EXPECT_GE(f, 0);
          zero += f == 0;
        }
      }
    }
    EXPECT_GT(zero, 0);
    for (int e = 0; e < 8; ++e) EXPECT_EQ(fc[8 * (P.nb + 8) + e], 0);
  }
}

// A face block's visit (the rows' common linear entries kept once) and a general block's agree: passes over
// the face blocks of manifolds and over the general blocks of the same manifolds with their normals bent
// by parts in 10^6 leave the same forces and accumulators to a few parts in 10^5.
TEST(ContactBlocks, FaceAndGeneralVisitsAgree) {
  const dxBatchPath machine = dxCurrentBatchPath();
  for (dxBatchPath path : {dxBatchPortable, dxBatchAvx2Fma}) {
    if (!dxBatchPathAvailable(path)) continue;
    SCOPED_TRACE(path == dxBatchAvx2Fma ? "avx2+fma" : "portable");
    dxSelectBatchPath(path);
    dRandSetSeed(7);
    Manifolds P(12, 40, dReal(1e-2));
    Solution pass[2];
    for (int bent = 0; bent < 2; ++bent) {
      if (bent) bendNormals(P);
      std::vector<dReal> forces(P.m, 0);
      std::vector<dReal *> force(P.m);
      for (int i = 0; i < P.m; ++i) force[i] = &forces[i];
      dxArena arena;
      dxContactBlocks blocks;
      dxFindContactBlocks(&arena, P.problem(), P.invMass.data(), P.invI.data(), force.data(), P.nb + 8, &blocks);
      EXPECT_EQ(bent ? blocks.count : blocks.faceCount, 30);
      std::vector<dReal> fc(8 * (P.nb + 9), 0);
      for (int k = 0; k < 4; ++k) dxSweepContactBlocks(blocks, fc.data(), k % 2 == 1);
      pass[bent] = Solution{forces, fc};
    }
    EXPECT_GT(largestMagnitude(pass[0].lambda), 0.1);
    EXPECT_LT(largestDifference(pass[1].lambda, pass[0].lambda), 5e-5 * largestMagnitude(pass[0].lambda));
    EXPECT_LT(largestDifference(pass[1].fc, pass[0].fc), 5e-5 * largestMagnitude(pass[0].fc));
  }
  dxSelectBatchPath(machine);
}

// With many sweeps the blocks reach the solution that many plain sweeps reach (the problem is strictly
// convex through the CFM, so it has one), cold and warm started, with and without friction; some
// contacts pull apart, so that the blocks' exact small solves are met too.
TEST(ContactBlocks, ReachTheSolutionOfManyPlainSweeps) {
  const dxBatchPath machine = dxCurrentBatchPath();
  for (dxBatchPath path : {dxBatchPortable, dxBatchAvx2Fma}) {
    if (!dxBatchPathAvailable(path)) continue;
    SCOPED_TRACE(path == dxBatchAvx2Fma ? "avx2+fma" : "portable");
    dxSelectBatchPath(path);
    for (int test = 0; test < 4; ++test) {
      const int friction = test % 2, bent = test / 2;  // bent: general blocks in place of face blocks
      dRandSetSeed(11 + friction);
      Manifolds P(16, 40, dReal(0.05), friction != 0);
      if (bent) bendNormals(P);
      const Solution reference = solveRowByRow(P, 3000);
      const Solution blocked = solveBatched(P, 600, true);
      const double scale = largestMagnitude(reference.lambda);
      EXPECT_LT(largestDifference(blocked.lambda, reference.lambda), 2e-3 * scale)
          << "friction " << friction << " bent " << bent;
      EXPECT_LT(largestDifference(blocked.fc, reference.fc), 2e-3 * largestMagnitude(reference.fc));
      int zero = 0;
      for (int i = 0; i < P.m; ++i) zero += P.findex[i] < 0 && reference.lambda[i] == 0;
      EXPECT_GT(zero, 5);  // separating contacts met
      // Warm started from the solution, a few sweeps stay on it.
      const Solution warm = solveBatched(P, 4, true, reference.lambda.data());
      EXPECT_LT(largestDifference(warm.lambda, reference.lambda), 2e-3 * scale);
    }
  }
  dxSelectBatchPath(machine);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------------------
// Whole worlds

class ContactBlocksWorld : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(dInitKYN2(0), 1); }
  void TearDown() override { dCloseKYN(); }
};

// A pyramid of unit cubes one cube deep, each level shifted by half a cube, on the ground: every cube above
// the first level rests on two, four contacts each, under CFM 1e-5 with warm starting and batched rows.
struct Pyramid {
  dWorldID world;
  dSpaceID space;
  dJointGroupID contacts;
  std::vector<dBodyID> boxes;
  std::vector<dReal> start;

  Pyramid(int levels, int sweeps, bool blocks) {
    world = dWorldCreate();
    space = dHashSpaceCreate(nullptr);
    contacts = dJointGroupCreate(0);
    dWorldSetGravity(world, 0, 0, -9.81f);
    dWorldSetCFM(world, 1e-5f);
    dWorldSetERP(world, 0.2f);
    dWorldSetContactSurfaceLayer(world, 0.001f);
    dWorldSetQuickStepNumIterations(world, sweeps);
    dWorldSetQuickStepWarmStart(world, 1);
    dWorldSetQuickStepBatchedRows(world, 1);
    dWorldSetQuickStepContactBlocks(world, blocks);
    dCreatePlane(space, 0, 0, 1, 0);
    for (int level = 0; level < levels; ++level)
      for (int k = 0; k < levels - level; ++k) {
        dBodyID b = dBodyCreate(world);
        dMass mass;
        dMassSetBoxTotal(&mass, 1, 1, 1, 1);
        dBodySetMass(b, &mass);
        const dReal x = dReal(k) + dReal(0.5) * dReal(level), z = dReal(0.5) + dReal(level);
        dBodySetPosition(b, x, 0, z);
        dGeomSetBody(dCreateBox(space, 1, 1, 1), b);
        boxes.push_back(b);
        start.insert(start.end(), {x, 0, z});
      }
  }
  ~Pyramid() {
    dJointGroupDestroy(contacts);
    dSpaceDestroy(space);
    dWorldDestroy(world);
  }
  static void nearCallback(void *data, dGeomID o1, dGeomID o2) {
    Pyramid *self = static_cast<Pyramid *>(data);
    dContact contact[4];
    const int n = dCollide(o1, o2, 4, &contact[0].geom, sizeof(dContact));
    for (int i = 0; i < n; ++i) {
      contact[i].surface.mode = dContactApprox1;
      contact[i].surface.mu = 0.8f;
      dJointAttach(dJointCreateContact(self->world, self->contacts, &contact[i]), dGeomGetBody(o1),
                   dGeomGetBody(o2));
    }
  }
  void step() {
    dSpaceCollide(space, this, &nearCallback);
    dWorldQuickStep(world, 1 / 60.0f);
    dJointGroupEmpty(contacts);
  }
  double largestDrift() const {
    double worst = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
      const dReal *p = dBodyGetPosition(boxes[i]);
      double d2 = 0;
      for (int e = 0; e < 3; ++e) d2 += (p[e] - start[3 * i + e]) * (p[e] - start[3 * i + e]);
      worst = std::max(worst, std::sqrt(d2));
    }
    return worst;
  }
  // Kinetic and potential energy (J).
  double energy() const {
    double e = 0;
    for (dBodyID b : boxes) {
      const dReal *v = dBodyGetLinearVel(b), *w = dBodyGetAngularVel(b), *p = dBodyGetPosition(b);
      e += 0.5 * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) + (w[0] * w[0] + w[1] * w[1] + w[2] * w[2]) / 12 +
           9.81 * p[2];
    }
    return e;
  }
};

TEST_F(ContactBlocksWorld, OffByDefaultAndSwitchable) {
  dWorldID w = dWorldCreate();
  EXPECT_EQ(dWorldGetQuickStepContactBlocks(w), 0);
  dWorldSetQuickStepContactBlocks(w, 7);
  EXPECT_EQ(dWorldGetQuickStepContactBlocks(w), 1);
  dWorldSetQuickStepContactBlocks(w, 0);
  EXPECT_EQ(dWorldGetQuickStepContactBlocks(w), 0);
  dWorldDestroy(w);
}

// A pyramid ten levels high at few sweeps: without the blocks its faces carry their load unevenly and it
// sways across its depth, at 4 sweeps ever more (it gains energy, 0.065 m drift after 200 steps); with them
// it only creeps down through the CFM (0.008 m at 4 sweeps, 0.005 m at 8, against 0.007 m without), never
// gaining energy.
TEST_F(ContactBlocksWorld, PyramidStandsWithLessDriftAndGainsNoEnergy) {
  for (int sweeps : {4, 8}) {
    double drift[2], gain[2];
    for (int blocks = 0; blocks < 2; ++blocks) {
      Pyramid pyramid(10, sweeps, blocks != 0);
      const double e0 = pyramid.energy();
      gain[blocks] = -1e9;
      for (int i = 0; i < 200; ++i) {
        pyramid.step();
        gain[blocks] = std::max(gain[blocks], pyramid.energy() - e0);
      }
      drift[blocks] = pyramid.largestDrift();
    }
    EXPECT_LT(drift[1], 0.01) << sweeps << " sweeps";
    EXPECT_LT(drift[1], drift[0]) << sweeps << " sweeps";
    EXPECT_LE(gain[1], 0.0) << sweeps << " sweeps";
  }
}

// With joint blocks as well, an island of contacts and hinges is solved in batches, joint blocks and contact
// blocks: two boxes hinged side by side on the ground rest as they do without the contact blocks.
TEST_F(ContactBlocksWorld, ComposeWithJointBlocks) {
  double height[2];
  for (int blocks = 0; blocks < 2; ++blocks) {
    Pyramid pair(1, 10, blocks != 0);
    dWorldSetQuickStepJointBlocks(pair.world, 1);
    dBodyID second = dBodyCreate(pair.world);
    dMass mass;
    dMassSetBoxTotal(&mass, 1, 1, 1, 1);
    dBodySetMass(second, &mass);
    dBodySetPosition(second, 1.2f, 0, 0.5f);
    dGeomSetBody(dCreateBox(pair.space, 1, 1, 1), second);
    pair.boxes.push_back(second);
    pair.start.insert(pair.start.end(), {1.2f, 0, 0.5f});
    dJointID hinge = dJointCreateHinge(pair.world, nullptr);
    dJointAttach(hinge, pair.boxes[0], second);
    dJointSetHingeAnchor(hinge, 0.6f, 0, 0.5f);
    dJointSetHingeAxis(hinge, 0, 1, 0);
    for (int i = 0; i < 120; ++i) pair.step();
    height[blocks] = dBodyGetPosition(second)[2];
    EXPECT_LT(pair.largestDrift(), 0.003) << blocks;
  }
  EXPECT_NEAR(height[1], height[0], 1e-3);
}

// Without batched rows the setting changes nothing.
TEST_F(ContactBlocksWorld, RowByRowSweepsIgnoreIt) {
  Pyramid plain(4, 6, false), blocked(4, 6, true);
  for (Pyramid *p : {&plain, &blocked}) dWorldSetQuickStepBatchedRows(p->world, 0);
  for (int i = 0; i < 60; ++i) {
    dRandSetSeed(i);
    plain.step();
    dRandSetSeed(i);
    blocked.step();
  }
  for (size_t i = 0; i < plain.boxes.size(); ++i)
    for (int e = 0; e < 3; ++e)
      EXPECT_EQ(dBodyGetPosition(plain.boxes[i])[e], dBodyGetPosition(blocked.boxes[i])[e]);
}

}  // namespace
