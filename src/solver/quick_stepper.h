// The iterative stepper: projected successive over-relaxation over the constraint rows of an island.
#ifndef KYN_SRC_SOLVER_QUICK_STEPPER_H
#define KYN_SRC_SOLVER_QUICK_STEPPER_H

#include <cstdint>
#include <cstring>

#include <kyn/common.h>

#include "solver/sweep_tolerance.h"

struct dxWorld;
struct dxBody;
struct dxJoint;
struct dxQuickStepParameters;
struct dxIslandRows;
class dxArena;

// The rows of one solve as the island's joints wrote them.
struct dxQuickProblem {
  int m;                // rows
  int nb;               // bodies
  const dReal *J;       // 12 per row: J1l, J1a, J2l, J2a at 0, 3, 6, 9
  const int *jb;        // 2 per row: island indices of body 1 and of body 2 (-1 without)
  const dReal *rhs;     // right-hand side c/h - J (v/h + M^-1 f_ext)
  const dReal *cfm;     // cfm/h
  const dReal *lo, *hi; // force bounds; for a friction row (findex >= 0) hi is the friction coefficient
  const int *findex;    // row whose force bounds this one, or -1
  const dReal *lambda0; // forces the sweeps start from, or null for zero (the defined cold start)
};

// One row as the sweeps read it: two cache lines, each four 4-wide groups J1l, J1a, J2l, J2a matching the
// 8-per-body layout of the velocity accumulators (linear 0..2, angular 4..6). The fourth element of every
// group carries one of the row's scalars, so that a row visit touches these two lines and nothing else:
//   J    scaled by the row's relaxed inverse diagonal Ad = w / (J M^-1 J^T + cfm/h);
//        J[3] = 8 b1 and J[7] = 8 b2 (-1 without a second body), where the bodies' accumulators start in
//        fc; J[11] = findex (INT_MIN without), each an int's bits; J[15] = cfm/h Ad
//   iMJ  M^-1 J^T, unscaled: the body velocity change per unit of row force;
//        iMJ[3] = rhs Ad, iMJ[7] = lo, iMJ[11] = hi, iMJ[15] = lambda, the start force
// The sweeps keep the forces in a dense array of their own and only read the records; those over records
// moved into the visiting order move that array along with the records. The row
// kernels mask the fourth lanes out of both the dot product and the update, so that whatever bits the
// scalars have, an empty lane contributes +0. A row without a normal row keeps INT_MIN as its findex, so
// that one mask gives an index to read in any case (0, whose force it leaves unused).
struct alignas(64) dxQuickRow {
  dReal J[16];
  dReal iMJ[16];

  // Offsets of the bodies' accumulators in fc (acc2 negative without a second body).
  int acc1() const { return bitsAt(J + 3); }
  int acc2() const { return bitsAt(J + 7); }
  int findex() const { return bitsAt(J + 11); }
  // The normal row's index, or 0 for a row without one.
  int normalIndex() const { return findex() & 0x7fffffff; }
  dReal cfmAd() const { return J[15]; }
  dReal rhs() const { return iMJ[3]; }
  dReal lo() const { return iMJ[7]; }
  dReal hi() const { return iMJ[11]; }
  dReal lambda() const { return iMJ[15]; }
  void setBodies(int body1, int body2) {
    setBits(J + 3, 8 * body1);
    setBits(J + 7, body2 >= 0 ? 8 * body2 : -1);
  }
  void setFindex(int f) { setBits(J + 11, f >= 0 ? f : kNoNormalRow); }

  static const int kNoNormalRow = -0x7fffffff - 1;
  static int bitsAt(const dReal *p) {
    int v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void setBits(dReal *p, int v) { std::memcpy(p, &v, sizeof v); }
};
static_assert(sizeof(int) == sizeof(dReal), "an index fills one lane");

// The island stepper behind dWorldQuickStep.
void dxQuickStepper(dxWorld *world, dxBody *const *body, int nb, dxJoint *const *_joint, int nj, dReal stepsize);

// Solves for every row's lambda and for fc = M^-1 J^T lambda (8 per body: linear 0..2, angular 4..6) by
// qs->num_iterations projected Gauss-Seidel sweeps over-relaxed by qs->w, in an order reshuffled from the
// library's random generator every eighth sweep. invMass (nb) and invI (12 per body, world frame) describe
// the bodies; row (m records) and order (m ints) are scratch. With spare (m records), slots (2 m ints) and
// spareForce (m values) an island of more than dxQuickLargeIslandRows rows moves its records into the
// visiting order after each shuffle, with its forces apart in a dense array in the same order, which gives
// the same results in fewer cache misses; with slots and qs->local_sweeps > 0 it is swept in local order
// instead (solver/local_sweep.h, kyn/extensions.h). With tolerance, an island of up to
// dxQuickLargeIslandRows rows sweeps on past the fixed count as that record says and notes how many sweeps
// it ran.
void SOR_LCP(const dxQuickProblem &p, const dReal *invMass, const dReal *invI, const dxQuickStepParameters *qs,
             dxQuickRow *row, int *order, dReal *lambda, dReal *fc, dxQuickRow *spare = nullptr,
             int *slots = nullptr, dReal *spareForce = nullptr, dxSweepTolerance *tolerance = nullptr);
extern const int dxQuickLargeIslandRows;

// Where the local sweeps get records they have not yet seen: prepare (context, begin, end) sets up the
// records of rows [begin, end), and is called for each block before its first sweep.
struct dxLocalRowSource {
  void (*prepare)(void *context, int begin, int end);
  void *context;
};
// The same problem with the unbounded rows of each of the island's joints solved as one block per joint
// (solver/joint_blocks.h), the blocks shuffled among the other rows, with extra sweeps to a tolerance as
// SOR_LCP runs them; the scratch comes from the arena. With batchSeed (the state of the batched rows' order
// generator) the other rows are solved in batches (solver/batched_rows.h) and each sweep visits the blocks
// in a pass of their own after the batches.
void SOR_LCP_joint_blocks(const dxIslandRows &rows, const dxQuickProblem &p, const dReal *invMass,
                          const dReal *invI, const dxQuickStepParameters *qs, dxArena *arena, dReal *lambda,
                          dReal *fc, dxSweepTolerance *tolerance = nullptr, std::uint32_t *batchSeed = nullptr);
// The same with the one-element-at-a-time row update that the 4-wide one must reproduce bit for bit.
void SOR_LCP_reference(const dxQuickProblem &p, const dReal *invMass, const dReal *invI,
                       const dxQuickStepParameters *qs, dxQuickRow *row, int *order, dReal *lambda, dReal *fc);

// The sweep kernels carried for the instruction sets of x86-64: the portable 4-lane one and an 8-lane
// AVX2 one, which gives the same results bit for bit. SOR_LCP runs the best one the CPU has, found at first
// use; dxSelectSweepPath pins one that the CPU has (for tests).
enum dxSweepPath { dxSweepPortable = 0, dxSweepAvx2 = 1 };
bool dxSweepPathAvailable(dxSweepPath path);
dxSweepPath dxCurrentSweepPath();
void dxSelectSweepPath(dxSweepPath path);

// A[k] = sum over i < q of B[12 i + k] C[i], k = 0..5: q Jacobian rows of 12 times their forces.
void Multiply1_12q1(dReal *A, const dReal *B, const dReal *C, int q);

#endif
