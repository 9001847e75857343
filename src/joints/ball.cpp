// Ball and socket joint.
#include "core/report.h"

#include "joints/ball.h"
#include "joints/frames.h"
#include "joints/rows.h"

// The error reduction and softness values are copied from the world when the joint is created;
// changing the world's values later does not alter this joint. The anchors start at zero until one
// is set.
dxJointBall::dxJointBall(dxWorld *w) : dxJoint(w) {
  for (int i = 0; i < 4; i++) {
    anchor1[i] = 0;
    anchor2[i] = 0;
  }
  erp = w->global_erp;
  cfm = w->global_cfm;
}

void dxJointBall::getInfo1(Info1 *info) {
  // The three rows hold the two anchors together in x, y and z. All three are unbounded, so both
  // counts are equal and constant.
  info->m = 3;
  info->nub = 3;
}

void dxJointBall::getInfo2(Info2 *info) {
  // The joint's own values go into info here, so each ball joint can be softer or stiffer than its
  // world.
  info->erp = erp;
  for (int i = 0; i < 3; i++) info->cfm[i] = cfm;
  setBall(this, info, anchor1, anchor2);
}

dJointType dxJointBall::type() const { return dJointTypeBall; }

size_t dxJointBall::size() const { return sizeof(*this); }

void dxJointBall::setRelativeValues() {
  dVector3 anchor;
  // The world anchor seen from the first body is read back and both stored anchors are rebuilt
  // from it, which removes any gap between the two.
  dJointGetBallAnchor(this, anchor);
  setAnchors(this, anchor[0], anchor[1], anchor[2], anchor1, anchor2);
}

dJointID dJointCreateBall(dWorldID w, dJointGroupID group) {
  dAASSERT(w);
  return createJoint<dxJointBall>(w, group);
}

void dJointSetBallAnchor(dJointID j, dReal x, dReal y, dReal z) {
  dJOINT_CHECK_TYPE(j, Ball);
  dxJointBall *joint = static_cast<dxJointBall *>(j);
  setAnchors(joint, x, y, z, joint->anchor1, joint->anchor2);
}

void dJointSetBallAnchor2(dJointID j, dReal x, dReal y, dReal z) {
  dJOINT_CHECK_TYPE(j, Ball);
  dxJointBall *joint = static_cast<dxJointBall *>(j);
  // The coordinates are stored directly, with no conversion by setAnchors, and the first anchor is
  // left alone.
  joint->anchor2[0] = x;
  joint->anchor2[1] = y;
  joint->anchor2[2] = z;
  joint->anchor2[3] = 0;
}

void dJointGetBallAnchor(dJointID j, dVector3 result) {
  dJOINT_CHECK_TYPE(j, Ball);
  dJOINT_CHECK_RESULT(result);
  const dxJointBall *joint = static_cast<const dxJointBall *>(j);
  getAnchorOfFirst(joint, result, joint->anchor1, joint->anchor2);
}

void dJointGetBallAnchor2(dJointID j, dVector3 result) {
  dJOINT_CHECK_TYPE(j, Ball);
  dJOINT_CHECK_RESULT(result);
  const dxJointBall *joint = static_cast<const dxJointBall *>(j);
  // This is the same point seen from the second body; its distance from dJointGetBallAnchor's
  // result shows how far the joint has drifted apart.
  getAnchorOfSecond(joint, result, joint->anchor1, joint->anchor2);
}

void dJointSetBallParam(dJointID j, int parameter, dReal value) {
  dJOINT_CHECK_TYPE(j, Ball);
  dxJointBall *joint = static_cast<dxJointBall *>(j);
  // Other parameter numbers are ignored here and read back as 0 in dJointGetBallParam.
  if (parameter == dParamCFM)
    joint->cfm = value;
  else if (parameter == dParamERP)
    joint->erp = value;
}

dReal dJointGetBallParam(dJointID j, int parameter) {
  dJOINT_CHECK_TYPE(j, Ball);
  const dxJointBall *joint = static_cast<const dxJointBall *>(j);
  if (parameter == dParamCFM) return joint->cfm;
  if (parameter == dParamERP) return joint->erp;
  return 0;
}
