// Contact joint and the surface model: unilateral normal row with depth correction and restitution,
// friction rows bounded by constant limits or by the friction pyramid, softness, slip and surface motion.
#include "core/report.h"

#include <float.h>

#include <cmath>

#include <kyn/kynmath.h>

#include "joints/contact.h"
#include "joints/rows.h"
#include "math/plane_space.h"

namespace {

// True exactly for +inf: no finite single-precision value exceeds FLT_MAX.
inline bool isInfinite(dReal x) { return x > FLT_MAX; }

}  // namespace

dxJointContact::dxJointContact(dxWorld *w, const dContact &c) : dxJoint(w), the_m(0), contact(c) {}

void dxJointContact::getInfo1(Info1 *info) {
  dSurfaceParameters &s = contact.surface;
  if (s.mu < 0) s.mu = 0;
  int m, nub;
  if (s.mode & dContactMu2) {
    if (s.mu2 < 0) s.mu2 = 0;
    m = 1 + (s.mu > 0 ? 1 : 0) + (s.mu2 > 0 ? 1 : 0);
    nub = (isInfinite(s.mu) ? 1 : 0) + (isInfinite(s.mu2) ? 1 : 0);
  } else {
    m = s.mu > 0 ? 3 : 1;
    nub = isInfinite(s.mu) ? 2 : 0;
  }
  // Rows always run normal, first direction, second direction; m decides how many are written. So with
  // dContactMu2, mu = 0 and mu2 > 0 the second row is the first direction with bounds +-mu = 0.
  // A contact without a direction (a zero or non-finite normal) or with a non-finite depth constrains
  // nothing: its rows would carry no Jacobian, or NaN, into the solver.
  const dReal *n = contact.geom.normal;
  const dReal length2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
  if (!(length2 > 0) || !(length2 < dInfinity) || !std::isfinite(contact.geom.depth)) m = nub = 0;
  the_m = m;
  info->m = m;
  info->nub = nub;
}

// The rows of getInfo2. With Whole every value of the m rows is written, those the surface leaves at the
// row presets (c = 0, cfm = presetCfm, findex = -1, J2 = 0 without body 2) included.
template <bool Whole>
void dxJointContact::fillRows(Info2 *info, dReal presetCfm) {
  const dSurfaceParameters &s = contact.surface;
  const int mode = s.mode;
  const dxBody *b1 = node[0].body;
  const dxBody *b2 = node[1].body;
  const bool secondBody = b2 != nullptr;

  // The normal pushes body 1 along it. Attached as (null, b) the stored body 1 is the host's second body,
  // which the normal pushes the other way.
  dReal normal[3] = {contact.geom.normal[0], contact.geom.normal[1], contact.geom.normal[2]};
  if (flags & dJOINT_REVERSE) {
    normal[0] = -normal[0];
    normal[1] = -normal[1];
    normal[2] = -normal[2];
  }

  // Contact point relative to each body's centre of mass, world frame.
  dReal c1[3], c2[3] = {0, 0, 0};
  dSubtractVectors3(c1, contact.geom.pos, b1->posr.pos);
  if (secondBody) dSubtractVectors3(c2, contact.geom.pos, b2->posr.pos);

  // A row of body 1 alone has a zero body-2 part, written here only for Whole.
  const int rowskip = info->rowskip;
  auto pointRow = [&](int row, const dReal *u) {
    setPointRow(info, row, u, c1, secondBody ? c2 : nullptr);
    if (Whole && !secondBody) {
      dReal *J2l = info->J2l + row * rowskip, *J2a = info->J2a + row * rowskip;
      J2l[0] = J2l[1] = J2l[2] = 0;
      J2a[0] = J2a[1] = J2a[2] = 0;
    }
  };

  pointRow(0, normal);

  // Depth correction: close the penetration beyond the surface layer at erp of it per step, no faster
  // than the world's correcting-velocity limit.
  const dReal erp = (mode & dContactSoftERP) ? s.soft_erp : info->erp;
  const dReal k = info->fps * erp;
  if (mode & dContactSoftCFM)
    info->cfm[0] = s.soft_cfm;
  else if (Whole)
    info->cfm[0] = presetCfm;
  const dReal motionN = (mode & dContactMotionN) ? s.motionN : REAL(0.0);
  dReal depth = contact.geom.depth - world->contactp.min_depth;
  if (depth < 0) depth = 0;
  dReal target = k * depth + motionN;
  if (target > world->contactp.max_vel) target = world->contactp.max_vel;

  // Restitution: an approach faster than bounce_vel leaves at bounce times the approach speed, relative
  // to the surface's own normal motion. The correcting-velocity limit does not apply to it.
  if (mode & dContactBounce) {
    const dReal *J1l = info->J1l, *J1a = info->J1a;
    dReal outgoing = dDOT(J1l, b1->lvel) + dDOT(J1a, b1->avel);
    if (secondBody) outgoing += dDOT(info->J2l, b2->lvel) + dDOT(info->J2a, b2->avel);
    outgoing -= motionN;
    if (s.bounce_vel >= 0 && -outgoing > s.bounce_vel) {
      const dReal bounced = -s.bounce * outgoing + motionN;
      if (bounced > target) target = bounced;
    }
  }
  info->c[0] = target;

  // The normal force only pushes.
  info->lo[0] = 0;
  info->hi[0] = dInfinity;
  if (Whole) info->findex[0] = -1;

  if (the_m < 2) return;

  dVector3 t1, t2;
  if (mode & dContactFDir1) {
    t1[0] = contact.fdir1[0];
    t1[1] = contact.fdir1[1];
    t1[2] = contact.fdir1[2];
    dCalcVectorCross3(t2, normal, t1);
  } else {
    dxPlaneSpace(normal, t1, t2);
  }

  // Row `row` (1 or 2): friction along t with bounds +-mu; the optional values of the surface's flags.
  auto frictionRow = [&](int row, const dReal *t, dReal mu, bool motion, dReal motionValue, bool approx,
                         bool slip, dReal slipValue) {
    pointRow(row, t);
    if (motion)
      info->c[row] = motionValue;
    else if (Whole)
      info->c[row] = 0;
    info->lo[row] = -mu;
    info->hi[row] = mu;
    // With the pyramid approximation the bounds scale with this joint's normal force (row 0).
    if (approx)
      info->findex[row] = 0;
    else if (Whole)
      info->findex[row] = -1;
    if (slip)
      info->cfm[row] = slipValue;
    else if (Whole)
      info->cfm[row] = presetCfm;
  };

  frictionRow(1, t1, s.mu, mode & dContactMotion1, s.motion1, mode & dContactApprox1_1, mode & dContactSlip1,
              s.slip1);
  if (the_m < 3) return;
  const dReal mu2 = (mode & dContactMu2) ? s.mu2 : s.mu;
  frictionRow(2, t2, mu2, mode & dContactMotion2, s.motion2, mode & dContactApprox1_2, mode & dContactSlip2,
              s.slip2);
}

void dxJointContact::getInfo2(Info2 *info) { fillRows<false>(info, 0); }

bool dxJointContact::writeWholeRows(Info2 *info, dReal presetCfm) {
  fillRows<true>(info, presetCfm);
  return true;
}

dJointType dxJointContact::type() const { return dJointTypeContact; }

size_t dxJointContact::size() const { return sizeof(*this); }

dJointID dJointCreateContact(dWorldID w, dJointGroupID group, const dContact *c) {
  dAASSERT(w && c);
  return createJoint<dxJointContact>(w, group, *c);
}
