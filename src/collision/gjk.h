// Overlap and penetration of two convex shapes over their support mappings: GJK decides whether the
// Minkowski difference A - B holds the origin, EPA expands its simplex to the difference's nearest face.
#ifndef KYN_SRC_COLLISION_GJK_H
#define KYN_SRC_COLLISION_GJK_H

#include "collision/support.h"

namespace kyn::support {

struct Penetration {
  V3 normal;    // unit, from B towards A: moving A by depth along it separates the two
  double depth;  // >= 0
  V3 onA, onB;  // deepest points of A in B and of B in A, onA - onB = -depth * normal
};

// True and *out filled when the shapes overlap or touch.
bool penetration(const Shape &a, const Shape &b, Penetration *out);

}  // namespace kyn::support

#endif
