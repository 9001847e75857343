// The constraint rows of an island as every stepper builds them: row counts and offsets, the preset row
// arrays, the joints' Info2 calls into a stepper's own Jacobian layout, friction indices made island-wide,
// the right-hand side and the joints' force feedback.
#ifndef KYN_SRC_SOLVER_ROW_BUILDER_H
#define KYN_SRC_SOLVER_ROW_BUILDER_H

#include <kyn/common.h>

#include "core/arena.h"
#include "joints/joint.h"

struct dxWorld;
struct dxBody;

// Where a stepper keeps the Jacobian. Row k (0-based) of a joint whose m rows start at island row ofs has
//   J1l = J + rowStride * ofs + rowskip * k,  J1a = J1l + angular,
//   J2l = J1l + body2Offset + body2PerRow * m,  J2a = J2l + angular.
// The two layouts in use:
//   bodyBlocks  for each joint its m body-1 rows of 8 (linear 0..2, angular 4..6), then its m body-2 rows;
//   packed      12 values per row, J1l, J1a, J2l, J2a at 0, 3, 6, 9.
struct dxRowLayout {
  enum Kind { BodyBlocks, Packed };
  dReal *J;
  Kind kind;
  int rowStride;
  int rowskip;
  int angular;
  int body2Offset;
  int body2PerRow;

  static dxRowLayout bodyBlocks(dReal *J) { return dxRowLayout{J, BodyBlocks, 16, 8, 4, 0, 8}; }
  static dxRowLayout packed(dReal *J) { return dxRowLayout{J, Packed, 12, 12, 3, 6, 0}; }

  dReal *body1(int ofs, int k) const { return J + (size_t)rowStride * ofs + (size_t)rowskip * k; }
  dReal *body2(int ofs, int m, int k) const { return body1(ofs, k) + body2Offset + body2PerRow * m; }
};

// The rows of an island: its joints with rows, their row counts and offsets, and the row arrays.
struct dxIslandRows {
  dxJoint **joint;        // joints with at least one row, in island order
  dxJoint::Info1 *info;   // their row counts
  int nj;                 // how many
  int *ofs;               // first island row of each joint
  int m;                  // rows in all
  int nub;                // with unboundedFirst: the rows of the joints whose rows are all unbounded
  int mfb;                // rows of joints with a feedback record
  dReal *c, *cfm, *lo, *hi;  // m each: target, softness and force bounds of every row
  int *findex;            // m: the row whose force bounds a friction row's, island-wide, or -1
};

// The row counts of an island's joints: copies the island's list into the arena and asks each joint for its
// Info1 (getInfo1). Sets joint, info and nj; the arrays have at least one element each.
void dxGatherRowCounts(dxArena *arena, dxJoint *const *islandJoints, int nj, dxIslandRows *rows);

// Keeps, in order, the joints with at least one row and sets nj to their number. With tagActive a kept
// joint's tag becomes its index in the compacted list and a dropped joint's tag -1.
void dxCompactActiveJoints(dxIslandRows *rows, bool tagActive);

// Offsets of the compacted joints' rows: in island order, or with unboundedFirst the joints whose rows are
// all unbounded first, then the partly bounded ones, then the bounded ones. Sets ofs, m and nub.
void dxRowOffsets(dxArena *arena, dxIslandRows *rows, bool unboundedFirst);

// Presets every row (c = 0, cfm = the world's, lo = -inf, hi = +inf, findex = -1, J = 0), lets each joint
// write its rows through Info2 into the layout with fps = 1/h and the world's erp,
// and makes the friction indices island-wide. Allocates the row arrays; counts mfb. Needs m > 0.
// In the packed layout a joint that writes whole rows (dxJoint::writeWholeRows) writes them unpreset, with
// the same result.
void dxBuildRows(dxArena *arena, dxWorld *world, dxIslandRows *rows, const dxRowLayout &layout, dReal fps);

// v/h + M^-1 f_ext of every body (8 per body: linear 0..2, angular 4..6, 3 and 7 zero).
void dxBodyVelocityTargets(dxBody *const *body, int nb, const dReal *invI, dReal fps, dReal *tmp1);

// rhs[i] = c[i]/h - J_i tmp1 (bodies numbered by their tags), for every row of the bodyBlocks layout: the
// products summed body by body (the body-2 sum added to the body-1 sum, products 0..2 and 4..6).
void dxRowRightHandSide(const dxIslandRows &rows, const dxRowLayout &layout, const dReal *tmp1, dReal fps,
                        dReal *rhs);
// The same for m packed rows J (12 values each) whose body indices jb holds (2 per row, -1 for no second
// body): each row summed as one sequence over both bodies' 8 entries, the empty 3 and 7 included as +0. It
// reads arrays only; with SSE2 four rows at a time.
void dxPackedRowRightHandSide(int m, const dReal *J, const int *jb, const dReal *c, const dReal *tmp1, dReal fps,
                              dReal *rhs);
// The same one row after another in scalar code: the reference that dxPackedRowRightHandSide, which sums
// four rows side by side, matches bit for bit.
void dxPackedRowRightHandSideRowByRow(int m, const dReal *J, const int *jb, const dReal *c, const dReal *tmp1,
                                      dReal fps, dReal *rhs);

// The force and torque J^T lambda that each joint's rows apply to each of its bodies. A joint with a
// feedback record gets them there (f2 and t2 are left as they are without body 2). With cforce (8 per
// body, by tag; bodyBlocks only) every joint's forces are added to its bodies' entries; without it only
// the joints with feedback are visited.
void dxRowForces(const dxIslandRows &rows, const dxRowLayout &layout, const dReal *lambda, dReal *cforce);

#endif
