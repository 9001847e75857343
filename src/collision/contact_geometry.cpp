// Geometric routines shared by the colliders: the sphere-sphere contact, closest points of lines, segments
// and boxes, and clipping of polygons and edges against planes.

#include "core/report.h"

#include "collision/contact_geometry.h"

#include <kyn/kynmath.h>

void dInfiniteAABB(dGeomID, dReal aabb[6]) {
  aabb[0] = -dInfinity;
  aabb[1] = dInfinity;
  aabb[2] = -dInfinity;
  aabb[3] = dInfinity;
  aabb[4] = -dInfinity;
  aabb[5] = dInfinity;
}

int dCollideSpheres(const dReal *p1, dReal r1, const dReal *p2, dReal r2, dContactGeom *c) {
  const dReal d = dCalcPointsDistance3(p1, p2);
  if (d > r1 + r2) return 0;
  if (d <= 0) {
    // Coincident centres: no direction is preferred; any unit normal separates them.
    dCopyVector3(c->pos, p1);
    c->normal[0] = 1;
    c->normal[1] = 0;
    c->normal[2] = 0;
    c->depth = r1 + r2;
    return 1;
  }
  const dReal d1 = dRecip(d);
  c->normal[0] = (p1[0] - p2[0]) * d1;
  c->normal[1] = (p1[1] - p2[1]) * d1;
  c->normal[2] = (p1[2] - p2[2]) * d1;
  // Surface points along the centre line are p1 - r1*n and p2 + r2*n (with d = |p1 - p2|); their midpoint is
  // p1 + k*n with k = (r2 - r1 - d)/2.
  const dReal k = REAL(0.5) * (r2 - r1 - d);
  dAddScaledVector3(c->pos, p1, c->normal, k);
  c->depth = r1 + r2 - d;
  return 1;
}

void dLineClosestApproach(const dReal *pa, const dReal *ua, const dReal *pb, const dReal *ub, dReal *alpha,
                          dReal *beta) {
  // Setting the derivatives of |pa + alpha*ua - pb - beta*ub|^2 to zero gives the 2x2 system
  //   alpha - uaub*beta = ua.p,  uaub*alpha - beta = ub.p  (p = pb - pa),
  // whose determinant is 1 - uaub^2.
  dVector3 p;
  dSubtractVectors3(p, pb, pa);
  const dReal uaub = dDOT(ua, ub);
  const dReal q1 = dDOT(ua, p);
  const dReal q2 = -dDOT(ub, p);
  dReal d = 1 - uaub * uaub;
  if (d <= REAL(0.0001)) {
    *alpha = 0;
    *beta = 0;
    return;
  }
  d = dRecip(d);
  *alpha = (q1 + uaub * q2) * d;
  *beta = (uaub * q1 + q2) * d;
}

// The closest pair is found by feature regions: first the four end-point pairs (each end point lies behind
// the other segment's normal plane through it), then an end point against the interior of the other
// segment, and last the interiors of both. The first region whose conditions hold is the answer. A segment
// of zero length always ends in one of the end-point regions, so the divisions below never see la or lb = 0.
void dClosestLineSegmentPoints(const dVector3 a1, const dVector3 a2, const dVector3 b1, const dVector3 b2,
                               dVector3 cp1, dVector3 cp2) {
  dVector3 a1a2, b1b2, a1b1, a1b2, a2b1, a2b2, n;
  dReal la, lb, k, da1, da2, da3, da4, db1, db2, db3, db4, det;

  dSubtractVectors3(a1a2, a2, a1);
  dSubtractVectors3(b1b2, b2, b1);

  dSubtractVectors3(a1b1, b1, a1);
  da1 = dDOT(a1a2, a1b1);
  db1 = dDOT(b1b2, a1b1);
  if (da1 <= 0 && db1 >= 0) {
    dCopyVector3(cp1, a1);
    dCopyVector3(cp2, b1);
    return;
  }

  dSubtractVectors3(a1b2, b2, a1);
  da2 = dDOT(a1a2, a1b2);
  db2 = dDOT(b1b2, a1b2);
  if (da2 <= 0 && db2 <= 0) {
    dCopyVector3(cp1, a1);
    dCopyVector3(cp2, b2);
    return;
  }

  dSubtractVectors3(a2b1, b1, a2);
  da3 = dDOT(a1a2, a2b1);
  db3 = dDOT(b1b2, a2b1);
  if (da3 >= 0 && db3 >= 0) {
    dCopyVector3(cp1, a2);
    dCopyVector3(cp2, b1);
    return;
  }

  dSubtractVectors3(a2b2, b2, a2);
  da4 = dDOT(a1a2, a2b2);
  db4 = dDOT(b1b2, a2b2);
  if (da4 >= 0 && db4 <= 0) {
    dCopyVector3(cp1, a2);
    dCopyVector3(cp2, b2);
    return;
  }

  // b1 against the interior of a: its foot a1 + k*a1a2 is the closest point of a when the rest of b leaves
  // the foot's normal n = b1 - foot (b1b2.n >= 0).
  la = dDOT(a1a2, a1a2);
  if (la > 0 && da1 >= 0 && da3 <= 0) {
    k = da1 / la;
    dAddScaledVector3(n, a1b1, a1a2, -k);
    if (dDOT(b1b2, n) >= 0) {
      dAddScaledVector3(cp1, a1, a1a2, k);
      dCopyVector3(cp2, b1);
      return;
    }
  }

  if (la > 0 && da2 >= 0 && da4 <= 0) {
    k = da2 / la;
    dAddScaledVector3(n, a1b2, a1a2, -k);
    if (dDOT(b1b2, n) <= 0) {
      dAddScaledVector3(cp1, a1, a1a2, k);
      dCopyVector3(cp2, b2);
      return;
    }
  }

  // a1 and a2 against the interior of b, with the roles swapped.
  lb = dDOT(b1b2, b1b2);
  if (lb > 0 && db1 <= 0 && db2 >= 0) {
    k = -db1 / lb;
    n[0] = -a1b1[0] - k * b1b2[0];
    n[1] = -a1b1[1] - k * b1b2[1];
    n[2] = -a1b1[2] - k * b1b2[2];
    if (dDOT(a1a2, n) >= 0) {
      dCopyVector3(cp1, a1);
      dAddScaledVector3(cp2, b1, b1b2, k);
      return;
    }
  }

  if (lb > 0 && db3 <= 0 && db4 >= 0) {
    k = -db3 / lb;
    n[0] = -a2b1[0] - k * b1b2[0];
    n[1] = -a2b1[1] - k * b1b2[1];
    n[2] = -a2b1[2] - k * b1b2[2];
    if (dDOT(a1a2, n) <= 0) {
      dCopyVector3(cp1, a2);
      dAddScaledVector3(cp2, b1, b1b2, k);
      return;
    }
  }

  // Interior against interior: the stationary point of |a1 + alpha*a1a2 - b1 - beta*b1b2|^2, from
  //   la*alpha - k*beta = da1,  k*alpha - lb*beta = db1  (k = a1a2.b1b2).
  // Exact arithmetic reaches this point only with both parameters inside [0, 1]. Rounding can bring parallel
  // segments here too (the end-point tests above then miss by a hair), where det is pure noise: there, and
  // whenever a parameter comes out of range, walk to the answer by alternating clamped projections, which
  // for parallel segments ends on a pair inside their overlap (or on the nearest ends when they have none).
  k = dDOT(a1a2, b1b2);
  det = la * lb - k * k;
  dReal alpha = 0, beta = 0;
  bool inRange = false;
  if (det > REAL(1e-6) * la * lb) {
    det = dRecip(det);
    alpha = (lb * da1 - k * db1) * det;
    beta = (k * da1 - la * db1) * det;
    inRange = alpha >= 0 && alpha <= 1 && beta >= 0 && beta <= 1;
  }
  if (!inRange) {
    alpha = dMin(dMax(alpha, REAL(0.0)), REAL(1.0));
    // beta: the foot of a1 + alpha*a1a2 on b; then alpha: the foot of b1 + beta*b1b2 on a.
    beta = dMin(dMax((alpha * k - dDOT(b1b2, a1b1)) / lb, REAL(0.0)), REAL(1.0));
    alpha = dMin(dMax((beta * k + da1) / la, REAL(0.0)), REAL(1.0));
  }
  dAddScaledVector3(cp1, a1, a1a2, alpha);
  dAddScaledVector3(cp2, b1, b1b2, beta);
}

// In the box frame, with the segment s + t*v (0 <= t <= 1) mirrored so that v >= 0 componentwise, the
// squared distance to the box is sum_i dist_i(t)^2, where dist_i is the overshoot of coordinate i beyond
// [-h_i, h_i]. Its half-derivative is sum over the clamped axes of vsq_i*(t - tanchor_i), tanchor_i being the
// parameter at which coordinate i crosses the face it is clamped to. That derivative is piecewise linear and
// non-decreasing in t, so the minimum is where it crosses zero: walk the crossings (at most two per axis) in
// order, keeping the derivative, and interpolate inside the piece where it changes sign.
void dClosestLineBoxPoints(const dReal *p1, const dReal *p2, const dReal *c, const dReal *R, const dReal *side,
                           dReal *lret, dReal *bret) {
  const dReal tanchor_eps = REAL(1e-19);

  dVector3 tmp, s, v;
  dSubtractVectors3(tmp, p1, c);
  dMULTIPLY1_331(s, R, tmp);
  dSubtractVectors3(tmp, p2, p1);
  dMULTIPLY1_331(v, R, tmp);

  dReal sign[3];
  for (int i = 0; i < 3; ++i) {
    if (v[i] < 0) {
      s[i] = -s[i];
      v[i] = -v[i];
      sign[i] = -1;
    } else {
      sign[i] = 1;
    }
  }

  dReal vsq[3], h[3], tanchor[3];
  int region[3];
  for (int i = 0; i < 3; ++i) {
    vsq[i] = v[i] * v[i];
    h[i] = REAL(0.5) * side[i];
  }
  for (int i = 0; i < 3; ++i) {
    if (v[i] > tanchor_eps) {
      if (s[i] < -h[i]) {
        region[i] = -1;
        tanchor[i] = (-h[i] - s[i]) / v[i];
      } else {
        region[i] = (s[i] > h[i]) ? 1 : 0;
        tanchor[i] = (h[i] - s[i]) / v[i];
      }
    } else {
      // The segment does not move along this axis: the coordinate stays where it is.
      region[i] = 0;
      tanchor[i] = 2;
    }
  }

  dReal t = 0;
  dReal dd2dt = 0;
  for (int i = 0; i < 3; ++i) dd2dt -= (region[i] ? vsq[i] : 0) * tanchor[i];

  if (dd2dt < 0) {
    bool found = false;
    while (t < 1) {
      dReal next_t = 1;
      for (int i = 0; i < 3; ++i)
        if (tanchor[i] > t && tanchor[i] < 1 && tanchor[i] < next_t) next_t = tanchor[i];

      dReal next_dd2dt = 0;
      for (int i = 0; i < 3; ++i) next_dd2dt += (region[i] ? vsq[i] : 0) * (next_t - tanchor[i]);

      if (next_dd2dt >= 0) {
        const dReal m = (next_dd2dt - dd2dt) / (next_t - t);
        t -= dd2dt / m;
        found = true;
        break;
      }

      // Past each crossing at next_t the axis moves one region on: from below the box into the slab (its
      // next crossing is the far face), or from the slab to beyond the far face.
      for (int i = 0; i < 3; ++i) {
        if (tanchor[i] == next_t) {
          tanchor[i] = (h[i] - s[i]) / v[i];
          ++region[i];
        }
      }
      t = next_t;
      dd2dt = next_dd2dt;
    }
    if (!found) t = 1;
  }

  for (int i = 0; i < 3; ++i) lret[i] = p1[i] + t * (p2[i] - p1[i]);

  dVector3 q;
  for (int i = 0; i < 3; ++i) {
    dReal qi = sign[i] * (s[i] + t * v[i]);
    if (qi < -h[i])
      qi = -h[i];
    else if (qi > h[i])
      qi = h[i];
    q[i] = qi;
  }
  dMULTIPLY0_331(tmp, R, q);
  dAddVectors3(bret, tmp, c);
}

namespace {

inline dReal planeDistance(const dVector4 &pl, const dReal *p) {
  return pl[0] * p[0] + pl[1] * p[1] + pl[2] * p[2] + pl[3];
}

// P + (Q - P)*dP/(dP - dQ): where the segment P-Q crosses the plane, given the two signed distances.
inline void planeCrossing(dReal *out, const dReal *P, const dReal *Q, dReal dP, dReal dQ) {
  const dReal f = dP / (dP - dQ);
  out[0] = P[0] + (Q[0] - P[0]) * f;
  out[1] = P[1] + (Q[1] - P[1]) * f;
  out[2] = P[2] + (Q[2] - P[2]) * f;
}

}  // namespace

void dClipPolyToPlane(const dVector3 avArrayIn[], int ctIn, dVector3 avArrayOut[], int &ctOut,
                      const dVector4 &plPlane) {
  ctOut = 0;
  for (int i0 = ctIn - 1, i1 = 0; i1 < ctIn; i0 = i1, ++i1) {
    const dReal fDistance0 = planeDistance(plPlane, avArrayIn[i0]);
    const dReal fDistance1 = planeDistance(plPlane, avArrayIn[i1]);
    if (fDistance0 >= 0) {
      dCopyVector3(avArrayOut[ctOut], avArrayIn[i0]);
      ++ctOut;
    }
    if ((fDistance0 > 0 && fDistance1 < 0) || (fDistance0 < 0 && fDistance1 > 0)) {
      planeCrossing(avArrayOut[ctOut], avArrayIn[i0], avArrayIn[i1], fDistance0, fDistance1);
      ++ctOut;
    }
  }
}

// An end point with negative distance is outside; it is moved to where the edge meets the plane. An edge
// with one end outside and the other exactly on the plane shrinks to that point.
int dClipEdgeToPlane(dVector3 &vEpnt0, dVector3 &vEpnt1, const dVector4 &plPlane) {
  const dReal fDistance0 = planeDistance(plPlane, vEpnt0);
  const dReal fDistance1 = planeDistance(plPlane, vEpnt1);
  if (fDistance0 < 0 && fDistance1 < 0) return 0;
  if (fDistance0 < 0 || fDistance1 < 0) {
    dVector3 vIntersectionPoint;
    planeCrossing(vIntersectionPoint, vEpnt0, vEpnt1, fDistance0, fDistance1);
    if (fDistance0 < 0)
      dCopyVector3(vEpnt0, vIntersectionPoint);
    else
      dCopyVector3(vEpnt1, vIntersectionPoint);
  }
  return 1;
}

void dClipPolyToCircle(const dVector3 avArrayIn[], int ctIn, dVector3 avArrayOut[], int &ctOut,
                       const dVector4 &plPlane, dReal fRadius) {
  const dReal fRadius2 = fRadius * fRadius;
  ctOut = 0;
  for (int i0 = ctIn - 1, i1 = 0; i1 < ctIn; i0 = i1, ++i1) {
    const dReal fDistance0 = planeDistance(plPlane, avArrayIn[i0]);
    const dReal fDistance1 = planeDistance(plPlane, avArrayIn[i1]);
    if (fDistance0 >= 0 && dVector3LengthSquare(avArrayIn[i0]) <= fRadius2) {
      dCopyVector3(avArrayOut[ctOut], avArrayIn[i0]);
      ++ctOut;
    }
    if ((fDistance0 > 0 && fDistance1 < 0) || (fDistance0 < 0 && fDistance1 > 0)) {
      dVector3 vIntersectionPoint;
      planeCrossing(vIntersectionPoint, avArrayIn[i0], avArrayIn[i1], fDistance0, fDistance1);
      if (dVector3LengthSquare(vIntersectionPoint) <= fRadius2) {
        dCopyVector3(avArrayOut[ctOut], vIntersectionPoint);
        ++ctOut;
      }
    }
  }
}

// Separating-axis test of two boxes. Everything is expressed in box 1's frame: pp is the centre offset, R the
// relative rotation R1^T*R2 (R(i, j) = u_i . w_j for the columns u_i of R1 and w_j of R2), Q = |R|. On an
// axis L the boxes are apart when |L.pp| exceeds the sum of their projected half-extents.
int dBoxTouchesBox(const dVector3 p1, const dMatrix3 R1, const dVector3 side1, const dVector3 p2,
                   const dMatrix3 R2, const dVector3 side2) {
  dVector3 p, pp;
  dSubtractVectors3(p, p2, p1);
  dMULTIPLY1_331(pp, R1, p);

  const dReal A1 = side1[0] * REAL(0.5), A2 = side1[1] * REAL(0.5), A3 = side1[2] * REAL(0.5);
  const dReal B1 = side2[0] * REAL(0.5), B2 = side2[1] * REAL(0.5), B3 = side2[2] * REAL(0.5);

  const dReal R11 = dDOT44(R1 + 0, R2 + 0), R12 = dDOT44(R1 + 0, R2 + 1), R13 = dDOT44(R1 + 0, R2 + 2);
  const dReal R21 = dDOT44(R1 + 1, R2 + 0), R22 = dDOT44(R1 + 1, R2 + 1), R23 = dDOT44(R1 + 1, R2 + 2);
  const dReal R31 = dDOT44(R1 + 2, R2 + 0), R32 = dDOT44(R1 + 2, R2 + 1), R33 = dDOT44(R1 + 2, R2 + 2);
  const dReal Q11 = dFabs(R11), Q12 = dFabs(R12), Q13 = dFabs(R13);
  const dReal Q21 = dFabs(R21), Q22 = dFabs(R22), Q23 = dFabs(R23);
  const dReal Q31 = dFabs(R31), Q32 = dFabs(R32), Q33 = dFabs(R33);

  // Face axes of box 1 (u1, u2, u3).
  if (dFabs(pp[0]) > (A1 + B1 * Q11 + B2 * Q12 + B3 * Q13)) return 0;
  if (dFabs(pp[1]) > (A2 + B1 * Q21 + B2 * Q22 + B3 * Q23)) return 0;
  if (dFabs(pp[2]) > (A3 + B1 * Q31 + B2 * Q32 + B3 * Q33)) return 0;

  // Face axes of box 2 (w1, w2, w3).
  if (dFabs(dDOT41(R2 + 0, p)) > (A1 * Q11 + A2 * Q21 + A3 * Q31 + B1)) return 0;
  if (dFabs(dDOT41(R2 + 1, p)) > (A1 * Q12 + A2 * Q22 + A3 * Q32 + B2)) return 0;
  if (dFabs(dDOT41(R2 + 2, p)) > (A1 * Q13 + A2 * Q23 + A3 * Q33 + B3)) return 0;

  // The nine edge-edge axes u_i x w_j.
  if (dFabs(pp[2] * R21 - pp[1] * R31) > (A2 * Q31 + A3 * Q21 + B2 * Q13 + B3 * Q12)) return 0;
  if (dFabs(pp[2] * R22 - pp[1] * R32) > (A2 * Q32 + A3 * Q22 + B1 * Q13 + B3 * Q11)) return 0;
  if (dFabs(pp[2] * R23 - pp[1] * R33) > (A2 * Q33 + A3 * Q23 + B1 * Q12 + B2 * Q11)) return 0;

  if (dFabs(pp[0] * R31 - pp[2] * R11) > (A1 * Q31 + A3 * Q11 + B2 * Q23 + B3 * Q22)) return 0;
  if (dFabs(pp[0] * R32 - pp[2] * R12) > (A1 * Q32 + A3 * Q12 + B1 * Q23 + B3 * Q21)) return 0;
  if (dFabs(pp[0] * R33 - pp[2] * R13) > (A1 * Q33 + A3 * Q13 + B1 * Q22 + B2 * Q21)) return 0;

  if (dFabs(pp[1] * R11 - pp[0] * R21) > (A1 * Q21 + A2 * Q11 + B2 * Q33 + B3 * Q32)) return 0;
  if (dFabs(pp[1] * R12 - pp[0] * R22) > (A1 * Q22 + A2 * Q12 + B1 * Q33 + B3 * Q31)) return 0;
  if (dFabs(pp[1] * R13 - pp[0] * R23) > (A1 * Q23 + A2 * Q13 + B1 * Q32 + B2 * Q31)) return 0;

  return 1;
}
