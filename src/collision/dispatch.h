// The collider dispatch table: one collider per ordered pair of geom classes, its life cycle, and the
// collider of every pair that involves a space.
#ifndef KYN_SRC_COLLISION_DISPATCH_H
#define KYN_SRC_COLLISION_DISPATCH_H

#include <kyn/collision.h>

#include "collision/geom.h"

// Fills the table on the first initialisation of the library (every shape's colliders, with their reversed
// entries) and marks it initialised; dFinitColliders marks it uninitialised again at the last close.
void dInitColliders();
void dFinitColliders();
// Whether the table has been filled (dCollide refuses to run before).
bool dxCollidersInitialized();

// Fills an empty cell [i][j] with fn in its own argument order, and the mirrored cell, if still empty, with
// the reversed entry. A filled cell is never overwritten, so earlier rules win.
void dxSetCollider(int i, int j, dColliderFn *fn);
// dxSetCollider (i, j, fn) for every class j.
void dxSetAllColliders(int i, dColliderFn *fn);
// Overwrites both cells of the pair: fn takes (i, j) in its own order when reversed is 0, else (j, i).
void dxReplaceCollider(int i, int j, dColliderFn *fn, int reversed);
// The collider of cell [i][j] (null when the pair has none).
dColliderFn *dxColliderAt(int i, int j);

// Collider of every pair that involves a space: runs the two-argument space collision and shares one
// contact array among all pairs found.
int dCollideSpaceGeom(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);

// State carried through a space-against-geom collision: the low bits of flags count down the room left.
struct SpaceGeomColliderData {
  int flags;
  dContactGeom *contact;
  int skip;
};

// User geom classes (user_class.cpp): every registered class is forgotten at the last close.
void dFinitUserClasses();
// For a pair with a user-class geom made before the last full close: the collider its own class gives and
// whether it takes the pair reversed (-1: the pair has none). Null with *reversed = 0 when neither geom is such.
dColliderFn *dxColliderOfEarlierUserGeoms(dxGeom *o1, dxGeom *o2, int *reversed);
// Pose records come straight from the memory hooks: at the last close there is no cache to drop.
void dClearPosrCache();

#endif
