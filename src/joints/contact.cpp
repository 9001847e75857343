// Contact joint and the surface model: unilateral normal row with depth correction and restitution,
// friction rows bounded by constant limits or by the friction pyramid, softness, slip and surface motion.
#include "core/report.h"

#include <float.h>

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <kyn/kynmath.h>

#include "joints/contact.h"
#include "joints/rows.h"
#include "math/plane_space.h"

namespace {

// True exactly for +inf: no finite single-precision value exceeds FLT_MAX.
inline bool isInfinite(dReal x) { return x > FLT_MAX; }

#if defined(__SSE2__)
// (x, y, z, +0) of a dVector3 in memory, whose fourth value is padding that may hold anything.
inline __m128 loadVector3(const dReal *v) {
  return _mm_and_ps(_mm_loadu_ps(v), _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)));
}

// a x b, each lane as the scalar a[1]*b[2] - a[2]*b[1], a[2]*b[0] - a[0]*b[2], a[0]*b[1] - a[1]*b[0].
inline __m128 cross(__m128 a, __m128 b) {
  const __m128 aYzx = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1));
  const __m128 aZxy = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 1, 0, 2));
  const __m128 bYzx = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 0, 2, 1));
  const __m128 bZxy = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 1, 0, 2));
  return _mm_sub_ps(_mm_mul_ps(aYzx, bZxy), _mm_mul_ps(aZxy, bYzx));
}

// setPointRow's values (J1l = u, J1a = a1 x u, J2l = -u, J2a = -(a2 x u), +0 without body 2) for a row of 12
// contiguous values, as three stores: u0 u1 u2 r0 | r1 r2 -u0 -u1 | -u2 -s0 -s1 -s2 (r = a1 x u, s = a2 x u).
inline void setPackedPointRow(dReal *row, __m128 u, __m128 a1, const __m128 *a2) {
  const __m128 r = cross(a1, u);
  const __m128 u2r0 = _mm_shuffle_ps(u, r, _MM_SHUFFLE(0, 0, 2, 2));
  _mm_storeu_ps(row, _mm_shuffle_ps(u, u2r0, _MM_SHUFFLE(2, 0, 1, 0)));
  if (a2) {
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 minusU = _mm_xor_ps(u, sign), minusS = _mm_xor_ps(cross(*a2, u), sign);
    const __m128 minusU2S0 = _mm_shuffle_ps(minusU, minusS, _MM_SHUFFLE(0, 0, 2, 2));
    _mm_storeu_ps(row + 4, _mm_shuffle_ps(r, minusU, _MM_SHUFFLE(1, 0, 2, 1)));
    _mm_storeu_ps(row + 8, _mm_shuffle_ps(minusU2S0, minusS, _MM_SHUFFLE(2, 1, 2, 0)));
  } else {
    _mm_storeu_ps(row + 4, _mm_shuffle_ps(r, _mm_setzero_ps(), _MM_SHUFFLE(0, 0, 2, 1)));
    _mm_storeu_ps(row + 8, _mm_setzero_ps());
  }
}

// dxPlaneSpace of the unit normal n (scalars) and nLanes = (n0, n1, n2, +0), each lane of p and q formed by
// the same product as there: with |n2| large p = k*(0, -n2, n1), q = (a*k, -n0*p2, n0*p1), else
// p = k*(-n1, n0, 0), q = (-n2*p1, n2*p0, a*k), k = 1/sqrt(a) > 0 and finite (a >= 1/2), so the zero lanes
// are +0. The fourth lanes are finite and unused.
inline void planeSpaceLanes(const dReal *n, __m128 nLanes, __m128 *p, __m128 *q) {
  if (dFabs(n[2]) > 0.7071067811865476) {
    const dReal a = n[1] * n[1] + n[2] * n[2];
    const dReal k = dRecipSqrt(a);
    const __m128 kLanes = _mm_set1_ps(k);
    const __m128 flip1 = _mm_setr_ps(0.0f, -0.0f, 0.0f, 0.0f);
    *p = _mm_mul_ps(_mm_xor_ps(_mm_shuffle_ps(nLanes, nLanes, _MM_SHUFFLE(3, 1, 2, 3)), flip1), kLanes);
    const __m128 n0 = _mm_xor_ps(_mm_shuffle_ps(nLanes, nLanes, _MM_SHUFFLE(3, 0, 0, 0)), flip1);  // n0 -n0 n0 0
    const __m128 kp2p1 = _mm_shuffle_ps(kLanes, *p, _MM_SHUFFLE(1, 2, 0, 0));                      // k k p2 p1
    *q = _mm_mul_ps(_mm_move_ss(n0, _mm_set_ss(a)), _mm_shuffle_ps(kp2p1, kp2p1, _MM_SHUFFLE(0, 3, 2, 0)));
  } else {
    const dReal a = n[0] * n[0] + n[1] * n[1];
    const dReal k = dRecipSqrt(a);
    const __m128 kLanes = _mm_set1_ps(k);
    const __m128 flip0 = _mm_setr_ps(-0.0f, 0.0f, 0.0f, 0.0f);
    *p = _mm_mul_ps(_mm_xor_ps(_mm_shuffle_ps(nLanes, nLanes, _MM_SHUFFLE(3, 3, 0, 1)), flip0), kLanes);
    const __m128 n2 = _mm_xor_ps(_mm_shuffle_ps(nLanes, nLanes, _MM_SHUFFLE(3, 3, 2, 2)), flip0);  // -n2 n2
    *q = _mm_mul_ps(_mm_shuffle_ps(n2, _mm_set1_ps(a), _MM_SHUFFLE(0, 0, 1, 0)),
                    _mm_shuffle_ps(*p, kLanes, _MM_SHUFFLE(0, 0, 0, 1)));
  }
}
#endif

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
// row presets (c = 0, cfm = presetCfm, findex = -1, J2 = 0 without body 2) included. With Packed (rows of
// 12 contiguous values) and SSE2 the directions, arms and Jacobian rows are formed in 4-lane registers, each
// lane by the same operations as the scalar code, and each row is written by three stores.
template <bool Whole, bool Packed>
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
#if defined(__SSE2__)
  // The arms as dSubtractVectors3 forms them, lane by lane.
  const __m128 point = loadVector3(contact.geom.pos);
  const __m128 arm1 = _mm_sub_ps(point, loadVector3(b1->posr.pos));
  const __m128 arm2 = secondBody ? _mm_sub_ps(point, loadVector3(b2->posr.pos)) : _mm_setzero_ps();
  __m128 normalLanes = loadVector3(contact.geom.normal);
  if (flags & dJOINT_REVERSE) normalLanes = _mm_xor_ps(normalLanes, _mm_setr_ps(-0.0f, -0.0f, -0.0f, 0.0f));
#endif
  // The row directions: the normal, then the two friction directions once they are known.
  dVector3 t1, t2;
  const dReal *direction[3] = {normal, t1, t2};
#if defined(__SSE2__)
  __m128 directionLanes[3] = {normalLanes, normalLanes, normalLanes};
#endif
  auto pointRow = [&](int row) {
#if defined(__SSE2__)
    if (Packed) {
      setPackedPointRow(info->J1l + 12 * row, directionLanes[row], arm1, secondBody ? &arm2 : nullptr);
      return;
    }
#endif
    setPointRow(info, row, direction[row], c1, secondBody ? c2 : nullptr);
    if (Whole && !secondBody) {
      dReal *J2l = info->J2l + row * rowskip, *J2a = info->J2a + row * rowskip;
      J2l[0] = J2l[1] = J2l[2] = 0;
      J2a[0] = J2a[1] = J2a[2] = 0;
    }
  };

  pointRow(0);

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

#if defined(__SSE2__)
  if (Packed) {
    if (mode & dContactFDir1) {
      directionLanes[1] = loadVector3(contact.fdir1);
      directionLanes[2] = cross(normalLanes, directionLanes[1]);
    } else {
      planeSpaceLanes(normal, normalLanes, &directionLanes[1], &directionLanes[2]);
    }
  } else
#endif
  if (mode & dContactFDir1) {
    t1[0] = contact.fdir1[0];
    t1[1] = contact.fdir1[1];
    t1[2] = contact.fdir1[2];
    dCalcVectorCross3(t2, normal, t1);
  } else {
    dxPlaneSpace(normal, t1, t2);
  }

  // Row `row` (1 or 2): friction along t with bounds +-mu; the optional values of the surface's flags.
  auto frictionRow = [&](int row, dReal mu, bool motion, dReal motionValue, bool approx, bool slip,
                         dReal slipValue) {
    pointRow(row);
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

  frictionRow(1, s.mu, mode & dContactMotion1, s.motion1, mode & dContactApprox1_1, mode & dContactSlip1, s.slip1);
  if (the_m < 3) return;
  const dReal mu2 = (mode & dContactMu2) ? s.mu2 : s.mu;
  frictionRow(2, mu2, mode & dContactMotion2, s.motion2, mode & dContactApprox1_2, mode & dContactSlip2, s.slip2);
}

void dxJointContact::getInfo2(Info2 *info) { fillRows<false, false>(info, 0); }

bool dxJointContact::writeWholeRows(Info2 *info, dReal presetCfm) {
  // Rows laid out as 12 contiguous values (the quick step's) take three 4-lane stores each.
  const bool packed = info->rowskip == 12 && info->J1a == info->J1l + 3 && info->J2l == info->J1l + 6 &&
                      info->J2a == info->J1l + 9;
  if (packed)
    fillRows<true, true>(info, presetCfm);
  else
    fillRows<true, false>(info, presetCfm);
  return true;
}

dJointType dxJointContact::type() const { return dJointTypeContact; }

size_t dxJointContact::size() const { return sizeof(*this); }

dJointID dJointCreateContact(dWorldID w, dJointGroupID group, const dContact *c) {
  dAASSERT(w && c);
  return createJoint<dxJointContact>(w, group, *c);
}
