// The two-argument collision: a space against a geom, a space against another space (the smaller iterated
// against the larger, lower sublevels taken as single geoms), or two geoms.

#include "core/report.h"

#include "collision/spaces/space.h"

// ---- Two-argument collision ---------------------------------------------------------------------------------

namespace {

struct DataCallback {
  void *data;
  dNearCallback *callback;
};

// Reports a pair in the opposite order from the one it is produced in.
void swap_callback(void *data, dxGeom *g1, dxGeom *g2) {
  DataCallback *stored = static_cast<DataCallback *>(data);
  stored->callback(stored->data, g2, g1);
}

// One geom of the iterated space against the other space.
struct IteratedPairs {
  dxSpace *other;
  void *data;
  dNearCallback *callback;
};

void collideWithOther(void *context, dxGeom *g) {
  IteratedPairs *pairs = static_cast<IteratedPairs *>(context);
  pairs->other->collide2(pairs->data, g, pairs->callback);
}

// Every geom of `iterated` against `other`; `iterated` stays locked meanwhile, so that its set of geoms cannot
// change under the walk.
void collideEachGeomWith(dxSpace *iterated, dxSpace *other, void *data, dNearCallback *callback) {
  IteratedPairs pairs = {other, data, callback};
  iterated->lock_count++;
  iterated->forEachGeom(collideWithOther, &pairs);
  iterated->lock_count--;
}

}  // namespace

extern "C" {

void dSpaceCollide2(dGeomID g1, dGeomID g2, void *data, dNearCallback *callback) {
  dAASSERT(g1 && g2 && callback);
  dxSpace *s1 = dxIsSpaceClass(g1->type) ? static_cast<dxSpace *>(g1) : nullptr;
  dxSpace *s2 = dxIsSpaceClass(g2->type) ? static_cast<dxSpace *>(g2) : nullptr;

  // Of two spaces at different sublevels, the lower one takes part as a single geom.
  if (s1 && s2) {
    if (s1->sublevel < s2->sublevel)
      s1 = nullptr;
    else if (s1->sublevel > s2->sublevel)
      s2 = nullptr;
  }

  if (s1 && s2) {
    if (s1 == s2) {
      s1->collide(data, callback);
    } else if (s1->count < s2->count) {
      // Iterate the smaller space; the swap keeps s1's geom first in every report.
      DataCallback swapped = {data, callback};
      collideEachGeomWith(s1, s2, &swapped, swap_callback);
    } else {
      collideEachGeomWith(s2, s1, data, callback);
    }
  } else if (s1) {
    s1->collide2(data, g2, callback);
  } else if (s2) {
    DataCallback swapped = {data, callback};
    s2->collide2(&swapped, g1, swap_callback);
  } else {
    g1->recomputeAABB();
    g2->recomputeAABB();
    collideAABBs(g1, g2, data, callback);
  }
}

}  // extern "C"
