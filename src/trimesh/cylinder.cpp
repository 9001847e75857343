// Cylinder against trimesh: a separating-axis test of the cylinder against each candidate triangle (its
// normal, the edges, the vertices, the axis and the cap rims), then contacts by clipping the triangle to the
// nearer cap and an octagonal prism about the side (axis nearly along the best axis) or by clipping the side
// line facing the triangle to the triangle's prism.
#include "core/report.h"

#include <cmath>

#include <kyn/kynmath.h>

#include "collision/contact_geometry.h"
#include "collision/shapes/cylinder.h"
#include "trimesh/candidates.h"
#include "trimesh/colliders.h"

namespace {

using kyn::trimesh::sLocalContactData;

// The clip loop in _cldClipCylinderToTriangle alternates between two buffers and reads its result
// from the first, so this count must stay even. _InitCylinderTrimeshData also writes the matching
// eighth-turn step as a literal 8.
constexpr int nCYLINDER_CIRCLE_SEGMENTS = 8;
// Clipping a convex polygon to a plane adds at most one corner, so a triangle cut by the cap plane
// and the eight side planes has at most 3 + 1 + 8 = 12.
constexpr int nMAX_CYLINDER_TRIANGLE_CLIP_POINTS = 12;

// Working state of one collider call. The pose, sizes and running contact count last for the whole
// call, while the best axis, normal and edges are overwritten for each triangle tested.
struct sCylinderTrimeshColliderData {
  dMatrix3 m_mCylinderRot;
  dVector3 m_vCylinderPos;
  dVector3 m_vCylinderAxis;  // third column of the rotation
  dReal m_fCylinderRadius;
  dReal m_fCylinderSize;  // full length
  dReal m_avCylinderNormals[nCYLINDER_CIRCLE_SEGMENTS][4];
  dMatrix3 m_mTrimeshRot;
  dVector3 m_vTrimeshPos;
  // Reset to infinity for each triangle, so the first axis with a finite overlap becomes the best.
  dReal m_fBestDepth;   // least overlap so far
  dReal m_fBestCenter;  // centre distance of the triangle's projection
  dReal m_fBestrt;      // the cylinder's projected half-extent
  // 0 means no axis was accepted. 1 is the triangle normal, 2 to 4 axis cross edge, 11 to 13 the
  // vertices, 14 the cylinder axis, 15 to 17 the top rim and 18 to 20 the bottom rim.
  int m_iBestAxis;
  dVector3 m_vContactNormal;  // from the cylinder towards the triangle
  dVector3 m_vNormal;         // triangle's unit front normal
  // The edges run round the triangle: v0 to v1, v1 to v2, v2 to v0. m_vE1 is filled with the
  // normal in TestOneTriangleVsCylinder, the other two in _cldTestSeparatingAxes.
  dVector3 m_vE0, m_vE1, m_vE2;
  int m_iFlags;
  int m_iSkip;
  int m_nContacts;
  kyn::trimesh::ColliderScratch *m_scratch;  // holds the buffered contacts
  // The reference holds only until the next addContact, which may grow the vector and move its
  // records.
  sLocalContactData &local(int i) { return m_scratch->localContacts[std::size_t(i)]; }

  void _InitCylinderTrimeshData(dxGeom *Cylinder, dxGeom *Trimesh);
  int TestCollisionForSingleTriangle(int ctContacts0, int Triint, dVector3 dv[3], bool &bOutFinishSearching);
  void TestOneTriangleVsCylinder(const dVector3 v0, const dVector3 v1, const dVector3 v2, bool bDoubleSided);
  bool _cldTestSeparatingAxes(const dVector3 v0, const dVector3 v1, const dVector3 v2);
  bool _cldTestAxis(const dVector3 v0, const dVector3 v1, const dVector3 v2, dVector3 vAxis, int iAxis,
                    bool bNoFlip = false);
  bool _cldTestCircleToEdgeAxis(const dVector3 v0, const dVector3 v1, const dVector3 v2, const dVector3 vCenterPoint,
                                const dVector3 vCylinderAxis1, const dVector3 vVx0, const dVector3 vVx1, int iAxis);
  void _cldClipCylinderToTriangle(const dVector3 v0, const dVector3 v1, const dVector3 v2);
  void _cldClipCylinderEdgeToTriangle(const dVector3 v0, const dVector3 v1, const dVector3 v2);
  int _ProcessLocalContacts(dContactGeom *contact, dxGeom *Cylinder, dxGeom *Trimesh);
  void _OptimizeLocalContacts();
  // Every contact is buffered and the deepest are chosen at the end, unless the caller only wants to know
  // whether they touch: then the first ones found will do.
  bool bufferFull() const { return (m_iFlags & CONTACTS_UNIMPORTANT) && m_nContacts >= (m_iFlags & NUMC_MASK); }
  // triIndex is left unset here, because the clipping code does not know the triangle's index;
  // TestCollisionForSingleTriangle stamps it afterwards.
  void addContact(const dVector3 pos, const dVector3 normal, dReal depth) {
    sLocalContactData &c = m_scratch->appendLocalContact(m_nContacts++);
    dCopyVector3(c.vPos, pos);
    c.vPos[3] = 0;
    dCopyVector3(c.vNormal, normal);
    c.vNormal[3] = 0;
    c.fDepth = depth;
    c.nFlags = 1;
  }
};

// Leaves m_iFlags, m_iSkip and m_scratch untouched, so the caller must set them before the first
// triangle is tested.
void sCylinderTrimeshColliderData::_InitCylinderTrimeshData(dxGeom *Cylinder, dxGeom *Trimesh) {
  const dReal *R = Cylinder->final_posr->R;
  for (int i = 0; i < 12; ++i) m_mCylinderRot[i] = R[i];
  dCopyVector3(m_vCylinderPos, Cylinder->final_posr->pos);
  m_vCylinderAxis[0] = R[2];
  m_vCylinderAxis[1] = R[6];
  m_vCylinderAxis[2] = R[10];
  m_vCylinderAxis[3] = 0;
  const dxCylinder *cyl = static_cast<const dxCylinder *>(Cylinder);
  m_fCylinderRadius = cyl->radius;
  m_fCylinderSize = cyl->lz;
  const dReal *MR = Trimesh->final_posr->R;
  for (int i = 0; i < 12; ++i) m_mTrimeshRot[i] = MR[i];
  dCopyVector3(m_vTrimeshPos, Trimesh->final_posr->pos);
  for (int k = 0; k < nCYLINDER_CIRCLE_SEGMENTS; ++k) {
    // The angles start half a step off the x axis: 22.5, 67.5, 112.5 degrees and so on. The
    // normals point inwards, and with the radius as plane offset each side touches the rim at its
    // middle, the octagon's corners lying at about 1.082 radii.
    const double angle = (2 * k + 1) * M_PI / 8;
    m_avCylinderNormals[k][0] = -dReal(std::cos(angle));
    m_avCylinderNormals[k][1] = -dReal(std::sin(angle));
    m_avCylinderNormals[k][2] = 0;
    m_avCylinderNormals[k][3] = 0;
  }
  m_fBestDepth = 0;
  m_fBestCenter = 0;
  m_fBestrt = 0;
  m_iBestAxis = 0;
  for (int k = 0; k < 4; ++k) m_vContactNormal[k] = m_vNormal[k] = 0;
  m_nContacts = 0;
}

// The triangle's interval on the unit axis, centre D and half-width, against the cylinder's half-extent
// rt = |c| L/2 + r sqrt(1 - c^2), c the cosine between the axis and the cylinder's.
bool sCylinderTrimeshColliderData::_cldTestAxis(const dVector3 v0, const dVector3 v1, const dVector3 v2,
                                                dVector3 vAxis, int iAxis, bool bNoFlip) {
  const dReal fL = dVector3Length(vAxis);
  // A zero-length axis, as from an edge parallel to the cylinder, can separate nothing. It counts
  // as overlapping and leaves the best axis alone.
  if (fL < REAL(1e-5)) return true;
  vAxis[0] /= fL;
  vAxis[1] /= fL;
  vAxis[2] /= fL;
  vAxis[3] = 0;
  const dReal fdot1 = dDOT(m_vCylinderAxis, vAxis);
  dReal frc;
  // Rounding can push the cosine just past 1, where the square root would be of a negative number;
  // the rim's share is zero there anyway. For radius 1, length 4 and cosine 0.6 the other branch
  // gives 0.6 * 2 + 1 * 0.8 = 2.
  if (dFabs(fdot1) > REAL(1.0))
    frc = dFabs(m_fCylinderSize * REAL(0.5));
  else
    frc = dFabs(fdot1 * (m_fCylinderSize * REAL(0.5))) + m_fCylinderRadius * dSqrt(REAL(1.0) - fdot1 * fdot1);
  dVector3 vTemp;
  // Projections are taken relative to the cylinder's centre, which makes the cylinder's own
  // interval run from -frc to frc.
  dSubtractVectors3(vTemp, v0, m_vCylinderPos);
  const dReal afv0 = dDOT(vTemp, vAxis);
  dSubtractVectors3(vTemp, v1, m_vCylinderPos);
  const dReal afv1 = dDOT(vTemp, vAxis);
  dSubtractVectors3(vTemp, v2, m_vCylinderPos);
  const dReal afv2 = dDOT(vTemp, vAxis);
  const dReal fMin = dMin(afv0, dMin(afv1, afv2));
  const dReal fMax = dMax(afv0, dMax(afv1, afv2));
  const dReal fCenter = (fMin + fMax) * REAL(0.5);
  const dReal fTriangleRadius = (fMax - fMin) * REAL(0.5);
  // With frc 2 and a triangle spanning 1.5 to 2.5, the centre is 2 and the half-width 0.5, so the
  // overlap is 2 + 0.5 - 2 = 0.5. Exact touching is not separation and gives depth 0.
  if (dFabs(fCenter) > frc + fTriangleRadius) return false;
  const dReal fDepth = frc + fTriangleRadius - dFabs(fCenter);
  // The comparison is strict, so on a tie the axis tested earlier stays the best; this favours the
  // triangle's normal, which is tested first.
  if (fDepth < m_fBestDepth) {
    m_fBestDepth = fDepth;
    m_fBestCenter = fCenter;
    m_fBestrt = frc;
    dCopyVector3(m_vContactNormal, vAxis);
    m_vContactNormal[3] = 0;
    m_iBestAxis = iAxis;
    // Turns the axis to point from the cylinder towards the triangle, which both clipping routines
    // rely on when they pick the facing cap or side line.
    if (fCenter < 0 && !bNoFlip) {
      m_vContactNormal[0] = -m_vContactNormal[0];
      m_vContactNormal[1] = -m_vContactNormal[1];
      m_vContactNormal[2] = -m_vContactNormal[2];
      m_fBestCenter = -fCenter;
    }
  }
  return true;
}

// The rim point nearest the edge line lies along (C - P) x A x e from the point P where the line meets the
// cap's plane.
bool sCylinderTrimeshColliderData::_cldTestCircleToEdgeAxis(const dVector3 v0, const dVector3 v1, const dVector3 v2,
                                                            const dVector3 vCenterPoint,
                                                            const dVector3 vCylinderAxis1, const dVector3 vVx0,
                                                            const dVector3 vVx1, int iAxis) {
  dVector3 vDirEdge;
  dSubtractVectors3(vDirEdge, vVx1, vVx0);
  vDirEdge[3] = 0;
  if (!dSafeNormalize3(vDirEdge)) return true;  // an edge that is not finite offers no axis
  const dReal fdot2 = dDOT(vDirEdge, vCylinderAxis1);
  // An edge parallel to the cap's plane has no single crossing point with it, and the division
  // below would blow up.
  if (dFabs(fdot2) < REAL(1e-5)) return true;
  dVector3 vTemp;
  dSubtractVectors3(vTemp, vCenterPoint, vVx0);
  // Dividing the height of the cap above vVx0 by the edge's climb per unit length gives the
  // distance along the edge to the plane. A cap 2 above the vertex and a climb of 0.5 give 4. The
  // crossing may lie beyond the edge's ends.
  const dReal fdot1 = dDOT(vTemp, vCylinderAxis1);
  dVector3 vPoint;
  dAddScaledVector3(vPoint, vVx0, vDirEdge, fdot1 / fdot2);
  dVector3 vCyl, vAxis;
  dSubtractVectors3(vCyl, vCenterPoint, vPoint);
  // The first product is the rim's tangent at the point facing the crossing, the second is
  // perpendicular to both that tangent and the edge. A crossing at the cap's centre gives a zero
  // axis, which _cldTestAxis skips.
  dCalcVectorCross3(vTemp, vCyl, vCylinderAxis1);
  dCalcVectorCross3(vAxis, vTemp, vDirEdge);
  vAxis[3] = 0;
  return _cldTestAxis(v0, v1, v2, vAxis, iAxis);
}

// Returns false at the first separating axis. Needs m_vNormal, m_vE1 and an infinite m_fBestDepth
// set beforehand, as TestOneTriangleVsCylinder does.
bool sCylinderTrimeshColliderData::_cldTestSeparatingAxes(const dVector3 v0, const dVector3 v1, const dVector3 v2) {
  dSubtractVectors3(m_vE0, v1, v0);
  dSubtractVectors3(m_vE2, v0, v2);
  m_vE0[3] = m_vE2[3] = 0;
  m_iBestAxis = 0;
  const dReal *A = m_vCylinderAxis;
  dVector3 vTop, vBottom;
  dAddScaledVector3(vTop, m_vCylinderPos, A, m_fCylinderSize * REAL(0.5));
  dAddScaledVector3(vBottom, m_vCylinderPos, A, -m_fCylinderSize * REAL(0.5));
  vTop[3] = vBottom[3] = 0;

  dVector3 vAxis;
  // The front normal is negated because contact normals here run from the cylinder to the
  // triangle. The cylinder's centre is on the front side, so the sign is already right and no flip
  // is wanted.
  vAxis[0] = -m_vNormal[0];
  vAxis[1] = -m_vNormal[1];
  vAxis[2] = -m_vNormal[2];
  vAxis[3] = 0;
  if (!_cldTestAxis(v0, v1, v2, vAxis, 1, true)) return false;

  const dReal *edges[3] = {m_vE0, m_vE1, m_vE2};
  for (int k = 0; k < 3; ++k) {
    dCalcVectorCross3(vAxis, A, edges[k]);
    vAxis[3] = 0;
    if (!_cldTestAxis(v0, v1, v2, vAxis, 2 + k)) return false;
  }
  const dReal *verts[3] = {v0, v1, v2};
  for (int k = 0; k < 3; ++k) {
    dVector3 vTemp1, vTemp2;
    dSubtractVectors3(vTemp1, verts[k], vTop);
    // Crossing twice with the unit axis leaves minus the part of the vertex offset perpendicular
    // to it, that is, the radial direction through the vertex. The sign does not matter, as
    // _cldTestAxis turns it.
    dCalcVectorCross3(vTemp2, vTemp1, A);
    dCalcVectorCross3(vAxis, vTemp2, A);
    vAxis[3] = 0;
    if (!_cldTestAxis(v0, v1, v2, vAxis, 11 + k)) return false;
  }
  dCopyVector3(vAxis, A);
  vAxis[3] = 0;
  if (!_cldTestAxis(v0, v1, v2, vAxis, 14)) return false;

  const dReal *caps[2] = {vTop, vBottom};
  for (int cap = 0; cap < 2; ++cap) {
    const int base = 15 + 3 * cap;
    if (!_cldTestCircleToEdgeAxis(v0, v1, v2, caps[cap], A, v0, v1, base)) return false;
    if (!_cldTestCircleToEdgeAxis(v0, v1, v2, caps[cap], A, v1, v2, base + 1)) return false;
    if (!_cldTestCircleToEdgeAxis(v0, v1, v2, caps[cap], A, v0, v2, base + 2)) return false;
  }
  return true;
}

// The triangle in the frame of the nearer cap (its centre at the origin, z along the axis), clipped below the
// cap and inside the octagon circumscribed about the rim.
void sCylinderTrimeshColliderData::_cldClipCylinderToTriangle(const dVector3 v0, const dVector3 v1,
                                                              const dVector3 v2) {
  const dReal *A = m_vCylinderAxis;
  dVector3 vCEdgePoint;
  dVector4 plPlane;
  // The contact normal points at the triangle, so its sign along the axis tells which cap faces
  // it. The plane keeps the side of that cap on which the cylinder's body lies.
  if (dDOT(A, m_vContactNormal) > 0) {
    dAddScaledVector3(vCEdgePoint, m_vCylinderPos, A, m_fCylinderSize * REAL(0.5));
    plPlane[0] = 0;
    plPlane[1] = 0;
    plPlane[2] = -1;
  } else {
    dAddScaledVector3(vCEdgePoint, m_vCylinderPos, A, -m_fCylinderSize * REAL(0.5));
    plPlane[0] = 0;
    plPlane[1] = 0;
    plPlane[2] = 1;
  }
  plPlane[3] = 0;

  const dReal *R = m_mCylinderRot;
  dVector3 avPoints[3];
  const dReal *verts[3] = {v0, v1, v2};
  for (int k = 0; k < 3; ++k) {
    dVector3 rel;
    dSubtractVectors3(rel, verts[k], vCEdgePoint);
    // The transposed rotation takes world offsets into the cylinder's frame, where the cap is the
    // plane z = 0 and the octagon's side planes have no z part.
    dMULTIPLY1_331(avPoints[k], R, rel);
    avPoints[k][3] = 0;
  }

  dVector3 avTempArray1[nMAX_CYLINDER_TRIANGLE_CLIP_POINTS];
  dVector3 avTempArray2[nMAX_CYLINDER_TRIANGLE_CLIP_POINTS];
  int iTmpCounter1 = 0, iTmpCounter2 = 0;
  dClipPolyToPlane(avPoints, 3, avTempArray1, iTmpCounter1, plPlane);
  dIASSERT(iTmpCounter1 >= 0 && iTmpCounter1 <= nMAX_CYLINDER_TRIANGLE_CLIP_POINTS);
  for (int k = 0; k < nCYLINDER_CIRCLE_SEGMENTS; ++k) {
    dVector4 side = {m_avCylinderNormals[k][0], m_avCylinderNormals[k][1], m_avCylinderNormals[k][2],
                     m_fCylinderRadius};
    // The cap clip left its result in the first buffer, so even steps read the first and write the
    // second, and odd steps go back.
    if (k % 2 == 0) {
      dClipPolyToPlane(avTempArray1, iTmpCounter1, avTempArray2, iTmpCounter2, side);
    } else {
      dClipPolyToPlane(avTempArray2, iTmpCounter2, avTempArray1, iTmpCounter1, side);
    }
    dIASSERT(iTmpCounter1 >= 0 && iTmpCounter1 <= nMAX_CYLINDER_TRIANGLE_CLIP_POINTS);
    dIASSERT(iTmpCounter2 >= 0 && iTmpCounter2 <= nMAX_CYLINDER_TRIANGLE_CLIP_POINTS);
  }
  // Eight clips alternate between the buffers and end in the first.
  for (int i = 0; i < iTmpCounter1; ++i) {
    dVector3 vPoint;
    dMULTIPLY0_331(vPoint, R, avTempArray1[i]);
    dAddVectors3(vPoint, vPoint, vCEdgePoint);
    vPoint[3] = 0;
    dVector3 rel;
    dSubtractVectors3(rel, vPoint, m_vCylinderPos);
    // Depth is how far the point lies inside the cylinder's extent along the normal: with an
    // extent of 2, a point 1.9 from the centre is 0.1 deep. Points at or beyond the extent give no
    // contact.
    const dReal depth = m_fBestrt - dFabs(dDOT(rel, m_vContactNormal));
    if (depth > 0) {
      addContact(vPoint, m_vContactNormal, depth);
      if (bufferFull()) return;
    }
  }
}

// Only v0 is needed as a point; the other corners enter through the edge vectors, so m_vE0, m_vE1
// and m_vE2 must belong to this triangle.
void sCylinderTrimeshColliderData::_cldClipCylinderEdgeToTriangle(const dVector3 v0, const dVector3, const dVector3) {
  const dReal *A = m_vCylinderAxis;
  dVector3 vN2;
  const dReal along = dDOT(A, m_vContactNormal);
  // Removing the part along the axis leaves the radial direction towards the triangle. The caller
  // comes here only when the cosine is below 0.9, so its length is at least about 0.43 and the
  // check below is a guard.
  dAddScaledVector3(vN2, m_vContactNormal, A, -along);
  const dReal len = dVector3Length(vN2);
  if (len < REAL(1e-5)) return;
  dVector3 vQ;
  dAddScaledVector3(vQ, m_vCylinderPos, vN2, m_fCylinderRadius / len);
  dVector3 vEp0, vEp1;
  for (int k = 0; k < 3; ++k) {
    // The side line's ends are taken relative to v0, so that planes through v0 need no offset of
    // their own.
    vEp0[k] = vQ[k] + A[k] * m_fCylinderSize * REAL(0.5) - v0[k];
    vEp1[k] = vQ[k] - A[k] * m_fCylinderSize * REAL(0.5) - v0[k];
  }
  vEp0[3] = vEp1[3] = 0;

  dVector3 vTemp;
  // Keeps only the part of the line at or behind the triangle's front face, the part that has sunk
  // in.
  dVector4 plPlane = {-m_vNormal[0], -m_vNormal[1], -m_vNormal[2], 0};
  if (!dClipEdgeToPlane(vEp0, vEp1, plPlane)) return;
  dCalcVectorCross3(vTemp, m_vNormal, m_vE0);
  // The normal crossed with an edge points into the triangle. The small slack keeps a line lying
  // exactly over an edge from being lost to rounding.
  dVector4 pl1 = {vTemp[0], vTemp[1], vTemp[2], REAL(1e-5)};
  if (!dClipEdgeToPlane(vEp0, vEp1, pl1)) return;
  dCalcVectorCross3(vTemp, m_vNormal, m_vE1);
  // This edge does not pass through v0, hence the offset measured at v1. For corners (0,0), (1,0),
  // (0,1) the plane is 1 - x - y, plus the slack.
  dVector4 pl2 = {vTemp[0], vTemp[1], vTemp[2], -dDOT(vTemp, m_vE0) + REAL(1e-5)};
  if (!dClipEdgeToPlane(vEp0, vEp1, pl2)) return;
  dCalcVectorCross3(vTemp, m_vNormal, m_vE2);
  dVector4 pl3 = {vTemp[0], vTemp[1], vTemp[2], REAL(1e-5)};
  if (!dClipEdgeToPlane(vEp0, vEp1, pl3)) return;

  dAddVectors3(vEp0, vEp0, v0);
  dAddVectors3(vEp1, vEp1, v0);
  const dReal *ends[2] = {vEp0, vEp1};
  for (int i = 0; i < 2; ++i) {
    // Only the second end needs the check: a full buffer stops the candidate loop, so there is
    // room for one contact on entry.
    if (i == 1 && bufferFull()) return;
    dVector3 rel;
    dSubtractVectors3(rel, ends[i], m_vCylinderPos);
    // The line's most advanced point gets the full best depth, and an end lying further back gets
    // less. With depth 0.3 and extent 2, an end at 1.9 gets 0.2, while one at 1.5 would get -0.2
    // and is reported with 0.
    dReal depth = m_fBestDepth - (m_fBestrt - dDOT(rel, m_vContactNormal));
    if (depth < 0) depth = 0;
    addContact(ends[i], m_vContactNormal, depth);
  }
}

void sCylinderTrimeshColliderData::TestOneTriangleVsCylinder(const dVector3 v0, const dVector3 v1,
                                                             const dVector3 v2, bool bDoubleSided) {
  dSubtractVectors3(m_vE1, v2, v1);
  m_vE1[3] = 0;
  dVector3 vTemp;
  dSubtractVectors3(vTemp, v0, v1);
  dCalcVectorCross3(m_vNormal, m_vE1, vTemp);
  m_vNormal[3] = 0;
  // A triangle without area has no normal to test or clip against, so it yields no contacts.
  if (!dSafeNormalize3(m_vNormal)) return;
  dSubtractVectors3(vTemp, m_vCylinderPos, v0);
  const dReal fSignedDistance = dDOT(m_vNormal, vTemp);
  // A single-sided triangle collides from its front only: a cylinder whose centre is behind the
  // plane passes.
  if (fSignedDistance < 0 && !bDoubleSided) return;

  m_fBestDepth = dInfinity;
  if (!_cldTestSeparatingAxes(v0, v1, v2)) return;
  // The triangle normal becomes the best axis unless it separates, or unless a size or coordinate that is
  // not finite leaves every depth unordered: then there is nothing to report.
  if (m_iBestAxis == 0) return;
  // Within about 26 degrees of the axis the contact is on a cap and the triangle is clipped to it;
  // at wider angles the side line touches. Each routine needs the normal and depths just found.
  if (dFabs(dDOT(m_vContactNormal, m_vCylinderAxis)) < REAL(0.9))
    _cldClipCylinderEdgeToTriangle(v0, v1, v2);
  else
    _cldClipCylinderToTriangle(v0, v1, v2);
}

int sCylinderTrimeshColliderData::TestCollisionForSingleTriangle(int ctContacts0, int Triint, dVector3 dv[3],
                                                                 bool &bOutFinishSearching) {
  TestOneTriangleVsCylinder(dv[0], dv[1], dv[2], false);
  // m_nContacts runs on over all triangles, so the records from the earlier count onwards are
  // exactly those this triangle added.
  for (int i = ctContacts0; i < m_nContacts; ++i) local(i).triIndex = Triint;
  bOutFinishSearching = bufferFull();
  return m_nContacts;
}

// Neighbouring triangles can report the same point with the same normal. Of such a pair the deeper
// contact stays, and on equal depth the earlier one. Records are only flagged, so indices stay
// valid.
void sCylinderTrimeshColliderData::_OptimizeLocalContacts() {
  for (int i = 0; i + 1 < m_nContacts; ++i) {
    for (int j = i + 1; j < m_nContacts; ++j) {
      sLocalContactData &a = local(i);
      sLocalContactData &b = local(j);
      bool same = true;
      for (int k = 0; k < 3 && same; ++k)
        same = dFabs(a.vPos[k] - b.vPos[k]) < REAL(0.0001) && dFabs(a.vNormal[k] - b.vNormal[k]) < REAL(0.0001);
      if (!same) continue;
      if (b.fDepth > a.fDepth)
        a.nFlags = 0;
      else
        b.nFlags = 0;
    }
  }
}

int sCylinderTrimeshColliderData::_ProcessLocalContacts(dContactGeom *contact, dxGeom *Cylinder, dxGeom *Trimesh) {
  if (m_nContacts > 1 && !(m_iFlags & CONTACTS_UNIMPORTANT)) _OptimizeLocalContacts();
  // Must follow the merging, or duplicates would take up room that distinct contacts could use.
  kyn::trimesh::keepDeepest(m_scratch->localContacts.data(), m_nContacts, m_iFlags & NUMC_MASK);
  int written = 0;
  for (int i = 0; i < m_nContacts && written < (m_iFlags & NUMC_MASK); ++i) {
    const sLocalContactData &src = local(i);
    if (src.nFlags != 1) continue;
    dContactGeom *c = SAFECONTACT(m_iFlags, contact, written, m_iSkip);
    dCopyVector3(c->pos, src.vPos);
    c->pos[3] = 0;
    // Buffered normals run from the cylinder to the triangle; the reported ones point from the
    // mesh towards the cylinder, which is g1.
    c->normal[0] = -src.vNormal[0];
    c->normal[1] = -src.vNormal[1];
    c->normal[2] = -src.vNormal[2];
    c->normal[3] = 0;
    c->depth = src.fDepth;
    c->g1 = Cylinder;
    c->g2 = Trimesh;
    c->side1 = -1;
    c->side2 = src.triIndex;
    ++written;
  }
  return written;
}

}  // namespace

int dCollideCylinderTrimesh(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  dIASSERT(skip >= (int)sizeof(dContactGeom));
  dIASSERT(o1->type == dCylinderClass);
  dIASSERT(o2->type == dTriMeshClass);
  dIASSERT((flags & NUMC_MASK) >= 1);
  dxGeom *Cylinder = o1;
  dxTriMesh *Trimesh = static_cast<dxTriMesh *>(o2);

  sCylinderTrimeshColliderData cData;
  cData._InitCylinderTrimeshData(Cylinder, Trimesh);
  cData.m_iFlags = flags;
  cData.m_iSkip = skip;
  const unsigned uiTLSKind = Trimesh->getParentSpaceTLSKind();
  dIASSERT(uiTLSKind == Cylinder->getParentSpaceTLSKind());
  (void)uiTLSKind;

  kyn::trimesh::ScratchScope scratch;
  // The query box is the cylinder's own bounding box in its own frame: the radius across, and half
  // the length along z, its axis.
  const dVector3 halfExtents = {cData.m_fCylinderRadius, cData.m_fCylinderRadius, cData.m_fCylinderSize * REAL(0.5),
                                0};
  if (!kyn::trimesh::queryBoxCandidates(Trimesh, Cylinder, cData.m_vCylinderPos, halfExtents, cData.m_mCylinderRot,
                                        1.0f, scratch->triangles))
    return 0;

  // The buffered contacts live in the reusable scratch, not on the stack.
  cData.m_scratch = &scratch.get();
  int ctContacts = 0;
  // Passing the returned count into the next call tells it where that triangle's contacts begin.
  // Returning false ends the walk early, which happens only under CONTACTS_UNIMPORTANT.
  kyn::trimesh::forEachCandidate(Trimesh, Cylinder, scratch->triangles, [&](int index, dVector3 v[3]) {
    bool finish = false;
    ctContacts = cData.TestCollisionForSingleTriangle(ctContacts, index, v, finish);
    return !finish;
  });
  if (cData.m_nContacts == 0) return 0;
  // The contacts are copied out before the scratch scope ends, since the next collider call may
  // reuse the same records.
  return cData._ProcessLocalContacts(contact, Cylinder, Trimesh);
}
