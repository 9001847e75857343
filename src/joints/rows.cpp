// Shared constraint-row helpers of the joint types.
#include "core/report.h"

#include <kyn/kynmath.h>
#include <kyn/objects.h>
#include <kyn/rotation.h>

#include "joints/rows.h"

void setAngularRow(const dxJoint *joint, dxJoint::Info2 *info, int row, const dReal *u) {
  const int at = row * info->rowskip;
  for (int i = 0; i < 3; i++) info->J1a[at + i] = u[i];
  if (joint->node[1].body)
    for (int i = 0; i < 3; i++) info->J2a[at + i] = -u[i];
}

void setBallRows(dxJoint::Info2 *info, const dReal *a1, bool body2, const dReal *a2) {
  const int s = info->rowskip;
  // The point of body 1 moves with v1 + w1 x a1 = v1 - [a1]x w1.
  info->J1l[0] = 1;
  info->J1l[s + 1] = 1;
  info->J1l[2 * s + 2] = 1;
  if (a1) {
    dReal *J1a = info->J1a;
    J1a[1] = a1[2];
    J1a[2] = -a1[1];
    J1a[s + 0] = -a1[2];
    J1a[s + 2] = a1[0];
    J1a[2 * s + 0] = a1[1];
    J1a[2 * s + 1] = -a1[0];
  }
  if (!body2) return;
  info->J2l[0] = -1;
  info->J2l[s + 1] = -1;
  info->J2l[2 * s + 2] = -1;
  if (a2) {
    dReal *J2a = info->J2a;
    J2a[1] = -a2[2];
    J2a[2] = a2[1];
    J2a[s + 0] = a2[2];
    J2a[s + 2] = -a2[0];
    J2a[2 * s + 0] = -a2[1];
    J2a[2 * s + 1] = a2[0];
  }
}

void setBall(dxJoint *joint, dxJoint::Info2 *info, const dVector3 anchor1, const dVector3 anchor2) {
  const dxBody *b1 = joint->node[0].body;
  const dxBody *b2 = joint->node[1].body;
  dVector3 a1, a2;
  dMULTIPLY0_331(a1, b1->posr.R, anchor1);
  if (b2) dMULTIPLY0_331(a2, b2->posr.R, anchor2);
  setBallRows(info, a1, b2 != nullptr, b2 ? a2 : nullptr);

  // Positional error: anchor 2 minus anchor 1, world frame.
  const dReal k = info->fps * info->erp;
  if (b2) {
    for (int i = 0; i < 3; i++) info->c[i] = k * (a2[i] + b2->posr.pos[i] - a1[i] - b1->posr.pos[i]);
  } else {
    for (int i = 0; i < 3; i++) info->c[i] = k * (anchor2[i] - a1[i] - b1->posr.pos[i]);
  }
}

void setBall2(dxJoint *joint, dxJoint::Info2 *info, const dVector3 anchor1, const dVector3 anchor2,
              const dVector3 axis, dReal erp1) {
  const dxBody *b1 = joint->node[0].body;
  const dxBody *b2 = joint->node[1].body;

  dVector3 q1, q2;
  dPlaneSpace(axis, q1, q2);
  const dReal *dirs[3] = {axis, q1, q2};

  dVector3 a1, a2 = {0, 0, 0, 0};
  dMULTIPLY0_331(a1, b1->posr.R, anchor1);
  if (b2) dMULTIPLY0_331(a2, b2->posr.R, anchor2);
  for (int r = 0; r < 3; r++) setPointRow(info, r, dirs[r], a1, b2 ? a2 : nullptr);

  dVector3 d;
  if (b2) {
    for (int i = 0; i < 3; i++) d[i] = (a2[i] + b2->posr.pos[i]) - (a1[i] + b1->posr.pos[i]);
  } else {
    for (int i = 0; i < 3; i++) d[i] = anchor2[i] - (a1[i] + b1->posr.pos[i]);
  }
  const dReal k1 = info->fps * erp1;
  const dReal k = info->fps * info->erp;
  info->c[0] = k1 * dDOT(axis, d);
  info->c[1] = k * dDOT(q1, d);
  info->c[2] = k * dDOT(q2, d);
}

void setFixedOrientation(dxJoint *joint, dxJoint::Info2 *info, const dQuaternion qrel, int start_row) {
  const int s = info->rowskip;
  const int start = start_row * s;
  const dxBody *b1 = joint->node[0].body;
  const dxBody *b2 = joint->node[1].body;

  for (int i = 0; i < 3; i++) {
    info->J1a[start + i * s + i] = 1;
    if (b2) info->J2a[start + i * s + i] = -1;
  }

  // The orientation error qerr = (conj(q1) q2) conj(qrel) is a small rotation in body 1's frame; for small
  // angles its vector part is half the rotation vector, so 2 R1 vec(qerr) is the world-frame angle error.
  dQuaternion qerr;
  if (b2) {
    dQuaternion qq;
    dQMultiply1(qq, b1->q, b2->q);
    dQMultiply2(qerr, qq, qrel);
  } else {
    dQMultiply3(qerr, b1->q, qrel);
  }
  if (qerr[0] < 0) {
    // q and -q are the same rotation: take the one of angle below pi.
    qerr[1] = -qerr[1];
    qerr[2] = -qerr[2];
    qerr[3] = -qerr[3];
  }
  dVector3 e;
  dMULTIPLY0_331(e, b1->posr.R, qerr + 1);
  const dReal k = info->fps * info->erp;
  for (int i = 0; i < 3; i++) info->c[start_row + i] = 2 * k * e[i];
}

void setLinearRow(const dxJoint *joint, dxJoint::Info2 *info, int row, const dVector3 u) {
  const int r = row * info->rowskip;
  const dxBody *b1 = joint->node[0].body;
  const dxBody *b2 = joint->node[1].body;
  for (int i = 0; i < 3; i++) info->J1l[r + i] = u[i];
  if (!b2) return;
  // The row's forces act at the midpoint m of the centres, c = (p2 - p1) / 2 from body 1: f u on body 1
  // there has torque c x (f u) about p1, and -f u on body 2 has (-c) x (-f u) about p2, the same torque on
  // both. Equivalently a point of body 1 at m moves with v1 + w1 x c, one of body 2 with v2 - w2 x c, and
  // u.(w x c) = (c x u).w.
  dVector3 c, arm;
  for (int i = 0; i < 3; i++) c[i] = dReal(0.5) * (b2->posr.pos[i] - b1->posr.pos[i]);
  dCalcVectorCross3(arm, c, u);
  for (int i = 0; i < 3; i++) {
    info->J2l[r + i] = -u[i];
    info->J1a[r + i] = arm[i];
    info->J2a[r + i] = arm[i];
  }
}

void setAxisAlignmentRows(const dxJoint *joint, dxJoint::Info2 *info, int row, const dVector3 ax1,
                          const dVector3 ax2, const dVector3 p, const dVector3 q) {
  setAngularRow(joint, info, row, p);
  setAngularRow(joint, info, row + 1, q);
  dVector3 b;
  dCalcVectorCross3(b, ax1, ax2);
  const dReal k = info->fps * info->erp;
  info->c[row] = k * dDOT(b, p);
  info->c[row + 1] = k * dDOT(b, q);
}

dReal crossAxis(dVector3 normal, const dVector3 ax1, const dVector3 ax2) {
  dCalcVectorCross3(normal, ax1, ax2);
  const dReal s = dSqrt(dDOT(normal, normal));
  // Below this the cross product of two unit axes is rounding noise of parallel axes and has no direction.
  const dReal kParallelSine = REAL(1e-6);
  if (s > kParallelSine) {
    for (int i = 0; i < 3; i++) normal[i] /= s;
  } else {
    dVector3 other;
    dPlaneSpace(ax1, normal, other);
  }
  normal[3] = 0;
  return s;
}

void setCrossAxisRow(const dxJoint *joint, dxJoint::Info2 *info, int row, const dVector3 ax1,
                     const dVector3 ax2, dReal c0, dReal s0) {
  dVector3 n;
  const dReal s = crossAxis(n, ax1, ax2);
  const dReal c = dDOT(ax1, ax2);
  setAngularRow(joint, info, row, n);
  info->c[row] = info->fps * info->erp * (c0 * s - s0 * c);
}

void getSlideArms(const dxJoint *joint, const dVector3 anchor2, dVector3 wanchor2, dVector3 dist) {
  const dxBody *b1 = joint->node[0].body;
  const dxBody *b2 = joint->node[1].body;
  if (b2) {
    dMULTIPLY0_331(wanchor2, b2->posr.R, anchor2);
    for (int i = 0; i < 3; i++) dist[i] = wanchor2[i] + b2->posr.pos[i] - b1->posr.pos[i];
  } else {
    // Side 2's anchor is a world point: the arm runs from body 1's centre to it, whichever way round the
    // joint was attached, so that the rows pull the anchors together.
    for (int i = 0; i < 3; i++) {
      wanchor2[i] = 0;
      dist[i] = anchor2[i] - b1->posr.pos[i];
    }
  }
  wanchor2[3] = 0;
  dist[3] = 0;
}

void getSlideNormals(const dVector3 axP, const dVector3 rotAxis, dVector3 n1, dVector3 n2, dVector3 r) {
  crossAxis(n2, rotAxis, axP);
  dCalcVectorCross3(n1, axP, n2);
  dCalcVectorCross3(r, n2, rotAxis);
  dSafeNormalize3(n1);
  dSafeNormalize3(r);
  n1[3] = 0;
  r[3] = 0;
}

void setSlideRows(dxJoint::Info2 *info, int row, const dVector3 u1, const dVector3 u2, const dVector3 dist,
                  const dReal *wanchor2, const dVector3 err) {
  setPointRow(info, row, u1, dist, wanchor2);
  setPointRow(info, row + 1, u2, dist, wanchor2);
  const dReal k = info->fps * info->erp;
  info->c[row] = k * dDOT(u1, err);
  info->c[row + 1] = k * dDOT(u2, err);
}
