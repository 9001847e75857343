#include "config.h"

#include <cstring>

#include <kyn/collision.h>
#include <kyn/collision_space.h>
#include <kyn/kynmath.h>
#include <kyn/objects.h>
#include <kyn/rotation.h>

#include "collision_kernel.h"
#include "collision_space_internal.h"
#include "collision_std.h"
#include "kyninit.h"
#include "objects.h"

// ---- Process-wide tables -------------------------------------------------------------------------------------

namespace {

// One cell of the dispatch table: the collider and whether it takes the pair in column-then-row order.
struct dColliderEntry {
  dColliderFn *fn;
  int reverse;
};

dColliderEntry colliders[dGeomNumClasses][dGeomNumClasses];
int colliders_initialized = 0;

dGeomClass user_classes[dMaxUserClasses];
int num_user_classes = 0;

// Fill an empty cell [i][j] with fn in its own argument order, and the mirrored cell, if still empty, with
// the reversed entry. A filled cell is never overwritten, so earlier rules win.
void setCollider(int i, int j, dColliderFn *fn) {
  if (colliders[i][j].fn == nullptr) {
    colliders[i][j].fn = fn;
    colliders[i][j].reverse = 0;
  }
  if (colliders[j][i].fn == nullptr) {
    colliders[j][i].fn = fn;
    colliders[j][i].reverse = 1;
  }
}

void setAllColliders(int i, dColliderFn *fn) {
  for (int j = 0; j < dGeomNumClasses; ++j) setCollider(i, j, fn);
}

inline dContactGeom *contactAt(dContactGeom *contact, int index, int skip) {
  return reinterpret_cast<dContactGeom *>(reinterpret_cast<char *>(contact) + std::ptrdiff_t(index) * skip);
}

// ---- Pose records ------------------------------------------------------------------------------------------------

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

// ---- User geom classes -------------------------------------------------------------------------------------------

namespace {

struct dxUserGeom : public dxGeom {
  void *user_data;  // zero-filled block of the class's `bytes`, owned by the geom

  explicit dxUserGeom(int classnum) : dxGeom(nullptr, 1) {
    type = classnum;
    const int bytes = classRecord().bytes;
    user_data = dAlloc(size_t(bytes));
    // A host allocator may return null for an empty block; there is nothing to clear then.
    if (bytes > 0) std::memset(user_data, 0, size_t(bytes));
  }

  ~dxUserGeom() override {
    const dGeomClass &c = classRecord();
    if (c.dtor) c.dtor(this);
    dFree(user_data, size_t(c.bytes));
  }

  const dGeomClass &classRecord() const { return user_classes[type - dFirstUserClass]; }

  void computeAABB() override { classRecord().aabb(this, aabb); }

  int AABBTest(dxGeom *o, dReal bounds[6]) override {
    dAABBTestFn *test = classRecord().aabb_test;
    return test ? test(this, o, bounds) : 1;
  }
};

inline bool isUserClass(int classnum) { return classnum >= dFirstUserClass && classnum <= dLastUserClass; }

// Entered for every pair of a user class with a shape or another user class. Asks the user class(es) once
// for the pair's collider, writes it into both cells and dispatches again through them. o1 is always the
// user-class geom: the reversed cell swaps the pair before calling.
int dCollideUserGeomWithGeom(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  const int t1 = o1->type;
  const int t2 = o2->type;
  dIASSERT(isUserClass(t1));
  dColliderFn *fn = user_classes[t1 - dFirstUserClass].collider(t2);
  int reversed = 0;
  if (fn == nullptr && isUserClass(t2)) {
    fn = user_classes[t2 - dFirstUserClass].collider(t1);
    reversed = 1;
  }
  colliders[t1][t2].fn = fn;
  colliders[t1][t2].reverse = reversed;
  colliders[t2][t1].fn = fn;
  colliders[t2][t1].reverse = !reversed;
  return dCollide(o1, o2, flags, contact, skip);
}

// Near callback of a space-against-geom collision: every pair writes into the shared array while room is
// left; the low bits of flags count the room down.
void space_geom_collider(void *data, dxGeom *o1, dxGeom *o2) {
  SpaceGeomColliderData *d = static_cast<SpaceGeomColliderData *>(data);
  if ((d->flags & NUMC_MASK) == 0) return;
  const int count = dCollide(o1, o2, d->flags, d->contact, d->skip);
  d->contact = contactAt(d->contact, count, d->skip);
  d->flags -= count;
}

}  // namespace

int dCollideSpaceGeom(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  SpaceGeomColliderData data = {flags, contact, skip};
  dSpaceCollide2(o1, o2, &data, &space_geom_collider);
  return (flags & NUMC_MASK) - (data.flags & NUMC_MASK);
}

// ---- Dispatch table life cycle -----------------------------------------------------------------------------------

void dInitColliders() {
  dIASSERT(!colliders_initialized);
  colliders_initialized = 1;
  std::memset(colliders, 0, sizeof(colliders));

  // Pairs with a space on either side go to the space collider, ahead of every other rule.
  for (int i = dFirstSpaceClass; i <= dLastSpaceClass; ++i) setAllColliders(i, &dCollideSpaceGeom);

  setCollider(dSphereClass, dSphereClass, &dCollideSphereSphere);
  setCollider(dSphereClass, dBoxClass, &dCollideSphereBox);
  setCollider(dSphereClass, dPlaneClass, &dCollideSpherePlane);
  setCollider(dBoxClass, dBoxClass, &dCollideBoxBox);
  setCollider(dBoxClass, dPlaneClass, &dCollideBoxPlane);
  setCollider(dCapsuleClass, dSphereClass, &dCollideCapsuleSphere);
  setCollider(dCapsuleClass, dBoxClass, &dCollideCapsuleBox);
  setCollider(dCapsuleClass, dCapsuleClass, &dCollideCapsuleCapsule);
  setCollider(dCapsuleClass, dPlaneClass, &dCollideCapsulePlane);
}

void dFinitColliders() { colliders_initialized = 0; }

void dFinitUserClasses() { num_user_classes = 0; }

// Pose records come straight from the memory hooks; there is no cache to drop.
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

// ---- Collision -----------------------------------------------------------------------------------------------------

KYN_API int dCollide(dGeomID o1, dGeomID o2, int flags, dContactGeom *contact, int skip) {
  dAASSERT(o1 && o2 && contact);
  dUASSERT(colliders_initialized,
           "Please call KYN initialization (dInitKYN() or similar) before using the library in %s()");
  dUASSERT(o1->type >= 0 && o1->type < dGeomNumClasses, "bad o1 class number in %s()");
  dUASSERT(o2->type >= 0 && o2->type < dGeomNumClasses, "bad o2 class number in %s()");
  dUASSERT((flags & NUMC_MASK) != 0, "no contacts requested in %s()");

  if (o1 == o2) return 0;
  if (o1->body == o2->body && o1->body) return 0;

  o1->recomputePosr();
  o2->recomputePosr();

  const dColliderEntry entry = colliders[o1->type][o2->type];
  if (entry.fn == nullptr) return 0;
  if (!entry.reverse) return entry.fn(o1, o2, flags, contact, skip);

  // The collider takes the pair the other way round: flip its contacts back into (o1, o2) terms.
  const int count = entry.fn(o2, o1, flags, contact, skip);
  for (int i = 0; i < count; ++i) {
    dContactGeom *c = contactAt(contact, i, skip);
    c->normal[0] = -c->normal[0];
    c->normal[1] = -c->normal[1];
    c->normal[2] = -c->normal[2];
    dxGeom *g = c->g1;
    c->g1 = c->g2;
    c->g2 = g;
    const int side = c->side1;
    c->side1 = c->side2;
    c->side2 = side;
  }
  return count;
}

KYN_API void dSetColliderOverride(int i, int j, dColliderFn *fn) {
  dIASSERT(colliders_initialized);
  dAASSERT(i >= 0 && i < dGeomNumClasses);
  dAASSERT(j >= 0 && j < dGeomNumClasses);
  colliders[i][j].fn = fn;
  colliders[i][j].reverse = 0;
  colliders[j][i].fn = fn;
  colliders[j][i].reverse = 1;
}

KYN_API int dCreateGeomClass(const dGeomClass *c) {
  dUASSERT(c && c->bytes >= 0 && c->collider && c->aabb, "bad geom class in %s()");
  if (num_user_classes >= dMaxUserClasses)
    dDebug(d_ERR_UNKNOWN, "too many user classes, you must increase the limit and recompile KYN");
  const int index = num_user_classes;
  user_classes[index] = *c;
  const int classnum = dFirstUserClass + index;
  setAllColliders(classnum, &dCollideUserGeomWithGeom);
  ++num_user_classes;
  return classnum;
}

KYN_API dGeomID dCreateGeom(int classnum) {
  // A class number of the user range that has not been registered has no AABB function: refused as well.
  dUASSERT(classnum >= dFirstUserClass && classnum < dFirstUserClass + num_user_classes,
           "not a custom class in %s()");
  return new dxUserGeom(classnum);
}

KYN_API void *dGeomGetClassData(dGeomID g) {
  dAASSERT(g);
  dUASSERT(isUserClass(g->type), "not a custom class in %s()");
  return static_cast<dxUserGeom *>(g)->user_data;
}

}  // extern "C"
