// Convex against trimesh: the mesh kit's box query over the convex's own bounding box, then the general
// convex-convex contact against each candidate triangle seen from its front (along the triangle's normal
// where the convex lies over it), the contacts of all triangles gathered in the reusable scratch, repeated
// ones merged and the deepest kept.
#include "core/report.h"

#include <kyn/kynmath.h>

#include "collision/convex_pair.h"
#include "collision/shapes/convex.h"
#include "collision/support.h"
#include "trimesh/candidates.h"
#include "trimesh/colliders.h"

namespace {

using kyn::support::PairContact;
using kyn::support::V3;
using kyn::trimesh::sLocalContactData;

// Contacts at the same place with the same normal (from two triangles sharing an edge) are one.
void mergeRepeated(sLocalContactData *c, int n) {
  for (int i = 0; i + 1 < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      if (c[i].nFlags != 1 || c[j].nFlags != 1) continue;
      bool same = true;
      for (int k = 0; k < 3 && same; ++k)
        same = dFabs(c[i].vPos[k] - c[j].vPos[k]) < REAL(0.0001) && dFabs(c[i].vNormal[k] - c[j].vNormal[k]) < REAL(0.0001);
      if (!same) continue;
      if (c[j].fDepth > c[i].fDepth)
        c[i].nFlags = 0;
      else
        c[j].nFlags = 0;
    }
  }
}

}  // namespace

int dCollideConvexTrimesh(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  dIASSERT(skip >= (int)sizeof(dContactGeom));
  dIASSERT(o1->type == dConvexClass);
  dIASSERT(o2->type == dTriMeshClass);
  dIASSERT((flags & NUMC_MASK) >= 1);
  const dxConvex *cvx = static_cast<const dxConvex *>(o1);
  dxTriMesh *mesh = static_cast<dxTriMesh *>(o2);
  const int room = flags & NUMC_MASK;

  // The convex's bounding box in its own frame, posed in the world, is the query volume.
  dReal lo[3], hi[3];
  for (int k = 0; k < 3; ++k) lo[k] = hi[k] = cvx->points[k];
  for (unsigned int i = 1; i < cvx->pointcount; ++i)
    for (int k = 0; k < 3; ++k) {
      lo[k] = dMin(lo[k], cvx->points[3 * i + k]);
      hi[k] = dMax(hi[k], cvx->points[3 * i + k]);
    }
  const dReal *R = o1->final_posr->R;
  const dReal *pos = o1->final_posr->pos;
  const dVector3 localCentre = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2, 0};
  const dVector3 halfExtents = {(hi[0] - lo[0]) / 2, (hi[1] - lo[1]) / 2, (hi[2] - lo[2]) / 2, 0};
  dVector3 centre;
  dMULTIPLY0_331(centre, R, localCentre);
  for (int k = 0; k < 3; ++k) centre[k] += pos[k];

  kyn::trimesh::ScratchScope scratch;
  if (!kyn::trimesh::queryBoxCandidates(mesh, o1, centre, halfExtents, R, 1.0f, scratch->triangles)) return 0;

  const kyn::support::Shape shape = kyn::support::shapeOf(o1);
  const V3 inside = shape.centre();
  int found = 0;
  kyn::trimesh::forEachCandidate(mesh, o1, scratch->triangles, [&](int index, dVector3 v[3]) {
    const kyn::support::Shape tri = kyn::support::triangleShape(v[0], v[1], v[2]);
    // Triangles are solid from the front only: a convex whose centre is behind one passes it.
    if (kyn::support::dot(inside - tri.tri[0], tri.triNormal) < 0) return true;
    PairContact c[kyn::support::kMaxPairContacts];
    int n = kyn::support::collideShapes(shape, tri, kyn::support::kMaxPairContacts, c);
    // Touching triangles push along their own normal, so that the edges between the triangles of a surface
    // never turn the contacts sideways: where the convex's lowest feature lies over the triangle, it clipped
    // to the triangle's prism gives the contacts; elsewhere (the feature beyond the triangle's edge, over a
    // neighbour that reports it) the least penetration keeps its point and depth, which are no deeper than
    // along the normal, and takes the triangle's normal.
    if (n > 0) {
      PairContact f[kyn::support::kMaxPairContacts];
      const int m = kyn::support::collideAlongFaceNormal(shape, tri.tri, 3, tri.triNormal, f);
      if (m > 0) {
        n = m;
        for (int i = 0; i < m; ++i) c[i] = f[i];
      } else {
        for (int i = 0; i < n; ++i) c[i].normal = tri.triNormal;
      }
    }
    for (int i = 0; i < n; ++i) {
      if (kyn::support::dot(c[i].normal, tri.triNormal) <= 0) continue;  // never pushed through the face
      sLocalContactData &l = scratch->appendLocalContact(found++);
      l.vPos[0] = dReal(c[i].pos.x), l.vPos[1] = dReal(c[i].pos.y), l.vPos[2] = dReal(c[i].pos.z), l.vPos[3] = 0;
      l.vNormal[0] = dReal(c[i].normal.x), l.vNormal[1] = dReal(c[i].normal.y);
      l.vNormal[2] = dReal(c[i].normal.z), l.vNormal[3] = 0;
      l.fDepth = dReal(c[i].depth);
      l.triIndex = index;
      l.nFlags = 1;
    }
    return !((flags & CONTACTS_UNIMPORTANT) && found >= room);
  });
  if (found == 0) return 0;
  sLocalContactData *all = scratch->localContacts.data();
  if (found > 1 && !(flags & CONTACTS_UNIMPORTANT)) mergeRepeated(all, found);
  kyn::trimesh::keepDeepest(all, found, room);
  int written = 0;
  for (int i = 0; i < found && written < room; ++i) {
    if (all[i].nFlags != 1) continue;
    dContactGeom *out = SAFECONTACT(flags, contact, written, skip);
    dCopyVector3(out->pos, all[i].vPos);
    out->pos[3] = 0;
    dCopyVector3(out->normal, all[i].vNormal);
    out->normal[3] = 0;
    out->depth = all[i].fDepth;
    out->g1 = o1;
    out->g2 = o2;
    out->side1 = -1;
    out->side2 = all[i].triIndex;
    ++written;
  }
  return written;
}
