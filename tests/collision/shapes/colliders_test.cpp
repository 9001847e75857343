// The primitive colliders: the contact record's invariants over random poses for every pair in both class
// orders, closed-form depths and normals, the special configurations, and the collider contract.
#include <cstring>
#include <vector>

#include "collision/shapes/box.h"
#include "collision/shapes/capsule.h"
#include "collision/shapes/cylinder.h"
#include "collision/shapes/plane.h"
#include "collision/shapes/ray.h"
#include "collision/shapes/sphere.h"
#include "collision/transform.h"
#include "support.h"

namespace {

using shapetest::Random;
using shapetest::V3;
using shapetest::v3;

class Colliders : public shapetest::Library {
 public:
  void TearDown() override {
    for (dGeomID g : made_) dGeomDestroy(g);
    shapetest::Library::TearDown();
  }
  dGeomID keep(dGeomID g) {
    made_.push_back(g);
    return g;
  }
  static void place(dGeomID g, V3 pos, const dReal *R = nullptr) {
    dGeomSetPosition(g, dReal(pos.x), dReal(pos.y), dReal(pos.z));
    if (R) dGeomSetRotation(g, R);
  }
  // A size drawn from the usual range, or, when degenerate sizes are asked for, now and then 0, 1e-6 or 1e4.
  static double size(Random &rng, double lo, double hi, bool degenerate) {
    if (degenerate && rng.integer(0, 3) == 0) {
      const double odd[3] = {0, 1e-6, 1e4};
      return odd[rng.integer(0, 2)];
    }
    return rng.uniform(lo, hi);
  }
  // A shape of the class with random size and pose near the origin. A transform carries a random sphere,
  // box, capsule or cylinder at a random pose of its own and names itself in contacts.
  dGeomID randomShape(int cls, Random &rng, bool degenerate = false) {
    dMatrix3 R;
    rng.rotation(R);
    const V3 pos = rng.point(1.2);
    dGeomID g = nullptr;
    switch (cls) {
      case dCylinderClass: {
        // Sizes drawn one statement after another, the last argument first (a call's arguments are
        // evaluated in no set order).
        const double length = size(rng, 0.1, 2, degenerate), radius = size(rng, 0.2, 1, degenerate);
        g = dCreateCylinder(nullptr, dReal(radius), dReal(length));
        break;
      }
      case dRayClass: {
        g = dCreateRay(nullptr, dReal(size(rng, 0.5, 4, degenerate)));
        // Aimed near the origin from the random start, so that most rays meet the other shape.
        const V3 dir = rng.point(0.5) - pos;
        dGeomRaySet(g, dReal(pos.x), dReal(pos.y), dReal(pos.z), dReal(dir.x), dReal(dir.y), dReal(dir.z));
        return keep(g);
      }
      case dGeomTransformClass: {
        const int carried[4] = {dSphereClass, dBoxClass, dCapsuleClass, dCylinderClass};
        dGeomID inner = randomShape(carried[rng.integer(0, 3)], rng, degenerate);
        made_.pop_back();  // owned by the transform
        place(inner, rng.point(0.5));
        g = dCreateGeomTransform(nullptr);
        dGeomTransformSetGeom(g, inner);
        dGeomTransformSetCleanup(g, 1);
        dGeomTransformSetInfo(g, 1);
        break;
      }
      case dSphereClass: g = dCreateSphere(nullptr, dReal(size(rng, 0.2, 1, degenerate))); break;
      case dBoxClass: {
        const double lz = size(rng, 0.3, 2, degenerate), ly = size(rng, 0.3, 2, degenerate),
                     lx = size(rng, 0.3, 2, degenerate);
        g = dCreateBox(nullptr, dReal(lx), dReal(ly), dReal(lz));
        break;
      }
      case dCapsuleClass: {
        const double length = size(rng, 0, 2, degenerate), radius = size(rng, 0.2, 0.8, degenerate);
        g = dCreateCapsule(nullptr, dReal(radius), dReal(length));
        break;
      }
      case dPlaneClass: {
        const V3 n = rng.point(1);
        return keep(dCreatePlane(nullptr, dReal(n.x), dReal(n.y), dReal(n.z), dReal(rng.uniform(-0.5, 0.5))));
      }
    }
    place(g, pos, R);
    return keep(g);
  }

 private:
  std::vector<dGeomID> made_;
};

// Contacts written with a stride wider than the record; the gaps and the unused records must stay as filled.
struct ContactBuffer {
  static constexpr int kPad = 24;
  static constexpr int kStride = int(sizeof(dContactGeom)) + kPad;
  static constexpr int kRoom = 8;
  unsigned char bytes[kStride * kRoom];
  ContactBuffer() { std::memset(bytes, 0xA5, sizeof(bytes)); }
  dContactGeom *first() { return reinterpret_cast<dContactGeom *>(bytes); }
  const dContactGeom &at(int i) const { return *reinterpret_cast<const dContactGeom *>(bytes + i * kStride); }
  // Bytes of record i's gap (i < n) or of the whole slot (i >= n) that were written.
  bool untouchedFrom(int n) const {
    for (int i = 0; i < kRoom; ++i) {
      const int from = i * kStride + (i < n ? int(sizeof(dContactGeom)) : 0);
      for (int b = from; b < (i + 1) * kStride; ++b)
        if (bytes[b] != 0xA5) return false;
    }
    return true;
  }
};

double deepest(const ContactBuffer &buf, int n, int *index) {
  double best = -1;
  for (int i = 0; i < n; ++i)
    if (buf.at(i).depth > best) best = buf.at(i).depth, *index = i;
  return best;
}

// The record's invariants for the pair (c1, c2) over random poses; returns how many trials touched. A ray's
// contacts are hits: its depth is the distance along it, within its length, to the contact point.
int checkPairInvariants(Colliders &f, int c1, int c2, Random &rng, int trials, bool degenerate);

TEST_F(Colliders, ContactInvariantsOverRandomPosesInBothOrders) {
  const int classes[] = {dSphereClass, dBoxClass, dCapsuleClass, dPlaneClass};
  Random rng(31);
  for (int c1 : classes) {
    for (int c2 : classes) {
      if (c1 == dPlaneClass && c2 == dPlaneClass) continue;
      EXPECT_GT(checkPairInvariants(*this, c1, c2, rng, 150, false), 20) << c1 << "," << c2;
    }
  }
}

// Cylinders, rays and transforms against every primitive, in both orders, also with sizes of 0, 1e-6 and
// 1e4. The pair without a collider (ray-ray) must stay without contacts.
TEST_F(Colliders, CylinderRayAndTransformPairsKeepTheInvariants) {
  const int added[] = {dCylinderClass, dRayClass, dGeomTransformClass};
  const int all[] = {dSphereClass, dBoxClass, dCapsuleClass, dCylinderClass, dPlaneClass, dRayClass,
                     dGeomTransformClass};
  Random rng(61);
  for (int a : added) {
    for (int b : all) {
      for (int order = 0; order < 2; ++order) {
        const int c1 = order ? b : a, c2 = order ? a : b;
        const bool none = a == dRayClass && b == dRayClass;
        const int hits = checkPairInvariants(*this, c1, c2, rng, 150, true);
        if (none) {
          EXPECT_EQ(hits, 0) << c1 << "," << c2;
        } else {
          EXPECT_GT(hits, 10) << c1 << "," << c2;
        }
      }
    }
  }
}

int checkPairInvariants(Colliders &f, int c1, int c2, Random &rng, int trials, bool degenerate) {
  int hits = 0;
  for (int trial = 0; trial < trials; ++trial) {
    dGeomID o1 = f.randomShape(c1, rng, degenerate);
    dGeomID o2 = f.randomShape(c2, rng, degenerate);
    const int room = rng.integer(1, 4);
    ContactBuffer buf;
    const int n = dCollide(o1, o2, room, buf.first(), ContactBuffer::kStride);
    SCOPED_TRACE(testing::Message() << "classes " << c1 << "," << c2 << " trial " << trial);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, room);
    if (n < 0 || n > room) return hits;
    EXPECT_TRUE(buf.untouchedFrom(n));
    const dGeomID ray = c1 == dRayClass ? o1 : (c2 == dRayClass ? o2 : nullptr);
    for (int i = 0; i < n; ++i) {
      const dContactGeom &c = buf.at(i);
      EXPECT_NEAR(shapetest::norm(v3(c.normal)), 1, 1e-5);
      EXPECT_GE(c.depth, 0);
      EXPECT_EQ(c.g1, o1);
      EXPECT_EQ(c.g2, o2);
      EXPECT_EQ(c.side1, -1);
      EXPECT_EQ(c.side2, -1);
      if (ray) {
        dVector3 start, dir;
        dGeomRayGet(ray, start, dir);
        EXPECT_LE(c.depth, dGeomRayGetLength(ray) * (1 + 1e-6));
        const V3 along = v3(start) + double(c.depth) * v3(dir);
        EXPECT_LT(shapetest::norm(along - v3(c.pos)), 1e-4 * (1 + c.depth));
      }
    }
    if (n == 0) continue;
    ++hits;
    if (ray) continue;
    // The normal points from o2 towards o1: moving o1 by the deepest contact's depth (plus a margin)
    // along it, or o2 the opposite way, separates the two.
    int k = 0;
    const double depth = deepest(buf, n, &k);
    // The margin grows with the depth: with sizes of 1e4 single precision resolves about 1e-3.
    const V3 shift = (depth * (1 + 1e-4) + 2e-3) * v3(buf.at(k).normal);
    if (c1 != dPlaneClass)
      Colliders::place(o1, v3(dGeomGetPosition(o1)) + shift);
    else
      Colliders::place(o2, v3(dGeomGetPosition(o2)) - shift);
    ContactBuffer after;
    const int left = dCollide(o1, o2, room, after.first(), ContactBuffer::kStride);
    EXPECT_EQ(left, 0);
    if (left) {
      auto describe = [](dGeomID g) {
        testing::Message m;
        if (dGeomGetClass(g) == dGeomTransformClass) g = dGeomTransformGetGeom(g), m << "carried ";
        m << dGeomGetClass(g) << " aabb";
        dReal b[6];
        dGeomGetAABB(g, b);
        for (dReal x : b) m << " " << x;
        return m;
      };
      ADD_FAILURE() << describe(o1) << " | " << describe(o2) << " depth " << depth << " room " << room << " n " << n
                    << " after depth " << after.at(0).depth;
    }
  }
  return hits;
}

TEST_F(Colliders, SphereSphereAndSphereCapsuleMatchClosedForm) {
  Random rng(37);
  dGeomID a = keep(dCreateSphere(nullptr, 1));
  dGeomID b = keep(dCreateSphere(nullptr, 1));
  dGeomID cap = keep(dCreateCapsule(nullptr, 1, 1));
  for (int trial = 0; trial < 200; ++trial) {
    const double ra = rng.uniform(0.1, 1), rb = rng.uniform(0.1, 1), rc = rng.uniform(0.1, 1), lc = rng.uniform(0, 2);
    dGeomSphereSetRadius(a, dReal(ra));
    dGeomSphereSetRadius(b, dReal(rb));
    dGeomCapsuleSetParams(cap, dReal(rc), dReal(lc));
    const V3 pa = rng.point(1), pb = rng.point(1), pc = rng.point(1);
    dMatrix3 R;
    rng.rotation(R);
    place(a, pa);
    place(b, pb);
    place(cap, pc, R);

    dContactGeom c;
    const double dab = shapetest::norm(pa - pb);
    const int n = dCollide(a, b, 1, &c, sizeof c);
    ASSERT_EQ(n, dab <= ra + rb ? 1 : 0);
    if (n) {
      EXPECT_NEAR(c.depth, ra + rb - dab, 1e-5);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.normal[i], (pa - pb)[i] / dab, 1e-4);
    }

    // Sphere against capsule, through the table in the reversed order: the normal runs from the capsule's
    // nearest segment point to the sphere's centre.
    const V3 axis = shapetest::column(R, 2);
    const V3 q = shapetest::segmentNearestPoint(pa, pc + 0.5 * lc * axis, pc - 0.5 * lc * axis);
    const double dist = shapetest::norm(pa - q);
    const int m = dCollide(a, cap, 1, &c, sizeof c);
    ASSERT_EQ(m, dist <= ra + rc ? 1 : 0) << trial;
    if (m) {
      EXPECT_NEAR(c.depth, ra + rc - dist, 1e-5);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.normal[i], (pa - q)[i] / dist, 1e-4);
      EXPECT_EQ(c.g1, a);
    }
  }
}

TEST_F(Colliders, CapsuleCapsuleMatchesSegmentDistance) {
  Random rng(41);
  dGeomID c1 = keep(dCreateCapsule(nullptr, 1, 1));
  dGeomID c2 = keep(dCreateCapsule(nullptr, 1, 1));
  int hits = 0;
  for (int trial = 0; trial < 150; ++trial) {
    const double r1 = rng.uniform(0.1, 0.8), r2 = rng.uniform(0.1, 0.8);
    const double l1 = rng.uniform(0, 2), l2 = rng.uniform(0, 2);
    dGeomCapsuleSetParams(c1, dReal(r1), dReal(l1));
    dGeomCapsuleSetParams(c2, dReal(r2), dReal(l2));
    dMatrix3 R1, R2;
    rng.rotation(R1);
    rng.rotation(R2);
    const V3 p1 = rng.point(1), p2 = rng.point(1);
    place(c1, p1, R1);
    place(c2, p2, R2);
    const V3 ax1 = shapetest::column(dGeomGetRotation(c1), 2);
    const V3 ax2 = shapetest::column(dGeomGetRotation(c2), 2);
    const double dist = shapetest::segmentSegmentDistance(p1 + 0.5 * l1 * ax1, p1 - 0.5 * l1 * ax1,
                                                          p2 + 0.5 * l2 * ax2, p2 - 0.5 * l2 * ax2);
    if (std::fabs(dist - (r1 + r2)) < 1e-4) continue;
    dContactGeom c;
    const int n = dCollide(c1, c2, 1, &c, sizeof c);
    ASSERT_EQ(n, dist < r1 + r2 ? 1 : 0) << trial;
    if (n) {
      ++hits;
      EXPECT_NEAR(c.depth, r1 + r2 - dist, 1e-4) << trial;
    }
  }
  EXPECT_GT(hits, 30);
}

TEST_F(Colliders, SphereAndCapsuleAgainstPlane) {
  Random rng(43);
  dGeomID s = keep(dCreateSphere(nullptr, 1));
  dGeomID cap = keep(dCreateCapsule(nullptr, 1, 1));
  dGeomID plane = keep(dCreatePlane(nullptr, 0, 0, 1, 0));
  for (int trial = 0; trial < 200; ++trial) {
    V3 n = rng.point(1);
    n = (1 / shapetest::norm(n)) * n;
    const double d = rng.uniform(-1, 1);
    dGeomPlaneSetParams(plane, dReal(n.x), dReal(n.y), dReal(n.z), dReal(d));
    const double r = rng.uniform(0.1, 1), len = rng.uniform(0, 2);
    dGeomSphereSetRadius(s, dReal(r));
    dGeomCapsuleSetParams(cap, dReal(r), dReal(len));
    const V3 p = rng.point(1.5);
    dMatrix3 R;
    rng.rotation(R);
    place(s, p);
    place(cap, p, R);

    // Sphere: the depth of its lowest point, centre - r*n.
    dContactGeom c[2];
    const double depth = d - shapetest::dot(n, p) + r;
    const int ns = dCollide(s, plane, 1, c, sizeof c[0]);
    ASSERT_EQ(ns, depth >= 0 ? 1 : 0);
    if (ns) {
      EXPECT_NEAR(c[0].depth, depth, 1e-5);
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(c[0].normal[i], n[i], 1e-6);
        EXPECT_NEAR(c[0].pos[i], (p - r * n)[i], 1e-5);
      }
    }

    // Capsule: each cap sphere against the plane, the deeper one first.
    const V3 axis = shapetest::column(R, 2);
    const V3 e1 = p + 0.5 * len * axis, e2 = p - 0.5 * len * axis;
    double dep1 = d - shapetest::dot(n, e1) + r, dep2 = d - shapetest::dot(n, e2) + r;
    if (dep2 > dep1) std::swap(dep1, dep2);
    const int nc = dCollide(cap, plane, 2, c, sizeof c[0]);
    ASSERT_EQ(nc, (dep1 >= 0) + (dep2 >= 0)) << trial;
    if (nc >= 1) {
      EXPECT_NEAR(c[0].depth, dep1, 1e-5);
    }
    if (nc == 2) {
      EXPECT_NEAR(c[1].depth, dep2, 1e-5);
    }
  }
}

TEST_F(Colliders, SphereBoxMatchesBoxDistance) {
  Random rng(47);
  dGeomID s = keep(dCreateSphere(nullptr, 1));
  dGeomID b = keep(dCreateBox(nullptr, 1, 1, 1));
  int outside = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const dReal sides[3] = {dReal(rng.uniform(0.3, 2)), dReal(rng.uniform(0.3, 2)), dReal(rng.uniform(0.3, 2))};
    dGeomBoxSetLengths(b, sides[0], sides[1], sides[2]);
    const double r = rng.uniform(0.05, 1);
    dGeomSphereSetRadius(s, dReal(r));
    dMatrix3 R;
    rng.rotation(R);
    const V3 pb = rng.point(1), ps = rng.point(2);
    place(b, pb, R);
    place(s, ps);
    const double dist = shapetest::boxDistance(ps, pb, R, sides);
    if (dist < 1e-4 || std::fabs(dist - r) < 1e-4) continue;  // inside, or too close to call
    ++outside;
    dContactGeom c;
    const int n = dCollide(s, b, 1, &c, sizeof c);
    ASSERT_EQ(n, dist < r ? 1 : 0) << trial;
    if (!n) continue;
    const V3 nearest = shapetest::boxNearestPoint(ps, pb, R, sides);
    EXPECT_NEAR(c.depth, r - dist, 1e-5);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(c.normal[i], (ps - nearest)[i] / dist, 1e-3);
      EXPECT_NEAR(c.pos[i], nearest[i], 1e-5);
    }
  }
  EXPECT_GT(outside, 150);
}

TEST_F(Colliders, SphereCentreInsideBox) {
  dGeomID s = keep(dCreateSphere(nullptr, 0.1f));
  dGeomID b = keep(dCreateBox(nullptr, 1, 2, 3));
  struct Case {
    V3 centre;
    V3 normal;
    double faceDistance;
  };
  const Case cases[] = {
      {{0.3, 0, 0}, {1, 0, 0}, 0.2},
      {{0, -0.9, 0.2}, {0, -1, 0}, 0.1},
      {{0.1, 0.1, -1.4}, {0, 0, -1}, 0.1},
      {{0.3, 0.8, 0}, {1, 0, 0}, 0.2},   // x and y faces equally near: x wins
      {{0.5, 0, 0}, {1, 0, 0}, 0},       // on the face: still inside
      {{0, 0, 0}, {-1, 0, 0}, 0.5},      // the centre: nearest face -x (t = 0 is not > 0)
  };
  for (const Case &k : cases) {
    place(s, k.centre);
    dContactGeom c;
    ASSERT_EQ(dCollide(s, b, 1, &c, sizeof c), 1);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(c.normal[i], k.normal[i], 1e-6);
      EXPECT_NEAR(c.pos[i], k.centre[i], 1e-6);
    }
    EXPECT_NEAR(c.depth, k.faceDistance + 0.1, 1e-6);
  }
}

// A sphere of radius 0 lying on the surface of a turned box: the centre's offset from its clamped image can
// round to zero, which leaves no direction to normalise. The contact must still be sound.
TEST_F(Colliders, PointSphereOnTurnedBoxSurface) {
  Random rng(53);
  dGeomID s = keep(dCreateSphere(nullptr, 0));
  dGeomID b = keep(dCreateBox(nullptr, 1, 1, 1));
  const dReal sides[3] = {1.3f, 0.7f, 2.1f};
  dGeomBoxSetLengths(b, sides[0], sides[1], sides[2]);
  int contacts = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    dMatrix3 R;
    rng.rotation(R);
    const V3 pb = rng.point(3);
    place(b, pb, R);
    // A point on a face, in world coordinates, rounded to single precision.
    const int axis = trial % 3;
    V3 p = pb;
    for (int j = 0; j < 3; ++j) {
      const double t = j == axis ? (trial % 2 ? 0.5 : -0.5) * sides[j] : rng.uniform(-0.5, 0.5) * sides[j];
      p = p + t * shapetest::column(R, j);
    }
    place(s, p);
    dContactGeom c;
    const int n = dCollide(s, b, 1, &c, sizeof c);
    if (!n) continue;
    ++contacts;
    EXPECT_NEAR(shapetest::norm(v3(c.normal)), 1, 1e-5);
    EXPECT_GE(c.depth, 0);
    EXPECT_LT(c.depth, 1e-5);
    // The normal is the outward normal of the face the point lies on.
    const V3 face = (trial % 2 ? 1.0 : -1.0) * shapetest::column(R, axis);
    EXPECT_GT(shapetest::dot(v3(c.normal), face), 0.999) << trial;
  }
  EXPECT_GT(contacts, 100);
}

TEST_F(Colliders, CapsuleBoxMatchesSegmentBoxDistance) {
  Random rng(59);
  dGeomID cap = keep(dCreateCapsule(nullptr, 1, 1));
  dGeomID b = keep(dCreateBox(nullptr, 1, 1, 1));
  int hits = 0;
  for (int trial = 0; trial < 200; ++trial) {
    const dReal sides[3] = {dReal(rng.uniform(0.3, 2)), dReal(rng.uniform(0.3, 2)), dReal(rng.uniform(0.3, 2))};
    dGeomBoxSetLengths(b, sides[0], sides[1], sides[2]);
    const double r = rng.uniform(0.05, 0.8), len = rng.uniform(0, 2);
    dGeomCapsuleSetParams(cap, dReal(r), dReal(len));
    dMatrix3 Rb, Rc;
    rng.rotation(Rb);
    rng.rotation(Rc);
    const V3 pb = rng.point(1), pc = rng.point(2);
    place(b, pb, Rb);
    place(cap, pc, Rc);
    const V3 axis = shapetest::column(dGeomGetRotation(cap), 2);
    const double dist =
        shapetest::segmentBoxDistance(pc + 0.5 * len * axis, pc - 0.5 * len * axis, pb, dGeomGetRotation(b), sides);
    if (dist < 1e-3 || std::fabs(dist - r) < 1e-4) continue;  // through the box, or too close to call
    dContactGeom c;
    const int n = dCollide(cap, b, 1, &c, sizeof c);
    ASSERT_EQ(n, dist < r ? 1 : 0) << trial;
    if (n) {
      ++hits;
      EXPECT_NEAR(c.depth, r - dist, 1e-4) << trial;
      // The contact lies on the box surface, the normal leads from it to the capsule's axis.
      EXPECT_LT(shapetest::boxDistance(v3(c.pos), pb, dGeomGetRotation(b), sides), 1e-5);
    }
  }
  EXPECT_GT(hits, 20);
}

// A capsule whose segment runs through a box is pushed out through the face that needs the least travel,
// whatever the box's pose.
TEST_F(Colliders, CapsuleThroughBoxLeavesByTheNearestFace) {
  dGeomID cap = keep(dCreateCapsule(nullptr, 0.25f, 6));
  dGeomID b = keep(dCreateBox(nullptr, 2, 2, 2));
  dMatrix3 lying, turned, combined;
  shapetest::rotationAboutAxis(lying, {0, 1, 0}, M_PI / 2);  // capsule axis along x
  shapetest::rotationAboutAxis(turned, {1, 2, 3}, 0.7);
  for (const dReal *boxR : {static_cast<const dReal *>(nullptr), static_cast<const dReal *>(turned)}) {
    // In the box frame the segment runs along x at height y = 0.6, z = 0.1, through both x faces.
    const V3 boxPos = {0.5, -1, 2};
    dMatrix3 I = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const dReal *Rb = boxR ? boxR : I;
    place(b, boxPos, Rb);
    // capsule rotation = box rotation * lying
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double sum = 0;
        for (int k = 0; k < 3; ++k) sum += Rb[4 * i + k] * lying[4 * k + j];
        combined[4 * i + j] = dReal(sum);
      }
    for (int i = 0; i < 3; ++i) combined[4 * i + 3] = 0;
    const V3 centre = boxPos + 0.6 * shapetest::column(Rb, 1) + 0.1 * shapetest::column(Rb, 2);
    place(cap, centre, combined);

    dContactGeom c;
    ASSERT_EQ(dCollide(cap, b, 1, &c, sizeof c), 1);
    const V3 up = shapetest::column(Rb, 1);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.normal[i], up[i], 1e-5);
    EXPECT_NEAR(c.depth, 1 - 0.6 + 0.25, 1e-5);
    const dReal sides[3] = {2, 2, 2};
    EXPECT_LT(shapetest::boxDistance(v3(c.pos), boxPos, Rb, sides), 1e-5);

    // The same pair in the other order: the normal turns round.
    ASSERT_EQ(dCollide(b, cap, 1, &c, sizeof c), 1);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.normal[i], -up[i], 1e-5);
    EXPECT_EQ(c.g1, b);
  }

  // Wholly inside, standing along z: the least travel is sideways through the nearest x face.
  dGeomCapsuleSetParams(cap, 0.1f, 1);
  const dReal I[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  place(b, {0, 0, 0}, I);
  place(cap, {0.7, 0.2, 0.3}, I);
  dContactGeom c;
  ASSERT_EQ(dCollide(cap, b, 1, &c, sizeof c), 1);
  EXPECT_NEAR(c.normal[0], 1, 1e-6);
  EXPECT_NEAR(c.depth, 1 - 0.7 + 0.1, 1e-6);
}

TEST_F(Colliders, CapsuleOnPlaneLyingAndStanding) {
  dGeomID cap = keep(dCreateCapsule(nullptr, 0.5f, 2));
  dGeomID plane = keep(dCreatePlane(nullptr, 0, 0, 1, 0));
  dMatrix3 lying;
  shapetest::rotationAboutAxis(lying, {1, 0, 0}, M_PI / 2);
  place(cap, {1, 2, 0.4}, lying);
  dContactGeom c[2];
  ASSERT_EQ(dCollide(cap, plane, 2, c, sizeof c[0]), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(c[i].depth, 0.1, 1e-6);
    EXPECT_NEAR(c[i].pos[2], -0.1, 1e-6);
    EXPECT_NEAR(c[i].normal[2], 1, 1e-6);
  }
  EXPECT_NEAR(std::fabs(c[0].pos[1] - c[1].pos[1]), 2, 1e-5);  // one under each cap centre
  EXPECT_EQ(dCollide(cap, plane, 1, c, sizeof c[0]), 1);

  // Standing: only the lower cap touches; with the axis pointing down the lower cap is the +z end.
  dMatrix3 down;
  shapetest::rotationAboutAxis(down, {1, 0, 0}, M_PI);
  place(cap, {0, 0, 1.4}, down);
  ASSERT_EQ(dCollide(cap, plane, 2, c, sizeof c[0]), 1);
  EXPECT_NEAR(c[0].depth, 0.1, 1e-6);
  EXPECT_NEAR(c[0].pos[2], -0.1, 1e-6);

  // Resting exactly on the plane is a contact of depth 0; lifted, none.
  dGeomID s = keep(dCreateSphere(nullptr, 1));
  place(s, {0, 0, 1});
  ASSERT_EQ(dCollide(s, plane, 1, c, sizeof c[0]), 1);
  EXPECT_EQ(c[0].depth, 0);
  place(s, {0, 0, 1.0001});
  EXPECT_EQ(dCollide(s, plane, 1, c, sizeof c[0]), 0);
}

TEST_F(Colliders, ParallelAndCrossedCapsules) {
  dGeomID a = keep(dCreateCapsule(nullptr, 0.5f, 4));
  dGeomID b = keep(dCreateCapsule(nullptr, 0.5f, 2));
  const dReal I[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  place(a, {0, 0, 0}, I);
  place(b, {0.8, 0, 1.5}, I);  // side by side, overlapping along z on [0.5, 2]
  dContactGeom c[2];
  ASSERT_EQ(dCollide(a, b, 2, c, sizeof c[0]), 2);
  EXPECT_NEAR(c[0].pos[2], 0.5, 1e-6);
  EXPECT_NEAR(c[1].pos[2], 2, 1e-6);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(c[i].depth, 0.2, 1e-6);
    EXPECT_NEAR(c[i].normal[0], -1, 1e-6);
    EXPECT_EQ(c[i].g1, a);
    EXPECT_EQ(c[i].g2, b);
  }
  ASSERT_EQ(dCollide(a, b, 1, c, sizeof c[0]), 1);
  EXPECT_NEAR(c[0].pos[2], 1.25, 1e-6);
  EXPECT_NEAR(c[0].depth, 0.2, 1e-6);

  // Antiparallel axes give the same answer.
  dMatrix3 flipped;
  shapetest::rotationAboutAxis(flipped, {0, 1, 0}, M_PI);
  place(b, {0.8, 0, 1.5}, flipped);
  ASSERT_EQ(dCollide(a, b, 2, c, sizeof c[0]), 2);
  EXPECT_NEAR(c[0].depth, 0.2, 1e-5);
  EXPECT_NEAR(c[1].depth, 0.2, 1e-5);

  // Long and a tenth of a degree apart, touching near one end of the overlap only: one contact there, found
  // by the segments' closest points, and the host's records past it untouched.
  {
    dGeomID longA = keep(dCreateCapsule(nullptr, 1, 100)), longB = keep(dCreateCapsule(nullptr, 1, 100));
    dMatrix3 tilted;
    shapetest::rotationAboutAxis(tilted, {1, 0, 0}, -0.002);
    place(longA, {0, 0, 0}, I);
    place(longB, {0, 2.05, 0}, tilted);
    dContactGeom two[3];
    std::memset(two, 0xA5, sizeof two);
    ASSERT_EQ(dCollide(longA, longB, 2, two, sizeof two[0]), 1);
    EXPECT_NEAR(two[0].depth, 0.05, 1e-3);
    EXPECT_NEAR(two[0].normal[1], -1, 1e-3);
    EXPECT_NEAR(two[0].pos[2], -50, 0.5);
    const unsigned char *past = reinterpret_cast<const unsigned char *>(&two[1]);
    for (std::size_t k = 0; k < 2 * sizeof two[0]; ++k) ASSERT_EQ(past[k], 0xA5) << k;
  }

  // End to end along the axis: the facing cap spheres.
  place(b, {0, 0, 3.9}, I);
  ASSERT_EQ(dCollide(a, b, 2, c, sizeof c[0]), 1);
  EXPECT_NEAR(c[0].depth, 0.1, 1e-5);
  EXPECT_NEAR(c[0].normal[2], -1, 1e-6);

  // Crossed: one contact between the axes.
  dMatrix3 across;
  shapetest::rotationAboutAxis(across, {0, 1, 0}, M_PI / 2);
  place(b, {0, 0.9, 0.5}, across);
  ASSERT_EQ(dCollide(a, b, 2, c, sizeof c[0]), 1);
  EXPECT_NEAR(c[0].depth, 0.1, 1e-5);
  EXPECT_NEAR(c[0].normal[1], -1, 1e-5);
  EXPECT_NEAR(c[0].pos[1], 0.45, 1e-5);
}

TEST_F(Colliders, ZeroRadiusShapesStillCollideDirectly) {
  dGeomID s = keep(dCreateSphere(nullptr, 0));
  dGeomID b = keep(dCreateBox(nullptr, 1, 1, 1));
  place(s, {0.1, 0.2, 0.3});
  dContactGeom c;
  ASSERT_EQ(dCollide(s, b, 1, &c, sizeof c), 1);
  EXPECT_NEAR(c.depth, 0.2, 1e-6);
  EXPECT_NEAR(c.normal[2], 1, 1e-6);
}

using CollidersDeathTest = Colliders;

TEST_F(CollidersDeathTest, ContractAssertions) {
  dGeomID s = keep(dCreateSphere(nullptr, 1));
  dGeomID t = keep(dCreateSphere(nullptr, 1));
  dGeomID cap = keep(dCreateCapsule(nullptr, 1, 1));
  dGeomID plane = keep(dCreatePlane(nullptr, 0, 0, 1, 0));
  dContactGeom c[2];
  EXPECT_DEATH(dCollideSphereSphere(s, t, 1, c, sizeof(dContactGeom) - 1),
               "assertion \"skip >= \\(int\\)sizeof\\(dContactGeom\\)\" failed in dCollideSphereSphere\\(\\) "
               "\\[sphere\\]");
  EXPECT_DEATH(dCollideSphereBox(s, t, 1, c, sizeof c[0]),
               "assertion \"o2->type == dBoxClass\" failed in dCollideSphereBox\\(\\) \\[sphere\\]");
  EXPECT_DEATH(dCollideSpherePlane(cap, plane, 1, c, sizeof c[0]),
               "assertion \"o1->type == dSphereClass\" failed in dCollideSpherePlane\\(\\) \\[sphere\\]");
  EXPECT_DEATH(dCollideCapsuleCapsule(cap, cap, 0, c, sizeof c[0]),
               "assertion \"\\(flags & NUMC_MASK\\) >= 1\" failed in dCollideCapsuleCapsule\\(\\) \\[capsule\\]");
  EXPECT_DEATH(dCollideCapsulePlane(cap, s, 1, c, sizeof c[0]),
               "assertion \"o2->type == dPlaneClass\" failed in dCollideCapsulePlane\\(\\) \\[capsule\\]");
}

}  // namespace
