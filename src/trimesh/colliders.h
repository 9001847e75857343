// The mesh colliders entered in the dispatch table. Each takes its geoms in the order of its name (the
// trimesh first, except the cylinder's) and follows the common collider contract (dColliderFn).
#ifndef KYN_SRC_TRIMESH_COLLIDERS_H
#define KYN_SRC_TRIMESH_COLLIDERS_H

#include <kyn/collision.h>

#include "collision/contact_geometry.h"
#include "collision/geom.h"

// Record Index of a contact array with room for (Flags & NUMC_MASK) records, bound-checked.
inline dContactGeom *SAFECONTACT(int Flags, dContactGeom *Contacts, int Index, int Stride) {
  dIASSERT(Index >= 0 && Index < (Flags & NUMC_MASK));
  return contactAt(Contacts, Index, Stride);
}

int dCollideSTL(dxGeom *g1, dxGeom *SphereGeom, int Flags, dContactGeom *Contacts, int Stride);
int dCollideBTL(dxGeom *g1, dxGeom *BoxGeom, int Flags, dContactGeom *Contacts, int Stride);
int dCollideCCTL(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
int dCollideTrimeshPlane(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contacts, int skip);
int dCollideTTL(dxGeom *g1, dxGeom *g2, int Flags, dContactGeom *Contacts, int Stride);
int dCollideRTL(dxGeom *g1, dxGeom *RayGeom, int Flags, dContactGeom *Contacts, int Stride);
int dCollideCylinderTrimesh(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
// The convex first, like the cylinder: normals point from the mesh towards the convex.
int dCollideConvexTrimesh(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
// The ray first: exactly dCollideRTL (trimesh, ray), whose contacts keep the mesh as g1.
int dCollideRayTrimesh(dxGeom *ray, dxGeom *trimesh, int flags, dContactGeom *contact, int skip);

#endif
