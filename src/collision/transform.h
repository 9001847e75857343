// The geom transform: a placeable geom that carries one other geom at a pose relative to itself.
#ifndef KYN_SRC_COLLISION_TRANSFORM_H
#define KYN_SRC_COLLISION_TRANSFORM_H

#include <kyn/collision.h>

#include "collision/geom.h"
#include "world/records.h"

// The encapsulated geom `obj` sits in no space and on no body; its own position and rotation are read as a
// pose in the transform's frame. During bounding-box computation and collision it is handed transform_posr,
// the transform's world pose composed with obj's own.
struct dxGeomTransform : public dxGeom {
  dxGeom *obj;     // the encapsulated geom, or null
  int cleanup;     // nonzero: obj is destroyed with the transform and when it is replaced
  int infomode;    // nonzero: contacts name the transform instead of obj
  dxPosR transform_posr;

  explicit dxGeomTransform(dSpaceID space);
  ~dxGeomTransform() override;
  void computeAABB() override;
  // transform_posr = (transform's world pose) * (obj's own pose).
  void computeFinalTx();
};

// Collider of a transform (o1) against any geom: obj collided at its world pose, with the transform's body.
int dCollideTransform(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);

#endif
