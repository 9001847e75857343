// The geom record shared by every shape and space, its flags and the kernel's internal entry points.
#ifndef KYN_SRC_COLLISION_GEOM_H
#define KYN_SRC_COLLISION_GEOM_H

#include <cstdint>

#include <kyn/collision.h>
#include <kyn/common.h>

#include "core/base.h"

struct dxPosR;  // position and rotation of a body or geom (world/records.h)
struct dxBody;
struct dxSpace;  // collision/spaces/space.h

// Bits of dxGeom::gflags.
enum {
  GEOM_DIRTY = 1,       // moved since its space last cleaned it; sits at the front of the space's list
  GEOM_POSR_BAD = 2,    // final_posr is stale: recompute from body and offset
  GEOM_AABB_BAD = 4,    // aabb is stale
  GEOM_PLACEABLE = 8,   // has a pose of its own and can be put on a body
  GEOM_ENABLED = 16,    // takes part in space collision
  GEOM_ZERO_SIZED = 32, // a size parameter is zero: skipped by space collision

  GEOM_ENABLE_TEST_MASK = GEOM_ENABLED | GEOM_ZERO_SIZED,
  GEOM_ENABLE_TEST_VALUE = GEOM_ENABLED,

  RAY_FIRSTCONTACT = 0x10000,
  RAY_BACKFACECULL = 0x20000,
  RAY_CLOSEST_HIT = 0x40000
};

struct dxGeom : public dBase {
  int type;              // class number, -1 until the subclass constructor sets it
  int gflags;            // GEOM_* bits
  void *data;            // host's pointer
  dBodyID body;          // body the geom is attached to, or null
  dxGeom *body_next;     // next geom on the same body
  dxPosR *final_posr;    // world pose: own record, the body's posr, or body * offset; null if not placeable
  dxPosR *offset_posr;   // pose relative to the body, or null
  dxGeom *next;          // next geom in the parent space's list
  dxGeom **tome;         // the link that points at this geom in the parent space's list
  dxSpace *parent_space; // containing space, or null
  dReal aabb[6];         // world AABB: minx, maxx, miny, maxy, minz, maxz
  std::uint32_t category_bits;
  std::uint32_t collide_bits;

  // Sets up the common part and, if space is non-null, adds the geom to it.
  dxGeom(dSpaceID space, int is_placeable);
  virtual ~dxGeom();

  // Fill aabb from final_posr (current when called) and the shape's parameters.
  virtual void computeAABB() = 0;
  // 0 rejects geom o (with box aabb) before the near callback is called.
  virtual int AABBTest(dxGeom *o, dReal aabb[6]);

  // final_posr = body pose * offset_posr. Only for a geom on a body with an offset.
  void computePosr();
  void recomputePosr() {
    if (gflags & GEOM_POSR_BAD) {
      computePosr();
      gflags &= ~GEOM_POSR_BAD;
    }
  }
  void recomputeAABB() {
    if (gflags & GEOM_AABB_BAD) {
      recomputePosr();
      computeAABB();
      gflags &= ~GEOM_AABB_BAD;
    }
  }
  void updateZeroSizedFlag(bool is_zero_sized) {
    gflags = is_zero_sized ? (gflags | GEOM_ZERO_SIZED) : (gflags & ~GEOM_ZERO_SIZED);
  }
  // The parent space's cache selector for the mesh colliders, 0 outside any space.
  unsigned getParentSpaceTLSKind() const;

  // Link at the head of the list whose head pointer is *first_ptr / unlink through tome, in constant time.
  void spaceAdd(dxGeom **first_ptr) {
    next = *first_ptr;
    tome = first_ptr;
    if (*first_ptr) (*first_ptr)->tome = &next;
    *first_ptr = this;
  }
  void spaceRemove() {
    if (next) next->tome = tome;
    *tome = next;
  }

  // Link at the head of b's geom list / unlink from the current body's list; body and body_next follow.
  void bodyAdd(dxBody *b);
  void bodyRemove();
};

// Whether a geom's class tests boxes itself, so that its AABBTest can refuse a pair or call the host: the user
// classes. Every other class accepts every box (the trimesh's test too), and a space may skip the call for them.
inline bool dxGeomHasOwnAABBTest(const dxGeom *g) {
  return g->type >= dFirstUserClass && g->type <= dLastUserClass;
}

// A geom on a body gets an identity offset (no-op if it has one).
void dGeomCreateOffset(dxGeom *g);

// Identity pose for geoms without offset.
extern const dReal OFFSET_POSITION_ZERO[4];
extern const dReal OFFSET_ROTATION_ZERO[12];

#endif
