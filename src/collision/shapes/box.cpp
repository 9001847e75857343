// The box geom and its colliders: box-box by the separating-axis test with face clipping, and box-plane.

#include "core/report.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <kyn/kynmath.h>

#include "collision/geom.h"
#include "collision/shapes/box.h"
#include "collision/shapes/plane.h"
#include "collision/contact_geometry.h"
#include "world/records.h"

dxBox::dxBox(dSpaceID space, dReal lx, dReal ly, dReal lz) : dxGeom(space, 1) {
  dAASSERT(lx >= 0 && ly >= 0 && lz >= 0);
  type = dBoxClass;
  side[0] = lx;
  side[1] = ly;
  side[2] = lz;
  side[3] = 0;
  updateZeroSizedFlag(!lx || !ly || !lz);
}

// Half-extent along world axis i: sum_j |R(i, j)|*side_j/2, the reach of the box's three half-axes.
void dxBox::computeAABB() {
  const dReal *pos = final_posr->pos;
  const dReal *R = final_posr->R;
  for (int i = 0; i < 3; ++i) {
    const dReal *row = R + 4 * i;
    const dReal extent =
        REAL(0.5) * (dFabs(side[0] * row[0]) + dFabs(side[1] * row[1]) + dFabs(side[2] * row[2]));
    aabb[2 * i] = pos[i] - extent;
    aabb[2 * i + 1] = pos[i] + extent;
  }
}

dGeomID dCreateBox(dSpaceID space, dReal lx, dReal ly, dReal lz) { return new dxBox(space, lx, ly, lz); }

void dGeomBoxSetLengths(dGeomID g, dReal lx, dReal ly, dReal lz) {
  dUASSERT(g && g->type == dBoxClass, "argument not a box in %s()");
  dAASSERT(lx >= 0 && ly >= 0 && lz >= 0);
  dxBox *b = static_cast<dxBox *>(g);
  b->side[0] = lx;
  b->side[1] = ly;
  b->side[2] = lz;
  b->updateZeroSizedFlag(!lx || !ly || !lz);
  dGeomMoved(g);
}

void dGeomBoxGetLengths(dGeomID g, dVector3 result) {
  dUASSERT(g && g->type == dBoxClass, "argument not a box in %s()");
  dCopyVector3(result, static_cast<dxBox *>(g)->side);
}

// In the box frame the point q lies at side_i/2 - q_i and side_i/2 + q_i from the two faces of axis i. Inside
// (all six >= 0, the surface included) the depth is the distance to the nearest face. Outside it is minus
// the distance to the box: the faces the point is beyond contribute their overshoots, which are the
// components of the offset from the nearest box point.
dReal dGeomBoxPointDepth(dGeomID g, dReal x, dReal y, dReal z) {
  dUASSERT(g && g->type == dBoxClass, "argument not a box in %s()");
  g->recomputePosr();
  const dxBox *b = static_cast<dxBox *>(g);
  const dReal *pos = g->final_posr->pos;
  const dReal *R = g->final_posr->R;

  dVector3 p, q;
  p[0] = x - pos[0];
  p[1] = y - pos[1];
  p[2] = z - pos[2];
  dMULTIPLY1_331(q, R, p);

  dReal smallest = (dReal)4294967296.0;
  dReal outside2 = 0;
  bool inside = true;
  for (int i = 0; i < 3; ++i) {
    const dReal half = b->side[i] * REAL(0.5);
    const dReal d1 = half - q[i];
    const dReal d2 = half + q[i];
    if (d1 < 0) {
      inside = false;
      outside2 += d1 * d1;
    } else if (d2 < 0) {
      inside = false;
      outside2 += d2 * d2;
    }
    smallest = dMin(smallest, dMin(d1, d2));
  }
  if (inside) return smallest;
  return -dSqrt(outside2);
}

// ---- Box-box ---------------------------------------------------------------------------------------------

namespace {

// One pass of the clipping below: keeps the part of the polygon q (nq points, x y pairs) with
// sign*coordinate[dir] < h, writing at most 8 points to r. An edge that crosses the line coordinate[dir] =
// sign*h adds the crossing point, its other coordinate interpolated. Each point's side of the line is found
// once and carried to the edge that starts at it. Returns the number of points written; 8 means the pass
// stopped there.
template <int dir, int sign>
int clipToLine(const dReal *q, int nq, dReal h, dReal *r) {
  if (nq == 0) return 0;
  const dReal line = sign * h;
  const bool firstInside = sign * q[dir] < h;
  bool inside = firstInside;
  int nr = 0;
  for (int i = 0; i < nq; ++i) {
    const dReal *pq = q + 2 * i;
    if (inside) {
      r[2 * nr] = pq[0];
      r[2 * nr + 1] = pq[1];
      if (++nr == 8) return nr;
    }
    const dReal *nextq = (i + 1 < nq) ? pq + 2 : q;
    const bool nextInside = (i + 1 < nq) ? sign * nextq[dir] < h : firstInside;
    if (inside != nextInside) {
      r[2 * nr + 1 - dir] = pq[1 - dir] + (nextq[1 - dir] - pq[1 - dir]) / (nextq[dir] - pq[dir]) * (line - pq[dir]);
      r[2 * nr + dir] = line;
      if (++nr == 8) return nr;
    }
    inside = nextInside;
  }
  return nr;
}

// Clip the quadrilateral p (4 points, x y pairs) to the rectangle |x| < h[0], |y| < h[1], one side line at a
// time (x < h0, x > -h0, y < h1, y > -h1), alternating between ret and a scratch buffer. At most 8 points
// result; the clipping stops as soon as a pass has produced 8. Returns the number of points written to ret.
int intersectRectQuad(const dReal h[2], const dReal p[8], dReal ret[16]) {
  dReal buffer[16];
  int n = clipToLine<0, -1>(p, 4, h[0], ret);
  if (n == 8) return n;
  n = clipToLine<0, 1>(ret, n, h[0], buffer);
  if (n == 8) {
    std::memcpy(ret, buffer, sizeof buffer);
    return n;
  }
  n = clipToLine<1, -1>(buffer, n, h[1], ret);
  if (n == 8) return n;
  n = clipToLine<1, 1>(ret, n, h[1], buffer);
  std::memcpy(ret, buffer, n * 2 * sizeof(dReal));
  return n;
}

}  // namespace

// Picks m of the n points (x y pairs) spread evenly in angle about their centroid, starting with i0.
void cullPoints(int n, dReal p[], int m, int i0, int iret[]) {
  dReal a, cx, cy, q;
  if (n == 1) {
    cx = p[0];
    cy = p[1];
  } else if (n == 2) {
    cx = REAL(0.5) * (p[0] + p[2]);
    cy = REAL(0.5) * (p[1] + p[3]);
  } else {
    // Area centroid of the polygon: sum over edges of q_i*(v_i + v_i+1) / (3 * sum q_i), q_i the cross
    // product of consecutive vertices (twice the signed area of the triangle they make with the origin).
    a = 0;
    cx = 0;
    cy = 0;
    dReal scale = 0;
    for (int i = 0; i < n - 1; ++i) {
      q = p[i * 2] * p[i * 2 + 3] - p[i * 2 + 2] * p[i * 2 + 1];
      a += q;
      scale += dFabs(q);
      cx += q * (p[i * 2] + p[i * 2 + 2]);
      cy += q * (p[i * 2 + 1] + p[i * 2 + 3]);
    }
    q = p[n * 2 - 2] * p[1] - p[0] * p[n * 2 - 1];
    scale += dFabs(q);
    if (dFabs(a + q) > REAL(1e-6) * scale) {
      a = dRecip(REAL(3.0) * (a + q));
      cx = a * (cx + q * (p[n * 2 - 2] + p[0]));
      cy = a * (cy + q * (p[n * 2 - 1] + p[1]));
    } else {
      // The points lie on a line (no area): their mean stands in for the centroid.
      cx = 0;
      cy = 0;
      for (int i = 0; i < n; ++i) {
        cx += p[i * 2];
        cy += p[i * 2 + 1];
      }
      cx /= n;
      cy /= n;
    }
  }

  dReal A[8];
  for (int i = 0; i < n; ++i) A[i] = dAtan2(p[i * 2 + 1] - cy, p[i * 2] - cx);

  int avail[8];
  for (int i = 0; i < n; ++i) avail[i] = 1;
  avail[i0] = 0;
  iret[0] = i0;
  ++iret;
  for (int j = 1; j < m; ++j) {
    a = (dReal)((double)j * (2 * M_PI / m) + A[i0]);
    if (a > M_PI) a -= (dReal)(2 * M_PI);
    dReal maxdiff = 1e9, diff;
    *iret = i0;
    for (int i = 0; i < n; ++i) {
      if (avail[i]) {
        diff = dFabs(A[i] - a);
        if (diff > M_PI) diff = (dReal)(2 * M_PI) - diff;
        if (diff < maxdiff) {
          maxdiff = diff;
          *iret = i;
        }
      }
    }
    if (*iret == i0) {
      // No angle compared (points of a box too thin for its clipped polygon to have directions, giving
      // NaN angles): take the next point still available.
      for (int i = 0; i < n; ++i)
        if (avail[i]) {
          *iret = i;
          break;
        }
    }
    dIASSERT(*iret != i0);
    avail[*iret] = 0;
    ++iret;
  }
}

// ---- The separating axes ----------------------------------------------------------------------------------

// Centre offset, relative rotation and every axis' values by the expressions the collider was written with.
void dxBoxAxesRowByRow(const dReal *p1, const dReal *R1, const dReal *A, const dReal *p2, const dReal *R2,
                       const dReal *B, dxBoxAxes *axes) {
  dVector3 p, pp;
  dSubtractVectors3(p, p2, p1);
  dMULTIPLY1_331(pp, R1, p);
  dReal *R = axes->R;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) R[4 * i + j] = dDOT44(R1 + i, R2 + j);
    R[4 * i + 3] = 0;
  }
  const dReal R11 = R[0], R12 = R[1], R13 = R[2], R21 = R[4], R22 = R[5], R23 = R[6], R31 = R[8], R32 = R[9],
              R33 = R[10];
  const dReal Q11 = dFabs(R11), Q12 = dFabs(R12), Q13 = dFabs(R13), Q21 = dFabs(R21), Q22 = dFabs(R22),
              Q23 = dFabs(R23), Q31 = dFabs(R31), Q32 = dFabs(R32), Q33 = dFabs(R33);
  dReal *e = axes->e, *gap = axes->gap, *l2 = axes->l2;
  auto face = [&](int k, dReal centre, dReal reach) {
    e[k] = centre;
    gap[k] = dFabs(centre) - reach;
    l2[k] = 1;
  };
  auto edge = [&](int k, dReal centre, dReal reach, dReal n1, dReal n2, dReal n3) {
    e[k] = centre;
    gap[k] = dFabs(centre) - reach;
    l2[k] = n1 * n1 + n2 * n2 + n3 * n3;
  };
  face(0, pp[0], A[0] + B[0] * Q11 + B[1] * Q12 + B[2] * Q13);
  face(1, pp[1], A[1] + B[0] * Q21 + B[1] * Q22 + B[2] * Q23);
  face(2, pp[2], A[2] + B[0] * Q31 + B[1] * Q32 + B[2] * Q33);
  face(3, dDOT41(R2 + 0, p), A[0] * Q11 + A[1] * Q21 + A[2] * Q31 + B[0]);
  face(4, dDOT41(R2 + 1, p), A[0] * Q12 + A[1] * Q22 + A[2] * Q32 + B[1]);
  face(5, dDOT41(R2 + 2, p), A[0] * Q13 + A[1] * Q23 + A[2] * Q33 + B[2]);
  edge(6, pp[2] * R21 - pp[1] * R31, A[1] * Q31 + A[2] * Q21 + B[1] * Q13 + B[2] * Q12, 0, -R31, R21);
  edge(7, pp[2] * R22 - pp[1] * R32, A[1] * Q32 + A[2] * Q22 + B[0] * Q13 + B[2] * Q11, 0, -R32, R22);
  edge(8, pp[2] * R23 - pp[1] * R33, A[1] * Q33 + A[2] * Q23 + B[0] * Q12 + B[1] * Q11, 0, -R33, R23);
  edge(9, pp[0] * R31 - pp[2] * R11, A[0] * Q31 + A[2] * Q11 + B[1] * Q23 + B[2] * Q22, R31, 0, -R11);
  edge(10, pp[0] * R32 - pp[2] * R12, A[0] * Q32 + A[2] * Q12 + B[0] * Q23 + B[2] * Q21, R32, 0, -R12);
  edge(11, pp[0] * R33 - pp[2] * R13, A[0] * Q33 + A[2] * Q13 + B[0] * Q22 + B[1] * Q21, R33, 0, -R13);
  edge(12, pp[1] * R11 - pp[0] * R21, A[0] * Q21 + A[1] * Q11 + B[1] * Q33 + B[2] * Q32, -R21, R11, 0);
  edge(13, pp[1] * R12 - pp[0] * R22, A[0] * Q22 + A[1] * Q12 + B[0] * Q33 + B[2] * Q31, -R22, R12, 0);
  edge(14, pp[1] * R13 - pp[0] * R23, A[0] * Q23 + A[1] * Q13 + B[0] * Q32 + B[1] * Q31, -R23, R13, 0);
}

#if defined(__SSE2__)
namespace {

// Row i of a dMatrix3 as (x, y, z, +0): the fourth value of a row is padding that may hold anything.
inline __m128 matrixRow(const dReal *R, int i) {
  return _mm_and_ps(_mm_loadu_ps(R + 4 * i), _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)));
}
inline __m128 splat(dReal x) { return _mm_set1_ps(x); }
inline __m128 absolute(__m128 v) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }
template <int i, int j, int k>
inline __m128 pick(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, k, j, i));
}

// The three axes of one row of values (lanes 0..2) into e, gap and l2 from index k.
inline void storeAxes(dxBoxAxes *axes, int k, __m128 centre, __m128 reach, __m128 length2) {
  alignas(16) dReal lanes[4];
  _mm_store_ps(lanes, centre);
  for (int n = 0; n < 3; ++n) axes->e[k + n] = lanes[n];
  _mm_store_ps(lanes, _mm_sub_ps(absolute(centre), reach));
  for (int n = 0; n < 3; ++n) axes->gap[k + n] = lanes[n];
  _mm_store_ps(lanes, length2);
  for (int n = 0; n < 3; ++n) axes->l2[k + n] = lanes[n];
}

}  // namespace

// The same values three axes at a time: lane j of each vector is the value for j, formed by the same
// products and sums in the same order as dxBoxAxesRowByRow's (a + b + c + d summed left to right). An edge
// axis' squared length leaves out the zero component's 0*0, which adds +0 to a sum of squares (never -0):
// the same value.
void dxBoxAxesWide(const dReal *p1, const dReal *R1, const dReal *A, const dReal *p2, const dReal *R2,
                   const dReal *B, dxBoxAxes *axes) {
  const __m128 offset = _mm_sub_ps(_mm_setr_ps(p2[0], p2[1], p2[2], 0), _mm_setr_ps(p1[0], p1[1], p1[2], 0));
  const __m128 a0 = matrixRow(R1, 0), a1 = matrixRow(R1, 1), a2 = matrixRow(R1, 2);
  const __m128 b0 = matrixRow(R2, 0), b1 = matrixRow(R2, 1), b2 = matrixRow(R2, 2);
  const __m128 px = pick<0, 0, 0>(offset), py = pick<1, 1, 1>(offset), pz = pick<2, 2, 2>(offset);
  // pp_i = R1[i]*p0 + R1[4+i]*p1 + R1[8+i]*p2; the centres along box 2's axes likewise with R2.
  const __m128 pp = _mm_add_ps(_mm_add_ps(_mm_mul_ps(a0, px), _mm_mul_ps(a1, py)), _mm_mul_ps(a2, pz));
  const __m128 centre2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(b0, px), _mm_mul_ps(b1, py)), _mm_mul_ps(b2, pz));
  // Row i of R = R1^T R2: R_ij = R1[i]*R2[j] + R1[4+i]*R2[4+j] + R1[8+i]*R2[8+j].
  __m128 row[3];
  alignas(16) dReal r1[12];
  _mm_store_ps(r1, a0);
  _mm_store_ps(r1 + 4, a1);
  _mm_store_ps(r1 + 8, a2);
  for (int i = 0; i < 3; ++i)
    row[i] = _mm_add_ps(_mm_add_ps(_mm_mul_ps(splat(r1[i]), b0), _mm_mul_ps(splat(r1[4 + i]), b1)),
                        _mm_mul_ps(splat(r1[8 + i]), b2));
  for (int i = 0; i < 3; ++i)
    _mm_storeu_ps(axes->R + 4 * i, _mm_and_ps(row[i], _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0))));
  const __m128 q0 = absolute(row[0]), q1 = absolute(row[1]), q2 = absolute(row[2]);
  __m128 c0 = q0, c1 = q1, c2 = q2, c3 = _mm_setzero_ps();
  _MM_TRANSPOSE4_PS(c0, c1, c2, c3);  // the columns of Q = |R|
  const __m128 halfA = _mm_setr_ps(A[0], A[1], A[2], 0), halfB = _mm_setr_ps(B[0], B[1], B[2], 0);
  const __m128 one = _mm_set1_ps(1);

  // Faces of box 1: reach A_i + B0*Q_i1 + B1*Q_i2 + B2*Q_i3; of box 2: A0*Q_1j + A1*Q_2j + A2*Q_3j + B_j.
  storeAxes(axes, 0, pp,
            _mm_add_ps(_mm_add_ps(_mm_add_ps(halfA, _mm_mul_ps(splat(B[0]), c0)), _mm_mul_ps(splat(B[1]), c1)),
                       _mm_mul_ps(splat(B[2]), c2)),
            one);
  storeAxes(axes, 3, centre2,
            _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(splat(A[0]), q0), _mm_mul_ps(splat(A[1]), q1)),
                                  _mm_mul_ps(splat(A[2]), q2)),
                       halfB),
            one);

  // Edge i of box 1 against edge j of box 2, j in the lanes: the centre term pp_i2*R_i1j - pp_i1*R_i2j with
  // (i, i1, i2) cyclic, the reach A_i1*Q_i2j + A_i2*Q_i1j + B_j1*Q_ij2 + B_j2*Q_ij1 with (j, j1, j2) in the
  // order the collider sums them, and |axis|^2 = R_i1j^2 + R_i2j^2.
  const __m128 ppx = pick<0, 0, 0>(pp), ppy = pick<1, 1, 1>(pp), ppz = pick<2, 2, 2>(pp);
  const __m128 bx = _mm_setr_ps(B[1], B[0], B[0], 0), by = _mm_setr_ps(B[2], B[2], B[1], 0);
  auto edgeReach = [&](__m128 first, __m128 second, __m128 q) {
    return _mm_add_ps(_mm_add_ps(_mm_add_ps(first, second), _mm_mul_ps(bx, pick<2, 2, 1>(q))),
                      _mm_mul_ps(by, pick<1, 0, 0>(q)));
  };
  const __m128 sq0 = _mm_mul_ps(row[0], row[0]), sq1 = _mm_mul_ps(row[1], row[1]), sq2 = _mm_mul_ps(row[2], row[2]);
  storeAxes(axes, 6, _mm_sub_ps(_mm_mul_ps(ppz, row[1]), _mm_mul_ps(ppy, row[2])),
            edgeReach(_mm_mul_ps(splat(A[1]), q2), _mm_mul_ps(splat(A[2]), q1), q0), _mm_add_ps(sq2, sq1));
  storeAxes(axes, 9, _mm_sub_ps(_mm_mul_ps(ppx, row[2]), _mm_mul_ps(ppz, row[0])),
            edgeReach(_mm_mul_ps(splat(A[0]), q2), _mm_mul_ps(splat(A[2]), q0), q1), _mm_add_ps(sq2, sq0));
  storeAxes(axes, 12, _mm_sub_ps(_mm_mul_ps(ppy, row[0]), _mm_mul_ps(ppx, row[1])),
            edgeReach(_mm_mul_ps(splat(A[0]), q1), _mm_mul_ps(splat(A[1]), q0), q2), _mm_add_ps(sq1, sq0));
}
#endif

// Separating-axis test over the 15 axes of two boxes, in box 1's frame (pp: centre offset, R = R1^T*R2,
// Q = |R|). The axis of least penetration gives the normal; an edge axis then gives one contact between the
// two edges, a face axis the incident face of the other box clipped to the reference face.
int dBoxBox(const dReal *p1, const dReal *R1, const dReal *side1, const dReal *p2, const dReal *R2,
            const dReal *side2, dReal *normal, dReal *depth, int *return_code, int flags, dContactGeom *contact,
            int skip) {
  const dReal fudge_factor = REAL(1.05);
  dVector3 normalC = {0, 0, 0, 0};
  const dReal *normalR = nullptr;
  dReal A[3], B[3];
  int invert_normal = 0, code = 0;

  A[0] = side1[0] * REAL(0.5);
  A[1] = side1[1] * REAL(0.5);
  A[2] = side1[2] * REAL(0.5);
  B[0] = side2[0] * REAL(0.5);
  B[1] = side2[1] * REAL(0.5);
  B[2] = side2[2] * REAL(0.5);

  dxBoxAxes axes;
#if defined(__SSE2__)
  dxBoxAxesWide(p1, R1, A, p2, R2, B, &axes);
#else
  dxBoxAxesRowByRow(p1, R1, A, p2, R2, B, &axes);
#endif

  // gap = |e| - reach is minus the overlap of the two projections on the axis; > 0 means the axis
  // separates. Face axes are unit length; an edge axis n is normalised before it competes, and must beat
  // the best so far by the fudge factor, which keeps face contacts when the two are close. The axes are
  // taken in order: with CONTACTS_UNIMPORTANT the first that improves on the last ends the search.
  dReal s = -dInfinity;
  for (int k = 0; k < 6; ++k) {
    const dReal gap = axes.gap[k];
    if (gap > 0) return 0;
    if (gap > s) {
      s = gap;
      normalR = k < 3 ? R1 + k : R2 + (k - 3);
      invert_normal = axes.e[k] < 0;
      code = k + 1;
      if (flags & CONTACTS_UNIMPORTANT) break;
    }
  }
  // An edge axis no longer than 1 only grows |gap| when normalised: gap / l <= gap <= 0, and rounding keeps
  // the order, so an axis that cannot win unnormalised cannot win at all and its square root is not taken.
  if (!(code && (flags & CONTACTS_UNIMPORTANT))) {
    const dReal *R = axes.R;
    for (int k = 6; k < 15; ++k) {
      dReal gap = axes.gap[k];
      if (gap > 0) return 0;
      const dReal l2 = axes.l2[k];
      if (l2 <= 1 && gap * fudge_factor <= s) continue;
      const dReal l = dSqrt(l2);
      if (!(l > 0)) continue;
      gap /= l;
      if (gap * fudge_factor > s) {
        s = gap;
        normalR = nullptr;
        // Edge i of box 1 against edge j of box 2: the axis (u_i x v_j) in box 1's frame, unnormalised
        // (0, -R_2j, R_1j), (R_2j, 0, -R_0j) or (-R_1j, R_0j, 0).
        const int i = (k - 6) / 3, j = (k - 6) % 3;
        const dReal n[3][3] = {{0, -R[8 + j], R[4 + j]}, {R[8 + j], 0, -R[j]}, {-R[4 + j], R[j], 0}};
        normalC[0] = n[i][0] / l;
        normalC[1] = n[i][1] / l;
        normalC[2] = n[i][2] / l;
        invert_normal = axes.e[k] < 0;
        code = k + 1;
        if (flags & CONTACTS_UNIMPORTANT) break;
      }
    }
  }

  if (!code) return 0;

  // World normal, turned to point from box 1 towards box 2.
  if (normalR) {
    normal[0] = normalR[0];
    normal[1] = normalR[4];
    normal[2] = normalR[8];
  } else {
    dMULTIPLY0_331(normal, R1, normalC);
  }
  if (invert_normal) {
    normal[0] = -normal[0];
    normal[1] = -normal[1];
    normal[2] = -normal[2];
  }
  *depth = -s;

  if (code > 6) {
    // Edge against edge: the corner of box 1 furthest along the normal and the corner of box 2 furthest
    // against it each lie on the contacting edge; the contact is midway between the edges' closest points.
    dVector3 pa, pb;
    dCopyVector3(pa, p1);
    for (int j = 0; j < 3; ++j) {
      const dReal sign = (dDOT14(normal, R1 + j) > 0) ? REAL(1.0) : REAL(-1.0);
      for (int i = 0; i < 3; ++i) pa[i] += sign * A[j] * R1[i * 4 + j];
    }
    dCopyVector3(pb, p2);
    for (int j = 0; j < 3; ++j) {
      const dReal sign = (dDOT14(normal, R2 + j) > 0) ? REAL(-1.0) : REAL(1.0);
      for (int i = 0; i < 3; ++i) pb[i] += sign * B[j] * R2[i * 4 + j];
    }

    dReal alpha, beta;
    dVector3 ua, ub;
    for (int i = 0; i < 3; ++i) ua[i] = R1[((code - 7) / 3) + i * 4];
    for (int i = 0; i < 3; ++i) ub[i] = R2[((code - 7) % 3) + i * 4];
    dLineClosestApproach(pa, ua, pb, ub, &alpha, &beta);
    for (int i = 0; i < 3; ++i) pa[i] += ua[i] * alpha;
    for (int i = 0; i < 3; ++i) pb[i] += ub[i] * beta;

    for (int i = 0; i < 3; ++i) contact[0].pos[i] = REAL(0.5) * (pa[i] + pb[i]);
    contact[0].depth = *depth;
    *return_code = code;
    return 1;
  }

  // Face against something. The reference face belongs to box a (the one whose axis was chosen), the
  // incident face to box b; normal2 points out of the reference face towards b.
  const dReal *Ra, *Rb, *pa, *pb, *Sa, *Sb;
  if (code <= 3) {
    Ra = R1;
    Rb = R2;
    pa = p1;
    pb = p2;
    Sa = A;
    Sb = B;
  } else {
    Ra = R2;
    Rb = R1;
    pa = p2;
    pb = p1;
    Sa = B;
    Sb = A;
  }

  dVector3 normal2, nr, anr;
  if (code <= 3) {
    dCopyVector3(normal2, normal);
  } else {
    normal2[0] = -normal[0];
    normal2[1] = -normal[1];
    normal2[2] = -normal[2];
  }
  dMULTIPLY1_331(nr, Rb, normal2);
  anr[0] = dFabs(nr[0]);
  anr[1] = dFabs(nr[1]);
  anr[2] = dFabs(nr[2]);

  // The incident face: the face of b whose axis is most nearly along normal2.
  int lanr, a1, a2;
  if (anr[1] > anr[0]) {
    if (anr[1] > anr[2]) {
      a1 = 0;
      lanr = 1;
      a2 = 2;
    } else {
      a1 = 0;
      a2 = 1;
      lanr = 2;
    }
  } else {
    if (anr[0] > anr[2]) {
      lanr = 0;
      a1 = 1;
      a2 = 2;
    } else {
      a1 = 0;
      a2 = 1;
      lanr = 2;
    }
  }

  // Centre of the incident face, relative to pa.
  dVector3 center;
  if (nr[lanr] < 0) {
    for (int i = 0; i < 3; ++i) center[i] = pb[i] - pa[i] + Sb[lanr] * Rb[i * 4 + lanr];
  } else {
    for (int i = 0; i < 3; ++i) center[i] = pb[i] - pa[i] - Sb[lanr] * Rb[i * 4 + lanr];
  }

  int codeN, code1, code2;
  if (code <= 3)
    codeN = code - 1;
  else
    codeN = code - 4;
  if (codeN == 0) {
    code1 = 1;
    code2 = 2;
  } else if (codeN == 1) {
    code1 = 0;
    code2 = 2;
  } else {
    code1 = 0;
    code2 = 1;
  }

  // The incident face's corners in the reference face's 2-D frame (axes code1, code2 of a).
  dReal quad[8];
  const dReal c1 = dDOT14(center, Ra + code1);
  const dReal c2 = dDOT14(center, Ra + code2);
  dReal m11 = dDOT44(Ra + code1, Rb + a1);
  dReal m12 = dDOT44(Ra + code1, Rb + a2);
  dReal m21 = dDOT44(Ra + code2, Rb + a1);
  dReal m22 = dDOT44(Ra + code2, Rb + a2);
  {
    const dReal k1 = m11 * Sb[a1];
    const dReal k2 = m21 * Sb[a1];
    const dReal k3 = m12 * Sb[a2];
    const dReal k4 = m22 * Sb[a2];
    quad[0] = c1 - k1 - k3;
    quad[1] = c2 - k2 - k4;
    quad[2] = c1 - k1 + k3;
    quad[3] = c2 - k2 + k4;
    quad[4] = c1 + k1 + k3;
    quad[5] = c2 + k2 + k4;
    quad[6] = c1 + k1 - k3;
    quad[7] = c2 + k2 - k4;
  }

  dReal rect[2];
  rect[0] = Sa[code1];
  rect[1] = Sa[code2];

  dReal ret[16];
  const int n = intersectRectQuad(rect, quad, ret);
  if (n < 1) return 0;

  // Back from the 2-D frame to points on the incident face (inverting the 2x2 projection m), and their
  // depths below the reference face. Points above it are dropped.
  dReal point[3 * 8];
  dReal dep[8];
  const dReal det1 = dRecip(m11 * m22 - m12 * m21);
  m11 *= det1;
  m12 *= det1;
  m21 *= det1;
  m22 *= det1;
  const dReal u0 = Rb[a1], u1 = Rb[4 + a1], u2 = Rb[8 + a1];  // the incident face's axes a1 and a2
  const dReal v0 = Rb[a2], v1 = Rb[4 + a2], v2 = Rb[8 + a2];
  const dReal reference = Sa[codeN];
  int cnum = 0;
  for (int j = 0; j < n; ++j) {
    const dReal k1 = m22 * (ret[j * 2] - c1) - m12 * (ret[j * 2 + 1] - c2);
    const dReal k2 = -m21 * (ret[j * 2] - c1) + m11 * (ret[j * 2 + 1] - c2);
    const dReal x = center[0] + k1 * u0 + k2 * v0;
    const dReal y = center[1] + k1 * u1 + k2 * v1;
    const dReal z = center[2] + k1 * u2 + k2 * v2;
    point[cnum * 3] = x;
    point[cnum * 3 + 1] = y;
    point[cnum * 3 + 2] = z;
    dep[cnum] = reference - (normal2[0] * x + normal2[1] * y + normal2[2] * z);
    if (dep[cnum] >= 0) {
      ret[cnum * 2] = ret[j * 2];
      ret[cnum * 2 + 1] = ret[j * 2 + 1];
      ++cnum;
      if ((flags & CONTACTS_UNIMPORTANT) && cnum >= (flags & NUMC_MASK)) break;
    }
  }
  if (cnum < 1) return 0;

  int maxc = flags & NUMC_MASK;
  if (maxc > cnum) maxc = cnum;
  if (maxc < 1) maxc = 1;

  if (cnum <= maxc) {
    for (int j = 0; j < cnum; ++j) {
      dContactGeom *con = contactAt(contact, j, skip);
      for (int i = 0; i < 3; ++i) con->pos[i] = point[j * 3 + i] + pa[i];
      con->depth = dep[j];
    }
  } else {
    dIASSERT(!(flags & CONTACTS_UNIMPORTANT));
    // Keep the deepest point and spread the rest around the clipped polygon.
    int i1 = 0;
    dReal maxdepth = dep[0];
    for (int i = 1; i < cnum; ++i) {
      if (dep[i] > maxdepth) {
        maxdepth = dep[i];
        i1 = i;
      }
    }
    int iret[8];
    cullPoints(cnum, ret, maxc, i1, iret);
    for (int j = 0; j < maxc; ++j) {
      dContactGeom *con = contactAt(contact, j, skip);
      for (int i = 0; i < 3; ++i) con->pos[i] = point[iret[j] * 3 + i] + pa[i];
      con->depth = dep[iret[j]];
    }
    cnum = maxc;
  }

  *return_code = code;
  return cnum;
}

int dCollideBoxBox(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  dIASSERT(skip >= (int)sizeof(dContactGeom));
  dIASSERT(o1->type == dBoxClass);
  dIASSERT(o2->type == dBoxClass);
  dIASSERT((flags & NUMC_MASK) >= 1);

  const dxBox *b1 = static_cast<dxBox *>(o1);
  const dxBox *b2 = static_cast<dxBox *>(o2);
  dVector3 normal;
  dReal depth;
  int code;
  const int num = dBoxBox(o1->final_posr->pos, o1->final_posr->R, b1->side, o2->final_posr->pos,
                          o2->final_posr->R, b2->side, normal, &depth, &code, flags, contact, skip);
  for (int i = 0; i < num; ++i) {
    dContactGeom *con = contactAt(contact, i, skip);
    con->normal[0] = -normal[0];
    con->normal[1] = -normal[1];
    con->normal[2] = -normal[2];
    setContactGeoms(con, o1, o2);
  }
  return num;
}

// ---- Box-plane ---------------------------------------------------------------------------------------------

// With Q_i = n.(box axis i), corner offsets along the normal are +-side_i*Q_i/2, so the deepest corner lies
// at depth d - n.pos + sum_i |side_i*Q_i|/2. Its neighbours along edge i are B_i = |side_i*Q_i| shallower.
int dCollideBoxPlane(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  dIASSERT(skip >= (int)sizeof(dContactGeom));
  dIASSERT(o1->type == dBoxClass);
  dIASSERT(o2->type == dPlaneClass);
  dIASSERT((flags & NUMC_MASK) >= 1);

  const dxBox *box = static_cast<dxBox *>(o1);
  const dxPlane *plane = static_cast<dxPlane *>(o2);
  const dReal *R = o1->final_posr->R;
  const dReal *pos = o1->final_posr->pos;
  const dReal *n = plane->p;
  const dReal *side = box->side;

  dReal A[3], B[3];
  for (int i = 0; i < 3; ++i) {
    const dReal Q = dDOT14(n, R + i);
    A[i] = side[i] * Q;
    B[i] = dFabs(A[i]);
  }

  const dReal depth = plane->p[3] + REAL(0.5) * (B[0] + B[1] + B[2]) - dDOT(n, pos);
  if (depth < 0) return 0;

  int maxc = flags & NUMC_MASK;
  if (maxc > 4) maxc = 4;

  // The deepest corner: each half-axis taken against the normal.
  dVector3 corner;
  dCopyVector3(corner, pos);
  for (int i = 0; i < 3; ++i) {
    const dReal k = (A[i] > 0 ? REAL(-0.5) : REAL(0.5)) * side[i];
    corner[0] += k * R[i];
    corner[1] += k * R[4 + i];
    corner[2] += k * R[8 + i];
  }

  dCopyVector3(contact->pos, corner);
  dCopyVector3(contact->normal, n);
  contact->depth = depth;
  setContactGeoms(contact, o1, o2);
  int count = 1;
  if (maxc == 1) return count;

  // The two edges from the deepest corner that climb least along the normal.
  int edges[2];
  if (B[0] < B[1]) {
    edges[0] = B[2] < B[0] ? 2 : 0;
  } else {
    edges[0] = B[2] < B[1] ? 2 : 1;
  }
  if (edges[0] == 0)
    edges[1] = B[1] < B[2] ? 1 : 2;
  else if (edges[0] == 2)
    edges[1] = B[0] < B[1] ? 0 : 1;
  else
    edges[1] = B[0] < B[2] ? 0 : 2;

  // Each neighbour corner lies one edge from the deepest corner, so its depth is B_k less. The edges come in
  // order of increasing B, so once a neighbour is above the plane the next one is too.
  const int neighbours = maxc - 1 < 2 ? maxc - 1 : 2;
  for (int e = 0; e < neighbours; ++e) {
    const int k = edges[e];
    const dReal cornerDepth = depth - B[k];
    if (cornerDepth < 0) break;
    const dReal step = (A[k] > 0 ? REAL(1.0) : REAL(-1.0)) * side[k];
    dContactGeom *con = contactAt(contact, count, skip);
    con->pos[0] = corner[0] + step * R[k];
    con->pos[1] = corner[1] + step * R[4 + k];
    con->pos[2] = corner[2] + step * R[8 + k];
    dCopyVector3(con->normal, n);
    con->depth = cornerDepth;
    setContactGeoms(con, o1, o2);
    ++count;
  }

  // The corner across the face spanned by those two edges, when it touches too: a box lying flat stands on
  // all four corners of its face instead of on a triangle whose edge passes under its centre of mass.
  if (maxc == 4 && count == 3) {
    const int k0 = edges[0], k1 = edges[1];
    const dReal cornerDepth = depth - B[k0] - B[k1];
    if (cornerDepth >= 0) {
      const dReal step0 = (A[k0] > 0 ? REAL(1.0) : REAL(-1.0)) * side[k0];
      const dReal step1 = (A[k1] > 0 ? REAL(1.0) : REAL(-1.0)) * side[k1];
      dContactGeom *con = contactAt(contact, count, skip);
      for (int r = 0; r < 3; ++r) con->pos[r] = corner[r] + step0 * R[4 * r + k0] + step1 * R[4 * r + k1];
      dCopyVector3(con->normal, n);
      con->depth = cornerDepth;
      setContactGeoms(con, o1, o2);
      ++count;
    }
  }
  return count;
}
