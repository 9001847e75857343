// The space record shared by every broad-phase space, and the pair pre-test they all apply before a report.
#ifndef KYN_SRC_COLLISION_SPACE_INTERNAL_H
#define KYN_SRC_COLLISION_SPACE_INTERNAL_H

#include <cstdint>

#include <kyn/collision_space.h>

#include "config.h"
#include "array.h"
#include "collision_kernel.h"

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

// The all-pairs space.
struct dxSimpleSpace : public dxSpace {
  explicit dxSimpleSpace(dSpaceID space);

  void cleanGeoms() override;
  void collide(void *data, dNearCallback *callback) override;
  void collide2(void *data, dxGeom *geom, dNearCallback *callback) override;
};

// The multi-resolution hash space: a box of largest extent q lives at the level L with 2^(L-1) <= q < 2^L, where
// it covers at most two cells per axis; it meets the boxes filed in its own cells at its level and, through its
// cells at every coarser level, the coarser boxes whose cells contain its own.
struct dxHashSpace : public dxSpace {
  // One enabled geom of a collide call, at the level of its cell size.
  struct dxAABB {
    int level;        // cell level: cells are cubes of side 2^level
    int dbounds[6];   // cell coordinates of the box at that level: min x, max x, min y, max y, min z, max z
    dxGeom *geom;
    int index;        // serial number among the boxes filed in the grid, in list order
    dReal bounds[6];  // copy of the geom's AABB, read where the grid is searched
  };
  // One occupied cell of the grid.
  struct Node {
    int x, y, z;          // cell coordinates
    int aabb;             // the box occupying the cell, by position in the order searched
    std::int16_t level;   // the box's level
    std::uint8_t corner;  // bit k: the cell holds the box's minimum along axis k
  };

  int global_minlevel;  // finest cell level (cell side 2^level m); default -3
  int global_maxlevel;  // coarsest cell level; a box needing a coarser cell is tested against everything; 10

  // A pair found by the grid search, waiting to be reported in its place in the report order.
  struct PendingPair {
    std::uint64_t rank;  // order among the pairs of the same first box: level, cell, second box's index
    int first;           // index of the first box
    dxGeom *g1, *g2;
  };

  // Working storage of collide, kept between calls so that a space at its working size allocates nothing.
  struct Scratch {
    dArray<dxAABB> boxes;          // boxes filed in the grid, by index
    dArray<dxGeom *> big_boxes;    // geoms too large for any level, or with infinite or invalid bounds
    dArray<dxAABB> nearby;         // the boxes in spatial order, in which a large grid is built and searched
    dArray<std::uint32_t> keys;    // spatial sort keys
    dArray<int> order, reorder;    // permutations of the spatial sort
    dArray<Node> nodes;            // occupied cells, grouped by bucket
    dArray<int> table;             // end of each bucket's run of nodes
    dArray<PendingPair> found;     // pairs in the order found
    dArray<PendingPair> reported;  // the same, grouped by first box
    dArray<int> groups;            // end of each first box's group in `reported`
  };
  Scratch scratch;
  int scratch_busy;  // a collide of this space is using `scratch` (a callback may collide the space again)

  explicit dxHashSpace(dSpaceID space);

  void setLevels(int minlevel, int maxlevel);
  void getLevels(int *minlevel, int *maxlevel) const;

  void cleanGeoms() override;
  void collide(void *data, dNearCallback *callback) override;
  void collide2(void *data, dxGeom *geom, dNearCallback *callback) override;

 private:
  static const dxAABB *sortNearby(Scratch &work, int boxCount);
  static void reportInIndexOrder(Scratch &work, int boxCount, void *data, dNearCallback *callback);
};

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
