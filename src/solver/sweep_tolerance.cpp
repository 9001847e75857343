// Sweeps run to a tolerance: the convergence measure and the world settings that switch them on.
#include "core/report.h"

#include "solver/sweep_tolerance.h"

#include <cmath>

#include <kyn/extensions.h>
#include <kyn/kynmath.h>

#include "world/records.h"

dReal dxLargestChange(const dReal *a, const dReal *b, int n) {
  // Eight running maxima side by side (which the compiler keeps in one vector register), combined at the
  // end; a NaN anywhere makes the change NaN, which no tolerance accepts.
  constexpr int kLanes = 8;
  dReal worst[kLanes] = {};
  bool notANumber = false;
  int i = 0;
  for (; i + kLanes <= n; i += kLanes)
    for (int lane = 0; lane < kLanes; ++lane) {
      const dReal d = dFabs(a[i + lane] - b[i + lane]);
      worst[lane] = d > worst[lane] ? d : worst[lane];
      notANumber |= d != d;
    }
  for (; i < n; ++i) {
    const dReal d = dFabs(a[i] - b[i]);
    worst[0] = d > worst[0] ? d : worst[0];
    notANumber |= d != d;
  }
  dReal largest = 0;
  for (int lane = 0; lane < kLanes; ++lane) largest = worst[lane] > largest ? worst[lane] : largest;
  return notANumber ? dReal(NAN) : largest;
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
