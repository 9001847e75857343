// Null joint: no rows.
#include "core/report.h"

#include "joints/null.h"

void dxJointNull::getInfo1(Info1 *info) {
  info->m = 0;
  info->nub = 0;
}

// getInfo1 reports zero rows, which marks the joint inactive, so a call here means a caller
// ignored that count.
void dxJointNull::getInfo2(Info2 *) { dDebug(0, "this should never get called"); }

dJointType dxJointNull::type() const { return dJointTypeNull; }

size_t dxJointNull::size() const { return sizeof(*this); }

dJointID dJointCreateNull(dWorldID w, dJointGroupID group) {
  dAASSERT(w);
  return createJoint<dxJointNull>(w, group);
}
