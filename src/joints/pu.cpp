// Prismatic-universal joint.
#include "core/report.h"

#include <kyn/kynmath.h>
#include <kyn/objects.h>

#include "joints/pu.h"
#include "joints/frames.h"
#include "joints/rows.h"

// The three default axes are mutually perpendicular: prismatic along x, axis 1 along y and axis 2
// along z. This meets the perpendicularity that row 0 of getInfo2 enforces. The limit/motors
// inherited from the universal joint are initialised here along with the slide's own.
dxJointPU::dxJointPU(dxWorld *w) : dxJointUniversal(w) {
  for (int i = 0; i < 4; i++) {
    axis1[i] = 0;
    axis2[i] = 0;
    anchor2[i] = 0;
    qrel1[i] = 0;
    qrel2[i] = 0;
    axisP1[i] = 0;
  }
  axis1[1] = 1;
  axis2[2] = 1;
  axisP1[0] = 1;
  limotP.init(w);
  limot1.init(w);
  limot2.init(w);
}

dxJointPU::~dxJointPU() {}

// Counts three permanent rows plus up to three for the slide and the two rotations, so m ends
// between 3 and 6. Only the total matters here: getInfo2 places the optional rows in a different
// order, with the slide last.
void dxJointPU::getInfo1(Info1 *info) {
  info->m = 3;
  info->nub = 3;
  limotP.limit = 0;
  if (limotP.linearStopsUsable()) limotP.testRotationalLimit(dJointGetPUPosition(this));
  if (limotP.limit || limotP.fmax > 0) info->m++;
  const bool usable1 = limot1.rotationalStopsUsable();
  const bool usable2 = limot2.rotationalStopsUsable();
  limot1.limit = 0;
  limot2.limit = 0;
  // Both angles come from one getAngles call, made only when at least one rotation has usable
  // stops. They are in stored order, matching limot1 with axis1 and limot2 with axis2, with no
  // swap for a reversed joint.
  if (usable1 || usable2) {
    dReal angle1, angle2;
    getAngles(&angle1, &angle2);
    if (usable1) limot1.testRotationalLimit(angle1);
    if (usable2) limot2.testRotationalLimit(angle2);
  }
  if (limot1.limit || limot1.fmax > 0) info->m++;
  if (limot2.limit || limot2.fmax > 0) info->m++;
}

// Row 0 keeps the universal's axes perpendicular; rows 1 and 2 keep side 2's anchor point on the slide line
// through side 1's anchor along the normals of the prismatic axis (axis 1 and the normal of axis 1 and the
// prismatic axis when those are perpendicular).
void dxJointPU::getInfo2(Info2 *info) {
  const dxBody *b1 = node[0].body;
  dVector3 axP, ax1, ax2;
  dMULTIPLY0_331(axP, b1->posr.R, axisP1);
  getAxes(ax1, ax2);
  // The arguments 0 and 1 are the cosine and sine of the wanted 90 degrees, which reduces the
  // error to minus the cosine of the actual angle. At 80 degrees it is -0.174 before scaling by
  // fps * erp, and at 90 degrees it is zero.
  setCrossAxisRow(this, info, 0, ax1, ax2, 0, 1);

  dVector3 n1, n2, r;
  getSlideNormals(axP, ax1, n1, n2, r);
  dVector3 wanchor2, dist, side1, err;
  getSlideArms(this, anchor2, wanchor2, dist);
  dMULTIPLY0_331(side1, b1->posr.R, anchor1);
  // Only the parts of this gap along n1 and n2 are corrected by the slide rows; the part along the
  // prismatic axis is the joint's free travel.
  for (int i = 0; i < 3; i++) err[i] = dist[i] - side1[i];
  setSlideRows(info, 1, n1, n2, dist, node[1].body ? wanchor2 : nullptr, err);

  int row = 3 + limot1.addLimot(this, info, 3, ax1, 1);
  // Each call reports whether it used its row, so the rows stay packed. If only limot2 and limotP
  // are active, they get rows 3 and 4.
  row += limot2.addLimot(this, info, row, ax2, 1);
  // Flipped only after the slide normals have been derived, so this affects just the slide's
  // limit/motor row.
  if (!node[1].body && (flags & dJOINT_REVERSE))
    for (int i = 0; i < 3; i++) axP[i] = -axP[i];
  limotP.addLimot(this, info, row, axP, 0);
}

dJointType dxJointPU::type() const { return dJointTypePU; }

size_t dxJointPU::size() const { return sizeof(*this); }

// Reads the anchor and axes in world space, then stores them again relative to the current bodies.
// The getters give axes 1 and 2 in the caller's numbering, so the reversed swap has to be repeated
// when storing. The relative rotations come last because they depend on the new axes.
void dxJointPU::setRelativeValues() {
  dVector3 anchor, hostAxis1, hostAxis2, axisP;
  dJointGetPUAnchor(this, anchor);
  dJointGetPUAxis1(this, hostAxis1);
  dJointGetPUAxis2(this, hostAxis2);
  dJointGetPUAxis3(this, axisP);
  setAnchors(this, anchor[0], anchor[1], anchor[2], anchor1, anchor2);
  const bool reversed = (flags & dJOINT_REVERSE) != 0;
  setAxes(this, hostAxis1[0], hostAxis1[1], hostAxis1[2], reversed ? nullptr : axis1, reversed ? axis2 : nullptr);
  setAxes(this, hostAxis2[0], hostAxis2[1], hostAxis2[2], reversed ? axis1 : nullptr, reversed ? nullptr : axis2);
  setAxes(this, axisP[0], axisP[1], axisP[2], axisP1, nullptr);
  computeInitialRelativeRotations();
}

// ---------------------------------------------------------------------------------------------------------
// Interface

static dxJointPU *pu(dJointID j) { return static_cast<dxJointPU *>(j); }

dJointID dJointCreatePU(dWorldID w, dJointGroupID group) {
  dAASSERT(w);
  return createJoint<dxJointPU>(w, group);
}

// Unlike the PR joint's anchor setter, this one also recomputes the relative rotations.
void dJointSetPUAnchor(dJointID j, dReal x, dReal y, dReal z) {
  dJOINT_CHECK_TYPE(j, PU);
  dxJointPU *joint = pu(j);
  setAnchors(joint, x, y, z, joint->anchor1, joint->anchor2);
  joint->computeInitialRelativeRotations();
}

void dJointSetPUAnchorOffset(dJointID j, dReal x, dReal y, dReal z, dReal dx, dReal dy, dReal dz) {
  dJOINT_CHECK_TYPE(j, PU);
  dxJointPU *joint = pu(j);
  // Side 1's anchor is recorded at (x, y, z) + d, as seen from body 1 moved back by d.
  dVector3 shift = {-dx, -dy, -dz, 0};
  // With d = (1, 0, 0) the shift is (-1, 0, 0), or (1, 0, 0) for a reversed joint.
  if (joint->flags & dJOINT_REVERSE)
    for (int i = 0; i < 3; i++) shift[i] = -shift[i];
  setAnchorsShifted(joint, x, y, z, shift, joint->anchor1, joint->anchor2);
  joint->computeInitialRelativeRotations();
}

// Passes d with its sign unchanged and ignores reversal, so on a joint that is not reversed it
// equals dJointSetPUAnchorOffset with -d.
void dJointSetPUAnchorDelta(dJointID j, dReal x, dReal y, dReal z, dReal dx, dReal dy, dReal dz) {
  dJOINT_CHECK_TYPE(j, PU);
  dxJointPU *joint = pu(j);
  const dVector3 shift = {dx, dy, dz, 0};
  setAnchorsShifted(joint, x, y, z, shift, joint->anchor1, joint->anchor2);
  joint->computeInitialRelativeRotations();
}

// Axis 1 belongs to the caller's first body. In a reversed joint that side is stored second, so
// the axis goes into axis2; dJointSetPUAxis2 mirrors this.
void dJointSetPUAxis1(dJointID j, dReal x, dReal y, dReal z) {
  dJOINT_CHECK_TYPE(j, PU);
  dxJointPU *joint = pu(j);
  if (joint->flags & dJOINT_REVERSE)
    setAxes(joint, x, y, z, nullptr, joint->axis2);
  else
    setAxes(joint, x, y, z, joint->axis1, nullptr);
  joint->computeInitialRelativeRotations();
}

void dJointSetPUAxis2(dJointID j, dReal x, dReal y, dReal z) {
  dJOINT_CHECK_TYPE(j, PU);
  dxJointPU *joint = pu(j);
  if (joint->flags & dJOINT_REVERSE)
    setAxes(joint, x, y, z, joint->axis1, nullptr);
  else
    setAxes(joint, x, y, z, nullptr, joint->axis2);
  joint->computeInitialRelativeRotations();
}

// The prismatic axis has one copy, in body 1's frame, so reversal needs no swap here.
void dJointSetPUAxis3(dJointID j, dReal x, dReal y, dReal z) {
  dJOINT_CHECK_TYPE(j, PU);
  dxJointPU *joint = pu(j);
  setAxes(joint, x, y, z, joint->axisP1, nullptr);
  joint->computeInitialRelativeRotations();
}

void dJointSetPUAxisP(dJointID j, dReal x, dReal y, dReal z) {
  dJOINT_CHECK_TYPE(j, PU);
  dJointSetPUAxis3(j, x, y, z);
}

// Gives side 2's anchor, so the result does not follow body 1 along the slide.
void dJointGetPUAnchor(dJointID j, dVector3 result) {
  dJOINT_CHECK_TYPE(j, PU);
  dJOINT_CHECK_RESULT(result);
  getAnchor2(pu(j), result, pu(j)->anchor2);
}

void dJointGetPUAxis1(dJointID j, dVector3 result) {
  dJOINT_CHECK_TYPE(j, PU);
  dJOINT_CHECK_RESULT(result);
  const dxJointPU *joint = pu(j);
  if (joint->flags & dJOINT_REVERSE)
    getAxis2(joint, result, joint->axis2);
  else
    getAxis(joint, result, joint->axis1);
}

void dJointGetPUAxis2(dJointID j, dVector3 result) {
  dJOINT_CHECK_TYPE(j, PU);
  dJOINT_CHECK_RESULT(result);
  const dxJointPU *joint = pu(j);
  if (joint->flags & dJOINT_REVERSE)
    getAxis(joint, result, joint->axis1);
  else
    getAxis2(joint, result, joint->axis2);
}

void dJointGetPUAxis3(dJointID j, dVector3 result) {
  dJOINT_CHECK_TYPE(j, PU);
  dJOINT_CHECK_RESULT(result);
  getAxis(pu(j), result, pu(j)->axisP1);
}

void dJointGetPUAxisP(dJointID j, dVector3 result) {
  dJOINT_CHECK_TYPE(j, PU);
  dJOINT_CHECK_RESULT(result);
  dJointGetPUAxis3(j, result);
}

dReal dJointGetPUAngle1(dJointID j) {
  dJOINT_CHECK_TYPE(j, PU);
  const dxJointPU *joint = pu(j);
  return (joint->flags & dJOINT_REVERSE) ? joint->getAngle2() : joint->getAngle1();
}

dReal dJointGetPUAngle2(dJointID j) {
  dJOINT_CHECK_TYPE(j, PU);
  const dxJointPU *joint = pu(j);
  return (joint->flags & dJOINT_REVERSE) ? joint->getAngle1() : joint->getAngle2();
}

// Swapping the output pointers gives a reversed joint's angles in the caller's numbering,
// consistent with dJointGetPUAngle1 and dJointGetPUAngle2.
void dJointGetPUAngles(dJointID j, dReal *angle1, dReal *angle2) {
  dJOINT_CHECK_TYPE(j, PU);
  dJOINT_CHECK_RESULT(angle1 && angle2);
  const dxJointPU *joint = pu(j);
  if (joint->flags & dJOINT_REVERSE)
    joint->getAngles(angle2, angle1);
  else
    joint->getAngles(angle1, angle2);
}

static dReal rateAboutHostAxis(const dxJointPU *joint, int which) {
  const dxBody *b1 = joint->node[0].body;
  const dxBody *b2 = joint->node[1].body;
  if (!b1) return 0;
  dVector3 a;
  // True when exactly one of "axis 1 requested" and "joint reversed" holds. Axis 1 of a reversed
  // joint therefore reads axis2, and axis 2 of a reversed joint reads axis1.
  const bool first = (which == 1) != ((joint->flags & dJOINT_REVERSE) != 0);
  if (first)
    getAxis(joint, a, joint->axis1);
  else
    getAxis2(joint, a, joint->axis2);
  dReal rate = dDOT(a, b1->avel);
  if (b2) rate -= dDOT(a, b2->avel);
  return rate;
}

dReal dJointGetPUAngle1Rate(dJointID j) {
  dJOINT_CHECK_TYPE(j, PU);
  return rateAboutHostAxis(pu(j), 1);
}

dReal dJointGetPUAngle2Rate(dJointID j) {
  dJOINT_CHECK_TYPE(j, PU);
  return rateAboutHostAxis(pu(j), 2);
}

dReal dJointGetPUPosition(dJointID j) {
  dJOINT_CHECK_TYPE(j, PU);
  const dxJointPU *joint = pu(j);
  return getSlidePosition(joint, joint->axisP1, joint->anchor1, joint->anchor2);
}

dReal dJointGetPUPositionRate(dJointID j) {
  dJOINT_CHECK_TYPE(j, PU);
  const dxJointPU *joint = pu(j);
  return getSlidePositionRate(joint, joint->axisP1, joint->anchor2);
}

// Parameter groups: 1 axis 1, 2 axis 2, 3 the slide.
static dxJointLimitMotor *puRecord(dxJointPU *joint, int parameter) {
  // The group number in bits 8 to 15 counts from zero here: 0x0203 gives 2 and selects the slide,
  // while a group above 2 gives no record.
  switch ((parameter & 0xff00) >> 8) {
    case 0: return &joint->limot1;
    case 1: return &joint->limot2;
    case 2: return &joint->limotP;
    default: return nullptr;
  }
}

void dJointSetPUParam(dJointID j, int parameter, dReal value) {
  dJOINT_CHECK_TYPE(j, PU);
  dxJointLimitMotor *record = puRecord(pu(j), parameter);
  // An unknown group is ignored without a report; dJointGetPUParam returns 0 for it.
  if (!record) return;
  // The group bits must go before the record sees the parameter, so 0x0103 reaches limot2 as 0x03.
  // For limot1 they are already zero.
  record->set(record == &pu(j)->limot1 ? parameter : (parameter & ~0xff00), value);
}

dReal dJointGetPUParam(dJointID j, int parameter) {
  dJOINT_CHECK_TYPE(j, PU);
  dxJointLimitMotor *record = puRecord(pu(j), parameter);
  if (!record) return 0;
  return record->get(record == &pu(j)->limot1 ? parameter : (parameter & ~0xff00));
}
