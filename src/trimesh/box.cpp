// Trimesh against box: a separating-axis test of the box against each candidate triangle (the triangle
// normal, the three box axes, the nine edge-edge axes), then contacts from the winning axis by clipping.
#include "core/report.h"

#include <kyn/kynmath.h>

#include "collision/contact_geometry.h"
#include "collision/shapes/box.h"
#include "trimesh/colliders.h"
#include "trimesh/candidates.h"
#include "trimesh/trimesh.h"
#include "world/records.h"

namespace {

// Starts the best depth of a triangle above any real overlap, so that the first axis with a usable
// depth takes it.
constexpr dReal kLargest = REAL(3.4028235e38);
// Serves three tests: a squared distance (contacts closer than about 0.00035 are one place), the
// slack on the cosine between two normals, and the smallest squared length of a usable edge axis.
constexpr dReal kEpsilon = REAL(1.1920929e-7);

// Normalises v in place; false when v is zero or not finite (a product of the triangle's far-flung vertices
// that overflowed), where the caller gives the triangle's contacts up.
bool unitOrNone(dVector3 v) {
  if (!(dFabs(v[0]) <= kLargest && dFabs(v[1]) <= kLargest && dFabs(v[2]) <= kLargest)) return false;
  return dSafeNormalize3(v) != 0;
}

void writeContact(dContactGeom *c, dxGeom *g1, dxGeom *g2, int TriIndex, const dVector3 pos, const dVector3 normal,
                  dReal depth) {
  dCopyVector3(c->pos, pos);
  c->pos[3] = 0;
  dCopyVector3(c->normal, normal);
  c->normal[3] = 0;
  c->depth = depth;
  c->g1 = g1;
  c->g2 = g2;
  c->side1 = TriIndex;
  c->side2 = -1;
}

// Adds a contact unless one at the same place with a parallel normal exists, which then keeps the larger
// depth.
void GenerateContact(int in_Flags, dContactGeom *in_Contacts, int in_Stride, dxGeom *in_g1, dxGeom *in_g2,
                     int TriIndex, const dVector3 in_ContactPos, const dVector3 in_Normal, dReal in_Depth,
                     int &OutTriCount) {
  // With CONTACTS_UNIMPORTANT contacts are simply appended, with neither merging nor replacement,
  // so the callers have to stop as soon as the array is full; the assertion below checks that they
  // did.
  if (!(in_Flags & CONTACTS_UNIMPORTANT)) {
    bool duplicate = false;
    for (int i = 0; i < OutTriCount; ++i) {
      dContactGeom *c = SAFECONTACT(in_Flags, in_Contacts, i, in_Stride);
      dVector3 diff;
      dSubtractVectors3(diff, in_ContactPos, c->pos);
      // The absolute value makes opposite normals count as parallel too. A match keeps its own
      // position, normal and triangle index, and only its depth can grow.
      if (dDOT(diff, diff) < kEpsilon && dFabs(dDOT(in_Normal, c->normal)) > REAL(1.0) - kEpsilon) {
        if (in_Depth > c->depth) c->depth = in_Depth;
        duplicate = true;
      }
    }
    if (duplicate) return;
    if (OutTriCount == (in_Flags & NUMC_MASK)) {
      // Full: the shallowest contact gives way to a deeper one. Keeping the first contacts found instead
      // would let a box on many small triangles hold on to grazing ones while the contacts that bear it are
      // dropped, and it sinks through the mesh.
      int shallowest = 0;
      for (int i = 1; i < OutTriCount; ++i)
        if (SAFECONTACT(in_Flags, in_Contacts, i, in_Stride)->depth <
            SAFECONTACT(in_Flags, in_Contacts, shallowest, in_Stride)->depth)
          shallowest = i;
      dContactGeom *c = SAFECONTACT(in_Flags, in_Contacts, shallowest, in_Stride);
      // Written as a negation so that an equal depth, or one that is not a number, leaves the
      // stored contact alone. A replacement happens in place and the count stays as it was.
      if (!(in_Depth > c->depth)) return;
      writeContact(c, in_g1, in_g2, TriIndex, in_ContactPos, in_Normal, in_Depth);
      return;
    }
  } else {
    dIASSERT(OutTriCount < (in_Flags & NUMC_MASK));
  }
  writeContact(SAFECONTACT(in_Flags, in_Contacts, OutTriCount, in_Stride), in_g1, in_g2, TriIndex, in_ContactPos,
               in_Normal, in_Depth);
  ++OutTriCount;
}

// Closest points of the lines pa + t1*ua and pb + t2*ub (unit directions); parallel lines give 0, 0.
inline void _cldClosestPointOnTwoLines(const dVector3 vPoint1, const dVector3 vLenVec1, const dVector3 vPoint2,
                                       const dVector3 vLenVec2, dReal &fvalue1, dReal &fvalue2) {
  dVector3 diff;
  dSubtractVectors3(diff, vPoint2, vPoint1);
  // Setting the derivative of the squared distance to zero gives these two equations. For pa =
  // (0,0,0), ua = x, pb = (2,3,1), ub = y: q1 = 2, q2 = -3, d = 1, so t1 = 2 and t2 = -3, which
  // are the points (2,0,0) and (2,0,1).
  const dReal uaub = dDOT(vLenVec1, vLenVec2);
  const dReal q1 = dDOT(vLenVec1, diff);
  const dReal q2 = -dDOT(vLenVec2, diff);
  const dReal d = 1 - uaub * uaub;
  // d is the squared sine of the angle only for unit directions; rounding can push it just below
  // zero for parallel ones, hence not a test for equality.
  if (d <= 0) {
    fvalue1 = 0;
    fvalue2 = 0;
  } else {
    const dReal inv = REAL(1.0) / d;
    fvalue1 = (q1 + uaub * q2) * inv;
    fvalue2 = (uaub * q1 + q2) * inv;
  }
}

// Working state for one mesh and one box. SetupInitialContext fills it once; after that each
// triangle overwrites the edges, the normal and the best axis, while m_ctContacts keeps growing
// across triangles. Contacts go straight into the caller's array, so nothing has to be copied out
// at the end.
struct sTrimeshBoxColliderData {
  dMatrix3 m_mHullBoxRot;  // columns A0, A1, A2 are the box axes
  dVector3 m_vHullBoxPos;  // box centre C
  dVector3 m_vBoxHalfSize;
  dVector3 m_vHullDstPos;  // mesh position
  dVector3 m_vBestNormal;  // from the box towards the triangle
  // True distance along the unit m_vBestNormal, without the 1.5 weighting used when edge axes are
  // compared.
  dReal m_fBestDepth;
  int m_iBestAxis;  // 0 none, 1 triangle normal, 2-4 box axes, 5-13 edge pairs
  int m_iExitAxis;
  // E0 = V1 - V0, E1 = V2 - V0, E2 = V2 - V1, and N = E0 x E1 at its full length, not normalised.
  // The signs in the edge tests and the choice of points in _cldClipping depend on exactly these
  // definitions.
  dVector3 m_vE0, m_vE1, m_vE2, m_vN;
  int m_iFlags;
  dContactGeom *m_ContactGeoms;
  int m_iStride;
  dxGeom *m_Geom1;
  dxGeom *m_Geom2;
  int m_ctContacts;

  void SetupInitialContext(dxGeom *TriMesh, dxGeom *BoxGeom, int Flags, dContactGeom *Contacts, int Stride);
  int TestCollisionForSingleTriangle(int ctContacts0, int Triint, dVector3 dv[3], bool &bOutFinishSearching);
  void _cldTestOneTriangle(const dVector3 v0, const dVector3 v1, const dVector3 v2, int TriIndex);
  bool _cldTestSeparatingAxes(const dVector3 v0, const dVector3 v1, const dVector3 v2);
  bool _cldTestNormal(dReal fp0, dReal fR, const dVector3 vNormal, int iAxis);
  bool _cldTestFace(dReal fp0, dReal fp1, dReal fp2, dReal fR, const dReal *vNormal, int iAxis);
  bool _cldTestEdge(dReal fp0, dReal fp1, dReal fR, const dVector3 vNormal, int iAxis);
  void _cldClipping(const dVector3 v0, const dVector3 v1, const dVector3 v2, int TriIndex);
  void boxAxis(int i, dVector3 out) const {
    // The matrix is stored by rows of four, so column i sits at i, 4 + i and 8 + i.
    out[0] = m_mHullBoxRot[i];
    out[1] = m_mHullBoxRot[4 + i];
    out[2] = m_mHullBoxRot[8 + i];
    out[3] = 0;
  }
};

void sTrimeshBoxColliderData::SetupInitialContext(dxGeom *TriMesh, dxGeom *BoxGeom, int Flags,
                                                  dContactGeom *Contacts, int Stride) {
  const dReal *R = BoxGeom->final_posr->R;
  for (int i = 0; i < 12; ++i) m_mHullBoxRot[i] = R[i];
  dCopyVector3(m_vHullBoxPos, BoxGeom->final_posr->pos);
  const dReal *side = static_cast<dxBox *>(BoxGeom)->side;
  for (int i = 0; i < 3; ++i) m_vBoxHalfSize[i] = side[i] * REAL(0.5);
  dCopyVector3(m_vHullDstPos, TriMesh->final_posr->pos);
  m_vBestNormal[0] = m_vBestNormal[1] = m_vBestNormal[2] = m_vBestNormal[3] = 0;
  m_fBestDepth = kLargest;
  m_iBestAxis = 0;
  m_iExitAxis = 0;
  m_iFlags = Flags;
  m_ContactGeoms = Contacts;
  m_iStride = Stride;
  m_Geom1 = TriMesh;
  m_Geom2 = BoxGeom;
  m_ctContacts = 0;
}

// The triangle normal axis is one-sided: only the depth R + N.(V0 - C) of the box below the front face counts.
bool sTrimeshBoxColliderData::_cldTestNormal(dReal fp0, dReal fR, const dVector3 vNormal, int iAxis) {
  // Both inputs carry the length of N, which does not matter for the sign but has to be divided
  // out before depths are compared. With N = (0,0,2), a box of half size 1 and its centre 0.5
  // above the plane: fp0 = -1, fR = 2, sum 1, depth 0.5.
  const dReal fDepth = fR + fp0;
  if (fDepth < 0) return false;
  const dReal fLength = dVector3Length(vNormal);
  if (fLength > 0) {
    const dReal fOneOverLength = REAL(1.0) / fLength;
    if (fDepth * fOneOverLength < m_fBestDepth) {
      // N points out of the front face towards the box, so it is negated to keep the rule that the
      // best normal runs from the box to the triangle.
      m_vBestNormal[0] = -vNormal[0] * fOneOverLength;
      m_vBestNormal[1] = -vNormal[1] * fOneOverLength;
      m_vBestNormal[2] = -vNormal[2] * fOneOverLength;
      m_iBestAxis = iAxis;
      m_fBestDepth = fDepth * fOneOverLength;
    }
  }
  return true;
}

bool sTrimeshBoxColliderData::_cldTestFace(dReal fp0, dReal fp1, dReal fp2, dReal fR, const dReal *vNormal,
                                           int iAxis) {
  const dReal fMin = dMin(fp0, dMin(fp1, fp2));
  const dReal fMax = dMax(fp0, dMax(fp1, fp2));
  // The two ways to push the intervals apart. For fR = 1 and a triangle spanning [0.8, 3] they are
  // 0.2 and 4: the triangle lies on the positive side, so the axis keeps its sign and the depth is
  // 0.2. The axis has to be of unit length, as nothing is divided here.
  const dReal fDepthMin = fR - fMin;
  const dReal fDepthMax = fMax + fR;
  if (fDepthMin < 0 || fDepthMax < 0) return false;
  dReal fDepth;
  dReal sign;
  if (fDepthMin > fDepthMax) {
    fDepth = fDepthMax;
    sign = -1;
  } else {
    fDepth = fDepthMin;
    sign = 1;
  }
  // Strictly less, so on a tie the axis tested earlier stays the best.
  if (fDepth < m_fBestDepth) {
    m_vBestNormal[0] = sign * vNormal[0];
    m_vBestNormal[1] = sign * vNormal[1];
    m_vBestNormal[2] = sign * vNormal[2];
    m_iBestAxis = iAxis;
    m_fBestDepth = fDepth;
  }
  return true;
}

// Edge axes are favoured less than faces: their depth counts 1.5 times in the comparison.
bool sTrimeshBoxColliderData::_cldTestEdge(dReal fp0, dReal fp1, dReal fR, const dVector3 vNormal, int iAxis) {
  const dReal fLength2 = dVector3LengthSquare(vNormal);
  // An axis too short to compare, or whose squared length overflows or is not a number, is skipped.
  if (!(fLength2 > kEpsilon && fLength2 <= kLargest)) return true;
  const dReal fMin = dMin(fp0, fp1);
  const dReal fMax = dMax(fp0, fp1);
  const dReal fDepthMin = fR - fMin;
  const dReal fDepthMax = fMax + fR;
  if (fDepthMin < 0 || fDepthMax < 0) return false;
  dReal fDepth;
  dReal sign;
  if (fDepthMin > fDepthMax) {
    sign = -1;
    fDepth = fDepthMax;
  } else {
    sign = 1;
    fDepth = fDepthMin;
  }
  const dReal fLength = dSqrt(fLength2);
  if (fLength > 0) {
    const dReal fOneOverLength = REAL(1.0) / fLength;
    fDepth *= fOneOverLength;
    if (fDepth * REAL(1.5) < m_fBestDepth) {
      m_vBestNormal[0] = sign * vNormal[0] * fOneOverLength;
      m_vBestNormal[1] = sign * vNormal[1] * fOneOverLength;
      m_vBestNormal[2] = sign * vNormal[2] * fOneOverLength;
      m_iBestAxis = iAxis;
      m_fBestDepth = fDepth;
    }
  }
  return true;
}

// Returns true when no axis separates the box from the triangle.
bool sTrimeshBoxColliderData::_cldTestSeparatingAxes(const dVector3 v0, const dVector3 v1, const dVector3 v2) {
  m_fBestDepth = kLargest;
  m_iBestAxis = 0;
  m_iExitAxis = -1;
  dSubtractVectors3(m_vE0, v1, v0);
  dSubtractVectors3(m_vE1, v2, v0);
  dSubtractVectors3(m_vE2, v2, v1);
  dCalcVectorCross3(m_vN, m_vE0, m_vE1);
  // A triangle of no area has no face to meet; one whose normal's squared length overflows (edges of some
  // 1e19 m) cannot have it normalised, nor its axes' depths compared: neither gives contacts.
  const dReal normalLength2 = dVector3LengthSquare(m_vN);
  if (!(normalLength2 > 0 && normalLength2 <= kLargest)) return false;

  dVector3 A[3];
  for (int i = 0; i < 3; ++i) boxAxis(i, A[i]);
  const dReal *h = m_vBoxHalfSize;
  dVector3 vD;
  dSubtractVectors3(vD, v0, m_vHullBoxPos);

  // Triangle normal.
  {
    const dReal fp0 = dDOT(m_vN, vD);
    const dReal fR = h[0] * dFabs(dDOT(m_vN, A[0])) + h[1] * dFabs(dDOT(m_vN, A[1])) +
                     h[2] * dFabs(dDOT(m_vN, A[2]));
    if (!_cldTestNormal(fp0, fR, m_vN, 1)) {
      m_iExitAxis = 1;
      return false;
    }
  }
  // Box face normals: the triangle's interval against [-h_i, h_i].
  for (int i = 0; i < 3; ++i) {
    const dReal fp0 = dDOT(A[i], vD);
    const dReal fp1 = fp0 + dDOT(A[i], m_vE0);
    const dReal fp2 = fp0 + dDOT(A[i], m_vE1);
    if (!_cldTestFace(fp0, fp1, fp2, h[i], A[i], 2 + i)) {
      m_iExitAxis = 2 + i;
      return false;
    }
  }
  // Edge pairs L = A_i x E_j. The triangle projects to two values: V0 and the vertex off the edge's line,
  // (A_i x E_j).(V_k - V0) = A_i.(E_j x (V_k - V0)) = +-A_i.N. The box's radius along L is
  // sum over k != i of h_k |A_k.L| with A_k.(A_i x E) = +-A_m.E (m the third axis), i.e. h_k |A_m.E| + h_m |A_k.E|.
  const dReal *edges[3] = {m_vE0, m_vE1, m_vE2};
  for (int i = 0; i < 3; ++i) {
    const int k = (i + 1) % 3;
    const int m = (i + 2) % 3;
    const dReal An = dDOT(A[i], m_vN);
    for (int j = 0; j < 3; ++j) {
      const dReal *E = edges[j];
      dVector3 L;
      dCalcVectorCross3(L, A[i], E);
      const dReal fp0 = dDOT(L, vD);
      const dReal fp1 = j == 0 ? fp0 + An : fp0 - An;
      const dReal fR = h[k] * dFabs(dDOT(A[m], E)) + h[m] * dFabs(dDOT(A[k], E));
      const int axis = 5 + 3 * i + j;
      if (!_cldTestEdge(fp0, fp1, fR, L, axis)) {
        m_iExitAxis = axis;
        return false;
      }
    }
  }
  return true;
}

void sTrimeshBoxColliderData::_cldClipping(const dVector3 v0, const dVector3 v1, const dVector3 v2,
                                           int TriIndex) {
  dIASSERT(!(m_iFlags & CONTACTS_UNIMPORTANT) || m_ctContacts < (m_iFlags & NUMC_MASK));
  const dReal *n = m_vBestNormal;
  dVector3 A[3];
  for (int i = 0; i < 3; ++i) boxAxis(i, A[i]);
  const dReal *h = m_vBoxHalfSize;

  if (m_iBestAxis > 4) {
    // Edge against edge: the box corner furthest along n carries the box edge.
    dVector3 vPa;
    dCopyVector3(vPa, m_vHullBoxPos);
    for (int i = 0; i < 3; ++i) {
      const dReal s = dDOT(n, A[i]) > 0 ? REAL(1.0) : REAL(-1.0);
      dAddScaledVector3(vPa, vPa, A[i], s * h[i]);
    }
    const int iEdge = (m_iBestAxis - 5) % 3;
    dVector3 vPb, vub;
    if (iEdge == 0) {
      dCopyVector3(vPb, v0);
      dCopyVector3(vub, m_vE0);
    } else if (iEdge == 1) {
      dCopyVector3(vPb, v2);
      dCopyVector3(vub, m_vE1);
    } else {
      dCopyVector3(vPb, v1);
      dCopyVector3(vub, m_vE2);
    }
    vub[3] = 0;
    if (!unitOrNone(vub)) return;
    const dReal *vua = A[(m_iBestAxis - 5) / 3];
    dReal fParam1, fParam2;
    _cldClosestPointOnTwoLines(vPa, vua, vPb, vub, fParam1, fParam2);
    dVector3 vPntTmp, vPos;
    dAddScaledVector3(vPa, vPa, vua, fParam1);
    dAddScaledVector3(vPb, vPb, vub, fParam2);
    dAddVectors3(vPntTmp, vPa, vPb);
    vPos[0] = vPntTmp[0] * REAL(0.5);
    vPos[1] = vPntTmp[1] * REAL(0.5);
    vPos[2] = vPntTmp[2] * REAL(0.5);
    GenerateContact(m_iFlags, m_ContactGeoms, m_iStride, m_Geom1, m_Geom2, TriIndex, vPos, n, m_fBestDepth,
                    m_ctContacts);
    return;
  }

  dVector3 avPoints[3], avTempArray1[9], avTempArray2[9];
  int iTempCnt1 = 0, iTempCnt2 = 0;

  if (m_iBestAxis == 1) {
    // Triangle face: clip the box face most nearly facing the triangle by the prism over the triangle.
    dVector3 vNormal2 = {-n[0], -n[1], -n[2], 0};  // the triangle's unit front normal
    dVector3 vNr;
    for (int k = 0; k < 3; ++k) vNr[k] = dDOT(A[k], vNormal2);
    const dReal a0 = dFabs(vNr[0]), a1 = dFabs(vNr[1]), a2 = dFabs(vNr[2]);
    int iB0, iB1, iB2;
    if (a0 >= a1 && a0 > a2) {
      iB0 = 0;
      iB1 = 1;
      iB2 = 2;
    } else if (a1 > a0 && a1 > a2) {
      iB0 = 1;
      iB1 = 0;
      iB2 = 2;
    } else {
      iB0 = 2;
      iB1 = 0;
      iB2 = 1;
    }
    dVector3 vCenter;
    dSubtractVectors3(vCenter, m_vHullBoxPos, v0);
    dAddScaledVector3(vCenter, vCenter, A[iB0], vNr[iB0] > 0 ? -h[iB0] : h[iB0]);
    dVector3 avFace[4];
    const dReal s1[4] = {1, -1, -1, 1};
    const dReal s2[4] = {-1, -1, 1, 1};
    for (int c = 0; c < 4; ++c) {
      dAddScaledVector3(avFace[c], vCenter, A[iB1], s1[c] * h[iB1]);
      dAddScaledVector3(avFace[c], avFace[c], A[iB2], s2[c] * h[iB2]);
      avFace[c][3] = 0;
    }
    // The four planes in the frame of V0: behind the triangle, then the three edge planes facing inwards.
    dVector3 vN = {m_vN[0], m_vN[1], m_vN[2], 0};
    if (!unitOrNone(vN)) return;
    dVector4 plane = {-vN[0], -vN[1], -vN[2], 0};
    dClipPolyToPlane(avFace, 4, avTempArray1, iTempCnt1, plane);

    dVector3 vTemp, vEdge;
    dSubtractVectors3(vEdge, v1, v0);
    dCalcVectorCross3(vTemp, m_vN, vEdge);
    vTemp[3] = 0;
    if (!unitOrNone(vTemp)) return;
    dVector4 plane1 = {vTemp[0], vTemp[1], vTemp[2], 0};
    dClipPolyToPlane(avTempArray1, iTempCnt1, avTempArray2, iTempCnt2, plane1);

    dSubtractVectors3(vEdge, v2, v1);
    dCalcVectorCross3(vTemp, m_vN, vEdge);
    vTemp[3] = 0;
    if (!unitOrNone(vTemp)) return;
    dVector3 vV0mV2;
    dSubtractVectors3(vV0mV2, v0, v2);
    dVector4 plane2 = {vTemp[0], vTemp[1], vTemp[2], dDOT(vV0mV2, vTemp)};
    dClipPolyToPlane(avTempArray2, iTempCnt2, avTempArray1, iTempCnt1, plane2);

    dSubtractVectors3(vEdge, v0, v2);
    dCalcVectorCross3(vTemp, m_vN, vEdge);
    vTemp[3] = 0;
    if (!unitOrNone(vTemp)) return;
    dVector4 plane3 = {vTemp[0], vTemp[1], vTemp[2], 0};
    dClipPolyToPlane(avTempArray1, iTempCnt1, avTempArray2, iTempCnt2, plane3);

    for (int i = 0; i < iTempCnt2; ++i) {
      const dReal fTempDepth = dDOT(vNormal2, avTempArray2[i]);
      const dReal depth = fTempDepth < 0 ? -fTempDepth : 0;
      dVector3 vPntTmp;
      dAddVectors3(vPntTmp, avTempArray2[i], v0);
      GenerateContact(m_iFlags, m_ContactGeoms, m_iStride, m_Geom1, m_Geom2, TriIndex, vPntTmp, n, depth,
                      m_ctContacts);
      if ((m_ctContacts | CONTACTS_UNIMPORTANT) == (m_iFlags & (NUMC_MASK | CONTACTS_UNIMPORTANT))) break;
    }
    return;
  }

  // Box face (axes 2-4): clip the triangle by the slab of that face and the four side faces.
  const int iA0 = m_iBestAxis - 2;
  const int iA1 = iA0 == 0 ? 1 : 0;
  const int iA2 = iA0 == 2 ? 1 : 2;
  dSubtractVectors3(avPoints[0], v0, m_vHullBoxPos);
  dSubtractVectors3(avPoints[1], v1, m_vHullBoxPos);
  dSubtractVectors3(avPoints[2], v2, m_vHullBoxPos);
  avPoints[0][3] = avPoints[1][3] = avPoints[2][3] = 0;

  dVector4 plane = {-n[0], -n[1], -n[2], h[iA0]};
  dClipPolyToPlane(avPoints, 3, avTempArray1, iTempCnt1, plane);
  dVector4 plane1 = {A[iA1][0], A[iA1][1], A[iA1][2], h[iA1]};
  dClipPolyToPlane(avTempArray1, iTempCnt1, avTempArray2, iTempCnt2, plane1);
  dVector4 plane2 = {-A[iA1][0], -A[iA1][1], -A[iA1][2], h[iA1]};
  dClipPolyToPlane(avTempArray2, iTempCnt2, avTempArray1, iTempCnt1, plane2);
  dVector4 plane3 = {A[iA2][0], A[iA2][1], A[iA2][2], h[iA2]};
  dClipPolyToPlane(avTempArray1, iTempCnt1, avTempArray2, iTempCnt2, plane3);
  dVector4 plane4 = {-A[iA2][0], -A[iA2][1], -A[iA2][2], h[iA2]};
  dClipPolyToPlane(avTempArray2, iTempCnt2, avTempArray1, iTempCnt1, plane4);

  for (int i = 0; i < iTempCnt1; ++i) {
    const dReal fTempDepth = dDOT(n, avTempArray1[i]) - h[iA0];
    const dReal depth = fTempDepth < 0 ? -fTempDepth : 0;
    dVector3 vPntTmp;
    dAddVectors3(vPntTmp, avTempArray1[i], m_vHullBoxPos);
    GenerateContact(m_iFlags, m_ContactGeoms, m_iStride, m_Geom1, m_Geom2, TriIndex, vPntTmp, n, depth,
                    m_ctContacts);
    if ((m_ctContacts | CONTACTS_UNIMPORTANT) == (m_iFlags & (NUMC_MASK | CONTACTS_UNIMPORTANT))) break;
  }
}

void sTrimeshBoxColliderData::_cldTestOneTriangle(const dVector3 v0, const dVector3 v1, const dVector3 v2,
                                                  int TriIndex) {
  if (!_cldTestSeparatingAxes(v0, v1, v2)) return;
  // No axis had a depth below the starting value, as happens when a box size or position is not a
  // number and every comparison fails. There is then no normal to clip along.
  if (m_iBestAxis == 0) return;
  _cldClipping(v0, v1, v2, TriIndex);
}

int sTrimeshBoxColliderData::TestCollisionForSingleTriangle(int ctContacts0, int Triint, dVector3 dv[3],
                                                            bool &bOutFinishSearching) {
  _cldTestOneTriangle(dv[0], dv[1], dv[2], Triint);
  // Covers only contacts appended for this triangle. One that replaced a shallower contact lies
  // before ctContacts0 and got its index from writeContact.
  for (; ctContacts0 < m_ctContacts; ++ctContacts0) {
    dContactGeom *c = SAFECONTACT(m_iFlags, m_ContactGeoms, ctContacts0, m_iStride);
    c->side1 = Triint;
    c->side2 = -1;
  }
  bOutFinishSearching =
      (m_ctContacts | CONTACTS_UNIMPORTANT) == (m_iFlags & (CONTACTS_UNIMPORTANT | NUMC_MASK));
  return m_ctContacts;
}

}  // namespace

int dCollideBTL(dxGeom *g1, dxGeom *BoxGeom, int Flags, dContactGeom *Contacts, int Stride) {
  dIASSERT(Stride >= (int)sizeof(dContactGeom));
  dIASSERT(g1->type == dTriMeshClass);
  dIASSERT(BoxGeom->type == dBoxClass);
  dIASSERT((Flags & NUMC_MASK) >= 1);
  dxTriMesh *TriMesh = static_cast<dxTriMesh *>(g1);

  sTrimeshBoxColliderData cData;
  // Has to come before the query, which takes the box's centre, half sizes and rotation from
  // cData.
  cData.SetupInitialContext(TriMesh, BoxGeom, Flags, Contacts, Stride);
  const unsigned uiTLSKind = TriMesh->getParentSpaceTLSKind();
  dIASSERT(uiTLSKind == BoxGeom->getParentSpaceTLSKind());
  (void)uiTLSKind;

  // Owns the candidate list, so it has to outlive both the query and the loop over the triangles.
  kyn::trimesh::ScratchScope scratch;
  if (!kyn::trimesh::queryBoxCandidates(TriMesh, BoxGeom, cData.m_vHullBoxPos, cData.m_vBoxHalfSize,
                                        cData.m_mHullBoxRot, 1.1f, scratch->triangles))
    return 0;

  int ctContacts = 0;
  kyn::trimesh::forEachCandidate(TriMesh, BoxGeom, scratch->triangles, [&](int index, dVector3 v[3]) {
    bool finish = false;
    // The total returned for one triangle is the starting index for the next, which is how new
    // contacts are told from old ones. Returning false from the lambda ends the walk.
    ctContacts = cData.TestCollisionForSingleTriangle(ctContacts, index, v, finish);
    return !finish;
  });
  return cData.m_ctContacts;
}
