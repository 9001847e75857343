// Contact blocks of the iterative stepper: the normal rows of the contacts between the same two bodies (a
// contact manifold, two to four rows) solved together once per sweep, as one small complementarity problem
// on the manifold's effective mass, after the sweep's visits of the rows themselves.
#ifndef KYN_SRC_SOLVER_CONTACT_BLOCKS_H
#define KYN_SRC_SOLVER_CONTACT_BLOCKS_H

#include <cstdint>

#include <kyn/common.h>

#include "core/arena.h"
#include "solver/quick_stepper.h"

// Rows of a block: at least two, at most four (a box face on a box face).
const int dxContactBlockMinRows = 2;
const int dxContactBlockRows = 4;

// A block's record, every group of four rows in the lanes of a 4-wide vector. Rows past n are padding with
// zero entries, zero rhs and cfm, an identity diagonal in A and a force kept at 0, so that their force
// change is exactly 0.
//   Jt       the rows' Jacobians, entry by entry: Jt[e] lane k is entry e of row k (e: J1l 0..2, J1a 3..5,
//            J2l 6..8, J2a 9..11)
//   iMJ      M^-1 J^T of row k in the accumulators' layout: body 1 linear 0..2, angular 4..6, body 2 at 8..
//   Ainv     the inverse of A = J M^-1 J^T + CFM/h, column by column
//   A        the matrix itself, row by row, for the visits whose full solution leaves a force negative
// A visit forms the residual r = rhs - cfm lambda - J fc of the rows, the unconstrained solution
// lambda + A^-1 r, and keeps it when no force is negative; otherwise it solves the block's complementarity
// problem exactly. The bodies' accumulators change by M^-1 J^T times the force change.
struct alignas(64) dxContactBlock {
  std::int32_t body1, body2;  // accumulator offsets of the two bodies (8 per body; a zero slot without one)
  std::int32_t n;             // rows
  std::int32_t row;           // island row of the first
  dReal *force[4];            // where each row's force is kept
  dReal Jt[12][4];
  dReal iMJ[4][16];
  dReal Ainv[4][4];
  dReal A[4][4];
  dReal rhs[4], cfm[4];
};

// A block whose rows share their direction n (J1l = n and J2l = -n in every row, or no second body: the
// contacts of a face, whose manifold has one normal), in the record of the same head and matrices with
// the rows' common linear entries kept once: a row's J.fc is n.(fc1l - fc2l) + J1a.fc1a + J2a.fc2a, and a
// force change delta_k moves the bodies' linear accumulators by (sum_k delta_k) M^-1 n, their angular ones
// by delta_k times the row's own M^-1 J^T.
//   normal   n (lane 3: 0)
//   lin1     invMass1 n, lin2 invMass2 J2l (0 without a second body)
//   Ja       the rows' angular entries, entry by entry: Ja[e] lane k is J1a (e 0..2) or J2a (e 3..5) of row k
//   iMJa     row k's angular M^-1 J^T: body 1 at 0..2, body 2 at 4..6
// Eight cache lines against the general record's eleven, and fewer operations per visit.
struct alignas(64) dxFaceBlock {
  std::int32_t body1, body2;
  std::int32_t n;
  std::int32_t row;
  dReal *force[4];
  dReal normal[4];
  dReal lin1[4], lin2[4];
  dReal Ja[6][4];
  dReal iMJa[4][8];
  dReal Ainv[4][4];
  dReal rhs[4], cfm[4];
  dReal A[4][4];
};
static_assert(sizeof(dxFaceBlock) == 512, "a face block should fill exactly eight cache lines");

// The blocks of one solve: the faces' and the other manifolds', each in the order of their rows, and the
// order a pass visits them in.
struct dxContactBlocks {
  int count = 0;
  dxContactBlock *block = nullptr;
  int *rowsOf = nullptr;  // 4 per block: the island rows in it, -1 for padding
  int *order = nullptr;    // the blocks in the order a pass visits them
  int faceCount = 0;
  dxFaceBlock *face = nullptr;
  int *faceRowsOf = nullptr;  // 4 per face block, as rowsOf
  int *faceOrder = nullptr;   // as order
};

// Finds the blocks of p: rows bounded to [0, +inf) without a friction index between the same two bodies
// (a contact's normal row), two to four at a time in the order of the rows, whose A is safely positive
// definite (the CFM parts the rows of a face, whose rigid part has rank three); other rows are in no block.
// A block whose rows share their direction is a face block, any other a general one.
// force (m) tells where each row's force is kept; spareSlot is a body slot of the accumulators that stays
// zero, for a block without a second body. The records are taken from the arena.
void dxFindContactBlocks(dxArena *arena, const dxQuickProblem &p, const dReal *invMass, const dReal *invI,
                         dReal *const *force, int spareSlot, dxContactBlocks *blocks);

// One pass over the blocks, the face blocks and then the general ones, each in their visiting order (or
// backwards through it), with the accumulators fc (8 per body). Passes that alternate their direction
// carry the load through a stack both ways and favour neither end of it.
void dxSweepContactBlocks(const dxContactBlocks &blocks, dReal *fc, bool backward = false);

#endif
