// Box geom: a rectangular box of given side lengths along its local axes, and its colliders against boxes and planes.
#ifndef KYN_SRC_COLLISION_SHAPES_BOX_H
#define KYN_SRC_COLLISION_SHAPES_BOX_H

#include <kyn/collision.h>

#include "collision/geom.h"

struct dxBox : public dxGeom {
  dVector3 side;  // full side lengths along the local axes
  dxBox(dSpaceID space, dReal lx, dReal ly, dReal lz);
  void computeAABB() override;
};

// Colliders entered in the dispatch table: o1 of the first-named class, o2 of the second, under the common
// collider contract (dColliderFn).
int dCollideBoxBox(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
int dCollideBoxPlane(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);

// The values of box-box's separating-axis test for boxes at p1, p2 with rotations R1, R2 and half sides A,
// B: R = R1^T R2 (rows of 4, the fourth +0), and for each of the 15 axes (box 1's faces, box 2's faces, then
// edge i of box 1 against edge j of box 2 for i = 0..2, j = 0..2) the distance e of the centres along it
// in box 1's frame, the gap |e| - (the two boxes' reach along it), and the squared length l2 of the axis as
// formed (1 for a face axis, |u_i x v_j|^2 for an edge pair).
struct dxBoxAxes {
  dReal R[12];
  dReal e[15], gap[15], l2[15];
};
// One value after another, by the expressions the collider was written with: the reference.
void dxBoxAxesRowByRow(const dReal *p1, const dReal *R1, const dReal *A, const dReal *p2, const dReal *R2,
                       const dReal *B, dxBoxAxes *axes);
#if defined(__SSE2__)
// Three axes at a time in SSE lanes, each value by the same operations as the reference: equal bit for bit.
void dxBoxAxesWide(const dReal *p1, const dReal *R1, const dReal *A, const dReal *p2, const dReal *R2,
                   const dReal *B, dxBoxAxes *axes);
#endif

#endif
