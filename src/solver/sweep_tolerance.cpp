// Sweeps run to a tolerance: the convergence measure and the world settings that switch them on.
#include "core/report.h"

#include "solver/sweep_tolerance.h"

#include <kyn/extensions.h>
#include <kyn/kynmath.h>

#include "world/records.h"

dReal dxLargestChange(const dReal *a, const dReal *b, int n) {
  dReal worst = 0;
  for (int i = 0; i < n; ++i) {
    const dReal d = dFabs(a[i] - b[i]);
    if (!(d <= worst)) worst = d;
  }
  return worst;
}

void dWorldSetQuickStepTolerance(dWorldID w, dReal tolerance) {
  dAASSERT(w);
  if (!(tolerance > 0)) tolerance = 0;  // NaN too
  w->qs.tolerance = tolerance;
}

dReal dWorldGetQuickStepTolerance(dWorldID w) {
  dAASSERT(w);
  return w->qs.tolerance;
}

void dWorldSetQuickStepMaxIterations(dWorldID w, int iterations) {
  dAASSERT(w);
  w->qs.max_iterations = iterations > 0 ? iterations : 0;
}

int dWorldGetQuickStepMaxIterations(dWorldID w) {
  dAASSERT(w);
  return w->qs.max_iterations;
}
