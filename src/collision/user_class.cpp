// User geom classes: the host's own shapes, registered with their AABB, collider lookup and destructor, and
// dispatched through the same table as the built-in shapes.

#include "core/report.h"

#include <cstring>

#include <kyn/collision.h>

#include "collision/dispatch.h"
#include "collision/geom.h"

namespace {

dGeomClass user_classes[dMaxUserClasses];
int num_user_classes = 0;
// Counts the library's full closes: a class number is reused by whichever class registers next after one, so
// a geom remembers the registration it was made under.
unsigned registration = 0;

}  // namespace

namespace {

// A geom keeps its own copy of its class: a geom that outlives dCloseKYN, after which another class may be
// registered under the same number, still frees its block with its own size and runs its own functions.
struct dxUserGeom : public dxGeom {
  void *user_data;          // zero-filled block of the class's `bytes`, owned by the geom
  dGeomClass ownClass;      // the class as it was registered when the geom was made
  unsigned madeUnder;       // the registration the class number belonged to

  explicit dxUserGeom(int classnum)
      : dxGeom(nullptr, 1), ownClass(user_classes[classnum - dFirstUserClass]), madeUnder(registration) {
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

  const dGeomClass &classRecord() const { return ownClass; }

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
  dxReplaceCollider(t1, t2, fn, reversed);
  return dCollide(o1, o2, flags, contact, skip);
}

}  // namespace

void dFinitUserClasses() {
  num_user_classes = 0;
  ++registration;
}

dColliderFn *dxColliderOfEarlierUserGeoms(dxGeom *o1, dxGeom *o2, int *reversed) {
  dxUserGeom *u1 = isUserClass(o1->type) ? static_cast<dxUserGeom *>(o1) : nullptr;
  dxUserGeom *u2 = isUserClass(o2->type) ? static_cast<dxUserGeom *>(o2) : nullptr;
  const bool earlier1 = u1 && u1->madeUnder != registration;
  const bool earlier2 = u2 && u2->madeUnder != registration;
  *reversed = 0;
  if (!earlier1 && !earlier2) return nullptr;
  // The pair is dispatched through the geoms' own classes, never through the table, whose cells for these
  // class numbers now belong to the classes registered since.
  dColliderFn *fn = u1 ? u1->ownClass.collider(o2->type) : nullptr;
  if (fn == nullptr && u2) {
    fn = u2->ownClass.collider(o1->type);
    *reversed = 1;
  }
  if (fn == nullptr) *reversed = -1;
  return fn;
}

extern "C" {

KYN_API int dCreateGeomClass(const dGeomClass *c) {
  dUASSERT(c && c->bytes >= 0 && c->collider && c->aabb, "bad geom class in %s()");
  if (num_user_classes >= dMaxUserClasses)
    dDebug(d_ERR_UNKNOWN, "too many user classes, you must increase the limit and recompile KYN");
  const int index = num_user_classes;
  user_classes[index] = *c;
  const int classnum = dFirstUserClass + index;
  dxSetAllColliders(classnum, &dCollideUserGeomWithGeom);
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
