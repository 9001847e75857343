// The general convex-convex contact: penetration over support mappings, then a contact patch by clipping the
// two features that meet; and the colliders of the convex pairs it serves in the dispatch table.
#ifndef KYN_SRC_COLLISION_CONVEX_PAIR_H
#define KYN_SRC_COLLISION_CONVEX_PAIR_H

#include <kyn/collision.h>

#include "collision/geom.h"
#include "collision/support.h"

namespace kyn::support {

// One contact of a pair in world terms: normal from B towards A.
struct PairContact {
  V3 pos;
  V3 normal;
  double depth;
};

// Most contacts collideShapes returns.
constexpr int kMaxPairContacts = 8;

// The contacts of shapes A and B, at most min(room, kMaxPairContacts): the deepest point of the penetration,
// or where two flat features meet (face on face, edge on face, parallel edges) the incident feature clipped to
// the reference one, each point with its depth below the reference face along the common normal. Points beyond
// room keep the deepest and those that spread the patch the most. Returns the count (0: apart).
int collideShapes(const Shape &a, const Shape &b, int room, PairContact *out);

// The contacts of shape A against the one-sided face (corners in order, outward unit normal n) along n alone:
// A's feature facing the face clipped to the prism over it, the points below its plane with their depths
// (normal n). At most kMaxPairContacts are kept as in collideShapes; returns the count.
int collideAlongFaceNormal(const Shape &a, const V3 *face, int count, V3 n, PairContact *out);

}  // namespace kyn::support

// Colliders of the convex pairs without a specialised one; o1 of the first-named class.
int dCollideCylinderCylinder(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
int dCollideCylinderCapsule(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
int dCollideCylinderConvex(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
// Any two geoms of the classes sphere, box, capsule, cylinder and convex.
int dCollideSupportShapes(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);

#endif
