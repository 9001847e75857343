// The quadtree space: a fixed tree of rectangles in the x-y plane, each geom filed in the smallest block that
// holds its box, pairs searched down the tree with empty and distant subtrees skipped.
#ifndef KYN_SRC_COLLISION_SPACES_QUADTREE_SPACE_H
#define KYN_SRC_COLLISION_SPACES_QUADTREE_SPACE_H

#include "collision/spaces/space.h"
#include "core/array.h"

struct dxQuadTreeSpace : public dxSpace {
  enum { SPLITS = 4, SPLITAXIS = 2 };

  // Deepest tree accepted: Depth + 1 levels of (4^(Depth + 1) - 1) / 3 blocks in all.
  enum { kMaxDepth = 10 };

  // One node of the tree. A geom of the block's own list (linked through the geoms' `next`) keeps the block in
  // its `tome`.
  struct Block {
    dReal MinX, MaxX;  // x range of the rectangle
    dReal MinZ, MaxZ;  // y range of the rectangle
    dxGeom *First;     // head of the block's own geoms
    int GeomCount;     // geoms in this block and every block below it
    Block *Parent;
    Block *Children;  // the first of SPLITS consecutive children, or null for a leaf
    bool Losing;      // clean-up: some geom of the list is being re-filed elsewhere

    // The box's x and y extents lie inside the rectangle (boundaries included).
    bool Inside(const dReal *aabb) const {
      return aabb[0] >= MinX && aabb[1] <= MaxX && aabb[2] >= MinZ && aabb[3] <= MaxZ;
    }
    // The smallest block that holds the box: up from this one while it does not, then down into the first
    // child that does.
    Block *GetBlock(const dReal *aabb);
    Block *GetBlockChild(const dReal *aabb);
    void AddObject(dxGeom *g);
    void DelObject(dxGeom *g);
    void Traverse(dxGeom *g);
    // g1 against the geoms of this block's list from g2 on and against every geom of the subtree.
    void Collide(dxGeom *g1, dxGeom *g2, void *data, dNearCallback *callback);
    // Every pair within the subtree.
    void Collide(void *data, dNearCallback *callback);
    // g2 against the block's own list only.
    void CollideLocal(dxGeom *g2, void *data, dNearCallback *callback);
  };

  Block *Blocks;                 // the whole tree, root first
  int BlockCount;                // number of blocks in Blocks
  dArray<dxGeom *> DirtyList;    // geoms moved since the last clean-up, in order of notification
  Block *CurrentBlock;           // enumeration: block of the geom last returned by getGeom
  int *CurrentChild;             // depth + 1 ints, kept for the record's layout
  int CurrentLevel;
  dxGeom *CurrentObject;
  int CurrentIndex;
  dArray<dxGeom *> Moved;  // clean-up scratch: geoms changing blocks
  dArray<Block *> Losing;  // clean-up scratch: blocks they leave

  dxQuadTreeSpace(dSpaceID space, const dVector3 Center, const dVector3 Extents, int Depth);
  ~dxQuadTreeSpace() override;

  // The space's own box is infinite.
  void computeAABB() override;
  dxGeom *getGeom(int i) override;
  void add(dxGeom *g) override;
  void remove(dxGeom *g) override;
  void dirty(dxGeom *g) override;
  void cleanGeoms() override;
  void collide(void *data, dNearCallback *callback) override;
  void collide2(void *data, dxGeom *geom, dNearCallback *callback) override;
  void forEachGeom(dxGeomVisitor *visit, void *context) override;

 private:
  int depth;
  Block *createBlock(Block *block, Block *&next, const dReal *center, const dReal *extents, Block *parent,
                     int levels);
};

#endif
