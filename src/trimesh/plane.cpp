// Trimesh against plane: every mesh vertex below the plane is a contact, each vertex once however many
// triangles share it.
#include "core/report.h"

#include <kyn/kynmath.h>

#include "collision/contact_geometry.h"
#include "collision/shapes/plane.h"
#include "trimesh/colliders.h"
#include "trimesh/trimesh.h"

namespace {

// A vertex's world position is computed the same way for every triangle that uses it, so a repeat is an
// exact match of a contact already written (vertices duplicated in the host's array count as one too).
bool alreadyReported(int flags, dContactGeom *contacts, int skip, int contactCount, const dReal *v) {
  for (int i = 0; i < contactCount; ++i) {
    const dContactGeom *c = SAFECONTACT(flags, contacts, i, skip);
    if (c->pos[0] == v[0] && c->pos[1] == v[1] && c->pos[2] == v[2]) return true;
  }
  return false;
}

}  // namespace

// Walks the triangles in index order and their vertices in order; a vertex index met before (by an earlier
// triangle or corner) gives no second contact: a vertex shared by six triangles would otherwise fill the
// array six times over with one point. The contact names the first triangle that uses the vertex.
int dCollideTrimeshPlane(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contacts, int skip) {
  dIASSERT(skip >= (int)sizeof(dContactGeom));
  dIASSERT(o1->type == dTriMeshClass);
  dIASSERT(o2->type == dPlaneClass);
  dIASSERT((flags & NUMC_MASK) >= 1);

  dxTriMesh *TriMesh = static_cast<dxTriMesh *>(o1);
  const dReal *plane = static_cast<dxPlane *>(o2)->p;
  const int maxContacts = flags & NUMC_MASK;
  const dReal *R = o1->final_posr->R;
  const dReal *p = o1->final_posr->pos;
  const kyn::meshkit::MeshView &view = TriMesh->Data->Mesh;

  int contactCount = 0;
  const int triangleCount = FetchTriangleCount(TriMesh);
  for (int t = 0; t < triangleCount; ++t) {
    std::uint32_t idx[3];
    view.triangleIndices(std::uint32_t(t), idx);
    for (int j = 0; j < 3; ++j) {
      const kyn::meshkit::Vec3 local = view.vertex(idx[j]);
      const dVector3 vLocal = {local.x, local.y, local.z, 0};
      dVector3 v;
      dMULTIPLY0_331(v, R, vLocal);
      dAddVectors3(v, v, p);
      const dReal depth = plane[3] - dDOT(plane, v);
      if (!(depth > 0)) continue;
      if (alreadyReported(flags, contacts, skip, contactCount, v)) continue;
      dContactGeom *c = SAFECONTACT(flags, contacts, contactCount, skip);
      dCopyVector3(c->pos, v);
      c->pos[3] = 0;
      dCopyVector3(c->normal, plane);
      c->normal[3] = 0;
      c->depth = depth;
      c->g1 = o1;
      c->g2 = o2;
      c->side1 = t;
      c->side2 = -1;
      if (++contactCount == maxContacts) return contactCount;
    }
  }
  return contactCount;
}
