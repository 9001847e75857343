#include "config.h"

#include <kyn/kynmath.h>

#include "collision_kernel.h"
#include "collision_std.h"
#include "collision_util.h"
#include "objects.h"

dxBox::dxBox(dSpaceID space, dReal lx, dReal ly, dReal lz) : dxGeom(space, 1) {
  dAASSERT(lx >= 0 && ly >= 0 && lz >= 0);
  type = dBoxClass;
  side[0] = lx;
  side[1] = ly;
  side[2] = lz;
  side[3] = 0;
  updateZeroSizedFlag(!lx || !ly || !lz);
}

// Half-extent along world axis i: sum_j |R(i, j)|*side_j/2, the reach of the box's three half-axes.
void dxBox::computeAABB() {
  const dReal *pos = final_posr->pos;
  const dReal *R = final_posr->R;
  for (int i = 0; i < 3; ++i) {
    const dReal *row = R + 4 * i;
    const dReal extent =
        REAL(0.5) * (dFabs(side[0] * row[0]) + dFabs(side[1] * row[1]) + dFabs(side[2] * row[2]));
    aabb[2 * i] = pos[i] - extent;
    aabb[2 * i + 1] = pos[i] + extent;
  }
}

dGeomID dCreateBox(dSpaceID space, dReal lx, dReal ly, dReal lz) { return new dxBox(space, lx, ly, lz); }

void dGeomBoxSetLengths(dGeomID g, dReal lx, dReal ly, dReal lz) {
  dUASSERT(g && g->type == dBoxClass, "argument not a box in %s()");
  dAASSERT(lx >= 0 && ly >= 0 && lz >= 0);
  dxBox *b = static_cast<dxBox *>(g);
  b->side[0] = lx;
  b->side[1] = ly;
  b->side[2] = lz;
  b->updateZeroSizedFlag(!lx || !ly || !lz);
  dGeomMoved(g);
}

void dGeomBoxGetLengths(dGeomID g, dVector3 result) {
  dUASSERT(g && g->type == dBoxClass, "argument not a box in %s()");
  dCopyVector3(result, static_cast<dxBox *>(g)->side);
}

// In the box frame the point q lies at side_i/2 - q_i and side_i/2 + q_i from the two faces of axis i. Inside
// (all six >= 0, the surface included) the depth is the distance to the nearest face. Outside it is minus
// the distance to the box: the faces the point is beyond contribute their overshoots, which are the
// components of the offset from the nearest box point.
dReal dGeomBoxPointDepth(dGeomID g, dReal x, dReal y, dReal z) {
  dUASSERT(g && g->type == dBoxClass, "argument not a box in %s()");
  g->recomputePosr();
  const dxBox *b = static_cast<dxBox *>(g);
  const dReal *pos = g->final_posr->pos;
  const dReal *R = g->final_posr->R;

  dVector3 p, q;
  p[0] = x - pos[0];
  p[1] = y - pos[1];
  p[2] = z - pos[2];
  dMULTIPLY1_331(q, R, p);

  dReal smallest = (dReal)4294967296.0;
  dReal outside2 = 0;
  bool inside = true;
  for (int i = 0; i < 3; ++i) {
    const dReal half = b->side[i] * REAL(0.5);
    const dReal d1 = half - q[i];
    const dReal d2 = half + q[i];
    if (d1 < 0) {
      inside = false;
      outside2 += d1 * d1;
    } else if (d2 < 0) {
      inside = false;
      outside2 += d2 * d2;
    }
    smallest = dMin(smallest, dMin(d1, d2));
  }
  if (inside) return smallest;
  return -dSqrt(outside2);
}

int dBoxBox(const dReal *, const dReal *, const dReal *, const dReal *, const dReal *, const dReal *, dReal *,
            dReal *, int *, int, dContactGeom *, int) {
  return 0;
}

int dCollideBoxBox(dxGeom *, dxGeom *, int, dContactGeom *, int) { return 0; }
int dCollideBoxPlane(dxGeom *, dxGeom *, int, dContactGeom *, int) { return 0; }
