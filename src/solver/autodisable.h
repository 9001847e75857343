// Auto-disable, run at the start of every step before the islands are walked.
#ifndef KYN_SRC_SOLVER_AUTODISABLE_H
#define KYN_SRC_SOLVER_AUTODISABLE_H

#include <kyn/common.h>

struct dxWorld;
struct dxBody;

// Puts jointed bodies whose averaged velocities stayed below the thresholds for long enough to sleep.
void dInternalHandleAutoDisabling(dxWorld *world, dReal stepsize);
// The same for one body: what dInternalHandleAutoDisabling does to each body of the world's list, in turn.
// A body's judgement reads and writes that body alone.
void dxHandleAutoDisabling(dxBody *body, dReal stepsize);

#endif
