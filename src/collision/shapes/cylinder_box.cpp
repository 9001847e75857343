// The cylinder-box collider: a separating-axis search over the box's faces and edges against the cylinder's
// axis, side and cap rims, then either the cylinder's side line clipped to the box or a box face clipped to
// a cap.
#include <kyn/kynmath.h>

#include "collision/contact_geometry.h"
#include "collision/shapes/box.h"
#include "collision/shapes/cylinder.h"
#include "core/report.h"
#include "world/records.h"

namespace {

constexpr int MAX_CYLBOX_CLIP_POINTS = 16;  // room of each clipping buffer
constexpr int nCYLINDER_AXIS = 2;           // the cylinder's axis is its local z axis
constexpr int nCYLINDER_SEGMENT = 8;        // sides of the octagon standing in for a cap's circle

// Working record of one cylinder-box collision, on the collider's stack.
struct sCylinderBoxData {
  dMatrix3 m_mCylinderRot;
  dVector3 m_vCylinderPos;
  dVector3 m_vCylinderAxis;
  dReal m_fCylinderRadius;
  dReal m_fCylinderSize;
  dReal m_avCylinderNormals[nCYLINDER_SEGMENT][4];  // in-plane directions of the cap octagon, cylinder frame

  dMatrix3 m_mBoxRot;
  dVector3 m_vBoxPos;
  dVector3 m_vBoxHalfSize;
  dReal m_avBoxVertices[8][4];  // world corners

  dVector3 m_vDiff;    // cylinder centre - box centre
  dVector3 m_vNormal;  // best axis, pointing from the cylinder towards the box
  dReal m_fBestDepth;
  dReal m_fBestrb;     // the box's projected radius on the best axis
  dReal m_fBestrc;     // the cylinder's projected radius on the best axis
  int m_iBestAxis;     // 1-39, 0 while none

  dVector3 m_vEp0, m_vEp1;  // clipped side line of the cylinder
  dReal m_fDepth0, m_fDepth1;

  dGeomID m_gBox, m_gCylinder;
  dContactGeom *m_gContact;
  int m_iFlags;
  int m_iSkip;
  int m_nContacts;

  sCylinderBoxData(dxGeom *cylinder, dxGeom *box, int flags, dContactGeom *contact, int skip)
      : m_gBox(box), m_gCylinder(cylinder), m_gContact(contact), m_iFlags(flags), m_iSkip(skip) {}

  void _cldInitCylinderBox();
  int _cldTestAxis(dVector3 &vInputNormal, int iAxis);
  int _cldTestEdgeCircleAxis(const dVector3 &vCenterPoint, const dVector3 &vVx0, const dVector3 &vVx1, int iEdgeAxis,
                             int iAxis);
  int _cldTestSeparatingAxes();
  int _cldRefineBestAxis();
  int _cldClipCylinderToBox();
  void _cldClipBoxToCylinder();
  int PerformCollisionChecking();
  void addContact(const dReal *pos, dReal depth);
  void addSupportContact();
};

inline void rotationColumn(dReal *out, const dReal *R, int j) {
  out[0] = R[j];
  out[1] = R[4 + j];
  out[2] = R[8 + j];
  out[3] = 0;
}

// Inverse of a rotation matrix by cofactors; a nearly singular matrix gives the identity.
void invertByCofactors(dMatrix3 out, const dMatrix3 m) {
  const dReal c00 = m[5] * m[10] - m[6] * m[9];
  const dReal c01 = m[6] * m[8] - m[4] * m[10];
  const dReal c02 = m[4] * m[9] - m[5] * m[8];
  const dReal det = m[0] * c00 + m[1] * c01 + m[2] * c02;
  if (dFabs(det) < REAL(0.0005)) {
    for (int i = 0; i < 12; ++i) out[i] = (i % 5 == 0) ? REAL(1.0) : REAL(0.0);
    return;
  }
  const dReal inv = REAL(1.0) / det;
  out[0] = c00 * inv;
  out[4] = c01 * inv;
  out[8] = c02 * inv;
  out[1] = (m[2] * m[9] - m[1] * m[10]) * inv;
  out[5] = (m[0] * m[10] - m[2] * m[8]) * inv;
  out[9] = (m[1] * m[8] - m[0] * m[9]) * inv;
  out[2] = (m[1] * m[6] - m[2] * m[5]) * inv;
  out[6] = (m[2] * m[4] - m[0] * m[6]) * inv;
  out[10] = (m[0] * m[5] - m[1] * m[4]) * inv;
  out[3] = out[7] = out[11] = 0;
}

void sCylinderBoxData::_cldInitCylinderBox() {
  const dReal *cylR = m_gCylinder->final_posr->R;
  const dReal *boxR = m_gBox->final_posr->R;
  for (int i = 0; i < 12; ++i) {
    m_mCylinderRot[i] = cylR[i];
    m_mBoxRot[i] = boxR[i];
  }
  dCopyVector3(m_vCylinderPos, m_gCylinder->final_posr->pos);
  dCopyVector3(m_vBoxPos, m_gBox->final_posr->pos);
  rotationColumn(m_vCylinderAxis, m_mCylinderRot, nCYLINDER_AXIS);

  const dxCylinder *cylinder = static_cast<const dxCylinder *>(m_gCylinder);
  m_fCylinderRadius = cylinder->radius;
  m_fCylinderSize = cylinder->lz;
  const dxBox *box = static_cast<const dxBox *>(m_gBox);
  for (int i = 0; i < 3; ++i) m_vBoxHalfSize[i] = box->side[i] * REAL(0.5);
  m_vBoxHalfSize[3] = 0;

  const dReal hx = m_vBoxHalfSize[0], hy = m_vBoxHalfSize[1], hz = m_vBoxHalfSize[2];
  const dReal local[8][3] = {{-hx, hy, -hz}, {hx, hy, -hz}, {-hx, -hy, -hz}, {hx, -hy, -hz},
                             {hx, hy, hz},   {hx, -hy, hz}, {-hx, -hy, hz}, {-hx, hy, hz}};
  for (int v = 0; v < 8; ++v) {
    dMULTIPLY0_331(m_avBoxVertices[v], m_mBoxRot, local[v]);
    dAddVectors3(m_avBoxVertices[v], m_avBoxVertices[v], m_vBoxPos);
    m_avBoxVertices[v][3] = 0;
  }

  dSubtractVectors3(m_vDiff, m_vCylinderPos, m_vBoxPos);
  m_vDiff[3] = 0;
  m_vNormal[0] = m_vNormal[1] = m_vNormal[2] = m_vNormal[3] = 0;
  m_fBestDepth = dInfinity;
  m_fBestrb = 0;
  m_fBestrc = 0;
  m_iBestAxis = 0;
  m_nContacts = 0;

  // theta_k = pi/8 + k*pi/4: the octagon's sides face these directions; each normal points inwards.
  const dReal step = REAL(M_PI) / 4;
  for (int k = 0; k < nCYLINDER_SEGMENT; ++k) {
    const dReal theta = REAL(M_PI) / 8 + dReal(k) * step;
    m_avCylinderNormals[k][0] = -dCos(theta);
    m_avCylinderNormals[k][1] = -dSin(theta);
    m_avCylinderNormals[k][2] = 0;
    m_avCylinderNormals[k][3] = 0;
  }
}

// Projected radii on the unit axis n: the cylinder's |n.a|*L/2 + r*|n x a|, the box's sum_i |n.u_i|*h_i. The
// two overlap on n by rc + rb - |n.(cylinder centre - box centre)|. Returns 0 when n separates them, else
// records n if it overlaps less than every axis so far.
// Every term scales with |n|, so the separation test and the comparison with the best overlap are made on
// the axis as given (the latter squared, against best^2*|n|^2), and only an axis that is kept is normalised.
// The sine is |n x a| rather than sqrt(1 - cosine^2), which near an axis-aligned normal would turn the
// cosine's rounding into an error of up to 3e-4 of the radius.
int sCylinderBoxData::_cldTestAxis(dVector3 &vInputNormal, int iAxis) {
  const dReal lengthSquare = dVector3LengthSquare(vInputNormal);
  if (lengthSquare < REAL(1e-5) * REAL(1e-5)) return 1;

  const dReal cosine = dDOT(vInputNormal, m_vCylinderAxis);
  dVector3 vCross;
  dCalcVectorCross3(vCross, vInputNormal, m_vCylinderAxis);
  const dReal sine = dVector3Length(vCross);
  const dReal rc = dFabs(cosine * m_fCylinderSize * REAL(0.5)) + m_fCylinderRadius * sine;
  const dReal rb = dFabs(dDOT14(vInputNormal, m_mBoxRot + 0)) * m_vBoxHalfSize[0] +
                   dFabs(dDOT14(vInputNormal, m_mBoxRot + 1)) * m_vBoxHalfSize[1] +
                   dFabs(dDOT14(vInputNormal, m_mBoxRot + 2)) * m_vBoxHalfSize[2];

  const dReal fd = dDOT(vInputNormal, m_vDiff);
  const dReal fdAbs = dFabs(fd);
  if (fdAbs > rc + rb) return 0;

  const dReal depth = rc + rb - fdAbs;
  if (depth * depth < m_fBestDepth * m_fBestDepth * lengthSquare) {
    const dReal inverseLength = dRecipSqrt(lengthSquare);
    m_fBestDepth = depth * inverseLength;
    m_iBestAxis = iAxis;
    m_fBestrb = rb * inverseLength;
    m_fBestrc = rc * inverseLength;
    const dReal k = fd > 0 ? -inverseLength : inverseLength;
    m_vNormal[0] = vInputNormal[0] * k;
    m_vNormal[1] = vInputNormal[1] * k;
    m_vNormal[2] = vInputNormal[2] * k;
  }
  return 1;
}

// A box edge against a cap's circle: where the edge's line crosses the cap plane, the circle's tangent
// direction there is t = (cap centre - p) x a, and the candidate axis is t x edge direction.
// Every box edge runs along one of the box's axes (iEdgeAxis) over the full side, which gives its direction
// without a normalisation.
int sCylinderBoxData::_cldTestEdgeCircleAxis(const dVector3 &vCenterPoint, const dVector3 &vVx0, const dVector3 &vVx1,
                                             int iEdgeAxis, int iAxis) {
  const dReal edgeLength = 2 * m_vBoxHalfSize[iEdgeAxis];
  if (!(edgeLength > 0)) return 1;
  dVector3 vDirEdge;
  dSubtractVectors3(vDirEdge, vVx1, vVx0);
  dScaleVector3(vDirEdge, REAL(1.0) / edgeLength);
  const dReal fdot = dDOT(vDirEdge, m_vCylinderAxis);

  dVector3 vTemp, vTangent, vAxis;
  dReal t = REAL(0.5) * edgeLength;
  if (dFabs(fdot) >= REAL(1e-5)) {
    dSubtractVectors3(vTemp, vCenterPoint, vVx0);
    t = dDOT(vTemp, m_vCylinderAxis) / fdot;
    dVector3 vPnt;
    dAddScaledVector3(vPnt, vVx0, vDirEdge, t);
    dSubtractVectors3(vTemp, vCenterPoint, vPnt);
    dCalcVectorCross3(vTangent, vTemp, m_vCylinderAxis);
    dCalcVectorCross3(vAxis, vTangent, vDirEdge);
    vAxis[3] = 0;
    if (!_cldTestAxis(vAxis, iAxis)) return 0;
  }

  // Where the edge's line crosses the cap plane is not where the edge passes closest to the rim, which is
  // what the axis should stand for. A few rounds of alternating projection (rim point nearest the edge
  // point, edge point nearest that rim point) find that pair; the axis across the edge and the rim's
  // tangent there is tested as well.
  // That axis can only be the least overlap when the edge passes within about that overlap of the rim. Every
  // point x is at least | |x - c| - r | from a rim of radius r about c, so an edge whose nearest point to the
  // cap centre is beyond r + 2*best, or whose far end is within r - 2*best of it, is left out (compared
  // squared).
  {
    dVector3 vFromV0;
    dSubtractVectors3(vFromV0, vCenterPoint, vVx0);
    dReal nearestT = dDOT(vFromV0, vDirEdge);
    if (nearestT < 0) nearestT = 0;
    if (nearestT > edgeLength) nearestT = edgeLength;
    dVector3 vNearest;
    dAddScaledVector3(vNearest, vVx0, vDirEdge, nearestT);
    const dReal slack = 2 * m_fBestDepth;
    const dReal outer = m_fCylinderRadius + slack;
    dVector3 vGap;
    dSubtractVectors3(vGap, vNearest, vCenterPoint);
    if (dVector3LengthSquare(vGap) > outer * outer) return 1;
    const dReal inner = m_fCylinderRadius - slack;
    if (inner > 0) {
      dVector3 vFromV1;
      dSubtractVectors3(vFromV1, vCenterPoint, vVx1);
      if (dVector3LengthSquare(vFromV0) < inner * inner && dVector3LengthSquare(vFromV1) < inner * inner) return 1;
    }
  }
  if (t < 0) t = 0;
  if (t > edgeLength) t = edgeLength;
  dVector3 vRim;
  for (int round = 0; round < 3; ++round) {
    dVector3 vPnt, vAcross;
    dAddScaledVector3(vPnt, vVx0, vDirEdge, t);
    dSubtractVectors3(vTemp, vPnt, vCenterPoint);
    const dReal along = dDOT(vTemp, m_vCylinderAxis);
    for (int i = 0; i < 3; ++i) vAcross[i] = vTemp[i] - along * m_vCylinderAxis[i];
    const dReal acrossSquare = dVector3LengthSquare(vAcross);
    if (!(acrossSquare > REAL(1e-20))) return 1;  // the edge point is on the axis: every rim point is as near
    dAddScaledVector3(vRim, vCenterPoint, vAcross, m_fCylinderRadius * dRecipSqrt(acrossSquare));
    dSubtractVectors3(vTemp, vRim, vVx0);
    t = dDOT(vTemp, vDirEdge);
    if (t < 0) t = 0;
    if (t > edgeLength) t = edgeLength;
  }
  dSubtractVectors3(vTemp, vCenterPoint, vRim);
  dCalcVectorCross3(vTangent, vTemp, m_vCylinderAxis);
  dCalcVectorCross3(vAxis, vTangent, vDirEdge);
  vAxis[3] = 0;
  return _cldTestAxis(vAxis, iAxis);
}

int sCylinderBoxData::_cldTestSeparatingAxes() {
  dVector3 vAxis;
  int iAxis = 0;

  // The box's face normals.
  for (int i = 0; i < 3; ++i) {
    rotationColumn(vAxis, m_mBoxRot, i);
    if (!_cldTestAxis(vAxis, ++iAxis)) return 0;
  }
  // The cylinder's axis (its caps).
  dCopyVector3(vAxis, m_vCylinderAxis);
  vAxis[3] = 0;
  if (!_cldTestAxis(vAxis, ++iAxis)) return 0;

  // The cylinder's side lines against the box's edges.
  for (int i = 0; i < 3; ++i) {
    dVector3 boxAxis;
    rotationColumn(boxAxis, m_mBoxRot, i);
    dCalcVectorCross3(vAxis, m_vCylinderAxis, boxAxis);
    vAxis[3] = 0;
    ++iAxis;
    if (dVector3LengthSquare(vAxis) > REAL(1e-6) && !_cldTestAxis(vAxis, iAxis)) return 0;
  }

  // The side against each box corner: a x (a x (v - c)) is minus the corner's offset across the axis.
  for (int v = 0; v < 8; ++v) {
    dVector3 vTemp1, vTemp2;
    dSubtractVectors3(vTemp1, m_avBoxVertices[v], m_vCylinderPos);
    dCalcVectorCross3(vTemp2, m_vCylinderAxis, vTemp1);
    dCalcVectorCross3(vAxis, m_vCylinderAxis, vTemp2);
    vAxis[3] = 0;
    ++iAxis;
    if (dVector3LengthSquare(vAxis) > REAL(1e-6) && !_cldTestAxis(vAxis, iAxis)) return 0;
  }

  // The box's twelve edges against the top cap's circle, then the bottom's.
  // Vertex pairs and the box axis each edge runs along.
  static const int edges[12][3] = {{1, 0, 0}, {1, 3, 1}, {2, 3, 0}, {2, 0, 1}, {4, 1, 2}, {4, 7, 0},
                                   {0, 7, 2}, {5, 3, 2}, {5, 6, 0}, {2, 6, 2}, {4, 5, 1}, {6, 7, 1}};
  for (int cap = 0; cap < 2; ++cap) {
    dVector3 vCapCenter;
    const dReal offset = (cap == 0 ? REAL(0.5) : -REAL(0.5)) * m_fCylinderSize;
    dAddScaledVector3(vCapCenter, m_vCylinderPos, m_vCylinderAxis, offset);
    vCapCenter[3] = 0;
    for (const auto &edge : edges) {
      dVector3 v0, v1;
      dCopyVector3(v0, m_avBoxVertices[edge[0]]);
      dCopyVector3(v1, m_avBoxVertices[edge[1]]);
      v0[3] = v1[3] = 0;
      if (!_cldTestEdgeCircleAxis(vCapCenter, v0, v1, edge[2], ++iAxis)) return 0;
    }
  }

  // Each box corner against each cap's rim: the direction from the rim point nearest the corner to it.
  for (int cap = 0; cap < 2; ++cap) {
    dVector3 vCapCenter;
    const dReal offset = (cap == 0 ? REAL(0.5) : -REAL(0.5)) * m_fCylinderSize;
    dAddScaledVector3(vCapCenter, m_vCylinderPos, m_vCylinderAxis, offset);
    for (int v = 0; v < 8; ++v) {
      ++iAxis;
      dVector3 fromCap, across;
      dSubtractVectors3(fromCap, m_avBoxVertices[v], vCapCenter);
      const dReal along = dDOT(fromCap, m_vCylinderAxis);
      for (int i = 0; i < 3; ++i) across[i] = fromCap[i] - along * m_vCylinderAxis[i];
      const dReal acrossSquare = dVector3LengthSquare(across);
      if (!(acrossSquare > REAL(1e-20))) continue;  // a corner on the axis: the cap's axis covers it
      const dReal k = m_fCylinderRadius * dRecipSqrt(acrossSquare);
      for (int i = 0; i < 3; ++i) vAxis[i] = fromCap[i] - k * across[i];
      vAxis[3] = 0;
      if (!_cldTestAxis(vAxis, iAxis)) return 0;
    }
  }
  return 1;
}

// The candidate axes stand for the shapes' feature pairs; for a box edge against a cap's rim the candidate
// is built at the point where the edge's line crosses the cap plane, which is not where the two come
// closest, so the overlap found there can exceed the least one. A pattern search over nearby directions
// (tilting the best axis by a shrinking step towards eight directions across it) walks down to the true
// minimum; at a face's normal, where the overlap has a kink, no tilt improves and the axis stays. Returns 0
// when a direction on the way separates the shapes.
int sCylinderBoxData::_cldRefineBestAxis() {
  for (dReal step = REAL(0.05); step > REAL(1e-3); step *= REAL(0.5)) {
    for (int round = 0; round < 2; ++round) {
      dVector3 t1, t2;
      dPlaneSpace(m_vNormal, t1, t2);
      const dReal before = m_fBestDepth;
      // Eight directions across the axis, 45 degrees apart, so that a valley along a kink is followed too.
      static const dReal tilt[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1},
                                       {REAL(0.7071), REAL(0.7071)}, {-REAL(0.7071), -REAL(0.7071)},
                                       {REAL(0.7071), -REAL(0.7071)}, {-REAL(0.7071), REAL(0.7071)}};
      for (const auto &w : tilt) {
        dVector3 trial;
        for (int i = 0; i < 3; ++i) trial[i] = m_vNormal[i] + step * (w[0] * t1[i] + w[1] * t2[i]);
        trial[3] = 0;
        if (!_cldTestAxis(trial, m_iBestAxis)) return 0;
      }
      if (!(m_fBestDepth < before)) break;
    }
  }
  return 1;
}

void sCylinderBoxData::addContact(const dReal *pos, dReal depth) {
  dContactGeom *c = contactAt(m_gContact, m_nContacts, m_iSkip);
  dCopyVector3(c->pos, pos);
  c->normal[0] = -m_vNormal[0];
  c->normal[1] = -m_vNormal[1];
  c->normal[2] = -m_vNormal[2];
  c->depth = depth;
  setContactGeoms(c, m_gCylinder, m_gBox);
  ++m_nContacts;
}

// The cylinder's point farthest along the normal - on the rim of the cap facing the box, in the direction of
// the normal's part across the axis - is where it reaches deepest into the box, by the best axis' overlap.
void sCylinderBoxData::addSupportContact() {
  const dReal along = dDOT(m_vNormal, m_vCylinderAxis);
  dVector3 across;
  for (int i = 0; i < 3; ++i) across[i] = m_vNormal[i] - along * m_vCylinderAxis[i];
  across[3] = 0;
  const dReal capSide = along > 0 ? REAL(0.5) : -REAL(0.5);
  dVector3 point;
  dAddScaledVector3(point, m_vCylinderPos, m_vCylinderAxis, capSide * m_fCylinderSize);
  if (dSafeNormalize3(across)) dAddScaledVector3(point, point, across, m_fCylinderRadius);
  addContact(point, m_fBestDepth);
}

// The side line of the cylinder nearest the box, clipped to the box's three slabs. Its end points lie
// rb + (p - box centre).n deep along n.
int sCylinderBoxData::_cldClipCylinderToBox() {
  dIASSERT(m_nContacts != (m_iFlags & NUMC_MASK));

  dVector3 vN;
  const dReal along = dDOT(m_vNormal, m_vCylinderAxis);
  for (int i = 0; i < 3; ++i) vN[i] = m_vNormal[i] - along * m_vCylinderAxis[i];
  vN[3] = 0;
  _dNormalize3(vN);

  const dReal half = m_fCylinderSize * REAL(0.5);
  for (int i = 0; i < 3; ++i) {
    const dReal side = m_vCylinderPos[i] + m_fCylinderRadius * vN[i] - m_vBoxPos[i];
    m_vEp0[i] = side + m_vCylinderAxis[i] * half;
    m_vEp1[i] = side - m_vCylinderAxis[i] * half;
  }
  m_vEp0[3] = m_vEp1[3] = 0;

  for (int sign = 1; sign >= -1; sign -= 2) {
    for (int i = 0; i < 3; ++i) {
      dVector4 plane;
      for (int j = 0; j < 3; ++j) plane[j] = dReal(sign) * m_mBoxRot[4 * j + i];
      plane[3] = m_vBoxHalfSize[i];
      if (!dClipEdgeToPlane(m_vEp0, m_vEp1, plane)) return 0;
    }
  }

  m_fDepth0 = m_fBestrb + dDOT(m_vEp0, m_vNormal);
  m_fDepth1 = m_fBestrb + dDOT(m_vEp1, m_vNormal);
  if (m_fDepth0 < 0) m_fDepth0 = 0;
  if (m_fDepth1 < 0) m_fDepth1 = 0;

  dVector3 world;
  dAddVectors3(world, m_vEp0, m_vBoxPos);
  addContact(world, m_fDepth0);
  if (m_nContacts < (m_iFlags & NUMC_MASK)) {
    dAddVectors3(world, m_vEp1, m_vBoxPos);
    addContact(world, m_fDepth1);
  }
  return m_nContacts;
}

// The box face facing the cylinder clipped to the nearer cap: first to the cap plane, then to the octagon
// that circumscribes the cap's circle, all in the cylinder's frame with the cap centre as origin.
void sCylinderBoxData::_cldClipBoxToCylinder() {
  dIASSERT(m_nContacts != (m_iFlags & NUMC_MASK));

  dVector3 vCylinderCirclePos, vCylinderCircleNormal_Rel;
  const dReal half = m_fCylinderSize * REAL(0.5);
  if (dDOT(m_vCylinderAxis, m_vNormal) > 0) {
    dAddScaledVector3(vCylinderCirclePos, m_vCylinderPos, m_vCylinderAxis, half);
    vCylinderCircleNormal_Rel[0] = 0;
    vCylinderCircleNormal_Rel[1] = 0;
    vCylinderCircleNormal_Rel[2] = -1;
  } else {
    dAddScaledVector3(vCylinderCirclePos, m_vCylinderPos, m_vCylinderAxis, -half);
    vCylinderCircleNormal_Rel[0] = 0;
    vCylinderCircleNormal_Rel[1] = 0;
    vCylinderCircleNormal_Rel[2] = 1;
  }
  vCylinderCirclePos[3] = vCylinderCircleNormal_Rel[3] = 0;

  // The incident face: the box axis most nearly along the normal, on the side facing the cylinder.
  dMatrix3 mBoxInv;
  invertByCofactors(mBoxInv, m_mBoxRot);
  dVector3 vNr;
  dMULTIPLY0_331(vNr, mBoxInv, m_vNormal);
  const dReal x = dFabs(vNr[0]), y = dFabs(vNr[1]), z = dFabs(vNr[2]);
  int iB0, iB1, iB2;
  if (y > x) {
    if (x > z) {
      iB0 = 1, iB1 = 0, iB2 = 2;
    } else if (y > z) {
      iB0 = 1, iB1 = 2, iB2 = 0;
    } else {
      iB0 = 2, iB1 = 1, iB2 = 0;
    }
  } else {
    if (y > z) {
      iB0 = 0, iB1 = 1, iB2 = 2;
    } else if (x > z) {
      iB0 = 0, iB1 = 2, iB2 = 1;
    } else {
      iB0 = 2, iB1 = 0, iB2 = 1;
    }
  }

  dVector3 vCenter, axis0, axis1, axis2;
  rotationColumn(axis0, m_mBoxRot, iB0);
  rotationColumn(axis1, m_mBoxRot, iB1);
  rotationColumn(axis2, m_mBoxRot, iB2);
  const dReal faceSign = vNr[iB0] > 0 ? -REAL(1.0) : REAL(1.0);
  dAddScaledVector3(vCenter, m_vBoxPos, axis0, faceSign * m_vBoxHalfSize[iB0]);

  dVector3 A1, A2;
  for (int i = 0; i < 3; ++i) {
    A1[i] = m_vBoxHalfSize[iB1] * axis1[i];
    A2[i] = m_vBoxHalfSize[iB2] * axis2[i];
  }
  const dReal corners[4][2] = {{1, -1}, {-1, -1}, {-1, 1}, {1, 1}};

  dMatrix3 mCylinderInv;
  invertByCofactors(mCylinderInv, m_mCylinderRot);
  dVector3 avPoints[4];
  for (int k = 0; k < 4; ++k) {
    dVector3 world;
    for (int i = 0; i < 3; ++i)
      world[i] = vCenter[i] + corners[k][0] * A1[i] + corners[k][1] * A2[i] - vCylinderCirclePos[i];
    world[3] = 0;
    dMULTIPLY0_331(avPoints[k], mCylinderInv, world);
    avPoints[k][3] = 0;
  }

  dVector3 avTempArray1[MAX_CYLBOX_CLIP_POINTS];
  dVector3 avTempArray2[MAX_CYLBOX_CLIP_POINTS];
  int iTmpCounter1 = 0;
  int iTmpCounter2 = 0;

  dVector4 plPlane = {vCylinderCircleNormal_Rel[0], vCylinderCircleNormal_Rel[1], vCylinderCircleNormal_Rel[2], 0};
  dClipPolyToPlane(avPoints, 4, avTempArray1, iTmpCounter1, plPlane);
  dIASSERT(iTmpCounter1 >= 0 && iTmpCounter1 <= MAX_CYLBOX_CLIP_POINTS);

  // Each clip of a convex polygon by one plane adds at most one vertex: 4 + 1 + 8 stays within the buffers.
  for (int k = 0; k < nCYLINDER_SEGMENT; ++k) {
    dVector4 plane = {m_avCylinderNormals[k][0], m_avCylinderNormals[k][1], m_avCylinderNormals[k][2],
                      m_fCylinderRadius};
    if (k % 2 == 0) {
      dClipPolyToPlane(avTempArray1, iTmpCounter1, avTempArray2, iTmpCounter2, plane);
      dIASSERT(iTmpCounter2 >= 0 && iTmpCounter2 <= MAX_CYLBOX_CLIP_POINTS);
    } else {
      dClipPolyToPlane(avTempArray2, iTmpCounter2, avTempArray1, iTmpCounter1, plane);
      dIASSERT(iTmpCounter1 >= 0 && iTmpCounter1 <= MAX_CYLBOX_CLIP_POINTS);
    }
  }

  // nCYLINDER_SEGMENT is even, so the last clip wrote the first buffer.
  for (int i = 0; i < iTmpCounter1; ++i) {
    dVector3 world;
    dMULTIPLY0_331(world, m_mCylinderRot, avTempArray1[i]);
    dAddVectors3(world, world, vCylinderCirclePos);
    dVector3 fromCentre;
    dSubtractVectors3(fromCentre, world, m_vCylinderPos);
    const dReal depth = m_fBestrc - dDOT(fromCentre, m_vNormal);
    if (depth > 0) {
      addContact(world, depth);
      if (m_nContacts >= (m_iFlags & NUMC_MASK)) break;
    }
  }
}

int sCylinderBoxData::PerformCollisionChecking() {
  _cldInitCylinderBox();
  if (!_cldTestSeparatingAxes()) return 0;
  // Only the rim axes are approximations of the feature pair's direction; the others are exact.
  if (m_iBestAxis >= 16 && !_cldRefineBestAxis()) return 0;
  // Every axis was skipped as degenerate: the box's face axes never are, unless a size or a pose is not a
  // number (an infinite cylinder), and then there is no contact to report.
  if (m_iBestAxis == 0) return 0;
  if (dFabs(dDOT(m_vNormal, m_vCylinderAxis)) < REAL(0.9)) {
    _cldClipCylinderToBox();
  } else {
    _cldClipBoxToCylinder();
  }
  // The clipped points may all lie short of the cylinder's deepest reach along the normal (its nearest side
  // line leaves the box before its rim end, or the box face's deepest corner falls outside the cap): then the
  // contacts would not say how far the shapes overlap. The cylinder's support point carries the full depth,
  // added when there is room, else in place of the last contact.
  dReal deepest = -dInfinity;
  for (int i = 0; i < m_nContacts; ++i) deepest = dMax(deepest, contactAt(m_gContact, i, m_iSkip)->depth);
  if (deepest < m_fBestDepth - REAL(1e-4) * (REAL(1.0) + m_fBestDepth)) {
    if (m_nContacts == (m_iFlags & NUMC_MASK)) --m_nContacts;
    addSupportContact();
  }
  return m_nContacts;
}

}  // namespace

int dCollideCylinderBox(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  dIASSERT(skip >= (int)sizeof(dContactGeom));
  dIASSERT(o1->type == dCylinderClass);
  dIASSERT(o2->type == dBoxClass);
  dIASSERT((flags & NUMC_MASK) >= 1);
  sCylinderBoxData data(o1, o2, flags, contact, skip);
  return data.PerformCollisionChecking();
}
