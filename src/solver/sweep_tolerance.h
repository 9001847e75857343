// Sweeps run to a tolerance: the iterative stepper's optional extra sweeps, which go on until no body's
// velocity changes by more than the tolerance in a sweep, and the settings behind them.
#ifndef KYN_SRC_SOLVER_SWEEP_TOLERANCE_H
#define KYN_SRC_SOLVER_SWEEP_TOLERANCE_H

#include <kyn/common.h>

// What one solve needs to sweep on past its fixed count. The sweeps go on, a chunk of kChunk at a time,
// while some body's accumulator fc (8 per body, M^-1 J^T lambda: an acceleration) changed by more than
// accelTolerance per sweep over the last chunk, and stop at maxIterations sweeps in all.
struct dxSweepTolerance {
  static const int kChunk = 4;
  dReal accelTolerance;  // the velocity tolerance over the step size
  int maxIterations;
  dReal *fcBefore;       // scratch: 8 per body
  int sweepsRun;         // set by the solve: the sweeps it ran in all
};

// The largest |a[i] - b[i]| over n values (NaN counts as larger than any).
dReal dxLargestChange(const dReal *a, const dReal *b, int n);

#endif
