// Trimesh against sphere: every candidate triangle whose front side the sphere reaches gives a contact at its
// closest point; all of them are merged into one.
#include "core/report.h"

#include <cfloat>

#include <kyn/kynmath.h>

#include "collision/contact_geometry.h"
#include "collision/shapes/sphere.h"
#include "trimesh/candidates.h"
#include "trimesh/colliders.h"

namespace {

// Closest point V0 + s E0 + t E1 of the triangle to the point P (D = V0 - P), by the region of the (s, t)
// plane the unconstrained minimum falls in; returns the squared distance.
dReal pointTriangleClosest(const dVector3 E0, const dVector3 E1, const dVector3 D, dReal &out_s, dReal &out_t) {
  const dReal a = dDOT(E0, E0);
  const dReal b = dDOT(E0, E1);
  const dReal c = dDOT(E1, E1);
  const dReal d = dDOT(E0, D);
  const dReal e = dDOT(E1, D);
  const dReal f = dDOT(D, D);
  const dReal det = dFabs(a * c - b * b);
  dReal s = b * e - c * d;
  dReal t = b * d - a * e;
  dReal sqrDist;

  if (s + t <= det) {
    if (s < 0) {
      if (t < 0) {  // region 4
        if (d < 0) {
          t = 0;
          if (-d >= a) {
            s = 1;
            sqrDist = a + 2 * d + f;
          } else {
            s = -d / a;
            sqrDist = d * s + f;
          }
        } else {
          s = 0;
          if (e >= 0) {
            t = 0;
            sqrDist = f;
          } else if (-e >= c) {
            t = 1;
            sqrDist = c + 2 * e + f;
          } else {
            t = -e / c;
            sqrDist = e * t + f;
          }
        }
      } else {  // region 3
        s = 0;
        if (e >= 0) {
          t = 0;
          sqrDist = f;
        } else if (-e >= c) {
          t = 1;
          sqrDist = c + 2 * e + f;
        } else {
          t = -e / c;
          sqrDist = e * t + f;
        }
      }
    } else if (t < 0) {  // region 5
      t = 0;
      if (d >= 0) {
        s = 0;
        sqrDist = f;
      } else if (-d >= a) {
        s = 1;
        sqrDist = a + 2 * d + f;
      } else {
        s = -d / a;
        sqrDist = d * s + f;
      }
    } else {  // region 0: the interior
      if (det == 0) {
        s = 0;
        t = 0;
        sqrDist = FLT_MAX;
      } else {
        const dReal invDet = REAL(1.0) / det;
        s *= invDet;
        t *= invDet;
        sqrDist = s * (a * s + b * t + 2 * d) + t * (b * s + c * t + 2 * e) + f;
      }
    }
  } else {
    if (s < 0) {  // region 2
      const dReal tmp0 = b + d;
      const dReal tmp1 = c + e;
      if (tmp1 > tmp0) {
        const dReal numer = tmp1 - tmp0;
        const dReal denom = a - 2 * b + c;
        if (numer >= denom) {
          s = 1;
          t = 0;
          sqrDist = a + 2 * d + f;
        } else {
          s = numer / denom;
          t = 1 - s;
          sqrDist = s * (a * s + b * t + 2 * d) + t * (b * s + c * t + 2 * e) + f;
        }
      } else {
        s = 0;
        if (tmp1 <= 0) {
          t = 1;
          sqrDist = c + 2 * e + f;
        } else if (e >= 0) {
          t = 0;
          sqrDist = f;
        } else {
          t = -e / c;
          sqrDist = e * t + f;
        }
      }
    } else if (t < 0) {  // region 6
      const dReal tmp0 = b + e;
      const dReal tmp1 = a + d;
      if (tmp1 > tmp0) {
        const dReal numer = tmp1 - tmp0;
        const dReal denom = a - 2 * b + c;
        if (numer >= denom) {
          t = 1;
          s = 0;
          sqrDist = c + 2 * e + f;
        } else {
          t = numer / denom;
          s = 1 - t;
          sqrDist = s * (a * s + b * t + 2 * d) + t * (b * s + c * t + 2 * e) + f;
        }
      } else {
        t = 0;
        if (tmp1 <= 0) {
          s = 1;
          sqrDist = a + 2 * d + f;
        } else if (d >= 0) {
          s = 0;
          sqrDist = f;
        } else {
          s = -d / a;
          sqrDist = d * s + f;
        }
      }
    } else {  // region 1
      const dReal numer = c + e - b - d;
      if (numer <= 0) {
        s = 0;
        t = 1;
        sqrDist = c + 2 * e + f;
      } else {
        const dReal denom = a - 2 * b + c;
        if (numer >= denom) {
          s = 1;
          t = 0;
          sqrDist = a + 2 * d + f;
        } else {
          s = numer / denom;
          t = 1 - s;
          sqrDist = s * (a * s + b * t + 2 * d) + t * (b * s + c * t + 2 * e) + f;
        }
      }
    }
  }
  out_s = s;
  out_t = t;
  return dFabs(sqrDist);
}


// All the triangles' contacts into one: the mean position, the depth-weighted mean normal and the deepest
// depth. (The root mean square of the weighted normals' sum would grow with the number of triangles: two
// coplanar triangles touched at depth d would merge to sqrt(2) d.)
void mergeSphereContacts(dxTriMesh *TriMesh, const kyn::trimesh::sLocalContactData *found, int count,
                         dContactGeom *out) {
  dVector3 pos = {0, 0, 0, 0};
  dVector3 N = {0, 0, 0, 0};
  dReal deepest = 0;
  for (int i = 0; i < count; ++i) {
    dAddVectors3(pos, pos, found[i].vPos);
    dAddScaledVector3(N, N, found[i].vNormal, found[i].fDepth);
    if (found[i].fDepth > deepest) deepest = found[i].fDepth;
  }
  int TriIndex = found[0].triIndex;
  for (int i = 1; i < count; ++i)
    TriIndex = TriMesh->TriMergeCallback ? TriMesh->TriMergeCallback(TriMesh, TriIndex, found[i].triIndex) : -1;
  out->side1 = TriIndex;
  const dReal inv = REAL(1.0) / dReal(count);
  out->pos[0] = pos[0] * inv;
  out->pos[1] = pos[1] * inv;
  out->pos[2] = pos[2] * inv;
  out->depth = deepest;
  // Normals that cancel (a sphere between two facing triangles) leave the first contact's own normal.
  if (deepest > REAL(1.1920929e-7) && dSafeNormalize3(N)) dCopyVector3(out->normal, N);
}

}  // namespace

// Every touching triangle's contact is gathered, however many the caller has room for (its one merged
// contact would otherwise speak for the first few triangles met only); a caller that only wants to know
// whether they touch gets the first contact found.
int dCollideSTL(dxGeom *g1, dxGeom *SphereGeom, int Flags, dContactGeom *Contacts, int Stride) {
  dIASSERT(Stride >= (int)sizeof(dContactGeom));
  dIASSERT(g1->type == dTriMeshClass);
  dIASSERT(SphereGeom->type == dSphereClass);
  dIASSERT((Flags & NUMC_MASK) >= 1);
  dxTriMesh *TriMesh = static_cast<dxTriMesh *>(g1);
  const unsigned uiTLSKind = TriMesh->getParentSpaceTLSKind();
  dIASSERT(uiTLSKind == SphereGeom->getParentSpaceTLSKind());
  (void)uiTLSKind;

  const dReal *C = SphereGeom->final_posr->pos;
  const dReal r = static_cast<dxSphere *>(SphereGeom)->radius;
  const bool someWillDo = (Flags & CONTACTS_UNIMPORTANT) != 0;

  kyn::trimesh::ScratchScope scratch;
  kyn::meshkit::TriangleList &candidates = scratch->triangles;
  if (!kyn::trimesh::querySphereCandidates(TriMesh, SphereGeom, C, r, candidates)) return 0;

  int found = 0;
  kyn::trimesh::forEachCandidate(TriMesh, SphereGeom, candidates, [&](int index, dVector3 v[3]) {
    dVector3 E0, E1, n;
    dSubtractVectors3(E0, v[1], v[0]);
    dSubtractVectors3(E1, v[2], v[0]);
    dCalcVectorCross3(n, E0, E1);
    n[3] = 0;
    if (!dSafeNormalize3(n)) return true;
    // Front side only: the centre must not lie behind the triangle's plane.
    if (dDOT(n, C) - dDOT(n, v[0]) < 0) return true;
    dVector3 D;
    dSubtractVectors3(D, v[0], C);
    dReal s, t;
    const dReal dist = dSqrt(pointTriangleClosest(E0, E1, D, s, t));
    if (dist > r) return true;
    const dReal depth0 = r - dist;
    dVector3 P;
    for (int k = 0; k < 3; ++k) P[k] = (1 - s - t) * v[0][k] + s * v[1][k] + t * v[2][k];
    P[3] = 0;
    // The depth counts along the triangle normal: scaled by the cosine between n and P -> C. A centre on the
    // triangle itself (no direction) gets the full depth along n.
    dVector3 toCentre;
    dSubtractVectors3(toCentre, C, P);
    const dReal len = dVector3Length(toCentre);
    const dReal Y = len > 0 ? dDOT(toCentre, n) / len : REAL(1.0);
    if (Y < 0) return true;
    kyn::trimesh::sLocalContactData &c = scratch->appendLocalContact(found++);
    dCopyVector3(c.vPos, P);
    c.vNormal[0] = -n[0];
    c.vNormal[1] = -n[1];
    c.vNormal[2] = -n[2];
    c.vNormal[3] = 0;
    c.fDepth = depth0 * Y;
    c.triIndex = index;
    c.nFlags = 1;
    return !someWillDo;
  });
  if (found == 0) return 0;

  const kyn::trimesh::sLocalContactData *all = scratch->localContacts.data();
  dContactGeom *out = SAFECONTACT(Flags, Contacts, 0, Stride);
  dCopyVector3(out->pos, all[0].vPos);
  out->pos[3] = 0;
  dCopyVector3(out->normal, all[0].vNormal);
  out->normal[3] = 0;
  out->depth = all[0].fDepth;
  out->g1 = TriMesh;
  out->g2 = SphereGeom;
  out->side1 = all[0].triIndex;
  out->side2 = -1;
  if (found > 1) mergeSphereContacts(TriMesh, all, found, out);
  return 1;
}
