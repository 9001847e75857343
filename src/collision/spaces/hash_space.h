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
    int index;        // serial number among the boxes filed in the grid, in list order (its geom: members[index])
    dReal bounds[6];  // copy of the geom's AABB, read where the grid is searched
  };
  // One box's share of a cell of the grid, filed with the cell's other shares in one run.
  struct Node {
    dReal bounds[6];  // the box's AABB, so that the boxes of a cell are met without reading their records
    int index;        // the box's index
    int corner;       // bits 4, 2, 1: the cell holds the box's minimum along x, y, z
  };
  // The cells of one level. Where the boxes of the level fill a good part of the cells of the range they cover,
  // the range is a dense block of cells, numbered from `base` with x fastest; elsewhere the level's occupied
  // cells are numbered as they are met, through a hash table.
  struct LevelCells {
    int low[3];   // first cell of the range covered, per axis
    int high[3];  // last cell
    int base;     // number of the block's first cell; -1: the level's cells are hashed
    int shares;   // nodes filed at the level
  };
  // A hashed cell: its level and coordinates.
  struct CellKey {
    int level, x, y, z;
  };

  int global_minlevel;  // finest cell level (cell side 2^level m); default -3
  int global_maxlevel;  // coarsest cell level; a box needing a coarser cell is tested against everything; 10
  // A level's boxes get a dense block of cells over the range they cover when the block has at most this many
  // cells per node filed (plus a few); 0 hashes the cells of every level. Which does not change the pairs or
  // their order, only the time taken.
  int dense_fill;

  // A pair found by the grid search, waiting to be reported in its place in the report order: the boxes by
  // index, the second one's in the low 32 bits of the rank.
  struct PendingPair {
    std::uint64_t rank;  // order among the pairs of the same first box: level, cell, second box's index
    int first;           // index of the first box
  };

  // What the pair tests need of a filed geom, copied from its record while it is filed: the lock keeps the
  // body, the category and collide bits and the box of every geom of the space as they are for the whole call
  // (moving, re-attaching, re-flagging or destroying a geom of a locked space is refused), so the tests of the
  // pairs found read these dense copies instead of one geom record after another.
  struct Member {
    dxGeom *geom;
    dBodyID body;
    std::uint32_t category_bits;
    std::uint32_t collide_bits;
    int own_aabb_test;  // the class tests boxes itself: its AABBTest is called for a pair that passes the rest
    int unused;         // pads the record to half a cache line
  };

  // Working storage of collide, kept between calls so that a space at its working size allocates nothing.
  struct Scratch {
    dArray<dxAABB> boxes;          // boxes filed in the grid, by index
    dArray<Member> members;        // the geoms of the boxes, by index
    dArray<Member> big_boxes;      // geoms too large for any level, or with infinite or invalid bounds
    dArray<dxAABB> nearby;         // the boxes in spatial order, in which a large grid is built and searched
    dArray<std::uint32_t> keys;    // spatial sort keys
    dArray<int> order, reorder;    // permutations of the spatial sort
    dArray<LevelCells> levels;     // per cell level, from the finest a box can have
    dArray<int> node_cells;        // the cell of each node, in the order filed
    dArray<int> slots;             // hash table of the hashed cells: their numbers, -1 for none
    dArray<CellKey> cell_keys;     // the hashed cells, by number from the first hashed one
    dArray<Node> nodes;            // the nodes, grouped by cell
    dArray<int> table;             // end of each cell's run of nodes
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
  dArray<std::uintptr_t> by_address, by_address_swap;  // the dirty front sorted by address, and the sort's swap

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
  template <class Visit>
  void cleanFront(Visit &&visit);
  void cleanPrimitivesInAddressOrder(dxGeom *const *geoms, int n);
  static const dxAABB *sortNearby(Scratch &work, int boxCount);
  static void reportInIndexOrder(Scratch &work, int boxCount, void *data, dNearCallback *callback);
};

#endif
