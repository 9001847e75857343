// The geom transform: composition of the carried geom's pose, its bounding box, its collider and the
// public dGeomTransform functions.
#include "collision/transform.h"

#include <cstring>

#include <kyn/kynmath.h>
#include <kyn/rotation.h>

#include "collision/contact_geometry.h"
#include "core/report.h"
#include "world/records.h"

dxGeomTransform::dxGeomTransform(dSpaceID space) : dxGeom(space, 1) {
  type = dGeomTransformClass;
  obj = nullptr;
  cleanup = 0;
  infomode = 0;
  std::memset(transform_posr.pos, 0, sizeof(transform_posr.pos));
  dRSetIdentity(transform_posr.R);
}

dxGeomTransform::~dxGeomTransform() {
  if (obj && cleanup) dGeomDestroy(obj);
}

// With the transform at (p, R) and obj at (p_o, R_o) in its frame, obj's world pose is (R*p_o + p, R*R_o).
void dxGeomTransform::computeFinalTx() {
  const dxPosR *own = final_posr;
  const dxPosR *local = obj->final_posr;
  dMULTIPLY0_331(transform_posr.pos, own->R, local->pos);
  for (int i = 0; i < 3; ++i) transform_posr.pos[i] += own->pos[i];
  dMULTIPLY0_333(transform_posr.R, own->R, local->R);
}

// obj's own box at its world pose. Its virtual computeAABB is called directly, with its pose pointer lent
// transform_posr for the call, so that obj's flags are left alone.
void dxGeomTransform::computeAABB() {
  if (!obj) {
    for (dReal &bound : aabb) bound = 0;
    return;
  }
  dxPosR *kept = obj->final_posr;
  computeFinalTx();
  obj->final_posr = &transform_posr;
  obj->computeAABB();
  std::memcpy(aabb, obj->aabb, sizeof(aabb));
  obj->final_posr = kept;
}

// obj is collided through the full dispatch at its world pose and on the transform's body, so that geoms on
// that body are skipped and nested transforms compose in turn. The composed pose is rebuilt for every call:
// obj's own pose may have changed since the transform's box was last computed without the transform
// hearing of it.
int dCollideTransform(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  dIASSERT(skip >= (int)sizeof(dContactGeom));
  dIASSERT(o1->type == dGeomTransformClass);

  dxGeomTransform *tr = static_cast<dxGeomTransform *>(o1);
  dxGeom *obj = tr->obj;
  if (!obj) return 0;
  dUASSERT(obj->parent_space == nullptr, "GeomTransform encapsulated object must not be in a space in %s()");
  dUASSERT(obj->body == nullptr, "GeomTransform encapsulated object must not be attached to a body in %s()");

  dxPosR *keptPosr = obj->final_posr;
  dxBody *keptBody = obj->body;
  tr->computeFinalTx();
  obj->final_posr = &tr->transform_posr;
  obj->body = o1->body;

  const int count = dCollide(obj, o2, flags, contact, skip);

  if (tr->infomode) {
    for (int i = 0; i < count; ++i) contactAt(contact, i, skip)->g1 = o1;
  }
  obj->final_posr = keptPosr;
  obj->body = keptBody;
  return count;
}

namespace {

#define CHECK_TRANSFORM(g) \
  dUASSERT((g) && (g)->type == dGeomTransformClass, "argument not a geom transform in %s()")

// Whether making `candidate` the geom carried by `tr` would close a loop: candidate is tr itself, or a
// transform that carries tr somewhere down its chain. Existing chains end, since every link was checked so.
bool closesLoop(const dxGeomTransform *tr, const dxGeom *candidate) {
  for (const dxGeom *g = candidate; g; g = static_cast<const dxGeomTransform *>(g)->obj) {
    if (g == tr) return true;
    if (g->type != dGeomTransformClass) break;
  }
  return false;
}

}  // namespace

extern "C" {

KYN_API dGeomID dCreateGeomTransform(dSpaceID space) { return new dxGeomTransform(space); }

// Setting the geom already carried changes nothing (with cleanup on, destroying it first would leave the
// transform holding a destroyed geom). A transform cannot carry itself or a chain of transforms that leads
// back to it: its pose and box would be defined by themselves.
KYN_API void dGeomTransformSetGeom(dGeomID g, dGeomID obj) {
  CHECK_TRANSFORM(g);
  dxGeomTransform *tr = static_cast<dxGeomTransform *>(g);
  if (obj == tr->obj) return;
  dUASSERT(!closesLoop(tr, obj), "geom transform cannot carry itself or a transform that carries it in %s()");
  dUASSERT(!obj || (obj->gflags & GEOM_PLACEABLE), "geom must be placeable in %s()");
  if (tr->obj && tr->cleanup) dGeomDestroy(tr->obj);
  tr->obj = obj;
  // The transform's box is that of the new geom.
  dGeomMoved(g);
}

KYN_API dGeomID dGeomTransformGetGeom(dGeomID g) {
  CHECK_TRANSFORM(g);
  return static_cast<dxGeomTransform *>(g)->obj;
}

KYN_API void dGeomTransformSetCleanup(dGeomID g, int mode) {
  CHECK_TRANSFORM(g);
  static_cast<dxGeomTransform *>(g)->cleanup = mode;
}

KYN_API int dGeomTransformGetCleanup(dGeomID g) {
  CHECK_TRANSFORM(g);
  return static_cast<dxGeomTransform *>(g)->cleanup;
}

KYN_API void dGeomTransformSetInfo(dGeomID g, int mode) {
  CHECK_TRANSFORM(g);
  static_cast<dxGeomTransform *>(g)->infomode = mode;
}

KYN_API int dGeomTransformGetInfo(dGeomID g) {
  CHECK_TRANSFORM(g);
  return static_cast<dxGeomTransform *>(g)->infomode;
}

}  // extern "C"
