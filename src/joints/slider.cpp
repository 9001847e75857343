// Slider joint.
#include "core/report.h"

#include <kyn/kynmath.h>
#include <kyn/objects.h>
#include <kyn/rotation.h>

#include "joints/frames.h"
#include "joints/rows.h"
#include "joints/slider.h"

dxJointSlider::dxJointSlider(dxWorld *w) : dxJoint(w) {
  for (int i = 0; i < 4; i++) {
    axis1[i] = 0;
    qrel[i] = 0;
    offset[i] = 0;
  }
  axis1[0] = 1;
  limot.init(w);
}

void dxJointSlider::computeOffset() {
  const dxBody *b1 = node[0].body;
  const dxBody *b2 = node[1].body;
  if (b2) {
    dVector3 d = {b1->posr.pos[0] - b2->posr.pos[0], b1->posr.pos[1] - b2->posr.pos[1],
                  b1->posr.pos[2] - b2->posr.pos[2], 0};
    dMULTIPLY1_331(offset, b2->posr.R, d);
  } else if (b1) {
    for (int i = 0; i < 3; i++) offset[i] = b1->posr.pos[i];
  }
  offset[3] = 0;
}

void dxJointSlider::getInfo1(Info1 *info) {
  info->nub = 5;
  info->m = limot.fmax > 0 ? 6 : 5;
  limot.limit = 0;
  if (limot.linearStopsUsable() && limot.testRotationalLimit(dJointGetSliderPosition(this))) info->m = 6;
}

void dxJointSlider::getInfo2(Info2 *info) {
  const dxBody *b1 = node[0].body;
  const dxBody *b2 = node[1].body;

  setFixedOrientation(this, info, qrel, 0);

  // Rows 3 and 4 keep body 1's centre on the slide line: no relative motion along p or q, the normals of
  // the axis.
  dVector3 ax1, p, q;
  dMULTIPLY0_331(ax1, b1->posr.R, axis1);
  dPlaneSpace(ax1, p, q);
  setLinearRow(this, info, 3, p);
  setLinearRow(this, info, 4, q);
  dVector3 e;  // where body 1's centre should be, minus where it is
  if (b2) {
    dVector3 ofs;
    dMULTIPLY0_331(ofs, b2->posr.R, offset);
    for (int i = 0; i < 3; i++) e[i] = b2->posr.pos[i] - b1->posr.pos[i] + ofs[i];
  } else {
    for (int i = 0; i < 3; i++) e[i] = offset[i] - b1->posr.pos[i];
  }
  const dReal k = info->fps * info->erp;
  info->c[3] = k * dDOT(p, e);
  info->c[4] = k * dDOT(q, e);

  // The position of a reversed joint is measured along the negated axis, so its stops and motor act along it.
  if (!b2 && (flags & dJOINT_REVERSE)) {
    for (int i = 0; i < 3; i++) ax1[i] = -ax1[i];
  }
  limot.addLimot(this, info, 5, ax1, 0);
}

dJointType dxJointSlider::type() const { return dJointTypeSlider; }

size_t dxJointSlider::size() const { return sizeof(*this); }

void dxJointSlider::setRelativeValues() {
  computeOffset();
  computeInitialRelativeRotation(this, qrel);
}

dJointID dJointCreateSlider(dWorldID w, dJointGroupID group) {
  dAASSERT(w);
  return createJoint<dxJointSlider>(w, group);
}

void dJointSetSliderAxis(dJointID j, dReal x, dReal y, dReal z) {
  dJOINT_CHECK_TYPE(j, Slider);
  dxJointSlider *joint = static_cast<dxJointSlider *>(j);
  setAxes(joint, x, y, z, joint->axis1, nullptr);
  joint->computeOffset();
  computeInitialRelativeRotation(joint, joint->qrel);
}

void dJointSetSliderAxisDelta(dJointID j, dReal x, dReal y, dReal z, dReal dx, dReal dy, dReal dz) {
  dJOINT_CHECK_TYPE(j, Slider);
  dxJointSlider *joint = static_cast<dxJointSlider *>(j);
  setAxes(joint, x, y, z, joint->axis1, nullptr);
  joint->computeOffset();
  if (!joint->node[1].body) {
    joint->offset[0] += dx;
    joint->offset[1] += dy;
    joint->offset[2] += dz;
  }
  computeInitialRelativeRotation(joint, joint->qrel);
}

void dJointGetSliderAxis(dJointID j, dVector3 result) {
  dJOINT_CHECK_TYPE(j, Slider);
  dJOINT_CHECK_RESULT(result);
  const dxJointSlider *joint = static_cast<const dxJointSlider *>(j);
  getAxis(joint, result, joint->axis1);
}

dReal dJointGetSliderPosition(dJointID j) {
  dJOINT_CHECK_TYPE(j, Slider);
  const dxJointSlider *joint = static_cast<const dxJointSlider *>(j);
  const dxBody *b1 = joint->node[0].body;
  const dxBody *b2 = joint->node[1].body;
  if (!b1) return 0;  // unattached: no pose to measure
  dVector3 ax1;
  dMULTIPLY0_331(ax1, b1->posr.R, joint->axis1);
  dVector3 d;
  if (b2) {
    // p1 - p2 - R2 offset: body 1's displacement from where it sat at position 0, world frame.
    dVector3 ofs;
    dMULTIPLY0_331(ofs, b2->posr.R, joint->offset);
    for (int i = 0; i < 3; i++) d[i] = b1->posr.pos[i] - ofs[i] - b2->posr.pos[i];
  } else {
    for (int i = 0; i < 3; i++) d[i] = b1->posr.pos[i] - joint->offset[i];
    if (joint->flags & dJOINT_REVERSE) {
      for (int i = 0; i < 3; i++) ax1[i] = -ax1[i];
    }
  }
  return dDOT(ax1, d);
}

dReal dJointGetSliderPositionRate(dJointID j) {
  dJOINT_CHECK_TYPE(j, Slider);
  const dxJointSlider *joint = static_cast<const dxJointSlider *>(j);
  const dxBody *b1 = joint->node[0].body;
  const dxBody *b2 = joint->node[1].body;
  if (!b1) return 0;
  dVector3 ax1;
  dMULTIPLY0_331(ax1, b1->posr.R, joint->axis1);
  if (b2) return dDOT(ax1, b1->lvel) - dDOT(ax1, b2->lvel);
  const dReal rate = dDOT(ax1, b1->lvel);
  return (joint->flags & dJOINT_REVERSE) ? -rate : rate;
}

void dJointAddSliderForce(dJointID j, dReal force) {
  dJOINT_CHECK_TYPE(j, Slider);
  dxJointSlider *joint = static_cast<dxJointSlider *>(j);
  dxBody *b1 = joint->node[0].body;
  dxBody *b2 = joint->node[1].body;
  if (!b1) return;  // unattached: nothing to push
  if (joint->flags & dJOINT_REVERSE) force = -force;
  dVector3 axis;
  getAxis(joint, axis, joint->axis1);
  const dVector3 f = {force * axis[0], force * axis[1], force * axis[2], 0};
  dBodyAddForce(b1, f[0], f[1], f[2]);
  if (b2) {
    dBodyAddForce(b2, -f[0], -f[1], -f[2]);
    // f on body 1 and -f on body 2 both act at the midpoint of the centres: each body gets the torque
    // (c/2) x f about its own centre, c = p2 - p1, and the pair no net couple.
    dVector3 c, ltd;
    for (int i = 0; i < 3; i++) c[i] = dReal(0.5) * (b2->posr.pos[i] - b1->posr.pos[i]);
    dCalcVectorCross3(ltd, c, f);
    dBodyAddTorque(b1, ltd[0], ltd[1], ltd[2]);
    dBodyAddTorque(b2, ltd[0], ltd[1], ltd[2]);
  }
}

void dJointSetSliderParam(dJointID j, int parameter, dReal value) {
  dJOINT_CHECK_TYPE(j, Slider);
  static_cast<dxJointSlider *>(j)->limot.set(parameter, value);
}

dReal dJointGetSliderParam(dJointID j, int parameter) {
  dJOINT_CHECK_TYPE(j, Slider);
  return static_cast<const dxJointSlider *>(j)->limot.get(parameter);
}
