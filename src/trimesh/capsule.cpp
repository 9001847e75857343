// Trimesh against capsule: a separating-axis test over up to 19 axes that honours each triangle's edge and
// vertex flags, then the capsule's core segment, pushed out by the radius along the winning axis, clipped to
// the prism over the triangle gives up to two contacts per triangle.
#include "core/report.h"

#include <kyn/kynmath.h>

#include "collision/contact_geometry.h"
#include "collision/shapes/capsule.h"
#include "trimesh/candidates.h"
#include "trimesh/colliders.h"

namespace {

using kyn::trimesh::sLocalContactData;

constexpr dReal fSameContactPositionEpsilon = REAL(0.0001);
constexpr dReal fSameContactNormalEpsilon = REAL(0.0001);
constexpr int nCAPSULE_AXIS = 2;

struct sTrimeshCapsuleColliderData {
  kyn::trimesh::ColliderScratch *m_scratch;  // holds the buffered contacts
  sLocalContactData &local(unsigned i) { return m_scratch->localContacts[i]; }
  unsigned m_ctContacts;
  dMatrix3 m_mCapsuleRotation;
  dVector3 m_vCapsulePosition;
  dVector3 m_vCapsuleAxis;
  dReal m_vCapsuleRadius;
  dReal m_fCapsuleSize;  // length + 2 r
  dMatrix3 m_mTriMeshRot;
  dVector3 m_mTriMeshPos;
  dVector3 m_vE0, m_vE1, m_vE2;
  dVector3 m_vNormal;  // best axis, from the capsule towards the triangle
  dReal m_fBestDepth;
  dReal m_fBestCenter;
  dReal m_fBestrt;
  int m_iBestAxis;
  dVector3 m_vN;  // triangle's unit front normal
  dVector3 m_vV0, m_vV1, m_vV2;  // vertices relative to the capsule centre
  int m_iFlags;
  int m_iStride;

  void SetupInitialContext(dxTriMesh *TriMesh, dxGeom *Capsule, int flags, int skip);
  int TestCollisionForSingleTriangle(int ctContacts0, int Triint, dVector3 dv[3], std::uint8_t flags,
                                     bool &bOutFinishSearching);
  void _cldTestOneTriangleVSCapsule(const dVector3 v0, const dVector3 v1, const dVector3 v2, std::uint8_t flags);
  bool _cldTestSeparatingAxesOfCapsule(const dVector3 v0, const dVector3 v1, const dVector3 v2,
                                       std::uint8_t flags);
  bool _cldTestAxis(const dVector3 v0, const dVector3 v1, const dVector3 v2, dVector3 vAxis, int iAxis,
                    bool bNoFlip = false);
  unsigned _ProcessLocalContacts(dContactGeom *contact, dxTriMesh *TriMesh, dxGeom *Capsule);
  void _OptimizeLocalContacts();
};

void sTrimeshCapsuleColliderData::SetupInitialContext(dxTriMesh *TriMesh, dxGeom *Capsule, int flags, int skip) {
  const dReal *R = Capsule->final_posr->R;
  for (int i = 0; i < 12; ++i) m_mCapsuleRotation[i] = R[i];
  dCopyVector3(m_vCapsulePosition, Capsule->final_posr->pos);
  m_vCapsuleAxis[0] = R[0 * 4 + nCAPSULE_AXIS];
  m_vCapsuleAxis[1] = R[1 * 4 + nCAPSULE_AXIS];
  m_vCapsuleAxis[2] = R[2 * 4 + nCAPSULE_AXIS];
  m_vCapsuleAxis[3] = 0;
  const dxCapsule *cap = static_cast<const dxCapsule *>(Capsule);
  m_vCapsuleRadius = cap->radius;
  m_fCapsuleSize = cap->lz + 2 * cap->radius;
  const dReal *MR = TriMesh->final_posr->R;
  for (int i = 0; i < 12; ++i) m_mTriMeshRot[i] = MR[i];
  dCopyVector3(m_mTriMeshPos, TriMesh->final_posr->pos);
  m_fBestDepth = -REAL(3.4028235e38);
  m_fBestCenter = 0;
  m_fBestrt = 0;
  m_iBestAxis = 0;
  m_vNormal[0] = m_vNormal[1] = m_vNormal[2] = m_vNormal[3] = 0;
  m_iFlags = flags;
  m_iStride = skip;
  m_ctContacts = 0;
}

// Triangle interval [L - M, L + M] on the unit axis against the capsule's [-R, R], R = r + |axis.A| h.
bool sTrimeshCapsuleColliderData::_cldTestAxis(const dVector3, const dVector3, const dVector3, dVector3 vAxis,
                                               int iAxis, bool bNoFlip) {
  const dReal fL = dVector3Length(vAxis);
  if (fL < REAL(0.00001)) return true;
  vAxis[3] = 0;
  dNormalize3(vAxis);
  const dReal fdot1 = dDOT(m_vCapsuleAxis, vAxis);
  const dReal frc = dFabs(fdot1 * (m_fCapsuleSize * REAL(0.5) - m_vCapsuleRadius)) + m_vCapsuleRadius;
  const dReal afv[3] = {dDOT(m_vV0, vAxis), dDOT(m_vV1, vAxis), dDOT(m_vV2, vAxis)};
  dReal fMin = afv[0], fMax = afv[0];
  for (int i = 1; i < 3; ++i) {
    if (afv[i] < fMin) fMin = afv[i];
    if (afv[i] > fMax) fMax = afv[i];
  }
  const dReal fCenter = (fMin + fMax) * REAL(0.5);
  const dReal fTriangleRadius = (fMax - fMin) * REAL(0.5);
  if (dFabs(fCenter) > frc + fTriangleRadius) return false;
  const dReal fDepth = dFabs(fCenter) - (frc + fTriangleRadius);
  if (fDepth > m_fBestDepth) {
    m_fBestDepth = fDepth;
    m_fBestCenter = fCenter;
    m_fBestrt = fTriangleRadius;
    m_vNormal[0] = vAxis[0];
    m_vNormal[1] = vAxis[1];
    m_vNormal[2] = vAxis[2];
    m_vNormal[3] = 0;
    m_iBestAxis = iAxis;
    if (fCenter < 0 && !bNoFlip) {
      m_vNormal[0] = -m_vNormal[0];
      m_vNormal[1] = -m_vNormal[1];
      m_vNormal[2] = -m_vNormal[2];
      m_fBestCenter = -fCenter;
    }
  }
  return true;
}

bool sTrimeshCapsuleColliderData::_cldTestSeparatingAxesOfCapsule(const dVector3 v0, const dVector3 v1,
                                                                  const dVector3 v2, std::uint8_t flags) {
  const dReal h = m_fCapsuleSize * REAL(0.5) - m_vCapsuleRadius;
  dVector3 vCp0, vCp1;  // cap centres Q1 = C + h A, Q2 = C - h A
  dAddScaledVector3(vCp0, m_vCapsulePosition, m_vCapsuleAxis, h);
  dAddScaledVector3(vCp1, m_vCapsulePosition, m_vCapsuleAxis, -h);
  dSubtractVectors3(m_vV0, v0, m_vCapsulePosition);
  dSubtractVectors3(m_vV1, v1, m_vCapsulePosition);
  dSubtractVectors3(m_vV2, v2, m_vCapsulePosition);
  m_vV0[3] = m_vV1[3] = m_vV2[3] = 0;
  m_iBestAxis = 0;

  dVector3 vAxis;
  // 1: the triangle normal, facing the capsule.
  vAxis[0] = -m_vN[0];
  vAxis[1] = -m_vN[1];
  vAxis[2] = -m_vN[2];
  vAxis[3] = 0;
  if (!_cldTestAxis(v0, v1, v2, vAxis, 1, true)) return false;

  const std::uint8_t edgeBits[3] = {kEdge0, kEdge1, kEdge2};
  const std::uint8_t vertBits[3] = {kVert0, kVert1, kVert2};
  const dReal *E[3] = {m_vE0, m_vE1, m_vE2};
  const dReal *V[3] = {v0, v1, v2};

  // 2-4: capsule axis x edge.
  for (int k = 0; k < 3; ++k) {
    if (!(flags & edgeBits[k])) continue;
    dCalcVectorCross3(vAxis, m_vCapsuleAxis, E[k]);
    vAxis[3] = 0;
    if (dVector3LengthSquare(vAxis) > REAL(1e-6) && !_cldTestAxis(v0, v1, v2, vAxis, 2 + k)) return false;
  }
  // 5-10: from each edge line to each cap centre, perpendicular to the edge.
  const dReal *caps[2] = {vCp0, vCp1};
  for (int cap = 0; cap < 2; ++cap) {
    for (int k = 0; k < 3; ++k) {
      if (!(flags & edgeBits[k])) continue;
      dVector3 vQ, vTmp;
      dSubtractVectors3(vQ, caps[cap], V[k]);
      dCalcVectorCross3(vTmp, vQ, E[k]);
      dCalcVectorCross3(vAxis, vTmp, E[k]);
      vAxis[3] = 0;
      if (dVector3LengthSquare(vAxis) > REAL(1e-6) && !_cldTestAxis(v0, v1, v2, vAxis, 5 + 3 * cap + k))
        return false;
    }
  }
  // 11-13: from the capsule's axis line to each vertex, perpendicular to the axis.
  for (int k = 0; k < 3; ++k) {
    if (!(flags & vertBits[k])) continue;
    dVector3 vQ, vTmp;
    dSubtractVectors3(vQ, V[k], vCp0);
    dCalcVectorCross3(vTmp, vQ, m_vCapsuleAxis);
    dCalcVectorCross3(vAxis, vTmp, m_vCapsuleAxis);
    vAxis[3] = 0;
    if (dVector3LengthSquare(vAxis) > REAL(1e-6) && !_cldTestAxis(v0, v1, v2, vAxis, 11 + k)) return false;
  }
  // 14-19: from each cap centre to each vertex.
  for (int cap = 0; cap < 2; ++cap) {
    for (int k = 0; k < 3; ++k) {
      if (!(flags & vertBits[k])) continue;
      dSubtractVectors3(vAxis, V[k], caps[cap]);
      vAxis[3] = 0;
      if (dVector3LengthSquare(vAxis) > REAL(1e-6) && !_cldTestAxis(v0, v1, v2, vAxis, 14 + 3 * cap + k))
        return false;
    }
  }
  return true;
}

void sTrimeshCapsuleColliderData::_cldTestOneTriangleVSCapsule(const dVector3 v0, const dVector3 v1,
                                                               const dVector3 v2, std::uint8_t flags) {
  dSubtractVectors3(m_vE0, v1, v0);
  dSubtractVectors3(m_vE1, v2, v1);
  dSubtractVectors3(m_vE2, v0, v2);
  m_vE0[3] = m_vE1[3] = m_vE2[3] = 0;
  dVector3 vA, vB;
  dSubtractVectors3(vA, v2, v1);
  dSubtractVectors3(vB, v0, v1);
  dCalcVectorCross3(m_vN, vA, vB);
  m_vN[3] = 0;
  if (!dSafeNormalize3(m_vN)) return;
  // Front side only.
  if (dDOT(m_vN, m_vCapsulePosition) - dDOT(m_vN, v0) < 0) return;

  m_fBestDepth = -REAL(3.4028235e38);
  if (!_cldTestSeparatingAxesOfCapsule(v0, v1, v2, flags)) return;
  // The triangle normal is tried first and becomes the best axis unless it separates, or unless a size or
  // coordinate that is not finite leaves every depth unordered: then there is nothing to report.
  if (m_iBestAxis == 0) return;

  // The core segment moved by r towards the triangle, in the frame of V0.
  const dReal h = m_fCapsuleSize * REAL(0.5) - m_vCapsuleRadius;
  dVector3 vEposColBox[2];
  for (int k = 0; k < 3; ++k) {
    const dReal moved = m_vCapsulePosition[k] + m_vCapsuleRadius * m_vNormal[k] - v0[k];
    vEposColBox[0][k] = moved + h * m_vCapsuleAxis[k];
    vEposColBox[1][k] = moved - h * m_vCapsuleAxis[k];
  }
  vEposColBox[0][3] = vEposColBox[1][3] = 0;

  dVector3 vTemp;
  dVector4 plPlane;
  // Behind the triangle's plane.
  plPlane[0] = -m_vN[0];
  plPlane[1] = -m_vN[1];
  plPlane[2] = -m_vN[2];
  plPlane[3] = 0;
  if (!dClipEdgeToPlane(vEposColBox[0], vEposColBox[1], plPlane)) return;
  // Inside the three edge planes.
  dCalcVectorCross3(vTemp, m_vN, m_vE0);
  plPlane[0] = vTemp[0];
  plPlane[1] = vTemp[1];
  plPlane[2] = vTemp[2];
  plPlane[3] = REAL(0.00001);
  if (!dClipEdgeToPlane(vEposColBox[0], vEposColBox[1], plPlane)) return;
  dCalcVectorCross3(vTemp, m_vN, m_vE1);
  plPlane[0] = vTemp[0];
  plPlane[1] = vTemp[1];
  plPlane[2] = vTemp[2];
  plPlane[3] = -(dDOT(vTemp, m_vE0) - REAL(0.00001));
  if (!dClipEdgeToPlane(vEposColBox[0], vEposColBox[1], plPlane)) return;
  dCalcVectorCross3(vTemp, m_vN, m_vE2);
  plPlane[0] = vTemp[0];
  plPlane[1] = vTemp[1];
  plPlane[2] = vTemp[2];
  plPlane[3] = REAL(0.00001);
  if (!dClipEdgeToPlane(vEposColBox[0], vEposColBox[1], plPlane)) return;

  dAddVectors3(vEposColBox[0], vEposColBox[0], v0);
  dAddVectors3(vEposColBox[1], vEposColBox[1], v0);
  const dReal fBase = m_fBestCenter - m_fBestrt;
  dReal depth[2];
  for (int i = 0; i < 2; ++i) {
    dVector3 rel;
    dSubtractVectors3(rel, vEposColBox[i], m_vCapsulePosition);
    depth[i] = dDOT(rel, m_vNormal) - fBase;
    if (depth[i] < 0) depth[i] = 0;
  }

  // Every contact is buffered, however many the caller has room for: the deepest are chosen at the end.
  // (Stopping once the caller's count is reached would keep the first triangles met, in no useful order,
  // and drop the ones a capsule lying across many small triangles rests on.) Only a caller that wants to
  // know whether they touch at all gets the first contacts found.
  const bool someWillDo = (m_iFlags & CONTACTS_UNIMPORTANT) != 0;
  for (int i = 0; i < 2; ++i) {
    if (i == 1 && someWillDo && m_ctContacts >= unsigned(m_iFlags & NUMC_MASK)) break;
    sLocalContactData &c = m_scratch->appendLocalContact(int(m_ctContacts));
    dCopyVector3(c.vPos, vEposColBox[i]);
    c.vPos[3] = 0;
    dCopyVector3(c.vNormal, m_vNormal);
    c.vNormal[3] = 0;
    c.fDepth = depth[i];
    c.nFlags = 1;
    ++m_ctContacts;
  }
}

int sTrimeshCapsuleColliderData::TestCollisionForSingleTriangle(int ctContacts0, int Triint, dVector3 dv[3],
                                                                std::uint8_t flags, bool &bOutFinishSearching) {
  _cldTestOneTriangleVSCapsule(dv[0], dv[1], dv[2], flags);
  for (int i = ctContacts0; i < int(m_ctContacts); ++i) local(i).triIndex = Triint;
  bOutFinishSearching = (m_iFlags & CONTACTS_UNIMPORTANT) && m_ctContacts >= unsigned(m_iFlags & NUMC_MASK);
  return int(m_ctContacts);
}

void sTrimeshCapsuleColliderData::_OptimizeLocalContacts() {
  for (unsigned i = 0; i + 1 < m_ctContacts; ++i) {
    for (unsigned j = i + 1; j < m_ctContacts; ++j) {
      sLocalContactData &a = local(i);
      sLocalContactData &b = local(j);
      bool same = true;
      for (int k = 0; k < 3 && same; ++k)
        same = dFabs(a.vPos[k] - b.vPos[k]) < fSameContactPositionEpsilon &&
               dFabs(a.vNormal[k] - b.vNormal[k]) < fSameContactNormalEpsilon;
      if (!same) continue;
      if (b.fDepth > a.fDepth)
        a.nFlags = 0;
      else
        b.nFlags = 0;
    }
  }
}

unsigned sTrimeshCapsuleColliderData::_ProcessLocalContacts(dContactGeom *contact, dxTriMesh *TriMesh,
                                                            dxGeom *Capsule) {
  if (m_ctContacts > 1 && !(m_iFlags & CONTACTS_UNIMPORTANT)) _OptimizeLocalContacts();
  kyn::trimesh::keepDeepest(m_scratch->localContacts.data(), int(m_ctContacts), m_iFlags & NUMC_MASK);
  unsigned written = 0;
  for (unsigned i = 0; i < m_ctContacts && written < unsigned(m_iFlags & NUMC_MASK); ++i) {
    const sLocalContactData &src = local(i);
    if (src.nFlags != 1) continue;
    dContactGeom *c = SAFECONTACT(m_iFlags, contact, int(written), m_iStride);
    dCopyVector3(c->pos, src.vPos);
    c->pos[3] = 0;
    dCopyVector3(c->normal, src.vNormal);
    c->normal[3] = 0;
    c->depth = src.fDepth;
    c->g1 = TriMesh;
    c->g2 = Capsule;
    c->side1 = src.triIndex;
    c->side2 = -1;
    ++written;
  }
  return written;
}

}  // namespace

int dCollideCCTL(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  dIASSERT(skip >= (int)sizeof(dContactGeom));
  dIASSERT(o1->type == dTriMeshClass);
  dIASSERT(o2->type == dCapsuleClass);
  dIASSERT((flags & NUMC_MASK) >= 1);
  dxTriMesh *TriMesh = static_cast<dxTriMesh *>(o1);
  dxGeom *Capsule = o2;

  sTrimeshCapsuleColliderData cData;
  cData.SetupInitialContext(TriMesh, Capsule, flags, skip);
  const unsigned uiTLSKind = TriMesh->getParentSpaceTLSKind();
  dIASSERT(uiTLSKind == Capsule->getParentSpaceTLSKind());
  (void)uiTLSKind;

  kyn::trimesh::ScratchScope scratch;
  const dVector3 halfExtents = {cData.m_vCapsuleRadius, cData.m_vCapsuleRadius, cData.m_fCapsuleSize * REAL(0.5),
                                0};
  if (!kyn::trimesh::queryBoxCandidates(TriMesh, Capsule, cData.m_vCapsulePosition, halfExtents,
                                        cData.m_mCapsuleRotation, 1.0f, scratch->triangles))
    return 0;

  // The buffered contacts live in the reusable scratch, not on the stack.
  cData.m_scratch = &scratch.get();
  const std::uint8_t *useFlags = TriMesh->Data->UseFlags;
  int ctContacts = 0;
  kyn::trimesh::forEachCandidate(TriMesh, Capsule, scratch->triangles, [&](int index, dVector3 v[3]) {
    const std::uint8_t triFlags = useFlags ? useFlags[index] : std::uint8_t(kUseAll);
    bool finish = false;
    ctContacts = cData.TestCollisionForSingleTriangle(ctContacts, index, v, triFlags, finish);
    return !finish;
  });
  if (cData.m_ctContacts == 0) return 0;
  return int(cData._ProcessLocalContacts(contact, TriMesh, Capsule));
}
