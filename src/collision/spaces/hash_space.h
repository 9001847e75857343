// The hash space record: its cell levels and the reusable scratch of its grid search.
#ifndef KYN_SRC_COLLISION_SPACES_HASH_SPACE_H
#define KYN_SRC_COLLISION_SPACES_HASH_SPACE_H

#include "collision/spaces/space.h"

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

  // A pair found by the grid search, waiting to be reported in its place in the report order: the boxes by
  // index, the second one's in the low 32 bits of the rank.
  struct PendingPair {
    std::uint64_t rank;  // order among the pairs of the same first box: level, cell, second box's index
    int first;           // index of the first box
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
    dArray<std::uint64_t> reported;  // their ranks, grouped by first box
    dArray<int> groups;            // end of each first box's group in `reported`
  };
  Scratch scratch;
  int scratch_busy;  // a collide of this space is using `scratch` (a callback may collide the space again)

  // The list order kept as arrays, so that the walks of cleaning and filing can fetch geoms ahead instead of
  // following the links one miss after another. Every geom that `add` or `dirty` puts at the head is dirty, and
  // only cleaning clears the bits, so the dirty front of the list is `moved` read backwards.
  dArray<dxGeom *> moved;   // geoms put at the head since the last cleaning, in that order
  bool moved_complete;      // `moved` is the whole dirty front (no dirty geom removed since the last cleaning)
  dArray<dxGeom *> front;   // the dirty front in list order, as the last cleaning found it
  dxGeom *tail;             // the first geom behind that front, the rest following by the links
  bool front_current;       // the list is unchanged since that cleaning: `front` and `tail` describe it

  explicit dxHashSpace(dSpaceID space);

  void setLevels(int minlevel, int maxlevel);
  void getLevels(int *minlevel, int *maxlevel) const;

  void add(dxGeom *g) override;
  void remove(dxGeom *g) override;
  void dirty(dxGeom *g) override;
  void cleanGeoms() override;
  void collide(void *data, dNearCallback *callback) override;
  void collide2(void *data, dxGeom *geom, dNearCallback *callback) override;

 private:
  static const dxAABB *sortNearby(Scratch &work, int boxCount);
  static void reportInIndexOrder(Scratch &work, int boxCount, void *data, dNearCallback *callback);
};

#endif
