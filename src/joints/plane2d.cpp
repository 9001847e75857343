// Plane-2D joint.
#include "core/report.h"

#include <kyn/objects.h>

#include "joints/plane2d.h"

namespace {
// The motors' axes: world x, y and z.
const dReal Midentity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
}  // namespace

// The row indices start as placeholders: getInfo1 assigns one when its motor has a positive fmax,
// and getInfo2 reads it only under that same test.
dxJointPlane2D::dxJointPlane2D(dxWorld *w) : dxJoint(w) {
  row_motor_x = 0;
  row_motor_y = 0;
  row_motor_angle = 0;
  motor_x.init(w);
  motor_y.init(w);
  motor_angle.init(w);
}

void dxJointPlane2D::getInfo1(Info1 *info) {
  // The three permanent rows are unbounded and come first, so powered motors are appended from row
  // 3. With only the y and angle motors powered, they get rows 3 and 4 and m ends at 5.
  info->m = 3;
  info->nub = 3;
  if (motor_x.fmax > 0) row_motor_x = info->m++;
  if (motor_y.fmax > 0) row_motor_y = info->m++;
  if (motor_angle.fmax > 0) row_motor_angle = info->m++;
}

void dxJointPlane2D::getInfo2(Info2 *info) {
  const int s = info->rowskip;
  // Row 0 pulls the body back into z = 0; rows 1 and 2 forbid turning about x and y. Body 1 only.
  info->J1l[2] = 1;
  // With fps 60, erp 0.2 and the body at z = 0.1, the target velocity is -60 * 0.2 * 0.1 = -1.2,
  // back towards the plane.
  info->c[0] = -info->fps * info->erp * node[0].body->posr.pos[2];
  info->J1a[s + 0] = 1;
  info->J1a[2 * s + 1] = 1;
  // These fmax tests must stay the same as in getInfo1, or a motor would write a row that was not
  // counted for it.
  if (motor_x.fmax > 0) motor_x.addLimot(this, info, row_motor_x, Midentity[0], 0);
  if (motor_y.fmax > 0) motor_y.addLimot(this, info, row_motor_y, Midentity[1], 0);
  if (motor_angle.fmax > 0) motor_angle.addLimot(this, info, row_motor_angle, Midentity[2], 1);
}

dJointType dxJointPlane2D::type() const { return dJointTypePlane2D; }

size_t dxJointPlane2D::size() const { return sizeof(*this); }

// ---------------------------------------------------------------------------------------------------------
// Interface

dJointID dJointCreatePlane2D(dWorldID w, dJointGroupID group) {
  dAASSERT(w);
  return createJoint<dxJointPlane2D>(w, group);
}

void dJointSetPlane2DXParam(dJointID joint, int parameter, dReal value) {
  dJOINT_CHECK_TYPE(joint, Plane2D);
  static_cast<dxJointPlane2D *>(joint)->motor_x.set(parameter, value);
}

void dJointSetPlane2DYParam(dJointID joint, int parameter, dReal value) {
  dJOINT_CHECK_TYPE(joint, Plane2D);
  static_cast<dxJointPlane2D *>(joint)->motor_y.set(parameter, value);
}

void dJointSetPlane2DAngleParam(dJointID joint, int parameter, dReal value) {
  dJOINT_CHECK_TYPE(joint, Plane2D);
  static_cast<dxJointPlane2D *>(joint)->motor_angle.set(parameter, value);
}
