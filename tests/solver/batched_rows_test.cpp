// Batched rows: the colouring keeps every batch free of shared bodies, the batched sweeps reach the solution
// the row-by-row sweeps reach under both batch kernels, and a resting stack carries its weight.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include <kyn/kyn.h>

#include "core/arena.h"
#include "solver/batched_rows.h"
#include "solver/quick_stepper.h"
#include "world/records.h"
#include "support/contact_rows.h"

namespace {

using rowtest::ContactRows;
using rowtest::largestMagnitude;
using rowtest::Solution;
using rowtest::solveBatched;
using rowtest::solveRowByRow;

// Every row in exactly one lane; no moving body twice in a batch, the world and the static bodies as often as
// they come; a friction lane reads the force of its own normal row's lane.
TEST(BatchedRows, BatchesShareNoMovingBody) {
  dRandSetSeed(3);
  const ContactRows P(40, 400, 0, 1e-3f);
  std::vector<dReal> fc(8 * P.nb);
  std::unique_ptr<bool[]> isStatic(new bool[P.nb]());
  isStatic[5] = isStatic[17] = true;  // e.g. kinematic bodies
  dxArena arena;
  dxRowBatches batches;
  dxBuildRowBatches(P.problem(), P.invMass.data(), P.invI.data(), 1, isStatic.get(), &arena, &batches, fc.data());

  EXPECT_EQ(batches.filledLanes, P.m);
  // Each colour leaves at most one partial batch of its own and one partial triple (three batches).
  EXPECT_LE(batches.count, P.m / kBatchLanes + 4 * batches.colours);
  EXPECT_GT(batches.colours, 0);
  std::vector<int> seen(P.m, 0);
  bool staticShared = false;
  const unsigned char *first = reinterpret_cast<const unsigned char *>(batches.batch);
  for (int b = 0; b < batches.count; ++b) {
    const dxRowBatch &batch = batches.batch[b];
    std::set<int> moving;
    int staticUses = 0;
    for (int lane = 0; lane < kBatchLanes; ++lane) {
      const int i = batches.rowOf[kBatchLanes * b + lane];
      if (i < 0) {
        // An empty lane: no force can come out of it.
        EXPECT_EQ(batch.lo[lane], 0);
        EXPECT_EQ(batch.hi[lane], 0);
        EXPECT_EQ(batch.rhs[lane], 0);
        continue;
      }
      ++seen[i];
      EXPECT_EQ(batches.slotOf[i], kBatchLanes * b + lane);
      for (int side = 0; side < 2; ++side) {
        const int body = P.jb[2 * i + side];
        if (body < 0) continue;
        if (isStatic[body]) {
          ++staticUses;
          continue;
        }
        EXPECT_TRUE(moving.insert(body).second) << "body " << body << " twice in batch " << b;
        EXPECT_EQ((side ? batch.body2 : batch.body1)[lane], 8 * body);
      }
      EXPECT_EQ(batch.lo[lane], P.lo[i]);
      EXPECT_EQ(batch.hi[lane], P.hi[i]);
      const bool moves = !isStatic[P.jb[2 * i]] || (P.jb[2 * i + 1] >= 0 && !isStatic[P.jb[2 * i + 1]]);
      if (P.findex[i] >= 0) {
        const int normalSlot = batches.slotOf[P.findex[i]];
        if (moves) {
          EXPECT_NE(normalSlot / kBatchLanes, b);  // they share a body
        }
        EXPECT_EQ(reinterpret_cast<const dReal *>(first + batch.normal[lane]),
                  &batches.batch[normalSlot / kBatchLanes].lambda[normalSlot % kBatchLanes]);
      } else {
        EXPECT_EQ(batch.normal[lane], -1);
      }
    }
    staticShared |= staticUses > 1;
  }
  for (int i = 0; i < P.m; ++i) EXPECT_EQ(seen[i], 1) << "row " << i;
  EXPECT_TRUE(staticShared);

  // The items cover every batch once. A contact's three rows (a normal row and the two friction rows it
  // bounds) keep one lane of a triple, the normal row in its first batch; every lane of a triple holds a
  // whole contact or nothing.
  std::vector<int> covered(batches.count, 0);
  int triples = 0;
  for (int k = 0; k < batches.items; ++k) {
    const int item = batches.item[k];
    const int first = item >= 0 ? item : -1 - item, n = item >= 0 ? 1 : 3;
    ASSERT_LE(first + n, batches.count);
    for (int b = first; b < first + n; ++b) ++covered[b];
    if (n == 1) continue;
    ++triples;
    for (int lane = 0; lane < kBatchLanes; ++lane) {
      const int i = batches.rowOf[kBatchLanes * first + lane];
      if (i < 0) {
        EXPECT_EQ(batches.rowOf[kBatchLanes * (first + 1) + lane], -1);
        EXPECT_EQ(batches.rowOf[kBatchLanes * (first + 2) + lane], -1);
        continue;
      }
      EXPECT_LT(P.findex[i], 0);
      for (int f = 1; f <= 2; ++f) {
        EXPECT_EQ(batches.rowOf[kBatchLanes * (first + f) + lane], i + f);
        EXPECT_EQ(P.findex[i + f], i);
      }
    }
  }
  for (int b = 0; b < batches.count; ++b) EXPECT_EQ(covered[b], 1) << "batch " << b;
  EXPECT_GT(triples, 0);
  // Every contact went into a triple: its normal row never stands in a batch of its own.
  for (int k = 0; k < batches.items; ++k) {
    if (batches.item[k] < 0) continue;
    for (int lane = 0; lane < kBatchLanes; ++lane) {
      const int i = batches.rowOf[kBatchLanes * batches.item[k] + lane];
      if (i >= 0) {
        EXPECT_TRUE(P.findex[i] < 0 && (i + 1 >= P.m || P.findex[i + 1] != i)) << "row " << i;
      }
    }
  }
  // The lanes are well used: the greedy colouring leaves at most one partial batch per colour.
  EXPECT_GT(double(P.m) / (kBatchLanes * batches.count), 0.6);
}

// Two bodies that share every row: each row (or contact) needs a colour of its own, and the rows past the
// last colour go in batches (or triples) of one row each. They still solve the problem.
TEST(BatchedRows, RowsPastTheLastColourGoInBatchesOfTheirOwn) {
  dRandSetSeed(8);
  const ContactRows P(2, 200, 0, 0.2f);
  ASSERT_GT(P.m, 400);
  std::vector<dReal> fc(8 * P.nb);
  dxArena arena;
  dxRowBatches batches;
  dxBuildRowBatches(P.problem(), P.invMass.data(), P.invI.data(), 1, nullptr, &arena, &batches, fc.data());
  // Here no colour holds more than two rows or contacts (one against the world per body), so every colour
  // fills at most one batch and one triple (four batches), and the batches past the colours' hold one row
  // each.
  EXPECT_EQ(batches.colours, 128);
  ASSERT_GT(batches.count, batches.colours);
  int single = 0;
  for (int b = 0; b < batches.count; ++b) {
    int filled = 0;
    for (int lane = 0; lane < kBatchLanes; ++lane) filled += batches.rowOf[kBatchLanes * b + lane] >= 0;
    EXPECT_GE(filled, 1) << "batch " << b;
    EXPECT_LE(filled, 2) << "batch " << b;
    single += filled == 1;
  }
  EXPECT_GE(single, batches.count - 4 * batches.colours);

  dxQuickStepParameters qs{};
  qs.w = 1;
  qs.num_iterations = 1000;  // 520 rows on two bodies: every row is coupled to every other
  dRandSetSeed(1);
  const Solution reference = solveRowByRow(P, qs);
  const Solution s = solveBatched(P, qs);
  const double scale = largestMagnitude(reference.lambda);
  for (int i = 0; i < P.m; ++i) EXPECT_NEAR(s.lambda[i], reference.lambda[i], 2e-4 * scale) << "row " << i;
}

// The batched sweeps visit the rows in another order than the row-by-row ones, so after a few sweeps they
// differ; after many both have converged to the one solution of the problem, from a cold start and from
// start forces, under every batch kernel the CPU has (which agree with each other to rounding).
TEST(BatchedRows, ConvergeToTheSolutionOfTheRowByRowSweeps) {
  const dxBatchPath machine = dxCurrentBatchPath();
  for (int problem = 0; problem < 3; ++problem) {
    dRandSetSeed(20 + problem);
    const ContactRows P(12 + 10 * problem, 30 + 40 * problem, 0, 0.2f);
    std::vector<dReal> start(P.m);
    for (int i = 0; i < P.m; ++i) start[i] = P.lo[i] == 0 ? dRandReal() : 0.2f * (dRandReal() - 0.5f);
    dxQuickStepParameters qs{};
    qs.w = 1;
    qs.num_iterations = 400;
    dRandSetSeed(1);
    const Solution reference = solveRowByRow(P, qs);
    const double scale = largestMagnitude(reference.lambda), fcScale = largestMagnitude(reference.fc);
    ASSERT_GT(scale, 0.1);
    std::vector<Solution> perPath;
    for (dxBatchPath path : {dxBatchPortable, dxBatchAvx2Fma}) {
      if (!dxBatchPathAvailable(path)) continue;
      SCOPED_TRACE(path == dxBatchAvx2Fma ? "avx2+fma" : "portable");
      dxSelectBatchPath(path);
      for (const dReal *lambda0 : {(const dReal *)nullptr, (const dReal *)start.data()}) {
        const unsigned long seedBefore = dRandGetSeed();
        const Solution s = solveBatched(P, qs, lambda0);
        EXPECT_EQ(dRandGetSeed(), seedBefore);  // the library's sequence is not drawn from
        for (int i = 0; i < P.m; ++i) EXPECT_NEAR(s.lambda[i], reference.lambda[i], 2e-4 * scale) << "row " << i;
        for (int k = 0; k < 8 * P.nb; ++k) EXPECT_NEAR(s.fc[k], reference.fc[k], 2e-4 * fcScale) << "entry " << k;
        if (!lambda0) perPath.push_back(s);
      }
    }
    dxSelectBatchPath(machine);
    // Few sweeps: the two paths still solve the same problem the same way, to rounding.
    if (perPath.size() == 2) {
      qs.num_iterations = 6;
      dxSelectBatchPath(dxBatchPortable);
      const Solution portable = solveBatched(P, qs);
      dxSelectBatchPath(dxBatchAvx2Fma);
      const Solution wide = solveBatched(P, qs);
      dxSelectBatchPath(machine);
      const double few = largestMagnitude(portable.lambda);
      for (int i = 0; i < P.m; ++i) EXPECT_NEAR(wide.lambda[i], portable.lambda[i], 1e-4 * few) << "row " << i;
    }
  }
}

// After any number of sweeps every row's force lies within its bounds (a friction row's bound follows its
// normal row's force as it was when the friction row was visited, so it is checked through convergence).
TEST(BatchedRows, ForcesKeepTheirBounds) {
  dRandSetSeed(9);
  const ContactRows P(30, 200, 0, 1e-3f);
  dxQuickStepParameters qs{};
  qs.w = 1.3f;
  for (int sweeps : {1, 5, 20}) {
    qs.num_iterations = sweeps;
    const Solution s = solveBatched(P, qs);
    int active = 0;
    for (int i = 0; i < P.m; ++i) {
      active += s.lambda[i] != 0;
      if (P.findex[i] < 0) {
        EXPECT_GE(s.lambda[i], P.lo[i]) << "row " << i;
        EXPECT_LE(s.lambda[i], P.hi[i]) << "row " << i;
      }
    }
    if (sweeps >= 20) {
      EXPECT_GT(active, P.m / 2);
    }
  }
}

// ---------------------------------------------------------------------------------------------------------
// Whole worlds

class BatchedRowsWorld : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(dInitKYN2(0), 1); }
  void TearDown() override { dCloseKYN(); }
};

TEST_F(BatchedRowsWorld, OffByDefaultAndSwitchable) {
  dWorldID w = dWorldCreate();
  EXPECT_EQ(dWorldGetQuickStepBatchedRows(w), 0);
  dWorldSetQuickStepBatchedRows(w, 5);
  EXPECT_EQ(dWorldGetQuickStepBatchedRows(w), 1);
  dWorldSetQuickStepBatchedRows(w, 0);
  EXPECT_EQ(dWorldGetQuickStepBatchedRows(w), 0);
  dWorldDestroy(w);
}

// A column of unit cubes on the ground, its contacts created anew every step, each with a feedback record.
struct Column {
  dWorldID world;
  dSpaceID space;
  dJointGroupID contacts;
  std::vector<dBodyID> boxes;
  std::vector<dJointFeedback> feedback;
  std::vector<std::pair<dBodyID, dBodyID>> joined;  // the bodies of the contact with feedback[k]

  Column(int n, int sweeps) {
    world = dWorldCreate();
    space = dSimpleSpaceCreate(nullptr);
    contacts = dJointGroupCreate(0);
    dWorldSetGravity(world, 0, 0, -9.81f);
    dWorldSetQuickStepNumIterations(world, sweeps);
    dWorldSetCFM(world, 1e-5f);
    dWorldSetContactSurfaceLayer(world, 0.001f);
    dCreatePlane(space, 0, 0, 1, 0);
    feedback.resize(4 * n);
    for (int i = 0; i < n; ++i) {
      dBodyID b = dBodyCreate(world);
      dMass mass;
      dMassSetBoxTotal(&mass, 1, 1, 1, 1);
      dBodySetMass(b, &mass);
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
  static void nearCallback(void *data, dGeomID o1, dGeomID o2) {
    Column *self = static_cast<Column *>(data);
    dContact contact[4];
    const int n = dCollide(o1, o2, 4, &contact[0].geom, sizeof(dContact));
    for (int i = 0; i < n; ++i) {
      contact[i].surface.mode = dContactApprox1;
      contact[i].surface.mu = 0.8f;
      dJointID j = dJointCreateContact(self->world, self->contacts, &contact[i]);
      dJointAttach(j, dGeomGetBody(o1), dGeomGetBody(o2));
      if (self->joined.size() < self->feedback.size()) {
        dJointSetFeedback(j, &self->feedback[self->joined.size()]);
        self->joined.emplace_back(dGeomGetBody(o1), dGeomGetBody(o2));
      }
    }
  }
  void step() {
    joined.clear();
    dSpaceCollide(space, this, &nearCallback);
    dWorldQuickStep(world, 1 / 60.0f);
    dJointGroupEmpty(contacts);
  }
  // The vertical force on the upper body summed over the contacts whose lower body is `lower` (null: the
  // ground) over the last step.
  double supportUnder(dBodyID upper, dBodyID lower) const {
    double f = 0;
    for (size_t k = 0; k < joined.size(); ++k) {
      dBodyID a = joined[k].first, b = joined[k].second;
      if (a == upper && b == lower) f += feedback[k].f1[2];
      else if (b == upper && a == lower) f += feedback[k].f2[2];
    }
    return f;
  }
};

// A column rests with batched rows as it does row by row: each layer of contacts carries the weight of the
// boxes above it, the boxes sink into the contacts' surface layers about as far as row by row and do not
// creep away, cold-started and warm-started, under every batch kernel; two worlds built alike and stepped
// in turn step alike to the bit.
TEST_F(BatchedRowsWorld, ColumnRestsAndEachLayerCarriesTheWeightAbove) {
  const int n = 6;
  const dxBatchPath machine = dxCurrentBatchPath();
  struct Variant {
    const char *name;
    bool batched;
    dxBatchPath path;
  };
  const Variant variants[] = {
      {"row by row", false, dxBatchPortable}, {"portable", true, dxBatchPortable}, {"avx2+fma", true, dxBatchAvx2Fma}};
  for (dReal warm : {0.0f, 0.9f}) {
    double rowByRowSink = 0;
    for (const Variant &v : variants) {
      if (!dxBatchPathAvailable(v.path)) continue;
      SCOPED_TRACE(testing::Message() << v.name << " warm " << warm);
      dxSelectBatchPath(v.path);
      Column column(n, 20), twin(n, 20);
      for (Column *c : {&column, &twin}) {
        dWorldSetQuickStepBatchedRows(c->world, v.batched);
        dWorldSetQuickStepWarmStart(c->world, warm);
      }
      std::vector<double> carried(n, 0);
      const int steps = 240, averaged = 60;
      for (int s = 0; s < steps; ++s) {
        column.step();
        twin.step();
        if (s >= steps - averaged)
          for (int i = 0; i < n; ++i)
            carried[i] += column.supportUnder(column.boxes[i], i ? column.boxes[i - 1] : nullptr) / averaged;
      }
      double sink = 0, creep = 0;
      for (int i = 0; i < n; ++i) {
        const dReal *p = dBodyGetPosition(column.boxes[i]);
        sink = std::max(sink, 0.5 + i - (double)p[2]);
        creep = std::max(creep, (double)std::hypot(p[0], p[1]));
        EXPECT_NEAR(carried[i], 9.81 * (n - i), 0.01 * 9.81 * (n - i)) << "box " << i;
        // The batched sweeps draw from their world's own generator: interleaved worlds do not disturb each
        // other.
        if (v.batched) {
          EXPECT_EQ(0, std::memcmp(p, dBodyGetPosition(twin.boxes[i]), 3 * sizeof(dReal)));
        }
      }
      // No collapse: the sideways creep of a few millimetres that row by row shows too.
      EXPECT_LT(creep, 0.02);
      if (!v.batched) {
        rowByRowSink = sink;
      } else {
        EXPECT_LT(sink, 1.3 * rowByRowSink);
      }
    }
  }
  dxSelectBatchPath(machine);
}

// Switched on and off again, a world steps as one that never had it on: nothing of the batched path stays.
TEST_F(BatchedRowsWorld, SwitchedOffAgainStepsLikeTheDefault) {
  std::vector<dReal> end[2];
  for (int variant = 0; variant < 2; ++variant) {
    dRandSetSeed(4);
    Column column(4, 10);
    if (variant == 1) {
      dWorldSetQuickStepBatchedRows(column.world, 1);
      column.step();
      dWorldSetQuickStepBatchedRows(column.world, 0);
      // The same first step row by row, from the same start.
      for (size_t i = 0; i < column.boxes.size(); ++i) {
        dBodySetPosition(column.boxes[i], 0, 0, 0.5f + i);
        dBodySetLinearVel(column.boxes[i], 0, 0, 0);
        dBodySetAngularVel(column.boxes[i], 0, 0, 0);
        const dReal q[4] = {1, 0, 0, 0};
        dBodySetQuaternion(column.boxes[i], q);
      }
      dRandSetSeed(4);
    }
    for (int s = 0; s < 30; ++s) column.step();
    for (dBodyID b : column.boxes) end[variant].insert(end[variant].end(), dBodyGetPosition(b), dBodyGetPosition(b) + 3);
  }
  EXPECT_EQ(end[0], end[1]);
}

}  // namespace
