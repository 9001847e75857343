// The quadtree space: blocks of a fixed tree over a rectangle of the x-y plane, each holding the geoms whose
// boxes fit it and no smaller block; pairs are searched down the tree with the subtree counts.
#include "core/report.h"

#include <cstring>

#include "collision/spaces/quadtree_space.h"

namespace {

bool isSpaceClass(int type) { return type >= dFirstSpaceClass && type <= dLastSpaceClass; }

struct DataCallback {
  void *data;
  dNearCallback *callback;
};

// Reports a pair in the opposite order from the one it is produced in.
void swapCallback(void *data, dxGeom *g1, dxGeom *g2) {
  DataCallback *stored = static_cast<DataCallback *>(data);
  stored->callback(stored->data, g2, g1);
}

using Block = dxQuadTreeSpace::Block;

inline Block *blockOf(const dxGeom *g) { return reinterpret_cast<Block *>(g->tome); }

}  // namespace

#define CHECK_NOT_LOCKED(space) \
  dUASSERT((space)->lock_count == 0, "invalid operation for locked space in %s()")

// ---- Blocks ----------------------------------------------------------------------------------------------------

Block *Block::GetBlock(const dReal *box) {
  Block *b = this;
  while (b->Parent && !b->Inside(box)) b = b->Parent;
  return b->GetBlockChild(box);
}

Block *Block::GetBlockChild(const dReal *box) {
  Block *b = this;
  for (;;) {
    Block *inner = nullptr;
    if (b->Children)
      for (int i = 0; i < SPLITS; i++)
        if (b->Children[i].Inside(box)) {
          inner = &b->Children[i];
          break;
        }
    if (!inner) return b;
    b = inner;
  }
}

void Block::AddObject(dxGeom *g) {
  g->next = First;
  First = g;
  g->tome = reinterpret_cast<dxGeom **>(this);
  for (Block *b = this; b; b = b->Parent) b->GeomCount++;
}

void Block::DelObject(dxGeom *g) {
  for (dxGeom **link = &First; *link; link = &(*link)->next)
    if (*link == g) {
      *link = g->next;
      break;
    }
  g->next = nullptr;
  g->tome = nullptr;
  for (Block *b = this; b; b = b->Parent) b->GeomCount--;
}

void Block::Traverse(dxGeom *g) {
  Block *target = GetBlock(g->aabb);
  if (target != this) {
    DelObject(g);
    target->AddObject(g);
  }
}

void Block::Collide(dxGeom *g1, dxGeom *g2, void *data, dNearCallback *callback) {
  for (dxGeom *g = g2; g; g = g->next)
    if (dxGeomTakesPart(g)) collideAABBs(g1, g, data, callback);
  if (!Children) return;
  const dReal *box = g1->aabb;
  for (int i = 0; i < SPLITS; i++) {
    Block &child = Children[i];
    if (child.GeomCount == 0) continue;
    // A child holding one geom of its own is tested directly; otherwise a box missing the child's rectangle
    // meets nothing in it. (A NaN bound misses nothing.)
    if (!(child.GeomCount == 1 && child.First) &&
        (box[0] > child.MaxX || box[1] < child.MinX || box[2] > child.MaxZ || box[3] < child.MinZ))
      continue;
    child.Collide(g1, child.First, data, callback);
  }
}

void Block::Collide(void *data, dNearCallback *callback) {
  for (dxGeom *g = First; g; g = g->next)
    if (dxGeomTakesPart(g)) Collide(g, g->next, data, callback);
  if (!Children) return;
  for (int i = 0; i < SPLITS; i++)
    if (Children[i].GeomCount >= 2) Children[i].Collide(data, callback);
}

void Block::CollideLocal(dxGeom *g2, void *data, dNearCallback *callback) {
  for (dxGeom *g = First; g; g = g->next)
    if (dxGeomTakesPart(g)) collideAABBs(g, g2, data, callback);
}

// ---- Space -----------------------------------------------------------------------------------------------------

Block *dxQuadTreeSpace::createBlock(Block *block, Block *&next, const dReal *center, const dReal *extents,
                                    Block *parent, int levels) {
  block->MinX = center[0] - extents[0];
  block->MaxX = center[0] + extents[0];
  block->MinZ = center[1] - extents[1];
  block->MaxZ = center[1] + extents[1];
  block->First = nullptr;
  block->GeomCount = 0;
  block->Parent = parent;
  block->Losing = false;
  if (levels > 0) {
    block->Children = next;
    next += SPLITS;
    const dReal childExtents[3] = {extents[0] / 2, extents[1] / 2, extents[2]};
    for (int i = 0; i < 2; i++)
      for (int j = 0; j < 2; j++) {
        const dReal childCenter[3] = {center[0] - extents[0] + (2 * i + 1) * childExtents[0],
                                      center[1] - extents[1] + (2 * j + 1) * childExtents[1], center[2]};
        createBlock(&block->Children[2 * i + j], next, childCenter, childExtents, block, levels - 1);
      }
  } else {
    block->Children = nullptr;
  }
  return block;
}

dxQuadTreeSpace::dxQuadTreeSpace(dSpaceID space, const dVector3 Center, const dVector3 Extents, int Depth)
    : dxSpace(space),
      Blocks(nullptr),
      BlockCount(0),
      CurrentBlock(nullptr),
      CurrentChild(nullptr),
      CurrentLevel(0),
      CurrentObject(nullptr),
      CurrentIndex(-1),
      depth(Depth) {
  type = dQuadTreeSpaceClass;
  int blocks = 0;
  for (int level = 0, size = 1; level <= Depth; level++, size *= SPLITS) blocks += size;
  BlockCount = blocks;
  Blocks = static_cast<Block *>(dAlloc(sizeof(Block) * std::size_t(blocks)));
  Block *next = Blocks + 1;
  createBlock(Blocks, next, Center, Extents, nullptr, Depth);
  CurrentChild = static_cast<int *>(dAlloc(sizeof(int) * std::size_t(Depth + 1)));
  std::memset(CurrentChild, 0, sizeof(int) * std::size_t(Depth + 1));
  for (int k = 0; k < 6; k += 2) {
    aabb[k] = -dInfinity;
    aabb[k + 1] = dInfinity;
  }
}

dxQuadTreeSpace::~dxQuadTreeSpace() {
  CHECK_NOT_LOCKED(this);
  for (int b = 0; b < BlockCount; b++)
    while (Blocks[b].First) {
      if (cleanup)
        dGeomDestroy(Blocks[b].First);
      else
        remove(Blocks[b].First);
    }
  dFree(Blocks, sizeof(Block) * std::size_t(BlockCount));
  dFree(CurrentChild, sizeof(int) * std::size_t(depth + 1));
}

void dxQuadTreeSpace::computeAABB() {}

// Enumeration walks the blocks in array order and each block's list; stepping from the geom returned last to the
// next index costs a step, so enumerating 0, 1, 2, ... is linear in total.
dxGeom *dxQuadTreeSpace::getGeom(int i) {
  dUASSERT(i >= 0 && i < count, "index out of range in %s()");
  Block *block;
  dxGeom *g;
  int index;
  if (CurrentObject && CurrentIndex <= i) {
    block = CurrentBlock;
    g = CurrentObject;
    index = CurrentIndex;
  } else {
    block = Blocks;
    g = Blocks[0].First;
    index = 0;
    while (!g) g = (++block)->First;
  }
  while (index < i) {
    g = g->next;
    while (!g) g = (++block)->First;
    index++;
  }
  CurrentBlock = block;
  CurrentObject = g;
  CurrentIndex = i;
  return g;
}

void dxQuadTreeSpace::add(dxGeom *g) {
  CHECK_NOT_LOCKED(this);
  dAASSERT(g);
  dUASSERT(g->parent_space == nullptr && g->next == nullptr, "geom is already in a space in %s()");
  g->gflags |= GEOM_DIRTY | GEOM_AABB_BAD;
  DirtyList.push(g);
  g->parent_space = this;
  Blocks[0].GetBlock(g->aabb)->AddObject(g);
  CurrentObject = nullptr;
  count++;
  dGeomMoved(this);
}

void dxQuadTreeSpace::remove(dxGeom *g) {
  CHECK_NOT_LOCKED(this);
  dAASSERT(g);
  dUASSERT(g->parent_space == this, "object is not in this space in %s()");
  blockOf(g)->DelObject(g);
  count--;
  for (int i = DirtyList.size() - 1; i >= 0; i--)
    if (DirtyList[i] == g) DirtyList.remove(i);
  g->next = nullptr;
  g->tome = nullptr;
  g->parent_space = nullptr;
  CurrentObject = nullptr;
  dGeomMoved(this);
}

void dxQuadTreeSpace::dirty(dxGeom *g) { DirtyList.push(g); }

// Geoms that change blocks are re-filed in three passes, so that a long list (the root's, say) is walked once
// per clean-up rather than once per geom leaving it: each moving geom gets its new block in `tome` and the
// counts; then every block that lost geoms drops, in one pass over its list, those now filed elsewhere; then
// the moved geoms are linked into their new blocks.
void dxQuadTreeSpace::cleanGeoms() {
  if (DirtyList.size() == 0) return;
  lock_count++;
  Moved.setSize(0);
  Losing.setSize(0);
  for (int i = 0; i < DirtyList.size(); i++) {
    dxGeom *g = DirtyList[i];
    if (isSpaceClass(g->type)) static_cast<dxSpace *>(g)->cleanGeoms();
    g->recomputeAABB();
    g->gflags &= ~(GEOM_DIRTY | GEOM_AABB_BAD);
    Block *from = blockOf(g);
    Block *to = from->GetBlock(g->aabb);
    if (to == from) continue;
    for (Block *b = from; b; b = b->Parent) b->GeomCount--;
    for (Block *b = to; b; b = b->Parent) b->GeomCount++;
    if (!from->Losing) {
      from->Losing = true;
      Losing.push(from);
    }
    g->tome = reinterpret_cast<dxGeom **>(to);
    Moved.push(g);
  }
  for (int i = 0; i < Losing.size(); i++) {
    Block *b = Losing[i];
    for (dxGeom **link = &b->First; *link;) {
      if (blockOf(*link) != b)
        *link = (*link)->next;
      else
        link = &(*link)->next;
    }
    b->Losing = false;
  }
  for (int i = 0; i < Moved.size(); i++) {
    dxGeom *g = Moved[i];
    Block *to = blockOf(g);
    g->next = to->First;
    to->First = g;
  }
  DirtyList.setSize(0);
  // Geoms may have changed blocks, and so their place in the enumeration.
  CurrentObject = nullptr;
  lock_count--;
}

void dxQuadTreeSpace::forEachGeom(dxGeomVisitor *visit, void *context) {
  for (int b = 0; b < BlockCount; b++)
    for (dxGeom *g = Blocks[b].First, *following; g; g = following) {
      following = g->next;
      visit(context, g);
    }
}

void dxQuadTreeSpace::collide(void *data, dNearCallback *callback) {
  dAASSERT(callback);
  lock_count++;
  cleanGeoms();
  Blocks[0].Collide(data, callback);
  lock_count--;
}

void dxQuadTreeSpace::collide2(void *data, dxGeom *g2, dNearCallback *callback) {
  dAASSERT(g2 && callback);
  lock_count++;
  cleanGeoms();
  g2->recomputeAABB();
  DataCallback swapped = {data, callback};
  if (g2->parent_space == this) {
    // Its own block (where it meets itself, which dCollide answers with no contacts) and the subtree, then
    // the lists of the blocks above, whose rectangles hold its box.
    Block *block = blockOf(g2);
    block->Collide(g2, block->First, &swapped, swapCallback);
    for (Block *up = block->Parent; up; up = up->Parent) up->CollideLocal(g2, data, callback);
  } else {
    Blocks[0].Collide(g2, Blocks[0].First, &swapped, swapCallback);
  }
  lock_count--;
}

// ---- Public interface ------------------------------------------------------------------------------------------

dSpaceID dQuadTreeSpaceCreate(dSpaceID space, const dVector3 Center, const dVector3 Extents, int Depth) {
  // The tree is allocated whole, (4^(Depth + 1) - 1) / 3 blocks: the depth is bounded.
  dAASSERT(Center && Extents && Depth >= 0 && Depth <= dxQuadTreeSpace::kMaxDepth);
  return new dxQuadTreeSpace(space, Center, Extents, Depth);
}
