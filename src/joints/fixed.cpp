// Fixed joint.
#include "core/report.h"

#include <kyn/kynmath.h>

#include "joints/fixed.h"
#include "joints/frames.h"
#include "joints/rows.h"

dxJointFixed::dxJointFixed(dxWorld *w) : dxJoint(w) {
  for (int i = 0; i < 4; i++) {
    qrel[i] = 0;
    offset[i] = 0;
  }
  erp = w->global_erp;
  cfm = w->global_cfm;
}

void dxJointFixed::getInfo1(Info1 *info) {
  info->m = 6;
  info->nub = 6;
}

void dxJointFixed::getInfo2(Info2 *info) {
  const dxBody *b1 = node[0].body;
  const dxBody *b2 = node[1].body;

  // Rows 3..5 with the stepper's ERP and CFM.
  setFixedOrientation(this, info, qrel, 3);

  // Rows 0..2 with the joint's own ERP and CFM: p1 - p2 - R1 offset = 0. The point of body 1 at arm -o
  // (o = R1 offset) is body 2's centre where the offset was recorded: ball rows between that point and body
  // 2's centre.
  info->erp = erp;
  for (int i = 0; i < 3; i++) info->cfm[i] = cfm;

  dVector3 o;
  dMULTIPLY0_331(o, b1->posr.R, offset);
  const dReal k = info->fps * info->erp;
  if (b2) {
    const dVector3 arm1 = {-o[0], -o[1], -o[2], 0};
    setBallRows(info, arm1, true, nullptr);
    for (int i = 0; i < 3; i++) info->c[i] = k * (b2->posr.pos[i] - b1->posr.pos[i] + o[i]);
  } else {
    setBallRows(info, nullptr, false, nullptr);
    for (int i = 0; i < 3; i++) info->c[i] = k * (offset[i] - b1->posr.pos[i]);
  }
}

dJointType dxJointFixed::type() const { return dJointTypeFixed; }

size_t dxJointFixed::size() const { return sizeof(*this); }

dJointID dJointCreateFixed(dWorldID w, dJointGroupID group) {
  dAASSERT(w);
  return createJoint<dxJointFixed>(w, group);
}

void dJointSetFixed(dJointID j) {
  dJOINT_CHECK_TYPE(j, Fixed);
  dxJointFixed *joint = static_cast<dxJointFixed *>(j);
  const dxBody *b1 = joint->node[0].body;
  const dxBody *b2 = joint->node[1].body;
  if (!b1) return;
  if (b2) {
    dVector3 d = {b1->posr.pos[0] - b2->posr.pos[0], b1->posr.pos[1] - b2->posr.pos[1],
                  b1->posr.pos[2] - b2->posr.pos[2], 0};
    dMULTIPLY1_331(joint->offset, b1->posr.R, d);
  } else {
    for (int i = 0; i < 3; i++) joint->offset[i] = b1->posr.pos[i];
  }
  joint->offset[3] = 0;
  computeInitialRelativeRotation(joint, joint->qrel);
}

void dJointSetFixedParam(dJointID j, int parameter, dReal value) {
  dJOINT_CHECK_TYPE(j, Fixed);
  dxJointFixed *joint = static_cast<dxJointFixed *>(j);
  if (parameter == dParamCFM)
    joint->cfm = value;
  else if (parameter == dParamERP)
    joint->erp = value;
}

dReal dJointGetFixedParam(dJointID j, int parameter) {
  dJOINT_CHECK_TYPE(j, Fixed);
  const dxJointFixed *joint = static_cast<const dxJointFixed *>(j);
  if (parameter == dParamCFM) return joint->cfm;
  if (parameter == dParamERP) return joint->erp;
  return 0;
}
