// Trimesh against ray: the kit's ray query (first, closest or every hit, with or without back faces) gives
// one contact per accepted hit, its normal facing the ray's start.
#include "core/report.h"

#include <kyn/collision.h>
#include <kyn/kynmath.h>

#include "collision/shapes/ray.h"
#include "trimesh/collider_cache.h"
#include "trimesh/colliders.h"
#include "trimesh/trimesh.h"

// The ray's closest-hit setting asks for the nearest hit; otherwise its first-contact setting for any one
// hit; otherwise every hit is reported (up to the caller's room).
int dCollideRTL(dxGeom *g1, dxGeom *RayGeom, int Flags, dContactGeom *Contacts, int Stride) {
  dIASSERT(Stride >= (int)sizeof(dContactGeom));
  dIASSERT(g1->type == dTriMeshClass);
  dIASSERT(RayGeom->type == dRayClass);
  dIASSERT((Flags & NUMC_MASK) >= 1);
  dxTriMesh *TriMesh = static_cast<dxTriMesh *>(g1);
  const unsigned uiTLSKind = TriMesh->getParentSpaceTLSKind();
  dIASSERT(uiTLSKind == RayGeom->getParentSpaceTLSKind());
  (void)uiTLSKind;
  const int maxContacts = Flags & NUMC_MASK;

  const dReal length = dGeomRayGetLength(RayGeom);
  int FirstContact, BackfaceCull;
  dGeomRayGetParams(RayGeom, &FirstContact, &BackfaceCull);
  const int ClosestHit = dGeomRayGetClosestHit(RayGeom);
  dVector3 Origin, Direction;
  dGeomRayGet(RayGeom, Origin, Direction);

  kyn::meshkit::RaySettings settings;
  settings.mode = ClosestHit ? kyn::meshkit::RayMode::Closest
                             : (FirstContact ? kyn::meshkit::RayMode::First : kyn::meshkit::RayMode::All);
  settings.cullBackFaces = BackfaceCull != 0;
  const kyn::meshkit::Ray ray{kitVec(Origin), kitVec(Direction), length};

  kyn::trimesh::ScratchScope scratch;
  kyn::meshkit::RayHitList &hits = scratch->hits;
  if (!kyn::meshkit::queryRay(TriMesh->Data->BVTree, kitPose(TriMesh), ray, settings, hits)) return 0;

  const dReal *pos = TriMesh->final_posr->pos;
  const dReal *R = TriMesh->final_posr->R;
  int OutTriCount = 0;
  const std::size_t hitCount = hits.size();
  for (std::size_t i = 0; i < hitCount && OutTriCount < maxContacts; ++i) {
    const kyn::meshkit::RayHit hit = hits[i];
    const int TriIndex = int(hit.triangle);
    if (TriMesh->RayCallback && !TriMesh->RayCallback(TriMesh, RayGeom, TriIndex, hit.u, hit.v)) continue;
    if (TriMesh->Callback && !TriMesh->Callback(TriMesh, RayGeom, TriIndex)) continue;
    dVector3 dv[3];
    FetchTriangle(TriMesh, TriIndex, pos, R, dv);
    // (V2 - V0) x (V1 - V0): the reverse of the front normal, facing a ray that hits the front.
    dVector3 vu, vv, n;
    dSubtractVectors3(vu, dv[1], dv[0]);
    dSubtractVectors3(vv, dv[2], dv[0]);
    dCalcVectorCross3(n, vv, vu);
    n[3] = 0;
    if (!dSafeNormalize3(n)) continue;
    dContactGeom *c = SAFECONTACT(Flags, Contacts, OutTriCount, Stride);
    dCopyVector3(c->normal, n);
    c->normal[3] = 0;
    dAddScaledVector3(c->pos, Origin, Direction, hit.distance);
    c->pos[3] = 0;
    c->depth = hit.distance;
    c->g1 = TriMesh;
    c->g2 = RayGeom;
    c->side1 = TriIndex;
    c->side2 = -1;
    ++OutTriCount;
  }
  return OutTriCount;
}

int dCollideRayTrimesh(dxGeom *ray, dxGeom *trimesh, int flags, dContactGeom *contact, int skip) {
  return dCollideRTL(trimesh, ray, flags, contact, skip);
}
