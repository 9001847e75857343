// The space record shared by every broad-phase space, and the pair pre-test they all apply before a report.
#ifndef KYN_SRC_COLLISION_SPACES_SPACE_H
#define KYN_SRC_COLLISION_SPACES_SPACE_H

#include <cstdint>

#include <kyn/collision_space.h>

#include "core/report.h"
#include "core/array.h"
#include "collision/geom.h"

// Called once for every geom of a space by forEachGeom.
typedef void dxGeomVisitor(void *context, dxGeom *g);

// A space is a non-placeable geom whose box encloses its children. The base keeps the children in a doubly linked
// list (`next` and `tome` of each geom) with every dirty geom in front of every clean one: `add` and `dirty` put
// a geom at the head, and `cleanGeoms` clears dirty bits from the head up to the first clean geom.
struct dxSpace : public dxGeom {
  int count;               // number of geoms in the space
  dxGeom *first;           // head of the geom list
  int cleanup;             // 1: destroying the space destroys its geoms; 0: it only removes them
  int sublevel;            // nesting level read by dSpaceCollide2
  uint32_t tls_kind;       // cache selector of the mesh colliders; always 0
  int current_index;       // index of the geom last returned by getGeom
  dxGeom *current_geom;    // that geom, or null when the enumeration cache is invalid
  int lock_count;          // > 0 while the space is inside collide, collide2 or cleanGeoms

  explicit dxSpace(dSpaceID space);
  ~dxSpace() override;

  // The box enclosing every child's current box, disabled children included; all zeros for an empty space.
  void computeAABB() override;

  virtual dxGeom *getGeom(int i);
  virtual void add(dxGeom *g);
  virtual void remove(dxGeom *g);
  virtual void dirty(dxGeom *g);
  virtual void cleanGeoms() = 0;
  virtual void collide(void *data, dNearCallback *callback) = 0;
  virtual void collide2(void *data, dxGeom *geom, dNearCallback *callback) = 0;
  // Visits every geom of the space in the space's own order; the base walks the geom list. A space that keeps
  // its geoms elsewhere overrides it. The caller locks the space so that the set cannot change meanwhile.
  virtual void forEachGeom(dxGeomVisitor *visit, void *context);

  void setCleanup(int mode) { cleanup = (mode != 0); }
  int getCleanup() const { return cleanup; }
  void setSublevel(int value) { sublevel = value; }
  int getSublevel() const { return sublevel; }
  void setManulCleanup(int mode) {
    (void)mode;
    tls_kind = 0;
  }
  int getManualCleanup() const { return tls_kind == 0 ? 1 : 0; }
  int query(dxGeom *g);
  int getNumGeoms() const { return count; }

 protected:
  // Recomputes the boxes of the dirty geoms at the head of the list (cleaning child spaces first) and clears
  // their dirty bits; the clean-up shared by the simple and the hash space.
  void cleanDirtyHead();
};

// Whether a geom class number is one of the space classes.
inline bool dxIsSpaceClass(int type) { return type >= dFirstSpaceClass && type <= dLastSpaceClass; }

// The geom takes part in its space's own pair search: enabled and not zero-sized.
static inline bool dxGeomTakesPart(const dxGeom *g) {
  return (g->gflags & GEOM_ENABLE_TEST_MASK) == GEOM_ENABLE_TEST_VALUE;
}

// The pre-test every space applies to a candidate pair before it reports it: not on one body, category and
// collide bits matching in at least one direction, boxes overlapping on every axis (touching counts), and both
// geoms' own box tests passing.
static inline void collideAABBs(dxGeom *g1, dxGeom *g2, void *data, dNearCallback *callback) {
  dIASSERT((g1->gflags & GEOM_AABB_BAD)==0);
  dIASSERT((g2->gflags & GEOM_AABB_BAD)==0);

  if (g1->body == g2->body && g1->body) return;

  if ((g1->category_bits & g2->collide_bits) == 0 && (g2->category_bits & g1->collide_bits) == 0) return;

  const dReal *bounds1 = g1->aabb;
  const dReal *bounds2 = g2->aabb;
  if (bounds1[0] > bounds2[1] || bounds2[0] > bounds1[1] || bounds1[2] > bounds2[3] || bounds2[2] > bounds1[3] ||
      bounds1[4] > bounds2[5] || bounds2[4] > bounds1[5])
    return;

  if (g1->AABBTest(g2, g2->aabb) == 0 || g2->AABBTest(g1, g1->aabb) == 0) return;

  callback(data, g1, g2);
}

#endif
