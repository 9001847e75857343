// The collider dispatch table and dCollide: every ordered pair of geom classes maps to one collider, entered
// once in the order its function takes the pair; the mirrored cell calls it the other way round and flips
// its contacts back.

#include "core/report.h"

#include <cstring>

#include <kyn/collision.h>
#include <kyn/collision_space.h>

#include "collision/contact_geometry.h"
#include "collision/convex_pair.h"
#include "collision/dispatch.h"
#include "collision/geom.h"
#include "collision/shapes/box.h"
#include "collision/shapes/capsule.h"
#include "collision/shapes/convex.h"
#include "collision/shapes/heightfield.h"
#include "collision/shapes/plane.h"
#include "collision/shapes/cylinder.h"
#include "collision/shapes/ray.h"
#include "collision/shapes/sphere.h"
#include "collision/transform.h"
#include "trimesh/colliders.h"

namespace {

// One cell of the dispatch table: the collider and whether it takes the pair in column-then-row order.
struct dColliderEntry {
  dColliderFn *fn;
  int reverse;
};

dColliderEntry colliders[dGeomNumClasses][dGeomNumClasses];
int colliders_initialized = 0;

// Near callback of a space-against-geom collision: every pair writes into the shared array while room is
// left; the low bits of flags count the room down.
void space_geom_collider(void *data, dxGeom *o1, dxGeom *o2) {
  SpaceGeomColliderData *d = static_cast<SpaceGeomColliderData *>(data);
  if ((d->flags & NUMC_MASK) == 0) return;
  const int count = dCollide(o1, o2, d->flags, d->contact, d->skip);
  d->contact = contactAt(d->contact, count, d->skip);
  d->flags -= count;
}

}  // namespace

void dxSetCollider(int i, int j, dColliderFn *fn) {
  if (colliders[i][j].fn == nullptr) {
    colliders[i][j].fn = fn;
    colliders[i][j].reverse = 0;
  }
  if (colliders[j][i].fn == nullptr) {
    colliders[j][i].fn = fn;
    colliders[j][i].reverse = 1;
  }
}

void dxSetAllColliders(int i, dColliderFn *fn) {
  for (int j = 0; j < dGeomNumClasses; ++j) dxSetCollider(i, j, fn);
}

void dxReplaceCollider(int i, int j, dColliderFn *fn, int reversed) {
  colliders[i][j].fn = fn;
  colliders[i][j].reverse = reversed;
  colliders[j][i].fn = fn;
  colliders[j][i].reverse = !reversed;
}

dColliderFn *dxColliderAt(int i, int j) { return colliders[i][j].fn; }

bool dxCollidersInitialized() { return colliders_initialized != 0; }

int dCollideSpaceGeom(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  SpaceGeomColliderData data = {flags, contact, skip};
  dSpaceCollide2(o1, o2, &data, &space_geom_collider);
  return (flags & NUMC_MASK) - (data.flags & NUMC_MASK);
}

void dInitColliders() {
  dIASSERT(!colliders_initialized);
  colliders_initialized = 1;
  std::memset(colliders, 0, sizeof(colliders));

  // Pairs with a space on either side go to the space collider, ahead of every other rule.
  for (int i = dFirstSpaceClass; i <= dLastSpaceClass; ++i) dxSetAllColliders(i, &dCollideSpaceGeom);

  dxSetCollider(dSphereClass, dSphereClass, &dCollideSphereSphere);
  dxSetCollider(dSphereClass, dBoxClass, &dCollideSphereBox);
  dxSetCollider(dSphereClass, dPlaneClass, &dCollideSpherePlane);
  dxSetCollider(dBoxClass, dBoxClass, &dCollideBoxBox);
  dxSetCollider(dBoxClass, dPlaneClass, &dCollideBoxPlane);
  dxSetCollider(dCapsuleClass, dSphereClass, &dCollideCapsuleSphere);
  dxSetCollider(dCapsuleClass, dBoxClass, &dCollideCapsuleBox);
  dxSetCollider(dCapsuleClass, dCapsuleClass, &dCollideCapsuleCapsule);
  dxSetCollider(dCapsuleClass, dPlaneClass, &dCollideCapsulePlane);
  dxSetCollider(dRayClass, dSphereClass, &dCollideRaySphere);
  dxSetCollider(dRayClass, dBoxClass, &dCollideRayBox);
  dxSetCollider(dRayClass, dCapsuleClass, &dCollideRayCapsule);
  dxSetCollider(dRayClass, dPlaneClass, &dCollideRayPlane);
  dxSetCollider(dRayClass, dCylinderClass, &dCollideRayCylinder);
  dxSetCollider(dTriMeshClass, dSphereClass, &dCollideSTL);
  dxSetCollider(dTriMeshClass, dBoxClass, &dCollideBTL);
  dxSetCollider(dTriMeshClass, dRayClass, &dCollideRTL);
  dxSetCollider(dTriMeshClass, dTriMeshClass, &dCollideTTL);
  dxSetCollider(dTriMeshClass, dCapsuleClass, &dCollideCCTL);
  dxSetCollider(dTriMeshClass, dPlaneClass, &dCollideTrimeshPlane);
  dxSetCollider(dCylinderClass, dTriMeshClass, &dCollideCylinderTrimesh);
  dxSetCollider(dCylinderClass, dBoxClass, &dCollideCylinderBox);
  dxSetCollider(dCylinderClass, dSphereClass, &dCollideCylinderSphere);
  dxSetCollider(dCylinderClass, dPlaneClass, &dCollideCylinderPlane);
  dxSetCollider(dConvexClass, dPlaneClass, &dCollideConvexPlane);
  dxSetCollider(dSphereClass, dConvexClass, &dCollideSphereConvex);
  dxSetCollider(dConvexClass, dBoxClass, &dCollideConvexBox);
  dxSetCollider(dConvexClass, dCapsuleClass, &dCollideConvexCapsule);
  dxSetCollider(dConvexClass, dConvexClass, &dCollideConvexConvex);
  dxSetCollider(dRayClass, dConvexClass, &dCollideRayConvex);
  // Convex pairs without a specialised collider: penetration over support mappings.
  dxSetCollider(dCylinderClass, dCylinderClass, &dCollideCylinderCylinder);
  dxSetCollider(dCylinderClass, dCapsuleClass, &dCollideCylinderCapsule);
  dxSetCollider(dCylinderClass, dConvexClass, &dCollideCylinderConvex);
  dxSetCollider(dConvexClass, dTriMeshClass, &dCollideConvexTrimesh);
  dxSetCollider(dHeightfieldClass, dRayClass, &dCollideHeightfield);
  dxSetCollider(dHeightfieldClass, dSphereClass, &dCollideHeightfield);
  dxSetCollider(dHeightfieldClass, dBoxClass, &dCollideHeightfield);
  dxSetCollider(dHeightfieldClass, dCapsuleClass, &dCollideHeightfield);
  dxSetCollider(dHeightfieldClass, dCylinderClass, &dCollideHeightfield);
  dxSetCollider(dHeightfieldClass, dConvexClass, &dCollideHeightfield);
  dxSetCollider(dHeightfieldClass, dTriMeshClass, &dCollideHeightfield);
  // A transform against anything but a space (whose rows were filled first) collides what it carries.
  dxSetAllColliders(dGeomTransformClass, &dCollideTransform);
}

void dFinitColliders() { colliders_initialized = 0; }

extern "C" {

KYN_API int dCollide(dGeomID o1, dGeomID o2, int flags, dContactGeom *contact, int skip) {
  dAASSERT(o1 && o2 && contact);
  dUASSERT(colliders_initialized,
           "Please call KYN initialization (dInitKYN() or similar) before using the library in %s()");
  dUASSERT(o1->type >= 0 && o1->type < dGeomNumClasses, "bad o1 class number in %s()");
  dUASSERT(o2->type >= 0 && o2->type < dGeomNumClasses, "bad o2 class number in %s()");
  dUASSERT((flags & NUMC_MASK) != 0, "no contacts requested in %s()");

  if (o1 == o2) return 0;
  if (o1->body == o2->body && o1->body) return 0;

  o1->recomputePosr();
  o2->recomputePosr();

  dColliderEntry entry = colliders[o1->type][o2->type];
  if (dUNLIKELY(o1->type >= dFirstUserClass || o2->type >= dFirstUserClass)) {
    int reversed = 0;
    dColliderFn *own = dxColliderOfEarlierUserGeoms(o1, o2, &reversed);
    if (own || reversed != 0) entry = dColliderEntry{own, reversed};
  }
  if (entry.fn == nullptr) return 0;
  if (!entry.reverse) return entry.fn(o1, o2, flags, contact, skip);

  // The collider takes the pair the other way round: flip its contacts back into (o1, o2) terms.
  const int count = entry.fn(o2, o1, flags, contact, skip);
  for (int i = 0; i < count; ++i) {
    dContactGeom *c = contactAt(contact, i, skip);
    c->normal[0] = -c->normal[0];
    c->normal[1] = -c->normal[1];
    c->normal[2] = -c->normal[2];
    dxGeom *g = c->g1;
    c->g1 = c->g2;
    c->g2 = g;
    const int side = c->side1;
    c->side1 = c->side2;
    c->side2 = side;
  }
  return count;
}

KYN_API void dSetColliderOverride(int i, int j, dColliderFn *fn) {
  dIASSERT(colliders_initialized);
  dAASSERT(i >= 0 && i < dGeomNumClasses);
  dAASSERT(j >= 0 && j < dGeomNumClasses);
  dxReplaceCollider(i, j, fn, 0);
}

}  // extern "C"
