// The space base shared by every broad-phase space: its list of geoms with the dirty ones in front, its
// enclosing box, cleaning, and the public space functions that every kind answers.
#include "core/report.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

#include "collision/spaces/space.h"


#define CHECK_NOT_LOCKED(space) \
  dUASSERT((space)->lock_count == 0, "invalid operation for locked space in %s()")

// ---- dxSpace: the geom list ------------------------------------------------------------------------------------

dxSpace::dxSpace(dSpaceID space)
    : dxGeom(space, 0),
      count(0),
      first(nullptr),
      cleanup(1),
      sublevel(0),
      tls_kind(0),
      current_index(0),
      current_geom(nullptr),
      lock_count(0) {}

dxSpace::~dxSpace() {
  CHECK_NOT_LOCKED(this);
  if (cleanup) {
    // Each destruction unlinks the geom from this list, so its successor is read first.
    for (dxGeom *g = first, *following; g; g = following) {
      following = g->next;
      dGeomDestroy(g);
    }
  } else {
    for (dxGeom *g = first, *following; g; g = following) {
      following = g->next;
      remove(g);
    }
  }
}

void dxSpace::computeAABB() {
  if (!first) {
    for (int k = 0; k < 6; k++) aabb[k] = 0;
    return;
  }
  dReal bounds[6] = {dInfinity, -dInfinity, dInfinity, -dInfinity, dInfinity, -dInfinity};
  for (dxGeom *g = first; g; g = g->next) {
    g->recomputeAABB();
    for (int k = 0; k < 6; k += 2) {
      if (g->aabb[k] < bounds[k]) bounds[k] = g->aabb[k];
      if (g->aabb[k + 1] > bounds[k + 1]) bounds[k + 1] = g->aabb[k + 1];
    }
  }
  std::memcpy(aabb, bounds, sizeof(bounds));
}

dxGeom *dxSpace::getGeom(int i) {
  dUASSERT(i >= 0 && i < count, "index out of range in %s()");
  dxGeom *g;
  if (current_geom && current_index == i - 1) {
    g = current_geom->next;
  } else {
    g = first;
    for (int k = 0; k < i; k++) g = g->next;
  }
  current_index = i;
  current_geom = g;
  return g;
}

void dxSpace::add(dxGeom *g) {
  CHECK_NOT_LOCKED(this);
  dAASSERT(g);
  dUASSERT(g->parent_space == nullptr && g->next == nullptr, "geom is already in a space in %s()");
  // A space inside itself, directly or through its descendants, would make the walk up the parents that
  // marks spaces dirty go round for ever.
  for (const dxSpace *ancestor = this; ancestor; ancestor = ancestor->parent_space)
    dUASSERT(ancestor != g, "a space cannot be added to itself or to a space inside it in %s()");

  g->parent_space = this;
  g->spaceAdd(&first);
  current_geom = nullptr;
  count++;
  // A new geom is dirty and stands at the head of the list, in front of every clean geom.
  g->gflags |= GEOM_DIRTY | GEOM_AABB_BAD;
  dGeomMoved(this);
}

void dxSpace::remove(dxGeom *g) {
  CHECK_NOT_LOCKED(this);
  dAASSERT(g);
  dUASSERT(g->parent_space == this, "object is not in this space in %s()");

  g->spaceRemove();
  count--;
  g->next = nullptr;
  g->tome = nullptr;
  g->parent_space = nullptr;
  current_geom = nullptr;
  dGeomMoved(this);
}

void dxSpace::dirty(dxGeom *g) {
  dIASSERT(g && g->parent_space == this);
  g->spaceRemove();
  g->spaceAdd(&first);
  // The geom changed position in the list: a cached (index, geom) pair no longer describes it.
  current_geom = nullptr;
}

void dxSpace::forEachGeom(dxGeomVisitor *visit, void *context) {
  for (dxGeom *g = first, *following; g; g = following) {
    following = g->next;
    visit(context, g);
  }
}

int dxSpace::query(dxGeom *g) {
  dAASSERT(g);
  return g->parent_space == this;
}

void dxSpace::cleanDirtyHead() {
  lock_count++;
  for (dxGeom *g = first; g && (g->gflags & GEOM_DIRTY); g = g->next) {
    if (dxIsSpaceClass(g->type)) static_cast<dxSpace *>(g)->cleanGeoms();
    g->recomputeAABB();
    g->gflags &= ~(GEOM_DIRTY | GEOM_AABB_BAD);
  }
  lock_count--;
}

// ---- Public interface ------------------------------------------------------------------------------------------

#define CHECK_SPACE(space)                                                       \
  do {                                                                           \
    dAASSERT(space);                                                             \
    dUASSERT(dxIsSpaceClass((space)->type), "argument not a space in %s()");      \
  } while (0)

void dSpaceDestroy(dSpaceID space) {
  CHECK_SPACE(space);
  dGeomDestroy(space);
}

void dSpaceSetCleanup(dSpaceID space, int mode) {
  CHECK_SPACE(space);
  space->setCleanup(mode);
}

int dSpaceGetCleanup(dSpaceID space) {
  CHECK_SPACE(space);
  return space->getCleanup();
}

void dSpaceSetSublevel(dSpaceID space, int sublevel) {
  CHECK_SPACE(space);
  space->setSublevel(sublevel);
}

int dSpaceGetSublevel(dSpaceID space) {
  CHECK_SPACE(space);
  return space->getSublevel();
}

void dSpaceSetManualCleanup(dSpaceID space, int mode) {
  CHECK_SPACE(space);
  space->setManulCleanup(mode);
}

int dSpaceGetManualCleanup(dSpaceID space) {
  CHECK_SPACE(space);
  return space->getManualCleanup();
}

void dSpaceAdd(dSpaceID space, dGeomID g) {
  CHECK_SPACE(space);
  CHECK_NOT_LOCKED(space);
  space->add(g);
}

void dSpaceRemove(dSpaceID space, dGeomID g) {
  CHECK_SPACE(space);
  CHECK_NOT_LOCKED(space);
  space->remove(g);
}

int dSpaceQuery(dSpaceID space, dGeomID g) {
  CHECK_SPACE(space);
  return space->query(g);
}

void dSpaceClean(dSpaceID space) {
  CHECK_SPACE(space);
  space->cleanGeoms();
}

int dSpaceGetNumGeoms(dSpaceID space) {
  CHECK_SPACE(space);
  return space->getNumGeoms();
}

dGeomID dSpaceGetGeom(dSpaceID space, int i) {
  CHECK_SPACE(space);
  return space->getGeom(i);
}

int dSpaceGetClass(dSpaceID space) {
  CHECK_SPACE(space);
  return space->type;
}

void dSpaceCollide(dSpaceID space, void *data, dNearCallback *callback) {
  dAASSERT(space && callback);
  dUASSERT(dxIsSpaceClass(space->type), "argument not a space in %s()");
  space->collide(data, callback);
}

