// Shared fixtures of the geom kernel tests: an initialised library and a user geom class "ball" whose
// collider and box are written here from the closed-form sphere geometry.
#ifndef KYN_TESTS_GEOMS_SUPPORT_H
#define KYN_TESTS_GEOMS_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>

#include <kyn/collision.h>
#include <kyn/kyninit.h>

#include "collision/geom.h"

namespace geomtest {

class Library : public ::testing::Test {
 protected:
  void SetUp() override { dInitKYN(); }
  void TearDown() override { dCloseKYN(); }
};

// Data block of a ball geom.
struct BallData {
  dReal radius;
};

// Counters the ball class's callbacks bump, reset by the fixture.
struct BallCounters {
  int aabbCalls = 0;
  int colliderQueries = 0;
  int dtorCalls = 0;
  dReal radiusSeenByDtor = -1;
};
inline BallCounters &ballCounters() {
  static BallCounters counters;
  return counters;
}

inline dReal radiusOf(dGeomID g) {
  if (dGeomGetClass(g) == dSphereClass) return dGeomSphereGetRadius(g);
  return static_cast<BallData *>(dGeomGetClassData(g))->radius;
}

// Contact of two solid spheres: normal from the second centre towards the first, depth r1 + r2 - distance,
// point halfway through the overlap.
inline int ballCollide(dGeomID o1, dGeomID o2, int flags, dContactGeom *contact, int skip) {
  (void)flags;
  (void)skip;
  const dReal *p1 = dGeomGetPosition(o1);
  const dReal *p2 = dGeomGetPosition(o2);
  const dReal r1 = radiusOf(o1), r2 = radiusOf(o2);
  const dReal d[3] = {p1[0] - p2[0], p1[1] - p2[1], p1[2] - p2[2]};
  const dReal dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (dist > r1 + r2 || dist == 0) return 0;
  contact->depth = r1 + r2 - dist;
  for (int k = 0; k < 3; ++k) {
    contact->normal[k] = d[k] / dist;
    contact->pos[k] = p2[k] + contact->normal[k] * (r2 - contact->depth / 2);
  }
  contact->g1 = o1;
  contact->g2 = o2;
  contact->side1 = contact->side2 = -1;
  return 1;
}

inline dColliderFn *ballColliderFor(int num) {
  ++ballCounters().colliderQueries;
  if (num == dSphereClass || num >= dFirstUserClass) return &ballCollide;
  return nullptr;
}

inline void ballAABB(dGeomID g, dReal aabb[6]) {
  ++ballCounters().aabbCalls;
  const dReal *p = dGeomGetPosition(g);
  const dReal r = static_cast<BallData *>(dGeomGetClassData(g))->radius;
  for (int k = 0; k < 3; ++k) {
    aabb[2 * k] = p[k] - r;
    aabb[2 * k + 1] = p[k] + r;
  }
}

inline void ballDtor(dGeomID g) {
  ++ballCounters().dtorCalls;
  ballCounters().radiusSeenByDtor = static_cast<BallData *>(dGeomGetClassData(g))->radius;
}

inline dGeomClass ballClass() {
  dGeomClass c{};
  c.bytes = sizeof(BallData);
  c.collider = &ballColliderFor;
  c.aabb = &ballAABB;
  c.aabb_test = nullptr;
  c.dtor = &ballDtor;
  return c;
}

// An initialised library with the ball class registered.
class BallLibrary : public Library {
 protected:
  void SetUp() override {
    Library::SetUp();
    ballCounters() = BallCounters();
    const dGeomClass c = ballClass();
    ballClassNum = dCreateGeomClass(&c);
  }
  dGeomID makeBall(dReal radius, dReal x, dReal y, dReal z) {
    dGeomID g = dCreateGeom(ballClassNum);
    static_cast<BallData *>(dGeomGetClassData(g))->radius = radius;
    dGeomSetPosition(g, x, y, z);
    return g;
  }
  int ballClassNum = -1;
};

}  // namespace geomtest

#endif
