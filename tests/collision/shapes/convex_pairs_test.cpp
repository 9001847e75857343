// The general convex colliders: every pair of shape classes has a collider; random shallow overlaps of the
// pairs served by support mappings agree with a brute-force penetration over sampled directions of the
// Minkowski difference; flat features resting on flat features stay at rest under both steppers.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <kyn/kyn.h>

#include "collision/dispatch.h"
#include "support.h"

namespace {

using shapetest::V3;
using shapetest::v3;

// ---- Reference support functions, from the shapes' closed forms ---------------------------------------------

struct Convex {
  std::vector<dReal> points, planes;
  std::vector<unsigned int> polygons;
  // Planes from counter-clockwise polygons (seen from outside) of the given points.
  Convex(std::vector<dReal> pts, std::vector<std::vector<unsigned int>> faces) : points(std::move(pts)) {
    for (const auto &f : faces) {
      const V3 a = v3(&points[3 * f[0]]), b = v3(&points[3 * f[1]]), c = v3(&points[3 * f[2]]);
      V3 n = shapetest::cross(b - a, c - a);
      n = (1 / shapetest::norm(n)) * n;
      planes.insert(planes.end(), {dReal(n.x), dReal(n.y), dReal(n.z), dReal(shapetest::dot(n, a))});
      polygons.push_back(unsigned(f.size()));
      polygons.insert(polygons.end(), f.begin(), f.end());
    }
  }
  dGeomID make(dSpaceID space = nullptr) {
    return dCreateConvex(space, planes.data(), unsigned(planes.size() / 4), points.data(),
                         unsigned(points.size() / 3), polygons.data());
  }
};

Convex convexBox(double x, double y, double z) {
  std::vector<dReal> p;
  for (int k = 0; k < 8; ++k)
    p.insert(p.end(), {dReal(k & 1 ? x : -x), dReal(k & 2 ? y : -y), dReal(k & 4 ? z : -z)});
  return Convex(p, {{1, 3, 7, 5}, {0, 4, 6, 2}, {2, 6, 7, 3}, {0, 1, 5, 4}, {4, 5, 7, 6}, {0, 2, 3, 1}});
}

// An irregular rock: an octahedron of unequal half axes, its top corner off the axis.
Convex rock(double a, double b, double c) {
  std::vector<dReal> p = {dReal(a), 0, 0, dReal(-0.8 * a), 0, 0, 0, dReal(b), 0, 0, dReal(-1.2 * b), 0,
                          dReal(0.2 * a), dReal(0.1 * b), dReal(c), 0, 0, dReal(-0.9 * c)};
  return Convex(p, {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}});
}

// The support value h(u) = max over the shape of u . x, in double precision.
double supportValue(dGeomID g, V3 u) {
  const V3 c = v3(dGeomGetPosition(g));
  const dReal *R = dGeomGetRotation(g);
  const V3 ax = shapetest::column(R, 2);
  const double along = shapetest::dot(u, ax);
  dReal r, l;
  switch (dGeomGetClass(g)) {
    case dCylinderClass: {
      dGeomCylinderGetParams(g, &r, &l);
      const double u0 = shapetest::dot(u, shapetest::column(R, 0)), u1 = shapetest::dot(u, shapetest::column(R, 1));
      const double radial = std::sqrt(u0 * u0 + u1 * u1);
      return shapetest::dot(u, c) + 0.5 * l * std::fabs(along) + r * radial;
    }
    case dCapsuleClass:
      dGeomCapsuleGetParams(g, &r, &l);
      return shapetest::dot(u, c) + 0.5 * l * std::fabs(along) + r;
    case dConvexClass: {
      const Convex *cv = static_cast<const Convex *>(dGeomGetData(g));
      double best = -1e300;
      for (std::size_t i = 0; i < cv->points.size(); i += 3) {
        const V3 p = v3(&cv->points[i]);
        const V3 w = c + p.x * shapetest::column(R, 0) + p.y * shapetest::column(R, 1) + p.z * ax;
        best = std::fmax(best, shapetest::dot(u, w));
      }
      return best;
    }
  }
  ADD_FAILURE() << "no reference support";
  return 0;
}

// Directions spread evenly over the sphere.
std::vector<V3> sphereDirections(int n) {
  std::vector<V3> out;
  const double golden = M_PI * (3 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i) {
    const double z = 1 - 2 * (i + 0.5) / n, s = std::sqrt(1 - z * z);
    out.push_back({s * std::cos(golden * i), s * std::sin(golden * i), z});
  }
  return out;
}

V3 unit(V3 a) { return (1 / shapetest::norm(a)) * a; }

// Penetration of A and B by brute force: the smallest support value of the Minkowski difference A - B over
// sampled directions, refined by a shrinking pattern search from the best few samples. Returns the depth
// (negative: apart) and in *normal the direction from B towards A. The normal extraStart (that of the
// collider under test) is one more starting sample: the search may still find a shallower direction.
double bruteForcePenetration(dGeomID a, dGeomID b, V3 extraStart, V3 *normal) {
  static const std::vector<V3> dirs = sphereDirections(1200);
  auto h = [&](V3 u) { return supportValue(a, u) + supportValue(b, -1.0 * u); };
  std::vector<std::pair<double, V3>> best;
  for (const V3 &u : dirs) {
    const double v = h(u);
    best.push_back({v, u});
  }

  std::partial_sort(best.begin(), best.begin() + 3, best.end(),
                    [](const auto &x, const auto &y) { return x.first < y.first; });
  best[3] = {h(-1.0 * extraStart), -1.0 * extraStart};
  double bestValue = 1e300;
  V3 bestDir = {0, 0, 1};
  for (int s = 0; s < 4; ++s) {  // the three best samples and the extra start
    V3 u = best[std::size_t(s)].second;
    double v = best[std::size_t(s)].first;
    for (double step = 0.03; step > 1e-7; step *= 0.5) {
      bool moved = true;
      while (moved) {
        moved = false;
        const V3 t1 = unit(shapetest::cross(u, std::fabs(u.x) < 0.6 ? V3{1, 0, 0} : V3{0, 1, 0}));
        const V3 t2 = shapetest::cross(u, t1);
        for (int k = 0; k < 16; ++k) {
          const double ang = 2 * M_PI * k / 16;
          const V3 w = unit(u + step * (std::cos(ang) * t1 + std::sin(ang) * t2));
          const double hv = h(w);
          if (hv < v) {
            v = hv, u = w, moved = true;
            break;
          }
        }
      }
    }
    if (v < bestValue) bestValue = v, bestDir = u;
  }
  *normal = -1.0 * bestDir;
  return bestValue;
}

// Largest amount by which point p lies outside shape g, over the sampled directions.
double outside(dGeomID g, V3 p) {
  static const std::vector<V3> dirs = sphereDirections(300);
  double worst = -1e300;
  for (const V3 &u : dirs) worst = std::fmax(worst, shapetest::dot(u, p) - supportValue(g, u));
  return worst;
}

class ConvexPairs : public shapetest::Library {};

// ---- The table ------------------------------------------------------------------------------------------------

// Every ordered pair of shape classes has a collider, but for pairs that can hold no solid overlap: two
// static surfaces (planes, heightfields) and two rays.
TEST_F(ConvexPairs, EveryPairOfShapeClassesHasACollider) {
  const int shapes[] = {dSphereClass, dBoxClass,          dCapsuleClass, dCylinderClass,   dPlaneClass,
                        dRayClass,    dConvexClass,       dGeomTransformClass, dTriMeshClass, dHeightfieldClass};
  auto exempt = [](int i, int j) {
    auto is = [&](int a, int b) { return (i == a && j == b) || (i == b && j == a); };
    return is(dPlaneClass, dPlaneClass) || is(dPlaneClass, dHeightfieldClass) ||
           is(dHeightfieldClass, dHeightfieldClass) || is(dRayClass, dRayClass);
  };
  std::vector<std::string> missing;
  for (int i : shapes)
    for (int j : shapes) {
      const bool has = dxColliderAt(i, j) != nullptr;
      if (!has && !exempt(i, j)) missing.push_back(std::to_string(i) + "-" + std::to_string(j));
      if (has && exempt(i, j) && i != dGeomTransformClass && j != dGeomTransformClass)
        missing.push_back("unexpected " + std::to_string(i) + "-" + std::to_string(j));
    }
  EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
}

// ---- Random shallow overlaps ----------------------------------------------------------------------------------

struct PairCase {
  const char *name;
  std::function<dGeomID(shapetest::Random &)> makeA, makeB;
  // Both shapes thin: the directions that separate them form a cone too narrow for the sampled search to
  // confirm a miss, and overlaps are rare among random poses.
  bool thin = false;
};

Convex boxHull = convexBox(0.4, 0.3, 0.25);
Convex rockHull = rock(0.5, 0.4, 0.45);

dGeomID convexGeom(Convex &c) {
  dGeomID g = c.make();
  dGeomSetData(g, &c);
  return g;
}

TEST_F(ConvexPairs, ShallowOverlapsAgreeWithBruteForcePenetration) {
  // Sizes include needles, discs and a capsule that is a ball.
  const std::vector<PairCase> cases = {
      {"cylinder-cylinder", [](shapetest::Random &r) { return dCreateCylinder(nullptr, dReal(r.uniform(0.2, 0.6)), dReal(r.uniform(0.3, 1.2))); },
       [](shapetest::Random &r) { return dCreateCylinder(nullptr, dReal(r.uniform(0.2, 0.6)), dReal(r.uniform(0.3, 1.2))); }},
      {"needle-disc", [](shapetest::Random &) { return dCreateCylinder(nullptr, 0.002f, 1.0f); },
       [](shapetest::Random &) { return dCreateCylinder(nullptr, 0.6f, 0.002f); }},
      {"cylinder-capsule", [](shapetest::Random &r) { return dCreateCylinder(nullptr, dReal(r.uniform(0.2, 0.6)), dReal(r.uniform(0.3, 1.2))); },
       [](shapetest::Random &r) { return dCreateCapsule(nullptr, dReal(r.uniform(0.1, 0.4)), dReal(r.uniform(0.3, 1.2))); }},
      {"disc-ballcapsule", [](shapetest::Random &) { return dCreateCylinder(nullptr, 0.5f, 0.002f); },
       [](shapetest::Random &) { return dCreateCapsule(nullptr, 0.3f, 0); }},
      {"needle-thincapsule", [](shapetest::Random &) { return dCreateCylinder(nullptr, 0.002f, 1.0f); },
       [](shapetest::Random &) { return dCreateCapsule(nullptr, 0.002f, 1.0f); }, true},
      {"cylinder-convexbox", [](shapetest::Random &r) { return dCreateCylinder(nullptr, dReal(r.uniform(0.2, 0.6)), dReal(r.uniform(0.3, 1.2))); },
       [](shapetest::Random &) { return convexGeom(boxHull); }},
      {"cylinder-rock", [](shapetest::Random &r) { return dCreateCylinder(nullptr, dReal(r.uniform(0.2, 0.6)), dReal(r.uniform(0.3, 1.2))); },
       [](shapetest::Random &) { return convexGeom(rockHull); }},
      {"disc-rock", [](shapetest::Random &) { return dCreateCylinder(nullptr, 0.5f, 0.002f); },
       [](shapetest::Random &) { return convexGeom(rockHull); }},
  };
  shapetest::Random rnd(17);
  for (const PairCase &pc : cases) {
    SCOPED_TRACE(pc.name);
    int touching = 0, apart = pc.thin ? 10 : 0;
    const int wantTouching = pc.thin ? 6 : 12;
    for (int attempt = 0; attempt < 3000 && (touching < wantTouching || apart < 10); ++attempt) {
      dGeomID a = pc.makeA(rnd), b = pc.makeB(rnd);
      dMatrix3 R;
      rnd.rotation(R);
      dGeomSetRotation(a, R);
      rnd.rotation(R);
      dGeomSetRotation(b, R);
      const V3 dir = unit(rnd.point(1));
      // Place A just about touching B along dir, then a little closer.
      const double reach = supportValue(a, -1.0 * dir) + supportValue(b, dir);
      const V3 p = (reach * rnd.uniform(0.75, 1.0)) * dir;
      dGeomSetPosition(a, dReal(p.x), dReal(p.y), dReal(p.z));
      dGeomSetPosition(b, 0, 0, 0);
      dContactGeom c[8];
      const int n = dCollide(a, b, 8, c, sizeof c[0]);
      V3 bfNormal;
      const bool wanted = n == 0 ? apart < 10 : (touching < wantTouching && c[0].depth > 1e-3 && c[0].depth < 0.15);
      const double bf = wanted ? bruteForcePenetration(a, b, n ? v3(c[0].normal) : V3{0, 0, 1}, &bfNormal) : 0;
      if (!wanted) {
      } else if (n == 0) {
        ++apart;
        EXPECT_LT(bf, 1e-4) << "a clear overlap was missed";
      } else if (bf > 1e-3) {
        ++touching;
        double deepest = 0;
        for (int k = 0; k < n; ++k) {
          const V3 nk = v3(c[k].normal);
          EXPECT_NEAR(shapetest::norm(nk), 1, 1e-5);
          EXPECT_GE(c[k].depth, 0);
          EXPECT_EQ(c[k].g1, a);
          EXPECT_EQ(c[k].g2, b);
          EXPECT_NEAR(shapetest::dot(nk, v3(c[0].normal)), 1, 1e-6) << "one normal for the patch";
          EXPECT_LT(outside(a, v3(c[k].pos)), c[k].depth + 2e-4);
          EXPECT_LT(outside(b, v3(c[k].pos)), c[k].depth + 2e-4);
          deepest = std::fmax(deepest, c[k].depth);
        }
        EXPECT_NEAR(deepest, bf, 0.01 * bf + 2e-6);
        // The normal is a direction of least penetration (by the reference support values) and agrees with
        // the brute-force one.
        const V3 n0 = v3(c[0].normal);
        const double hAlong = supportValue(a, -1.0 * n0) + supportValue(b, n0);
        EXPECT_NEAR(hAlong, bf, 0.01 * bf + 2e-6);
        EXPECT_LT(shapetest::norm(n0 - bfNormal), 0.01) << "depth " << bf;
        // The mirrored order flips the normals.
        dContactGeom m[8];
        const int nm = dCollide(b, a, 8, m, sizeof m[0]);
        ASSERT_EQ(nm, n);
        EXPECT_NEAR(shapetest::dot(v3(m[0].normal), n0), -1, 1e-6);
      }
      dGeomDestroy(a);
      dGeomDestroy(b);
    }
    EXPECT_EQ(touching, wantTouching);
  }
}

// ---- Resting --------------------------------------------------------------------------------------------------

enum class Stepper { Exact, Quick };

// One body on static geoms, with contacts from dCollide, stepped for 10 s; the second half is watched for motion.
class ConvexRest : public shapetest::Library, public ::testing::WithParamInterface<Stepper> {
 protected:
  void SetUp() override {
    shapetest::Library::SetUp();
    world = dWorldCreate();
    dWorldSetGravity(world, 0, 0, -9.81f);
    contacts = dJointGroupCreate(0);
  }
  void TearDown() override {
    dJointGroupDestroy(contacts);
    for (dGeomID g : statics) dGeomDestroy(g);
    if (shape) dGeomDestroy(shape);
    dWorldDestroy(world);
    shapetest::Library::TearDown();
  }
  void place(dGeomID g, const dMass &m, V3 pos, const dReal *R) {
    shape = g;
    body = dBodyCreate(world);
    dBodySetMass(body, &m);
    dBodySetPosition(body, dReal(pos.x), dReal(pos.y), dReal(pos.z));
    dBodySetRotation(body, R);
    dGeomSetBody(g, body);
  }
  // Steps 10 s; returns the largest angular and linear speed over the last 5 s.
  void run(double *maxSpin, double *maxSpeed) {
    const dReal dt = 0.01f;
    *maxSpin = *maxSpeed = 0;
    for (int i = 0; i < 1000; ++i) {
      for (dGeomID floor : statics) {
        dContact c[8];
        const int n = dCollide(shape, floor, 8, &c[0].geom, sizeof(dContact));
        for (int k = 0; k < n; ++k) {
          c[k].surface = dSurfaceParameters{};
          c[k].surface.mu = 1;
          dJointAttach(dJointCreateContact(world, contacts, &c[k]), body, nullptr);
        }
      }
      if (GetParam() == Stepper::Exact)
        dWorldStep(world, dt);
      else
        dWorldQuickStep(world, dt);
      dJointGroupEmpty(contacts);
      if (i >= 500) {
        *maxSpin = std::fmax(*maxSpin, shapetest::norm(v3(dBodyGetAngularVel(body))));
        *maxSpeed = std::fmax(*maxSpeed, shapetest::norm(v3(dBodyGetLinearVel(body))));
      }
    }
  }
  dWorldID world = nullptr;
  dJointGroupID contacts = nullptr;
  dBodyID body = nullptr;
  dGeomID shape = nullptr;
  std::vector<dGeomID> statics;
};

const dReal kIdentity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

TEST_P(ConvexRest, CylinderStandsOnACylinder) {
  dGeomID pillar = dCreateCylinder(nullptr, 0.5f, 1);
  dGeomSetPosition(pillar, 0, 0, 0.5f);
  statics.push_back(pillar);
  dMass m;
  dMassSetCylinder(&m, 500, 3, 0.3f, 0.4f);
  dMatrix3 R;
  shapetest::rotationAboutAxis(R, {0, 0, 1}, 0.3);
  place(dCreateCylinder(nullptr, 0.3f, 0.4f), m, {0.1, -0.05, 1.22}, R);
  double spin, speed;
  run(&spin, &speed);
  EXPECT_NEAR(dBodyGetPosition(body)[2], 1.2, 0.005);
  dContactGeom c[8];
  EXPECT_GE(dCollide(shape, pillar, 8, c, sizeof c[0]), 3) << "a cap on a cap is held at several points";
  EXPECT_GT(dBodyGetRotation(body)[10], 0.9999);
  EXPECT_LT(spin, 0.01);
  EXPECT_LT(speed, 0.01);
}

TEST_P(ConvexRest, ConvexBoxRestsOnAConvexBox) {
  static Convex lower = convexBox(0.6, 0.6, 0.25), upper = convexBox(0.3, 0.2, 0.15);
  dGeomID base = lower.make();
  dGeomSetPosition(base, 0, 0, 0.25f);
  statics.push_back(base);
  dMass m;
  dMassSetBox(&m, 500, 0.6f, 0.4f, 0.3f);
  place(upper.make(), m, {0.1, 0.05, 0.66}, kIdentity);
  double spin, speed;
  run(&spin, &speed);
  EXPECT_NEAR(dBodyGetPosition(body)[2], 0.65, 0.005);
  EXPECT_GT(dBodyGetRotation(body)[10], 0.9999);
  EXPECT_LT(spin, 0.01);
  EXPECT_LT(speed, 0.01);
}

// A cylinder lying across two parallel capsules: its axis along x, theirs along y.
TEST_P(ConvexRest, CylinderLiesAcrossCapsules) {
  dMatrix3 alongY, alongX;
  shapetest::rotationAboutAxis(alongY, {1, 0, 0}, M_PI / 2);
  shapetest::rotationAboutAxis(alongX, {0, 1, 0}, M_PI / 2);
  for (double x : {-0.5, 0.5}) {
    dGeomID log = dCreateCapsule(nullptr, 0.1f, 2);
    dGeomSetPosition(log, dReal(x), 0, 0.1f);
    dGeomSetRotation(log, alongY);
    statics.push_back(log);
  }
  dMass m;
  dMassSetCylinder(&m, 500, 1, 0.15f, 1.6f);
  place(dCreateCylinder(nullptr, 0.15f, 1.6f), m, {0.02, 0, 0.36}, alongX);
  double spin, speed;
  run(&spin, &speed);
  EXPECT_NEAR(dBodyGetPosition(body)[2], 0.35, 0.005);
  EXPECT_NEAR(dBodyGetPosition(body)[1], 0, 0.005);
  EXPECT_LT(std::fabs(dBodyGetRotation(body)[10]), 0.001);  // still level along its axis
  EXPECT_LT(spin, 0.01);
  EXPECT_LT(speed, 0.01);
}

INSTANTIATE_TEST_SUITE_P(BothSteppers, ConvexRest, ::testing::Values(Stepper::Exact, Stepper::Quick),
                         [](const ::testing::TestParamInfo<Stepper> &info) {
                           return info.param == Stepper::Exact ? std::string("Exact") : std::string("Quick");
                         });

}  // namespace
