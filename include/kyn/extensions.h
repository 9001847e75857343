/* KYN's own extensions of the interface: opt-in world settings of the iterative stepper that go beyond its
   defined behaviour. Every one is off in a new world, so that a host that does not ask gets the defined
   results; each is switched on per world. */
#ifndef KYN_EXTENSIONS_H
#define KYN_EXTENSIONS_H

#include "common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Warm starting of dWorldQuickStep [0: off]. With a factor f in (0, 1] every row starts its sweeps from f
   times the force it ended the previous step with, instead of from zero: a persistent joint keeps its rows'
   forces; a contact, which the host creates anew every step, takes the force of the previous step's contact
   of the same two geoms whose points on both bodies (in the bodies' own frames) lie within the matching
   distance, the nearest such one. The carried force is a world-frame vector, projected onto the new
   contact's normal and friction directions. A contact whose g1 or g2 is null starts from zero force and is
   not carried over. Stacks and chains then converge over several steps instead of within one, at the same
   cost per sweep. Values outside [0, 1] are clamped. */
KYN_API void dWorldSetQuickStepWarmStart(dWorldID w, dReal factor);
KYN_API dReal dWorldGetQuickStepWarmStart(dWorldID w);

/* The distance (m) within which a contact counts as the continuation of one of the previous step's contacts
   [0.05]; a negative value is taken as 0. */
KYN_API void dWorldSetQuickStepContactMatchDistance(dWorldID w, dReal distance);
KYN_API dReal dWorldGetQuickStepContactMatchDistance(dWorldID w);

/* Sweeps of dWorldQuickStep run to a tolerance [0: off]. With a tolerance t > 0 (m/s) every island's
   solve goes on past the fixed number of sweeps four sweeps at a time, and stops after the first four over
   which no body's velocity changed by more than t per sweep, or at the most sweeps allowed in all: with the
   tolerance on, a solve runs at least the fixed count and four sweeps more (the change is measured over
   sweeps run after the fixed ones). A stack that starts cold or is struck gets the sweeps it needs in the
   steps that need them, and a resting one, warm started, stays at the fixed count and those four. Islands
   of more than 16384 rows keep the fixed count. */
KYN_API void dWorldSetQuickStepTolerance(dWorldID w, dReal tolerance);
KYN_API dReal dWorldGetQuickStepTolerance(dWorldID w);

/* The most sweeps one solve may run with the tolerance on, the fixed ones included [100]; a count below
   the fixed number of sweeps means no extra sweep. A negative count is taken as 0. */
KYN_API void dWorldSetQuickStepMaxIterations(dWorldID w, int iterations);
KYN_API int dWorldGetQuickStepMaxIterations(dWorldID w);

/* Joint blocks of dWorldQuickStep [0: off]. With on != 0 the rows of a joint that carry no force bounds (a
   ball joint's three point rows, a hinge's three point and two angular rows, a fixed joint's six; from the
   joint's first row, at least two and at most six) are solved together at each visit of a sweep: the
   joint's effective mass K = J M^-1 J^T + CFM/h is factorised once per step, and a visit changes the rows'
   forces by w K^-1 times their residual, with w the over-relaxation factor of dWorldSetQuickStepW. The
   blocks are shuffled among the other rows. Limit, motor and contact rows stay rows of their own, as do the
   rows of a joint whose K is too close to singular. A chain or a linkage then converges in fewer sweeps, each
   visiting a joint once. Composes with warm starting, sweeps to a tolerance and joint feedback; with batched
   rows on as well, each sweep solves the other rows in batches and then the blocks, and an island whose rows
   are all in blocks is swept as with blocks alone. Any non-zero value is on. */
KYN_API void dWorldSetQuickStepJointBlocks(dWorldID w, int on);
KYN_API int dWorldGetQuickStepJointBlocks(dWorldID w);

/* Batched rows in dWorldQuickStep [0: off]. When on, each step colours every island's rows into batches of
   up to 8 rows of which no two share a moving body (the world and bodies that no force moves are shared
   freely), and each sweep solves a whole batch at once, one row per lane of the CPU's 8-wide vector
   arithmetic (AVX2 with fused multiply-adds where the CPU has them, a portable form otherwise). A contact's
   normal row and its two friction rows share a lane of three such batches, which a sweep solves in one
   visit, the normal row first, then the friction rows bounded by the normal force just found. The
   batches are visited colour by colour (the batches of a colour share no body), the colours in an order
   shuffled before every eighth sweep by a generator of the world's own, so the library's random sequence
   (dRandGetSeed) is left where it is; the generator restarts whenever this setting is set. Every row keeps its bounds, softness and friction limit; the forces compose with warm
   starting and reach the joints' feedback as usual. A sweep costs about half as much as one row by row; the
   results differ from those row by row by the order in which the rows are visited and by rounding. Any
   non-zero value is on. */
KYN_API void dWorldSetQuickStepBatchedRows(dWorldID w, int on);
KYN_API int dWorldGetQuickStepBatchedRows(dWorldID w);

/* Contact blocks in dWorldQuickStep with batched rows [0: off]. With on != 0 the normal rows of the contacts
   between the same two bodies (rows bounded to [0, +inf) without a friction index, two to four in a row of
   the island: a contact manifold such as a box face on a box face) are also solved together, once per sweep
   after the pass over the batches (which still visits every row), forwards and backwards through the
   blocks in turn from sweep to sweep: the manifold's effective mass
   A = J M^-1 J^T + CFM/h is inverted once per step, and a block visit sets the rows' forces to the solution
   of the block's complementarity problem with every other force held: the unconstrained solution when it
   leaves no force negative, an exact small solve otherwise. A face's four rows are dependent but for the
   CFM, whose share of the load the rows alone converge to only over thousands of sweeps; the block finds it
   at once, so that a tall stack creeps evenly and stays upright in fewer sweeps. A manifold whose A is too
   close to singular (no CFM) is no block. Without batched rows the setting has no effect. Any non-zero value
   is on. */
KYN_API void dWorldSetQuickStepContactBlocks(dWorldID w, int on);
KYN_API int dWorldGetQuickStepContactBlocks(dWorldID w);

/* Local order of the sweeps of dWorldQuickStep in large islands [0: off]. With n > 0 an island of more
   than 16384 rows has its rows split into blocks of about 1024 consecutive rows (the rows of joints the
   island walk reached one after another, which mostly touch bodies that lie near each other), and its
   sweeps run in passes of n: a pass visits the blocks in an order shuffled at its start and sweeps each
   block n times in a row, the block's rows in an order reshuffled before every eighth sweep, from the
   library's random generator. A block's records and its bodies' velocity changes then stay in the
   caches while it is swept (from zero start forces a block's records are set up when the first pass
   reaches it), and the island's rows are read from memory once per pass instead of once per sweep; with n > 1 the forces between blocks are brought up to date once per pass only, so a structure
   that spans many blocks (a tall stack) converges more slowly. Smaller islands keep the default order;
   with joint blocks or batched rows on, this setting is not used. A negative n is taken as 0. */
KYN_API void dWorldSetQuickStepLocalSweeps(dWorldID w, int sweeps);
KYN_API int dWorldGetQuickStepLocalSweeps(dWorldID w);

#ifdef __cplusplus
}
#endif

#endif
