// Joint blocks of the iterative stepper: the rows of one joint that carry no force bounds, solved together at
// each visit of a sweep through their effective mass K = J M^-1 J^T + CFM/h, factorised once per step.
#ifndef KYN_SRC_SOLVER_JOINT_BLOCKS_H
#define KYN_SRC_SOLVER_JOINT_BLOCKS_H

#include <kyn/common.h>

#include "core/arena.h"
#include "solver/quick_stepper.h"
#include "solver/row_builder.h"

// A block holds 2 to 6 rows: a joint's unbounded rows (lo = -inf, hi = +inf, no friction index), counted
// from its first row. A ball joint gives 3, a hinge 5 (its limit or motor row stays a row of its own), a
// fixed joint 6.
const int dxMinBlockRows = 2;
const int dxMaxBlockRows = 6;

// A block's record, in dReal slots from its start (n rows; every group of 8 starts on a 32-byte boundary):
//   head        8    b1, b2 (-1 without), n, first island row (as ints), then 4 unused
//   J           16 n row k: J1l (0..2), J1a (4..6), J2l (8..10), J2a (12..14), the fourth lanes 0
//   G           16 n M^-1 J^T w K^-1 in the same layout: the bodies' velocity change per unit of row k's
//                    residual
//   Kw          8 n  w K^-1, row k in lanes 0..n-1
//   rhs, cfm    8, 8 right-hand side and cfm/h of each row, lanes 0..n-1
//   lambda      8    the rows' forces
// A visit forms the residual r = rhs - cfm lambda - J fc of all n rows, changes the forces by
// dlambda = w K^-1 r and the bodies' accumulators by M^-1 J^T dlambda = G r: one over-relaxed block
// Gauss-Seidel step. Both changes are formed from r side by side, so the accumulators, which the next
// visits wait for, are not held up by dlambda.
struct dxJointBlockHead {
  int b1, b2, n, row;
  int unused[4];
};
static_assert(sizeof(dxJointBlockHead) == 8 * sizeof(dReal), "the head fills the first group of a record");

inline int dxJointBlockSize(int n) { return 32 + 40 * n; }
inline dReal *dxJointBlockJ(dReal *block) { return block + 8; }
inline dReal *dxJointBlockG(dReal *block, int n) { return block + 8 + 16 * n; }
inline dReal *dxJointBlockKw(dReal *block, int n) { return block + 8 + 32 * n; }
inline dReal *dxJointBlockRhs(dReal *block, int n) { return block + 8 + 40 * n; }
inline dReal *dxJointBlockCfm(dReal *block, int n) { return block + 16 + 40 * n; }
inline dReal *dxJointBlockLambda(dReal *block, int n) { return block + 24 + 40 * n; }

// The blocks of one solve and the rows left to the scalar sweeps.
struct dxJointBlocks {
  int count;          // blocks
  int *offset;        // each block's record, in dReal slots from data
  dReal *data;        // the records, 32-byte aligned
  dReal *startForce;  // with start forces: M^-1 J^T lambda0 of each block, 8 for body 1 and 8 for body 2
  int *scalarRow;     // island row of each scalar row, in island order
  dxQuickProblem scalar;  // the scalar rows as a problem of their own, friction indices renumbered
};

// Finds an island's blocks: per joint, its unbounded rows from the first while there are at least
// dxMinBlockRows of them, none is the normal row of a friction row, and K is safely positive definite (its
// factorisation keeps every pivot above a small share of its diagonal); other rows stay scalar. Builds the
// block records (start forces from p.lambda0) and, when there is at least one block, the scalar problem.
// The arrays are taken from the arena.
void dxFindJointBlocks(dxArena *arena, const dxIslandRows &rows, const dxQuickProblem &p, const dReal *invMass,
                       const dReal *invI, dReal sor_w, dxJointBlocks *blocks);

// Adds M^-1 J^T lambda0 of every block's start forces to fc (8 per body).
void dxAddJointBlockStartForces(const dxJointBlocks &blocks, dReal *fc);

// Writes every block's forces into lambda (island rows) and the scalar rows' forces from scalarLambda.
void dxCollectJointBlockForces(const dxJointBlocks &blocks, const dReal *scalarLambda, dReal *lambda);

#endif
