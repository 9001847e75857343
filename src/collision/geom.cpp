// The geom kernel: the geom record's life cycle, its pose on a body with or without an offset, lazy world
// poses and bounding boxes, and the public geom functions.

#include "core/report.h"

#include <cstring>

#include <kyn/collision.h>
#include <kyn/collision_space.h>
#include <kyn/kynmath.h>
#include <kyn/objects.h>
#include <kyn/rotation.h>

#include "collision/dispatch.h"
#include "collision/geom.h"
#include "collision/spaces/space.h"
#include "world/records.h"

// ---- Pose records ------------------------------------------------------------------------------------------------

namespace {

dxPosR *allocPosr() { return static_cast<dxPosR *>(dAlloc(sizeof(dxPosR))); }
void freePosr(dxPosR *p) { dFree(p, sizeof(dxPosR)); }

void setIdentityPose(dxPosR *p) {
  std::memset(p->pos, 0, sizeof(p->pos));
  dRSetIdentity(p->R);
}

// The offset that puts the geom at world pose `wanted` on a body at world pose `body`:
// offset.R = body.R^T * wanted.R, offset.pos = body.R^T * (wanted.pos - body.pos).
void getWorldOffsetPosr(const dxPosR &body, const dxPosR &wanted, dxPosR &offset) {
  dMULTIPLY1_333(offset.R, body.R, wanted.R);
  dVector3 delta;
  dSubtractVectors3(delta, wanted.pos, body.pos);
  dMULTIPLY1_331(offset.pos, body.R, delta);
}

// The body pose that puts a geom with offset `offset` at world pose `wanted`: from wanted = body * offset,
// body.R = wanted.R * offset.R^T and body.pos = wanted.pos - body.R * offset.pos.
void getBodyPosr(const dxPosR &offset, const dxPosR &wanted, dxPosR &body) {
  dMULTIPLY2_333(body.R, wanted.R, offset.R);
  dVector3 rotated;
  dMULTIPLY0_331(rotated, body.R, offset.pos);
  dSubtractVectors3(body.pos, wanted.pos, rotated);
}

}  // namespace

const dReal OFFSET_POSITION_ZERO[4] = {0, 0, 0, 0};
const dReal OFFSET_ROTATION_ZERO[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// Checks that report with the calling public function's name.
#define CHECK_PLACEABLE(g) dUASSERT((g)->gflags &GEOM_PLACEABLE, "geom must be placeable in %s()")
#define CHECK_ON_BODY(g) dUASSERT((g)->body, "geom must be on a body in %s()")
#define CHECK_GEOM_NOT_LOCKED(g) \
  dUASSERT(!(g)->parent_space || (g)->parent_space->lock_count == 0, \
           "invalid operation for geom in locked space in %s()")
#define CHECK_SPACE_NOT_LOCKED(s) \
  dUASSERT(!(s) || (s)->lock_count == 0, "invalid operation for locked space in %s()")

// ---- dxGeom --------------------------------------------------------------------------------------------------------

dxGeom::dxGeom(dSpaceID space, int is_placeable) {
  type = -1;
  gflags = GEOM_DIRTY | GEOM_AABB_BAD | GEOM_ENABLED;
  if (is_placeable) gflags |= GEOM_PLACEABLE;
  data = nullptr;
  body = nullptr;
  body_next = nullptr;
  if (is_placeable) {
    final_posr = allocPosr();
    setIdentityPose(final_posr);
  } else {
    final_posr = nullptr;
  }
  offset_posr = nullptr;
  next = nullptr;
  tome = nullptr;
  parent_space = nullptr;
  for (dReal &bound : aabb) bound = 0;
  category_bits = 0xffffffffu;
  collide_bits = 0xffffffffu;
  if (space) dSpaceAdd(space, this);
}

dxGeom::~dxGeom() {
  if (parent_space) dSpaceRemove(parent_space, this);
  // The pose record is ours unless final_posr is the body's own posr (on a body, no offset).
  if ((gflags & GEOM_PLACEABLE) && (!body || offset_posr)) freePosr(final_posr);
  if (offset_posr) freePosr(offset_posr);
  bodyRemove();
}

int dxGeom::AABBTest(dxGeom *, dReal[6]) { return 1; }

// World pose of a geom on a body with an offset: pos = body.pos + body.R * offset.pos,
// R = body.R * offset.R.
void dxGeom::computePosr() {
  dIASSERT(offset_posr);
  dIASSERT(body);
  const dxPosR &bodyPosr = body->posr;
  dVector3 rotated;
  dMULTIPLY0_331(rotated, bodyPosr.R, offset_posr->pos);
  dAddVectors3(final_posr->pos, bodyPosr.pos, rotated);
  dMULTIPLY0_333(final_posr->R, bodyPosr.R, offset_posr->R);
}

unsigned dxGeom::getParentSpaceTLSKind() const { return parent_space ? parent_space->tls_kind : 0; }

void dxGeom::bodyAdd(dxBody *b) {
  body_next = b->geom;
  body = b;
  b->geom = this;
}

void dxGeom::bodyRemove() {
  if (body) {
    for (dxGeom **link = &body->geom; *link; link = &(*link)->body_next) {
      if (*link == this) {
        *link = body_next;
        break;
      }
    }
  }
  body = nullptr;
  body_next = nullptr;
}

void dClearPosrCache() {}

// Gives a geom on a body an identity offset; its world pose is recomputed on the next read.
void dGeomCreateOffset(dxGeom *g) {
  dAASSERT(g);
  CHECK_PLACEABLE(g);
  CHECK_ON_BODY(g);
  if (g->offset_posr) return;
  dIASSERT(g->final_posr == &g->body->posr);
  g->final_posr = allocPosr();
  g->offset_posr = allocPosr();
  setIdentityPose(g->offset_posr);
  g->gflags |= GEOM_POSR_BAD;
}

// ---- Public interface ------------------------------------------------------------------------------------------

extern "C" {

KYN_API void dGeomDestroy(dGeomID g) {
  dAASSERT(g);
  delete g;
}

KYN_API int dGeomGetClass(dGeomID g) {
  dAASSERT(g);
  return g->type;
}

KYN_API int dGeomIsSpace(dGeomID g) {
  dAASSERT(g);
  return (g->type >= dFirstSpaceClass && g->type <= dLastSpaceClass) ? 1 : 0;
}

KYN_API dSpaceID dGeomGetSpace(dGeomID g) {
  dAASSERT(g);
  return g->parent_space;
}

KYN_API void dGeomSetData(dGeomID g, void *data) {
  dAASSERT(g);
  g->data = data;
}

KYN_API void *dGeomGetData(dGeomID g) {
  dAASSERT(g);
  return g->data;
}

KYN_API dBodyID dGeomGetBody(dGeomID g) {
  dAASSERT(g);
  return g->body;
}

KYN_API dGeomID dGeomGetBodyNext(dGeomID g) { return g->body_next; }

KYN_API void dGeomSetBody(dGeomID g, dBodyID b) {
  dAASSERT(g);
  dUASSERT(b == nullptr || (g->gflags & GEOM_PLACEABLE), "geom must be placeable in %s()");
  CHECK_GEOM_NOT_LOCKED(g);

  if (b) {
    if (!g->body) freePosr(g->final_posr);
    if (g->body != b) {
      if (g->offset_posr) {
        freePosr(g->offset_posr);
        freePosr(g->final_posr);
        g->offset_posr = nullptr;
        // The pose is now the new body's own record, current by construction; a stale mark left from
        // the dropped offset would send the next read into computePosr without an offset.
        g->gflags &= ~GEOM_POSR_BAD;
      }
      g->final_posr = &b->posr;
      g->bodyRemove();
      g->bodyAdd(b);
    }
    dGeomMoved(g);
  } else if (g->body) {
    if (g->offset_posr) {
      // final_posr is already a record of our own: bring it up to date and keep it.
      g->recomputePosr();
      freePosr(g->offset_posr);
      g->offset_posr = nullptr;
    } else {
      dxPosR *own = allocPosr();
      std::memcpy(own->pos, g->body->posr.pos, sizeof(own->pos));
      std::memcpy(own->R, g->body->posr.R, sizeof(own->R));
      g->final_posr = own;
    }
    g->bodyRemove();
  }
}

KYN_API void dGeomSetPosition(dGeomID g, dReal x, dReal y, dReal z) {
  dAASSERT(g);
  CHECK_PLACEABLE(g);
  CHECK_GEOM_NOT_LOCKED(g);
  if (g->offset_posr) {
    // Move the body so that body.pos + body.R * offset.pos lands on the point; its rotation stays.
    dVector3 rotated;
    dMULTIPLY0_331(rotated, g->body->posr.R, g->offset_posr->pos);
    dBodySetPosition(g->body, x - rotated[0], y - rotated[1], z - rotated[2]);
  } else if (g->body) {
    dBodySetPosition(g->body, x, y, z);
  } else {
    g->final_posr->pos[0] = x;
    g->final_posr->pos[1] = y;
    g->final_posr->pos[2] = z;
    dGeomMoved(g);
  }
}

namespace {

// Set the rotation of a geom with an offset by moving its body: the geom keeps its world position.
void setOffsetGeomWorldRotation(dxGeom *g, const dReal *R) {
  g->recomputePosr();
  dxPosR wanted;
  dCopyVector3(wanted.pos, g->final_posr->pos);
  std::memcpy(wanted.R, R, sizeof(wanted.R));
  dxPosR newBody;
  getBodyPosr(*g->offset_posr, wanted, newBody);
  dBodySetRotation(g->body, newBody.R);
  dBodySetPosition(g->body, newBody.pos[0], newBody.pos[1], newBody.pos[2]);
}

}  // namespace

KYN_API void dGeomSetRotation(dGeomID g, const dMatrix3 R) {
  dAASSERT(g && R);
  CHECK_PLACEABLE(g);
  CHECK_GEOM_NOT_LOCKED(g);
  if (g->offset_posr) {
    setOffsetGeomWorldRotation(g, R);
  } else if (g->body) {
    dBodySetRotation(g->body, R);
  } else {
    std::memcpy(g->final_posr->R, R, sizeof(dMatrix3));
    dGeomMoved(g);
  }
}

KYN_API void dGeomSetQuaternion(dGeomID g, const dQuaternion q) {
  dAASSERT(g && q);
  CHECK_PLACEABLE(g);
  CHECK_GEOM_NOT_LOCKED(g);
  if (g->offset_posr) {
    dMatrix3 R;
    dRfromQ(R, q);
    setOffsetGeomWorldRotation(g, R);
  } else if (g->body) {
    dBodySetQuaternion(g->body, q);
  } else {
    dRfromQ(g->final_posr->R, q);
    dGeomMoved(g);
  }
}

KYN_API const dReal *dGeomGetPosition(dGeomID g) {
  dAASSERT(g);
  CHECK_PLACEABLE(g);
  g->recomputePosr();
  return g->final_posr->pos;
}

KYN_API void dGeomCopyPosition(dGeomID g, dVector3 pos) {
  dAASSERT(g);
  CHECK_PLACEABLE(g);
  g->recomputePosr();
  dCopyVector3(pos, g->final_posr->pos);
}

KYN_API const dReal *dGeomGetRotation(dGeomID g) {
  dAASSERT(g);
  CHECK_PLACEABLE(g);
  g->recomputePosr();
  return g->final_posr->R;
}

namespace {

// The nine rotation elements; the padding of each row of `to` is left as it was.
void copyRotation(dReal *to, const dReal *from) {
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) to[4 * row + col] = from[4 * row + col];
}

}  // namespace

KYN_API void dGeomCopyRotation(dGeomID g, dMatrix3 R) {
  dAASSERT(g);
  CHECK_PLACEABLE(g);
  g->recomputePosr();
  copyRotation(R, g->final_posr->R);
}

KYN_API void dGeomGetQuaternion(dGeomID g, dQuaternion q) {
  dAASSERT(g);
  CHECK_PLACEABLE(g);
  if (g->body && !g->offset_posr) {
    for (int k = 0; k < 4; ++k) q[k] = g->body->q[k];
  } else {
    g->recomputePosr();
    dQfromR(q, g->final_posr->R);
  }
}

// ---- Offsets -------------------------------------------------------------------------------------------------------


// The checks every offset setter makes, reported with the setter's own name.
#define CHECK_OFFSET_SETTER(g)  \
  do {                          \
    CHECK_PLACEABLE(g);         \
    CHECK_ON_BODY(g);           \
    CHECK_GEOM_NOT_LOCKED(g);   \
  } while (0)

KYN_API void dGeomSetOffsetPosition(dGeomID g, dReal x, dReal y, dReal z) {
  dAASSERT(g);
  CHECK_OFFSET_SETTER(g);
  dGeomCreateOffset(g);
  g->offset_posr->pos[0] = x;
  g->offset_posr->pos[1] = y;
  g->offset_posr->pos[2] = z;
  dGeomMoved(g);
}

KYN_API void dGeomSetOffsetRotation(dGeomID g, const dMatrix3 R) {
  dAASSERT(g && R);
  CHECK_OFFSET_SETTER(g);
  dGeomCreateOffset(g);
  std::memcpy(g->offset_posr->R, R, sizeof(dMatrix3));
  dGeomMoved(g);
}

KYN_API void dGeomSetOffsetQuaternion(dGeomID g, const dQuaternion q) {
  dAASSERT(g && q);
  CHECK_OFFSET_SETTER(g);
  dGeomCreateOffset(g);
  dRfromQ(g->offset_posr->R, q);
  dGeomMoved(g);
}

KYN_API void dGeomSetOffsetWorldPosition(dGeomID g, dReal x, dReal y, dReal z) {
  dAASSERT(g);
  CHECK_OFFSET_SETTER(g);
  dGeomCreateOffset(g);
  // The world point in the body frame: body.R^T * (p - body.pos).
  const dxPosR &bodyPosr = g->body->posr;
  const dVector3 delta = {x - bodyPosr.pos[0], y - bodyPosr.pos[1], z - bodyPosr.pos[2], 0};
  dMULTIPLY1_331(g->offset_posr->pos, bodyPosr.R, delta);
  dGeomMoved(g);
}

namespace {

// Give a geom on its body the world rotation R at its current world position, by changing the offset.
void setWorldOffsetRotation(dxGeom *g, const dReal *R) {
  g->recomputePosr();
  dxPosR wanted;
  dCopyVector3(wanted.pos, g->final_posr->pos);
  std::memcpy(wanted.R, R, sizeof(wanted.R));
  getWorldOffsetPosr(g->body->posr, wanted, *g->offset_posr);
}

}  // namespace

KYN_API void dGeomSetOffsetWorldRotation(dGeomID g, const dMatrix3 R) {
  dAASSERT(g && R);
  CHECK_OFFSET_SETTER(g);
  dGeomCreateOffset(g);
  setWorldOffsetRotation(g, R);
  dGeomMoved(g);
}

KYN_API void dGeomSetOffsetWorldQuaternion(dGeomID g, const dQuaternion q) {
  dAASSERT(g && q);
  CHECK_OFFSET_SETTER(g);
  dGeomCreateOffset(g);
  dMatrix3 R;
  dRfromQ(R, q);
  setWorldOffsetRotation(g, R);
  dGeomMoved(g);
}

KYN_API void dGeomClearOffset(dGeomID g) {
  dAASSERT(g);
  CHECK_PLACEABLE(g);
  if (!g->offset_posr) return;
  dIASSERT(g->body);
  freePosr(g->offset_posr);
  g->offset_posr = nullptr;
  freePosr(g->final_posr);
  g->final_posr = &g->body->posr;
  g->gflags &= ~GEOM_POSR_BAD;
  dGeomMoved(g);
}

KYN_API int dGeomIsOffset(dGeomID g) {
  dAASSERT(g);
  return g->offset_posr != nullptr ? 1 : 0;
}

KYN_API const dReal *dGeomGetOffsetPosition(dGeomID g) {
  dAASSERT(g);
  return g->offset_posr ? g->offset_posr->pos : OFFSET_POSITION_ZERO;
}

KYN_API void dGeomCopyOffsetPosition(dGeomID g, dVector3 pos) {
  dAASSERT(g);
  dCopyVector3(pos, g->offset_posr ? g->offset_posr->pos : OFFSET_POSITION_ZERO);
}

KYN_API const dReal *dGeomGetOffsetRotation(dGeomID g) {
  dAASSERT(g);
  return g->offset_posr ? g->offset_posr->R : OFFSET_ROTATION_ZERO;
}

KYN_API void dGeomCopyOffsetRotation(dGeomID g, dMatrix3 R) {
  dAASSERT(g);
  copyRotation(R, g->offset_posr ? g->offset_posr->R : OFFSET_ROTATION_ZERO);
}

KYN_API void dGeomGetOffsetQuaternion(dGeomID g, dQuaternion result) {
  dAASSERT(g);
  if (g->offset_posr) {
    dQfromR(result, g->offset_posr->R);
  } else {
    result[0] = 1;
    result[1] = result[2] = result[3] = 0;
  }
}

// ---- Bounding box, enable switch, bits, movement ------------------------------------------------------------

KYN_API void dGeomGetAABB(dGeomID g, dReal aabb[6]) {
  dAASSERT(g);
  dAASSERT(aabb);
  g->recomputeAABB();
  std::memcpy(aabb, g->aabb, 6 * sizeof(dReal));
}

KYN_API void dGeomEnable(dGeomID g) {
  dAASSERT(g);
  g->gflags |= GEOM_ENABLED;
}

KYN_API void dGeomDisable(dGeomID g) {
  dAASSERT(g);
  g->gflags &= ~GEOM_ENABLED;
}

KYN_API int dGeomIsEnabled(dGeomID g) {
  dAASSERT(g);
  return (g->gflags & GEOM_ENABLED) != 0 ? 1 : 0;
}

KYN_API void dGeomSetCategoryBits(dGeomID g, unsigned long bits) {
  dAASSERT(g);
  CHECK_GEOM_NOT_LOCKED(g);
  g->category_bits = std::uint32_t(bits);
}

KYN_API void dGeomSetCollideBits(dGeomID g, unsigned long bits) {
  dAASSERT(g);
  CHECK_GEOM_NOT_LOCKED(g);
  g->collide_bits = std::uint32_t(bits);
}

KYN_API unsigned long dGeomGetCategoryBits(dGeomID g) {
  dAASSERT(g);
  return g->category_bits;
}

KYN_API unsigned long dGeomGetCollideBits(dGeomID g) {
  dAASSERT(g);
  return g->collide_bits;
}

KYN_API void dGeomMoved(dGeomID g) {
  dAASSERT(g);
  if (g->offset_posr) g->gflags |= GEOM_POSR_BAD;

  // The first change since a clean-up moves the geom, and each space above it that is still clean, to the
  // front of its parent's list.
  dxGeom *walk = g;
  while (walk->parent_space && !(walk->gflags & GEOM_DIRTY)) {
    CHECK_SPACE_NOT_LOCKED(walk->parent_space);
    walk->gflags |= GEOM_DIRTY | GEOM_AABB_BAD;
    walk->parent_space->dirty(walk);
    walk = walk->parent_space;
  }

  // Already-dirty ancestors stay where they are but their boxes no longer enclose the moved geom.
  while (walk) {
    walk->gflags |= GEOM_DIRTY | GEOM_AABB_BAD;
    CHECK_SPACE_NOT_LOCKED(walk->parent_space);
    walk = walk->parent_space;
  }
}

}  // extern "C"
