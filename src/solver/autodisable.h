// Auto-disable, run at the start of every step before the islands are walked.
#ifndef KYN_SRC_SOLVER_AUTODISABLE_H
#define KYN_SRC_SOLVER_AUTODISABLE_H

#include <kyn/common.h>

struct dxWorld;

// Puts jointed bodies whose averaged velocities stayed below the thresholds for long enough to sleep.
void dInternalHandleAutoDisabling(dxWorld *world, dReal stepsize);

#endif
