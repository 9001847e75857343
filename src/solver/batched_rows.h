// Batched rows of the iterative solver: an island's rows coloured into batches of up to eight rows that share
// no body, laid out lane by lane, and the sweeps that solve a whole batch in one pass of 8-lane arithmetic.
#ifndef KYN_SRC_SOLVER_BATCHED_ROWS_H
#define KYN_SRC_SOLVER_BATCHED_ROWS_H

#include <cstdint>

#include <kyn/common.h>

#include "core/arena.h"
#include "solver/contact_blocks.h"
#include "solver/quick_stepper.h"
#include "solver/sweep_tolerance.h"

// Rows per batch: one row per lane of an 8-wide register.
constexpr int kBatchLanes = 8;

// The state a world's batched sweeps start their order generator from, and restart it from when the
// batched rows are switched on.
constexpr std::uint32_t dxBatchSeedStart = 0x9e3779b9u;

// Eight rows that share no body, field by field, one row per lane (1024 bytes, sixteen cache lines). A lane
// holds what a dxQuickRow holds: J scaled by the row's Ad, M^-1 J^T unscaled, rhs Ad, cfm/h Ad, the bounds
// and the force. Body 2 of a row without one, and both bodies of an empty lane, name a slot of their own past
// the island's bodies whose accumulators stay zero (the lane's J and iMJ entries for it are zero), so that
// every lane reads and writes accumulators no other lane of the batch touches. An empty lane has zero
// entries, zero rhs and bounds [0, 0]: its force change is exactly 0.
struct alignas(64) dxRowBatch {
  dReal J[12][kBatchLanes];    // J1l x y z, J1a x y z, J2l x y z, J2a x y z, scaled by Ad
  dReal iMJ[12][kBatchLanes];  // the same entries of M^-1 J^T
  dReal rhs[kBatchLanes];      // rhs Ad
  dReal cfmAd[kBatchLanes];    // cfm/h Ad
  dReal lo[kBatchLanes];       // force bounds; a friction lane's hi is its friction coefficient
  dReal hi[kBatchLanes];
  std::int32_t body1[kBatchLanes];   // offset of each lane's body 1 accumulators (8 per body)
  std::int32_t body2[kBatchLanes];   // the same for body 2
  std::int32_t normal[kBatchLanes];  // friction lane: byte offset of its normal row's force from the first
                                     // batch; -1 for a row without friction dependency
  dReal lambda[kBatchLanes];   // the row forces
};
static_assert(sizeof(dxRowBatch) == 1024, "a batch should fill exactly sixteen cache lines");

// The batches of an island: batch b holds the rows rowOf[8 b + lane] (-1 for an empty lane). A contact's
// normal row and its two friction rows (a row without friction dependency followed by two rows whose force
// it bounds, on the same bodies) keep one lane of three consecutive batches, a triple, which a sweep solves
// in one visit: the bodies' accumulators are gathered once for the three rows, solved one after the other in
// each lane (the normal row, then the friction rows it bounds). The sweeps visit items: a batch of its own
// (item b >= 0) or a triple (item -1 - b, for batches b, b + 1, b + 2).
struct dxRowBatches {
  int count = 0;           // batches
  int colours = 0;         // groups of rows that share no body, which the batches were cut from
  int filledLanes = 0;     // lanes that hold a row (the island's rows)
  dxRowBatch *batch = nullptr;
  int *rowOf = nullptr;    // 8 per batch
  int *slotOf = nullptr;   // m: lane 8 b + lane of each row
  int items = 0;           // batches of their own and triples
  int *item = nullptr;     // items, in the order the batches were opened
  int groups = 0;          // groups of items that share no body: a colour's, or an item without a colour
  int *groupStart = nullptr;  // groups + 1: group g is grouped[groupStart[g] .. groupStart[g + 1])
  int *grouped = nullptr;     // the items group by group
};

// Colours the rows of p into groups of rows that share no body, greedily in row order (each row, or each
// contact's three rows together, takes the first group neither of its bodies is in; the world and the bodies
// bodyIsStatic marks, whose accumulators never change, are in no group), cuts each group into batches (or
// triples) of eight, the last one partial, and lays the
// rows out in their lanes with the setup of SOR_LCP (M^-1 J^T, J, rhs and cfm scaled by Ad = w / A_ii, the
// bounds, the start forces), eight rows at a time with the kernel of dxCurrentBatchPath. fc (8 per body)
// gets M^-1 J^T lambda0 for the nb bodies; with start forces it must hold the 16 spare slots after them too,
// zero. bodyIsStatic has nb entries, or is null for none. All storage is taken from the arena.
void dxBuildRowBatches(const dxQuickProblem &p, const dReal *invMass, const dReal *invI, dReal sor_w,
                       const bool *bodyIsStatic, dxArena *arena, dxRowBatches *out, dReal *fc);

// The sweeps over the batches: num_iterations passes, each over all items group after group, the groups in
// an order reshuffled before every eighth sweep of the solve (firstIteration numbers the first of these
// passes in it) from the generator state `seed` (advanced), each batch solved as eight independent projected
// Gauss-Seidel row updates (a triple's three rows in turn in each lane). A group's items share no body, so
// that one item's loads of its bodies' accumulators need not wait for the stores of the item before, and
// their order within the group does not change the result. fc holds the accumulators of the island's nb
// bodies and the 16 spare slots after them (8 per slot, linear 0..2, angular 4..6), with the start forces'
// velocity changes on entry; groupOrder holds the groups in some order, which the shuffles permute, and
// order gets the items in the order of the groups (both batches.items and batches.groups long).
void dxSweepRowBatches(dxRowBatches &batches, dReal *fc, int *order, int *groupOrder, int firstIteration,
                       int num_iterations, std::uint32_t *seed);

// A batched solve in three parts, for a solver that interleaves the batches' sweeps with work of its own on
// the same accumulators: begin (the batches, acc = M^-1 J^T lambda0 with the spare slots after the bodies,
// the visiting order; from the arena), any number of dxSweepRowBatches over batches, acc, order and
// groupOrder, then end
// (each row's lambda, and fc = acc for the nb bodies). With contactBlocks the manifolds' normal rows are
// also solved as contact blocks (solver/contact_blocks.h) on the forces their lanes keep, and
// dxSweepBatchedSolve sweeps the batches and then the blocks.
struct dxBatchedSolve {
  dxRowBatches batches;
  dxContactBlocks blocks;
  dReal *acc;
  int *order;
  int *groupOrder;
  int nb;
};
void dxBeginBatchedSolve(const dxQuickProblem &p, const dReal *invMass, const dReal *invI, dReal sor_w,
                         dxArena *arena, dxBatchedSolve *s, bool contactBlocks = false);
// num_iterations sweeps of a batched solve, numbered from firstIteration: each a pass over the batches (as
// dxSweepRowBatches), followed by a pass over the contact blocks if there are any (backwards in the
// odd-numbered sweeps).
void dxSweepBatchedSolve(dxBatchedSolve &s, int firstIteration, int num_iterations, std::uint32_t *seed);
void dxEndBatchedSolve(const dxBatchedSolve &s, int m, dReal *lambda, dReal *fc);

// The iterative solve of SOR_LCP through batched rows, for the rows of p: the same setup, then the batched
// sweeps in place of the shuffled row-by-row ones, with tolerance (or null) the extra sweeps to a tolerance
// as SOR_LCP runs them. Writes each row's lambda and fc = M^-1 J^T lambda (8 per body). Scratch comes from
// the arena and is given back.
void dxBatchedSOR_LCP(const dxQuickProblem &p, const dReal *invMass, const dReal *invI,
                      const dxQuickStepParameters *qs, std::uint32_t *seed, dxArena *arena, dReal *lambda,
                      dReal *fc, dxSweepTolerance *tolerance = nullptr);

// The batch kernels carried for the instruction sets of x86-64: a portable 8-lane one and one with AVX2 and
// fused multiply-adds, which agree to rounding. The batched sweeps run the best one the CPU has, found at
// first use; dxSelectBatchPath pins one that the CPU has (for tests).
enum dxBatchPath { dxBatchPortable = 0, dxBatchAvx2Fma = 1 };
bool dxBatchPathAvailable(dxBatchPath path);
dxBatchPath dxCurrentBatchPath();
void dxSelectBatchPath(dxBatchPath path);

#endif
