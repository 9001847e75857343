/* Spaces: containers of geoms that find the candidate pairs of a scene (the broad phase).
 *
 * A space is itself a geom, so spaces nest into a tree. dSpaceCollide reports every pair of geoms of one space
 * whose axis-aligned boxes overlap (touching counts) and whose category/collide bits allow a contact in at least
 * one direction, never two geoms of the same body, and never a disabled or zero-sized geom. The host's near
 * callback then calls dCollide for the pair, or dSpaceCollide/dSpaceCollide2 when one of the two is a space.
 *
 * While a space is being collided it is locked: adding, removing or moving its geoms from inside a callback is a
 * misuse and ends the process.
 */
#ifndef KYN_COLLISION_SPACE_H
#define KYN_COLLISION_SPACE_H

#include "common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A space that tests every pair: quadratic, for a few dozen geoms. Added to `space` when that is not null. */
KYN_API dSpaceID dSimpleSpaceCreate(dSpaceID space);

/* A multi-resolution hash space: boxes are filed in cubic cells of side 2^level, each at the level whose cell is
 * just larger than the box's largest extent, so that overlaps are found in time close to linear in the number of
 * geoms. Default levels -3 (cells of 0.125 m) to 10 (1024 m); a geom larger than the coarsest cell, or with an
 * infinite box, is tested against every other geom. Added to `space` when that is not null. */
KYN_API dSpaceID dHashSpaceCreate(dSpaceID space);

/* Cell levels of a hash space: the finest cell side is 2^minlevel, the coarsest 2^maxlevel (metres); minlevel
 * must not exceed maxlevel. Levels below -126 or above 126 (cells whose side or its inverse leaves the normal
 * float range) act as the nearest level inside that range; a box that would need a level above 126 is tested
 * against every geom, as are boxes with infinite or NaN bounds. dHashSpaceGetLevels skips a null output
 * pointer. */
KYN_API void dHashSpaceSetLevels(dSpaceID space, int minlevel, int maxlevel);
KYN_API void dHashSpaceGetLevels(dSpaceID space, int *minlevel, int *maxlevel);

/* A sweep-and-prune space: every collision sorts the geoms' boxes by their minimum along one axis (a radix sort
 * that costs one pass when the order has not changed since the last collision) and sweeps the sorted list, testing
 * the other axes on the way. Geoms unbounded along the sorted axis are tested against every geom. `axisorder`
 * packs three axis numbers (0 x, 1 y, 2 z): bits 0-1 the sorted axis, bits 2-3 and 4-5 the other two, e.g.
 * dSAP_AXES_XYZ; an axis number 3 is refused. The space's own box is infinite. Added to `space` when that is not
 * null. */
KYN_API dSpaceID dSweepAndPruneSpaceCreate(dSpaceID space, int axisorder);

#define dSAP_AXES_XYZ ((0) | (1 << 2) | (2 << 4))
#define dSAP_AXES_XZY ((0) | (2 << 2) | (1 << 4))
#define dSAP_AXES_YXZ ((1) | (0 << 2) | (2 << 4))
#define dSAP_AXES_YZX ((1) | (2 << 2) | (0 << 4))
#define dSAP_AXES_ZXY ((2) | (0 << 2) | (1 << 4))
#define dSAP_AXES_ZYX ((2) | (1 << 2) | (0 << 4))

/* A quadtree space over the rectangle Center +- Extents in x and y (Extents[2] bounds nothing): a fixed tree of
 * Depth + 1 levels of blocks, (4^(Depth + 1) - 1) / 3 blocks in all, each geom filed in the smallest block whose
 * rectangle holds its box (geoms outside the rectangle stay at the root). Depth 0 .. 10; a larger or negative
 * depth is refused. Enumeration with dSpaceGetGeom walks the blocks in turn. The space's own box is infinite.
 * Added to `space` when that is not null. */
KYN_API dSpaceID dQuadTreeSpaceCreate(dSpaceID space, const dVector3 Center, const dVector3 Extents, int Depth);

/* Destroys a space as dGeomDestroy does. With cleanup on (the default) the geoms still in the space are destroyed
 * too, child spaces with their contents; with cleanup off they are removed and stay alive in no space. */
KYN_API void dSpaceDestroy(dSpaceID space);

/* Cleanup mode: nonzero = destroying the space destroys its geoms (default 1). */
KYN_API void dSpaceSetCleanup(dSpaceID space, int mode);
KYN_API int dSpaceGetCleanup(dSpaceID space);

/* Nesting level read by dSpaceCollide2: of two spaces with different sublevels, the one with the smaller level
 * is treated as a single geom (its bounding box). Any value; default 0. */
KYN_API void dSpaceSetSublevel(dSpaceID space, int sublevel);
KYN_API int dSpaceGetSublevel(dSpaceID space);

/* Kept for interface compatibility: the mode is ignored and dSpaceGetManualCleanup always answers 1. */
KYN_API void dSpaceSetManualCleanup(dSpaceID space, int mode);
KYN_API int dSpaceGetManualCleanup(dSpaceID space);

/* Add a geom that is in no space; remove a geom of this space. Both are refused while the space is locked. */
KYN_API void dSpaceAdd(dSpaceID space, dGeomID geom);
KYN_API void dSpaceRemove(dSpaceID space, dGeomID geom);
/* 1 when geom's parent space is `space`, else 0. */
KYN_API int dSpaceQuery(dSpaceID space, dGeomID geom);
/* Bring the bounding box of every geom that moved since the last clean-up up to date. */
KYN_API void dSpaceClean(dSpaceID space);
KYN_API int dSpaceGetNumGeoms(dSpaceID space);
/* The i-th geom, 0 <= i < dSpaceGetNumGeoms. Enumerating 0, 1, 2, ... in turn is linear in total; moving a geom
 * changes the order (moved geoms come first). */
KYN_API dGeomID dSpaceGetGeom(dSpaceID space, int i);
/* The class number of the space (dSimpleSpaceClass, dHashSpaceClass, ...). */
KYN_API int dSpaceGetClass(dSpaceID space);

/* The callback is a dNearCallback (collision.h): it receives the host's data pointer and one candidate pair. */

/* Report the candidate pairs among the space's own geoms. A child space is reported as one geom: the callback may
 * recurse into it with dSpaceCollide or dSpaceCollide2. */
KYN_API void dSpaceCollide(dSpaceID space, void *data, void (*callback)(void *data, dGeomID o1, dGeomID o2));
/* Report the candidate pairs between o1 and o2, each a space or a plain geom. Every pair comes as (a geom from
 * o1's side, a geom from o2's side). Passing the same space twice is dSpaceCollide of that space. */
KYN_API void dSpaceCollide2(dGeomID o1, dGeomID o2, void *data, void (*callback)(void *data, dGeomID o1, dGeomID o2));

#ifdef __cplusplus
}
#endif

#endif
