// The simple space: every pair of its geoms is tested, O(n^2), the right choice for a few dozen geoms.

#include "core/report.h"

#include "collision/spaces/simple_space.h"

// ---- Simple space ------------------------------------------------------------------------------------------------

dxSimpleSpace::dxSimpleSpace(dSpaceID space) : dxSpace(space) { type = dSimpleSpaceClass; }

void dxSimpleSpace::cleanGeoms() { cleanDirtyHead(); }

void dxSimpleSpace::collide(void *data, dNearCallback *callback) {
  dAASSERT(callback);
  lock_count++;
  cleanGeoms();
  for (dxGeom *g1 = first; g1; g1 = g1->next) {
    if (!dxGeomTakesPart(g1)) continue;
    for (dxGeom *g2 = g1->next; g2; g2 = g2->next)
      if (dxGeomTakesPart(g2)) collideAABBs(g1, g2, data, callback);
  }
  lock_count--;
}

void dxSimpleSpace::collide2(void *data, dxGeom *geom, dNearCallback *callback) {
  dAASSERT(geom && callback);
  lock_count++;
  cleanGeoms();
  geom->recomputeAABB();
  for (dxGeom *g = first; g; g = g->next)
    if (dxGeomTakesPart(g)) collideAABBs(g, geom, data, callback);
  lock_count--;
}

extern "C" {

dSpaceID dSimpleSpaceCreate(dSpaceID space) { return new dxSimpleSpace(space); }

}  // extern "C"
