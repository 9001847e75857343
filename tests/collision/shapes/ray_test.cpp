// The ray geom and its colliders: hits at the analytic distance with the normal facing the start, from outside
// and inside, misses, the length bound, degenerate shapes, and the setters that keep a body's pose sound.
#include <cmath>
#include <functional>
#include <vector>

#include <kyn/kyn.h>

#include "collision/shapes/ray.h"
#include "support.h"

namespace {

using shapetest::Random;
using shapetest::V3;
using shapetest::v3;
using shapetest::dot;
using shapetest::norm;

// Fixture for the ray tests. Every geom passed through keep is owned here and destroyed after the
// test; worlds and bodies are not, so a test that creates them must release them itself.
class Ray : public shapetest::Library {
 protected:
  // The geoms go first, while the library is still up; the base class tears down last.
  void TearDown() override {
    for (dGeomID g : made_) dGeomDestroy(g);
    shapetest::Library::TearDown();
  }
  // Returns its argument so that a create call can be wrapped in place. Pass each geom once:
  // TearDown destroys every entry, so a repeated one would be destroyed twice.
  dGeomID keep(dGeomID g) {
    made_.push_back(g);
    return g;
  }
  // With R left null the geom keeps the rotation it has.
  static void place(dGeomID g, V3 pos, const dReal *R = nullptr) {
    dGeomSetPosition(g, dReal(pos.x), dReal(pos.y), dReal(pos.z));
    if (R) dGeomSetRotation(g, R);
  }
  // dir need not be a unit vector, since dGeomRaySet normalises it, but a zero dir trips an
  // assertion. The ray's length is set separately through dGeomRaySetLength.
  static void aim(dGeomID ray, V3 start, V3 dir) {
    dGeomRaySet(ray, dReal(start.x), dReal(start.y), dReal(start.z), dReal(dir.x), dReal(dir.y), dReal(dir.z));
  }

 private:
  std::vector<dGeomID> made_;
};

// Signed distance (positive outside) and outward normal of each shape, in double precision, from its params.
struct ExactShape {
  // Zero on the surface, negative inside. firstCrossing uses only the sign.
  std::function<double(V3)> distance;
  std::function<V3(V3)> outward;  // at a surface point
};

// Reads the pose and sizes once and captures them by value, so place the geom before calling this;
// later changes to it are not followed. A class without a case yields empty functions, and calling
// one throws std::bad_function_call.
ExactShape exactOf(dGeomID g) {
  const V3 c = v3(dGeomGetPosition(g));
  const dReal *R = dGeomGetRotation(g);
  // The shape's own axes in world space. Index 2 is the long axis of the capsule and the cylinder.
  const V3 ax[3] = {shapetest::column(R, 0), shapetest::column(R, 1), shapetest::column(R, 2)};
  switch (dGeomGetClass(g)) {
    case dSphereClass: {
      const double r = dGeomSphereGetRadius(g);
      return {[=](V3 p) { return norm(p - c) - r; }, [=](V3 p) { return (1 / norm(p - c)) * (p - c); }};
    }
    case dBoxClass: {
      dVector3 side;
      dGeomBoxGetLengths(g, side);
      const double h[3] = {0.5 * side[0], 0.5 * side[1], 0.5 * side[2]};
      auto local = [=](V3 p, int j) { return dot(p - c, ax[j]); };
      // Each e is how far p lies beyond a pair of faces. Outside, the positive excesses combine as
      // a length; inside, the largest (least negative) one is the distance to the nearest face.
      // With half sides 1, 2, 3, the local point (2, 0, 0) gives excesses 1, -2, -3 and distance
      // 1, while the centre gives -1.
      return {[=](V3 p) {
                double out = 0, in = -1e300;
                for (int j = 0; j < 3; ++j) {
                  const double e = std::fabs(local(p, j)) - h[j];
                  if (e > 0) out += e * e;
                  in = std::max(in, e);
                }
                return out > 0 ? std::sqrt(out) : in;
              },
              [=](V3 p) {
                // Picks the face plane nearest to p, then its side by the sign of the local
                // coordinate. With half sides 1, 2, 3, the local point (-1, 0.5, 0) has gaps 0,
                // 1.5, 3, so the normal is -ax[0]. On an edge the lower axis wins the tie.
                int best = 0;
                double gap = 1e300;
                for (int j = 0; j < 3; ++j) {
                  const double e = std::fabs(std::fabs(local(p, j)) - h[j]);
                  if (e < gap) gap = e, best = j;
                }
                return (local(p, best) > 0 ? 1.0 : -1.0) * ax[best];
              }};
    }
    case dCapsuleClass: {
      dReal r, l;
      dGeomCapsuleGetParams(g, &r, &l);
      // The ends of the core segment. The length excludes the round caps, so radius 0.5 and length
      // 2 reach 1.5 from the centre.
      const V3 a = c + (0.5 * l) * ax[2], b = c - (0.5 * l) * ax[2];
      return {[=](V3 p) { return shapetest::offSegment(p, a, b) - r; },
              [=](V3 p) {
                // Measuring from the nearest core point gives the radial direction on the side and
                // the spherical one on the caps, with no case split.
                const V3 d = p - shapetest::segmentNearestPoint(p, a, b);
                return (1 / norm(d)) * d;
              }};
    }
    case dCylinderClass: {
      dReal r, l;
      dGeomCylinderGetParams(g, &r, &l);
      const double h = 0.5 * l;
      // dz and dr are the excesses past the caps and past the side. For radius 0.5 and half length
      // 1, a point at z = 5 and rho = 3.5 has dz = 4, dr = 3 and distance 5; the centre has -1 and
      // -0.5, so -0.5.
      return {[=](V3 p) {
                const double z = dot(p - c, ax[2]);
                const double rho = norm(p - c - z * ax[2]);
                const double dz = std::fabs(z) - h, dr = rho - r;
                if (dz > 0 || dr > 0) return std::hypot(std::max(dz, 0.0), std::max(dr, 0.0));
                return std::max(dz, dr);
              },
              [=](V3 p) {
                const double z = dot(p - c, ax[2]);
                const V3 across = p - c - z * ax[2];
                // The closer of cap and side decides. A cap point on the axis takes this branch,
                // which keeps the division below away from a zero across.
                if (std::fabs(std::fabs(z) - h) < std::fabs(norm(across) - r)) return (z > 0 ? 1.0 : -1.0) * ax[2];
                return (1 / norm(across)) * across;
              }};
    }
  }
  return {};
}

// The first crossing of the surface along the ray by dense sampling and bisection: independent of the
// colliders' algebra. Returns -1 when the segment never crosses.
double firstCrossing(const ExactShape &shape, V3 start, V3 dir, double length) {
  // The crossing is a change from the start's side, so one search serves rays going in and rays
  // going out. A start exactly on the surface counts as outside. dir must be a unit vector for the
  // result to be a distance.
  const bool inside = shape.distance(start) < 0;
  // At the longest length used, 5, a step is 0.00125. A ray that enters and leaves within one step
  // is not seen.
  const int n = 4000;
  double prev = 0;
  for (int i = 1; i <= n; ++i) {
    const double t = length * i / n;
    if ((shape.distance(start + t * dir) < 0) != inside) {
      // lo stays on the start's side and hi beyond the surface. Sixty halvings of one step go past
      // double precision, so the sampling step adds no error to the result.
      double lo = prev, hi = t;
      for (int k = 0; k < 60; ++k) {
        const double mid = 0.5 * (lo + hi);
        ((shape.distance(start + mid * dir) < 0) != inside ? hi : lo) = mid;
      }
      return 0.5 * (lo + hi);
    }
    prev = t;
  }
  return -1;
}

// Box sizes are full side lengths. Capsule lengths start at 0, so nearly spherical ones occur too.
dGeomID makeShape(int cls, Random &rng) {
  switch (cls) {
    case dSphereClass: return dCreateSphere(nullptr, dReal(rng.uniform(0.2, 1)));
    case dBoxClass:
      return dCreateBox(nullptr, dReal(rng.uniform(0.3, 2)), dReal(rng.uniform(0.3, 2)), dReal(rng.uniform(0.3, 2)));
    case dCapsuleClass: return dCreateCapsule(nullptr, dReal(rng.uniform(0.2, 0.8)), dReal(rng.uniform(0, 2)));
    default: return dCreateCylinder(nullptr, dReal(rng.uniform(0.2, 1)), dReal(rng.uniform(0.1, 2)));
  }
}

TEST_F(Ray, HitsAgreeWithSampledCrossingsFromOutsideAndInside) {
  Random rng(13);
  dGeomID ray = keep(dCreateRay(nullptr, 1));
  for (int cls : {dSphereClass, dBoxClass, dCapsuleClass, dCylinderClass}) {
    // Tallies for the checks after the loop, which prove that each kind of ray really came up.
    int hitsOutside = 0, hitsInside = 0, misses = 0, capHits = 0;
    for (int trial = 0; trial < 400; ++trial) {
      dGeomID g = keep(makeShape(cls, rng));
      dMatrix3 R;
      rng.rotation(R);
      place(g, rng.point(0.5), R);
      // Must follow place, because exactOf copies the pose.
      const ExactShape shape = exactOf(g);
      // Half the rays start inside (near the centre), half outside aimed near the shape.
      const bool fromInside = trial % 2 == 0;
      // A box can have a half side of 0.15 and a cylinder a half length of 0.05, so a start near
      // the centre may still lie outside. The checks below therefore ask the distance for the side
      // instead of relying on fromInside.
      const V3 start = fromInside ? v3(dGeomGetPosition(g)) + rng.point(0.15) : rng.point(3);
      V3 dir = (v3(dGeomGetPosition(g)) + rng.point(0.8)) - start;
      // From inside a closed shape any direction leads out, so no aiming is needed; whether it is
      // a hit depends on the length alone.
      if (fromInside) dir = rng.point(1);
      dir = (1 / norm(dir)) * dir;
      const double length = rng.uniform(0.5, 5);
      dGeomRaySetLength(ray, dReal(length));
      aim(ray, start, dir);
      // So near the surface, single and double precision may disagree about which side the start
      // is on.
      if (std::fabs(shape.distance(start)) < 1e-3) continue;
      const double expected = firstCrossing(shape, start, dir, length);
      // A miss, -1, passes this filter and is handled below.
      if (expected >= 0 && (expected > length - 1e-4)) continue;  // too close to the end to call
      dContactGeom c;
      const int n = dCollide(ray, g, 1, &c, sizeof c);
      SCOPED_TRACE(testing::Message() << "class " << cls << " trial " << trial);
      if (expected < 0) {
        // Sampling can step over a grazing pass through an edge; a hit reported there must lie on the surface.
        if (n) {
          EXPECT_LT(std::fabs(shape.distance(v3(c.pos))), 1e-4);
        }
        ++misses;
        continue;
      }
      ASSERT_EQ(n, 1);
      EXPECT_NEAR(c.depth, expected, 1e-4);
      const V3 pos = v3(c.pos);
      // The position has to match the collider's own depth, so the tolerance can be tighter than
      // against the sampled crossing.
      EXPECT_NEAR(norm(pos - (start + double(c.depth) * dir)), 0, 1e-5);
      // The normal is the surface's, turned to face the start.
      const double sign = shape.distance(start) < 0 ? -1 : 1;
      const V3 want = sign * shape.outward(pos);
      EXPECT_GT(dot(v3(c.normal), want), 0.999);
      EXPECT_NEAR(norm(v3(c.normal)), 1, 1e-5);
      EXPECT_EQ(c.g1, ray);
      EXPECT_EQ(c.g2, g);
      // Counted by the actual side of the start, not by the intended one.
      ++(shape.distance(start) < 0 ? hitsInside : hitsOutside);
      // A side normal is perpendicular to the axis and a cap normal parallel to it, so this picks
      // out the caps.
      if (cls == dCylinderClass && std::fabs(dot(want, shapetest::column(R, 2))) > 0.999 && !fromInside) ++capHits;

      // The other order: the same hit seen from the shape.
      dContactGeom f;
      // Swapping the arguments must swap the geoms and negate the normal exactly, hence no
      // tolerance below.
      ASSERT_EQ(dCollide(g, ray, 1, &f, sizeof f), 1);
      EXPECT_EQ(f.g1, g);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(f.normal[k], -c.normal[k]);
    }
    // Out of 400 trials per class. Without these floors, a change to the ranges or the skips above
    // could leave the test passing while checking almost nothing.
    EXPECT_GT(hitsOutside, 40) << cls;
    EXPECT_GT(hitsInside, 40) << cls;
    EXPECT_GT(misses, 10) << cls;
    if (cls == dCylinderClass) {
      EXPECT_GT(capHits, 5);  // slanted rays do hit the flat caps
    }
  }
}

TEST_F(Ray, ClosedFormCases) {
  dGeomID ray = keep(dCreateRay(nullptr, 10));
  // All shapes stay unrotated at the origin: the box has half sides 1, 2, 3, the capsule ends at z
  // = -1.5 and 1.5, the cylinder's caps lie at z = -1 and 1, and the plane is z = 1 facing up.
  dGeomID sphere = keep(dCreateSphere(nullptr, 1));
  dGeomID box = keep(dCreateBox(nullptr, 2, 4, 6));
  dGeomID capsule = keep(dCreateCapsule(nullptr, 0.5f, 2));
  dGeomID cylinder = keep(dCreateCylinder(nullptr, 0.5f, 2));
  dGeomID plane = keep(dCreatePlane(nullptr, 0, 0, 1, 1));
  // depth and normal are read only when a hit is expected, so misses leave them zero.
  struct Case {
    const char *what;
    dGeomID shape;
    V3 start, dir;
    double length;
    int hits;
    double depth;
    V3 normal;
  };
  // The slanted cap case falls from z = 3 to the cap at z = 1 at 0.8 per unit, so depth 2 / 0.8 =
  // 2.5, at x = -1.2 + 1.5 = 0.3, within radius 0.5. The length bound is inclusive: a sphere 4
  // away is hit by a ray of length 4 but not 3.999. A start on a box face pointing away counts as
  // leaving from inside, with depth 0 and the normal against the ray.
  const Case cases[] = {
      {"sphere from outside at the centre", sphere, {0, 0, -5}, {0, 0, 1}, 10, 1, 4, {0, 0, -1}},
      {"sphere from its centre", sphere, {0, 0, 0}, {1, 0, 0}, 10, 1, 1, {-1, 0, 0}},
      {"sphere exactly at the end", sphere, {0, 0, -5}, {0, 0, 1}, 4, 1, 4, {0, 0, -1}},
      {"sphere just short", sphere, {0, 0, -5}, {0, 0, 1}, 3.999, 0, 0, {}},
      {"sphere passed by", sphere, {1.01, 0, -5}, {0, 0, 1}, 10, 0, 0, {}},
      {"sphere behind the start", sphere, {0, 0, 5}, {0, 0, 1}, 10, 0, 0, {}},
      {"box face", box, {-5, 0.5, 0.5}, {1, 0, 0}, 10, 1, 4, {-1, 0, 0}},
      {"box from inside", box, {0, 0, 0}, {0, 0, 1}, 10, 1, 3, {0, 0, -1}},
      {"box on its face pointing away", box, {1, 0, 0}, {1, 0, 0}, 10, 1, 0, {-1, 0, 0}},
      {"box parallel beside a face", box, {1.01, -5, 0}, {0, 1, 0}, 10, 0, 0, {}},
      {"capsule side", capsule, {-3, 0, 0.5}, {1, 0, 0}, 10, 1, 2.5, {-1, 0, 0}},
      {"capsule cap from outside", capsule, {0, 0, 5}, {0, 0, -1}, 10, 1, 3.5, {0, 0, 1}},
      {"capsule along its axis from inside", capsule, {0, 0, 0.3}, {0, 0, 1}, 10, 1, 1.2, {0, 0, -1}},
      {"capsule along its axis from inside, down", capsule, {0, 0, 0.3}, {0, 0, -1}, 10, 1, 1.8, {0, 0, 1}},
      {"capsule along its axis, beside it", capsule, {0.6, 0, -5}, {0, 0, 1}, 10, 0, 0, {}},
      {"cylinder side", cylinder, {-3, 0, 0.5}, {1, 0, 0}, 10, 1, 2.5, {-1, 0, 0}},
      {"cylinder along its axis from inside", cylinder, {0, 0, 0.3}, {0, 0, 1}, 10, 1, 0.7, {0, 0, -1}},
      {"cylinder along its axis from outside", cylinder, {0.2, 0, -4}, {0, 0, 1}, 10, 1, 3, {0, 0, -1}},
      {"cylinder cap by a slanted ray", cylinder, {-1.2, 0, 3}, {0.6, 0, -0.8}, 10, 1, 2.5, {0, 0, 1}},
      {"cylinder from inside out through the side", cylinder, {0, 0, 0}, {0.6, 0, 0.8}, 10, 1, 0.5 / 0.6, {-1, 0, 0}},
      {"cylinder from inside out through a cap, slanted", cylinder, {0, 0, 0}, {0.28, 0, 0.96},
       10, 1, 1 / 0.96, {0, 0, -1}},
      {"plane crossing down", plane, {0, 0, 3}, {0, 0, -1}, 10, 1, 2, {0, 0, 1}},
      {"plane from behind, outward", plane, {0, 0, -1}, {0, 0.6, 0.8}, 10, 1, 2.5, {0, 0, -1}},
      {"plane parallel", plane, {0, 0, 3}, {1, 0, 0}, 10, 0, 0, {}},
      {"plane out of reach", plane, {0, 0, 3}, {0, 0, -1}, 1.5, 0, 0, {}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    dGeomRaySetLength(ray, dReal(k.length));
    aim(ray, k.start, k.dir);
    dContactGeom c;
    const int n = dCollide(ray, k.shape, 1, &c, sizeof c);
    ASSERT_EQ(n, k.hits);
    if (!n) continue;
    const V3 dir = (1 / norm(k.dir)) * k.dir;
    EXPECT_NEAR(c.depth, k.depth, 2e-5);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(c.normal[i], k.normal[i], 1e-4);
      EXPECT_NEAR(c.pos[i], (k.start + k.depth * dir)[i], 2e-5);
    }
    // c is not initialised here, so the collider has to write both sides itself.
    EXPECT_EQ(c.side1, -1);
    EXPECT_EQ(c.side2, -1);
  }
}

// Shapes of size 0 met at their very centre leave no surface direction to normalise: the hit still has a
// finite unit normal, facing the start.
TEST_F(Ray, DegenerateShapesGiveFiniteNormals) {
  dGeomID ray = keep(dCreateRay(nullptr, 5));
  dGeomID shapes[] = {keep(dCreateSphere(nullptr, 0)), keep(dCreateCapsule(nullptr, 0, 0)),
                      keep(dCreateCapsule(nullptr, 0, 1)), keep(dCreateCylinder(nullptr, 0, 1)),
                      keep(dCreateBox(nullptr, 0, 0, 0))};
  const V3 dirs[] = {{1, 0, 0}, {0, 0, 1}, {0.6, 0, 0.8}};
  for (dGeomID g : shapes) {
    for (const V3 &dir : dirs) {
      // From the centre, and through it from outside.
      for (int from = 0; from < 2; ++from) {
        // Two units before the centre, well within the ray's length of 5.
        const V3 start = from ? -2.0 * dir : V3{0, 0, 0};
        aim(ray, start, dir);
        dContactGeom c;
        const int n = dCollide(ray, g, 1, &c, sizeof c);
        SCOPED_TRACE(testing::Message() << "class " << dGeomGetClass(g) << " from " << from);
        // Hit or miss are both accepted for a shape without extent; only a reported hit is held to
        // finite values.
        ASSERT_LE(n, 1);
        if (!n) continue;
        EXPECT_TRUE(std::isfinite(c.depth));
        // This also rejects a NaN normal, since a comparison with NaN fails.
        EXPECT_NEAR(norm(v3(c.normal)), 1, 1e-5);
      }
    }
  }
}

TEST_F(Ray, ParametersFlagsAndBox) {
  dGeomID ray = keep(dCreateRay(nullptr, 2.5f));
  EXPECT_EQ(dGeomGetClass(ray), dRayClass);
  EXPECT_EQ(dGeomRayGetLength(ray), 2.5f);
  dVector3 start, dir;
  // A new ray starts at the origin and points along +z.
  dGeomRayGet(ray, start, dir);
  EXPECT_EQ(v3(start).x, 0);
  EXPECT_EQ(dir[2], 1);

  // Starting at -1 shows that the getter writes both values.
  int first = -1, cull = -1;
  dGeomRayGetParams(ray, &first, &cull);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(cull, 0);
  EXPECT_EQ(dGeomRayGetClosestHit(ray), 0);
  dGeomRaySetParams(ray, 1, 0);
  dGeomRayGetParams(ray, &first, &cull);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(cull, 0);
  // Any nonzero value is stored as 1, as the 3 below is too. The three flags are independent:
  // setting the params leaves closest-hit alone, and clearing closest-hit leaves cull set.
  dGeomRaySetClosestHit(ray, 7);
  EXPECT_EQ(dGeomRayGetClosestHit(ray), 1);
  dGeomRaySetParams(ray, 0, 3);
  dGeomRayGetParams(ray, &first, &cull);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(cull, 1);
  EXPECT_EQ(dGeomRayGetClosestHit(ray), 1);
  dGeomRaySetClosestHit(ray, 0);
  EXPECT_EQ(dGeomRayGetClosestHit(ray), 0);
  dGeomRayGetParams(ray, &first, &cull);
  EXPECT_EQ(cull, 1);

  // The box spans both ends.
  dGeomRaySetLength(ray, 2);
  // The far end is (1, 2 - 1.2, 3 + 1.6) = (1, 0.8, 4.6). The box holds a min and max pair per
  // axis, so y comes out as 0.8 to 2 although the ray runs downward in y, and x has no width.
  aim(ray, {1, 2, 3}, {0, -0.6, 0.8});
  dReal box[6];
  dGeomGetAABB(ray, box);
  const double expect[6] = {1, 1, 0.8, 2, 3, 4.6};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(box[i], expect[i], 1e-6);
  EXPECT_EQ(static_cast<dxGeom *>(ray)->gflags & 32, 0);  // never zero-sized
}

// dGeomRaySet stores exactly the start and the normalised direction, and on a body it moves the body
// through its pose setters: the body's rotation stays orthonormal and agrees with its quaternion, and an
// offset keeps the ray where it was put when the body is read again.
TEST_F(Ray, SetOnABodyKeepsTheBodySound) {
  dWorldID world = dWorldCreate();
  dBodyID body = dBodyCreate(world);
  dGeomID ray = keep(dCreateRay(nullptr, 1));
  Random rng(17);
  // The first pass has the ray directly on the body's frame, the second displaced from it.
  for (int withOffset = 0; withOffset < 2; ++withOffset) {
    dGeomSetBody(ray, body);
    if (withOffset) dGeomSetOffsetPosition(ray, 0.5f, -0.25f, 1);
    for (int trial = 0; trial < 50; ++trial) {
      const V3 start = rng.point(3);
      const V3 rawDir = rng.point(2);
      // Normalised by the library's own single-precision routine, so the direction can be compared
      // for exact equality below.
      dVector3 unit = {dReal(rawDir.x), dReal(rawDir.y), dReal(rawDir.z), 0};
      dNormalize3(unit);
      aim(ray, start, rawDir);
      dVector3 s, d;
      dGeomRayGet(ray, s, d);
      // Exact, because the ray must hold the values it was given and not ones worked back from the
      // body's pose.
      EXPECT_EQ(s[0], dReal(start.x));
      EXPECT_EQ(s[1], dReal(start.y));
      EXPECT_EQ(s[2], dReal(start.z));
      for (int i = 0; i < 3; ++i) EXPECT_EQ(d[i], unit[i]);

      const dReal *R = dBodyGetRotation(body);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          EXPECT_NEAR(dot(shapetest::column(R, i), shapetest::column(R, j)), i == j ? 1 : 0, 1e-5);
      // The body keeps its rotation both as a matrix and as a quaternion; setting only one of them
      // would show up here.
      dMatrix3 fromQ;
      dRfromQ(fromQ, dBodyGetQuaternion(body));
      for (int i = 0; i < 12; ++i) EXPECT_NEAR(fromQ[i], R[i], 1e-5);

      // The body's pose composed with the offset reproduces the ray.
      dGeomMoved(ray);
      dGeomRayGet(ray, s, d);
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(s[i], (start)[i], 1e-5);
        EXPECT_NEAR(d[i], unit[i], 1e-5);
      }
    }
    // The ray outlives the body: it is destroyed in TearDown, after the world is gone, so it must
    // be detached first.
    dGeomSetBody(ray, nullptr);
  }
  dWorldDestroy(world);
}

using RayDeathTest = Ray;

// Each statement runs in a child process, so an abort leaves this test's geoms intact. The suite
// name ends in DeathTest, which makes GoogleTest run it ahead of the other suites. Parentheses and
// brackets are escaped because the expected messages are regular expressions.
TEST_F(RayDeathTest, MisuseIsReported) {
  dGeomID ray = keep(dCreateRay(nullptr, 1));
  dGeomID s = keep(dCreateSphere(nullptr, 1));
  dVector3 a, b;
  int x, y;
  EXPECT_DEATH(dGeomRaySetLength(s, 1), "argument not a ray in dGeomRaySetLength\\(\\)");
  EXPECT_DEATH(dGeomRayGetLength(nullptr), "argument not a ray in dGeomRayGetLength\\(\\)");
  EXPECT_DEATH(dGeomRaySet(s, 0, 0, 0, 0, 0, 1), "argument not a ray in dGeomRaySet\\(\\)");
  EXPECT_DEATH(dGeomRayGet(s, a, b), "argument not a ray in dGeomRayGet\\(\\)");
  EXPECT_DEATH(dGeomRaySetParams(s, 1, 1), "argument not a ray in dGeomRaySetParams\\(\\)");
  EXPECT_DEATH(dGeomRayGetParams(s, &x, &y), "argument not a ray in dGeomRayGetParams\\(\\)");
  EXPECT_DEATH(dGeomRaySetClosestHit(s, 1), "argument not a ray in dGeomRaySetClosestHit\\(\\)");
  EXPECT_DEATH(dGeomRayGetClosestHit(s), "argument not a ray in dGeomRayGetClosestHit\\(\\)");
  // A zero direction has no unit vector, so the failure comes from the normaliser and carries its
  // name, not the setter's.
  EXPECT_DEATH(dGeomRaySet(ray, 0, 0, 0, 0, 0, 0),
               "assertion \"bNormalizationResult\" failed in _dNormalize3\\(\\) \\[kynmath\\]");
  dContactGeom c[1];
  // The first argument is a valid ray, so it is the check on the second that fires.
  EXPECT_DEATH(dCollideRaySphere(ray, ray, 1, c, sizeof c[0]),
               "assertion \"o2->type == dSphereClass\" failed in dCollideRaySphere\\(\\) \\[ray\\]");
  // The sphere is wrong for this collider too, yet the stride one byte short is what gets
  // reported, so that check comes before the one on the second geom.
  EXPECT_DEATH(dCollideRayCylinder(ray, s, 1, c, sizeof c[0] - 1),
               "assertion \"skip >= \\(int\\)sizeof\\( dContactGeom \\)\" failed in dCollideRayCylinder\\(\\) "
               "\\[ray\\]");
  // Neither argument fits; the check on the first one reports.
  EXPECT_DEATH(dCollideRayBox(s, s, 1, c, sizeof c[0]),
               "assertion \"o1->type == dRayClass\" failed in dCollideRayBox\\(\\) \\[ray\\]");
}

}  // namespace
