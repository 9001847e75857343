// The cylinder geom and its colliders: parameters and box, depths and normals against closed forms for the
// sphere and the plane and against a support-function search for the box, and the special configurations.
#include <cmath>
#include <vector>

#include "collision/shapes/cylinder.h"
#include "support.h"

namespace {

using shapetest::Random;
using shapetest::V3;
using shapetest::v3;
using shapetest::dot;
using shapetest::norm;

class Cylinder : public shapetest::Library {
 protected:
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

 private:
  std::vector<dGeomID> made_;
};

// The solid cylinder (centre c, unit axis a, radius r, half length h) in double precision.
struct ExactCylinder {
  V3 c, a;
  double r, h;
  static ExactCylinder of(dGeomID g) {
    dReal radius, length;
    dGeomCylinderGetParams(g, &radius, &length);
    return {v3(dGeomGetPosition(g)), shapetest::column(dGeomGetRotation(g), 2), radius, 0.5 * length};
  }
  // Support value max over the cylinder of n.x: the cap centre farthest along n plus the rim's reach.
  double support(V3 n) const {
    const double k = dot(n, a);
    return dot(n, c) + h * std::fabs(k) + r * std::sqrt(std::max(0.0, dot(n, n) - k * k));
  }
  // Signed distance of p from the surface: positive outside.
  double signedDistance(V3 p) const {
    const V3 d = p - c;
    const double z = dot(d, a);
    const double rho = norm(d - z * a);
    const double dz = std::fabs(z) - h, dr = rho - r;
    if (dz > 0 || dr > 0) return std::hypot(std::max(dz, 0.0), std::max(dr, 0.0));
    return std::max(dz, dr);
  }
};

// The support value of the box (centre b, rotation R, half sides).
double boxSupport(V3 b, const dReal *R, const dReal *side, V3 n) {
  double s = dot(n, b);
  for (int j = 0; j < 3; ++j) s += 0.5 * side[j] * std::fabs(dot(n, shapetest::column(R, j)));
  return s;
}

// How far the cylinder must move along the unit n to clear the box: h_box(n) - min over the cylinder of n.x.
struct Penetration {
  const ExactCylinder &cyl;
  V3 b;
  const dReal *R;
  const dReal *side;
  double along(V3 n) const { return boxSupport(b, R, side, n) + cyl.support(-1.0 * n); }
  // The minimum over all directions: a spiral of `samples` directions, then a shrinking random local search
  // around the best few.
  double minimum(Random &rng, V3 *best, int samples = 20000, int refined = 8) const {
    std::vector<std::pair<double, V3>> top;
    for (int i = 0; i < samples; ++i) {
      const double z = 1 - 2 * (i + 0.5) / samples;
      const double phi = i * 2.399963229728653;
      const double s = std::sqrt(1 - z * z);
      const V3 dir = {s * std::cos(phi), s * std::sin(phi), z};
      top.push_back({along(dir), dir});
    }
    std::partial_sort(top.begin(), top.begin() + refined, top.end(),
                      [](const auto &x, const auto &y) { return x.first < y.first; });
    double bestValue = 1e300;
    for (int t = 0; t < refined; ++t) {
      V3 dir = top[t].second;
      double value = top[t].first;
      for (double step = 0.05; step > 1e-9; step *= 0.7) {
        for (int k = 0; k < 20; ++k) {
          V3 trial = dir + step * rng.point(1);
          trial = (1 / norm(trial)) * trial;
          const double v = along(trial);
          if (v < value) value = v, dir = trial;
        }
      }
      if (value < bestValue) bestValue = value, *best = dir;
    }
    return bestValue;
  }
};

TEST_F(Cylinder, ParametersZeroSizeAndBox) {
  dGeomID g = keep(dCreateCylinder(nullptr, 0.5f, 2));
  EXPECT_EQ(dGeomGetClass(g), dCylinderClass);
  dReal r, l;
  dGeomCylinderGetParams(g, &r, &l);
  EXPECT_EQ(r, 0.5f);
  EXPECT_EQ(l, 2);
  const int zeroSized = 32;
  EXPECT_EQ(static_cast<dxGeom *>(g)->gflags & zeroSized, 0);
  dGeomCylinderSetParams(g, 0, 2);
  EXPECT_NE(static_cast<dxGeom *>(g)->gflags & zeroSized, 0);
  dGeomCylinderSetParams(g, 1, 0);
  EXPECT_NE(static_cast<dxGeom *>(g)->gflags & zeroSized, 0);
  dGeomCylinderSetParams(g, 0.5f, 2);
  EXPECT_EQ(static_cast<dxGeom *>(g)->gflags & zeroSized, 0);

  // Upright the box is exact: radius across, half the length along z.
  place(g, {1, 2, 3});
  dReal box[6];
  dGeomGetAABB(g, box);
  const double expect[6] = {0.5, 1.5, 1.5, 2.5, 2, 4};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(box[i], expect[i], 1e-6);

  // Turned at random the box holds every point of the surface and touches the extreme points of each axis
  // within the slack of boxing the cap discs.
  Random rng(3);
  for (int trial = 0; trial < 50; ++trial) {
    dMatrix3 R;
    rng.rotation(R);
    place(g, rng.point(2), R);
    dGeomGetAABB(g, box);
    const ExactCylinder cyl = ExactCylinder::of(g);
    for (int axis = 0; axis < 3; ++axis) {
      V3 e = {0, 0, 0};
      (axis == 0 ? e.x : axis == 1 ? e.y : e.z) = 1;
      const double hi = cyl.support(e), lo = -cyl.support(-1.0 * e);
      EXPECT_LE(box[2 * axis], lo + 1e-5);
      EXPECT_GE(box[2 * axis + 1], hi - 1e-5);
      EXPECT_LT(box[2 * axis + 1] - hi, 0.5 * 0.5 + 1e-5);  // at most r*(sqrt 2 - 1) beyond, per disc
    }
  }
}

TEST_F(Cylinder, SphereMatchesExactDistance) {
  Random rng(5);
  dGeomID cyl = keep(dCreateCylinder(nullptr, 1, 1));
  dGeomID s = keep(dCreateSphere(nullptr, 1));
  int outside = 0, inside = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    const double r = rng.uniform(0.2, 1), l = rng.uniform(0.1, 2), rs = rng.uniform(0.05, 0.8);
    dGeomCylinderSetParams(cyl, dReal(r), dReal(l));
    dGeomSphereSetRadius(s, dReal(rs));
    dMatrix3 R;
    rng.rotation(R);
    place(cyl, rng.point(0.5), R);
    place(s, rng.point(2));
    const ExactCylinder exact = ExactCylinder::of(cyl);
    const V3 S = v3(dGeomGetPosition(s));
    const double dist = exact.signedDistance(S);
    if (std::fabs(dist - rs) < 1e-4 || std::fabs(dist) < 1e-4) continue;
    dContactGeom c;
    const int n = dCollide(cyl, s, 1, &c, sizeof c);
    ASSERT_EQ(n, dist < rs ? 1 : 0) << trial;
    if (!n) continue;
    EXPECT_NEAR(c.depth, rs - dist, 2e-5) << trial;
    EXPECT_NEAR(norm(v3(c.normal)), 1, 1e-5);
    // Moving the cylinder by the depth along the normal leaves the sphere just touching it.
    const V3 moved = S - (c.depth * v3(c.normal));
    EXPECT_NEAR(exact.signedDistance(moved), rs, 1e-4) << trial;
    ++(dist > 0 ? outside : inside);
  }
  EXPECT_GT(outside, 100);
  EXPECT_GT(inside, 30);
}

TEST_F(Cylinder, SphereSpecialPlaces) {
  dGeomID cyl = keep(dCreateCylinder(nullptr, 1, 2));
  dGeomID s = keep(dCreateSphere(nullptr, 0.5f));
  dContactGeom c;
  // Beyond the top cap and outside the side: the rim point nearest the centre, normal from the centre to it.
  place(s, {1.3, 0, 1.3});
  ASSERT_EQ(dCollide(cyl, s, 1, &c, sizeof c), 1);
  EXPECT_NEAR(c.depth, 0.5 - std::sqrt(0.18), 1e-6);
  EXPECT_NEAR(c.pos[0], 1, 1e-6);
  EXPECT_NEAR(c.pos[2], 1, 1e-6);
  EXPECT_NEAR(c.normal[0], -std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(c.normal[2], -std::sqrt(0.5), 1e-6);
  // Inside, nearer the bottom cap than the side: pushed out through that cap.
  place(s, {0.2, 0.1, -0.8});
  ASSERT_EQ(dCollide(cyl, s, 1, &c, sizeof c), 1);
  EXPECT_NEAR(c.depth, 0.2 + 0.5, 1e-6);
  EXPECT_NEAR(c.normal[2], 1, 1e-6);
  // On the axis, the side nearest: a normal across the axis, of unit length.
  dGeomCylinderSetParams(cyl, 0.3f, 4);
  place(s, {0, 0, 0.5});
  ASSERT_EQ(dCollide(cyl, s, 1, &c, sizeof c), 1);
  EXPECT_NEAR(c.depth, 0.8, 1e-6);
  EXPECT_NEAR(norm(v3(c.normal)), 1, 1e-6);
  EXPECT_NEAR(c.normal[2], 0, 1e-6);
  // Exactly on the rim of a sphere of radius 0 beyond the cap corner: a finite normal.
  dGeomSphereSetRadius(s, 0);
  place(s, {0.3, 0, 2});
  ASSERT_EQ(dCollide(cyl, s, 1, &c, sizeof c), 1);
  EXPECT_NEAR(norm(v3(c.normal)), 1, 1e-6);
}

TEST_F(Cylinder, PlaneMatchesDeepestRimPoint) {
  Random rng(7);
  dGeomID cyl = keep(dCreateCylinder(nullptr, 1, 1));
  dGeomID plane = keep(dCreatePlane(nullptr, 0, 0, 1, 0));
  int hits = 0;
  for (int trial = 0; trial < 1000; ++trial) {
    V3 n = rng.point(1);
    n = (1 / norm(n)) * n;
    const double d = rng.uniform(-0.5, 0.5);
    dGeomPlaneSetParams(plane, dReal(n.x), dReal(n.y), dReal(n.z), dReal(d));
    const double r = rng.uniform(0.1, 1), l = rng.uniform(0.1, 2);
    dGeomCylinderSetParams(cyl, dReal(r), dReal(l));
    dMatrix3 R;
    rng.rotation(R);
    place(cyl, rng.point(1.5), R);
    const ExactCylinder exact = ExactCylinder::of(cyl);
    // The deepest point lies d - min over the cylinder of n.x below the surface.
    const double depth = d + exact.support(-1.0 * n);
    if (std::fabs(depth) < 1e-4) continue;
    dContactGeom c[4];
    const int count = dCollide(cyl, plane, 4, c, sizeof c[0]);
    ASSERT_EQ(count > 0, depth > 0) << trial;
    if (!count) continue;
    ++hits;
    double deepest = 0;
    for (int i = 0; i < count; ++i) {
      deepest = std::max(deepest, double(c[i].depth));
      // Every contact lies on the cylinder's surface at its reported depth below the plane.
      EXPECT_NEAR(exact.signedDistance(v3(c[i].pos)), 0, 1e-5);
      EXPECT_NEAR(c[i].depth, d - dot(n, v3(c[i].pos)), 1e-5);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[i].normal[k], n[k], 1e-6);
    }
    EXPECT_NEAR(deepest, depth, 2e-5) << trial;
  }
  EXPECT_GT(hits, 300);
}

TEST_F(Cylinder, StandingAndLyingOnAPlane) {
  dGeomID cyl = keep(dCreateCylinder(nullptr, 0.5f, 2));
  dGeomID plane = keep(dCreatePlane(nullptr, 0, 0, 1, 0));
  dContactGeom c[4];
  // Upright, 0.1 into the floor: four rim points of equal depth; with room for two, opposite ones.
  place(cyl, {1, 2, 0.9});
  ASSERT_EQ(dCollide(cyl, plane, 4, c, sizeof c[0]), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(c[i].depth, 0.1, 1e-6);
    EXPECT_NEAR(std::hypot(c[i].pos[0] - 1, c[i].pos[1] - 2), 0.5, 1e-6);
  }
  ASSERT_EQ(dCollide(cyl, plane, 2, c, sizeof c[0]), 2);
  EXPECT_NEAR(c[0].pos[0] + c[1].pos[0], 2, 1e-6);
  EXPECT_NEAR(c[0].pos[1] + c[1].pos[1], 4, 1e-6);
  // Upside down the other cap is the lower one.
  dMatrix3 flipped;
  shapetest::rotationAboutAxis(flipped, {1, 0, 0}, M_PI);
  place(cyl, {0, 0, 0.95}, flipped);
  ASSERT_EQ(dCollide(cyl, plane, 4, c, sizeof c[0]), 4);
  EXPECT_NEAR(c[0].depth, 0.05, 1e-6);
  // Tilted by a hair (inside the upright tolerance) the first contact is still the deepest rim point.
  dMatrix3 hair;
  shapetest::rotationAboutAxis(hair, {0, 1, 0}, 0.01);
  place(cyl, {0, 0, 0.999}, hair);
  ASSERT_EQ(dCollide(cyl, plane, 4, c, sizeof c[0]), 3);  // the rim point uphill stays above the floor
  EXPECT_NEAR(c[0].depth, 0.5 * std::sin(0.01) - (1 - std::cos(0.01)) + 0.001, 1e-6);
  EXPECT_GT(c[0].depth, c[1].depth);
  // Lying: one contact under each cap's rim.
  dMatrix3 lying;
  shapetest::rotationAboutAxis(lying, {1, 0, 0}, M_PI / 2);
  place(cyl, {0, 0, 0.4}, lying);
  ASSERT_EQ(dCollide(cyl, plane, 4, c, sizeof c[0]), 2);
  EXPECT_NEAR(c[0].depth, 0.1, 1e-6);
  EXPECT_NEAR(c[1].depth, 0.1, 1e-6);
  EXPECT_NEAR(std::fabs(c[0].pos[1] - c[1].pos[1]), 2, 1e-5);
  EXPECT_EQ(dCollide(cyl, plane, 1, c, sizeof c[0]), 1);
}

// Random shallow overlaps: the deepest contact matches the least translation that separates the two, found
// by a search over all directions of the exact shapes' support functions, and the normal is such a direction.
TEST_F(Cylinder, BoxMatchesSupportFunctionSearch) {
  Random rng(11);
  dGeomID cyl = keep(dCreateCylinder(nullptr, 1, 1));
  dGeomID box = keep(dCreateBox(nullptr, 1, 1, 1));
  int hits = 0, checked = 0;
  for (int trial = 0; trial < 80; ++trial) {
    const double r = rng.uniform(0.2, 1), l = rng.uniform(0.2, 2);
    const dReal side[3] = {dReal(rng.uniform(0.3, 2)), dReal(rng.uniform(0.3, 2)), dReal(rng.uniform(0.3, 2))};
    dGeomCylinderSetParams(cyl, dReal(r), dReal(l));
    dGeomBoxSetLengths(box, side[0], side[1], side[2]);
    dMatrix3 Rc, Rb;
    rng.rotation(Rc);
    rng.rotation(Rb);
    place(box, {0, 0, 0}, Rb);
    place(cyl, {0, 0, 0}, Rc);
    // Along a random direction u, find by bisection where the cylinder just touches the box, then push it
    // in by up to 0.05 along u: the least separating translation is then at most that much.
    V3 u = rng.point(1);
    u = (1 / norm(u)) * u;
    auto penetrationAt = [&](double s, V3 *dir, int samples, int refined) {
      place(cyl, s * u);
      const ExactCylinder at = ExactCylinder::of(cyl);
      const Penetration p{at, {0, 0, 0}, dGeomGetRotation(box), side};
      return p.minimum(rng, dir, samples, refined);
    };
    double lo = 0, hi = 6;  // overlapping at the box's centre, apart 6 away
    V3 scratch;
    for (int k = 0; k < 18; ++k) {
      const double mid = 0.5 * (lo + hi);
      (penetrationAt(mid, &scratch, 800, 2) > 0 ? lo : hi) = mid;
    }
    const double push = rng.uniform(0.005, 0.05);
    V3 bestDir;
    const double mtd = penetrationAt(lo - push, &bestDir, 10000, 6);
    const ExactCylinder exact = ExactCylinder::of(cyl);
    const Penetration pen{exact, {0, 0, 0}, dGeomGetRotation(box), side};
    if (mtd < 1e-3) continue;  // apart, touching, or too close to call
    ++checked;
    dContactGeom c[8];
    const int n = dCollide(cyl, box, 8, c, sizeof c[0]);
    ASSERT_GT(n, 0) << trial << " mtd " << mtd;
    ++hits;
    double deepest = 0;
    int k = 0;
    for (int i = 0; i < n; ++i)
      if (c[i].depth > deepest) deepest = c[i].depth, k = i;
    EXPECT_NEAR(deepest, mtd, 2e-3 + 0.05 * mtd) << trial;
    EXPECT_NEAR(pen.along(v3(c[k].normal)), mtd, 2e-3 + 0.05 * mtd) << trial;
  }
  EXPECT_GT(checked, 40);
  EXPECT_EQ(hits, checked);
}

TEST_F(Cylinder, StandingOnABoxFaceAndABoxCornerOnTheSide) {
  dGeomID cyl = keep(dCreateCylinder(nullptr, 0.5f, 1));
  dGeomID box = keep(dCreateBox(nullptr, 4, 4, 1));
  place(box, {0, 0, -0.5});
  place(cyl, {0.3, -0.2, 0.49});
  dContactGeom c[8];
  const int n = dCollide(cyl, box, 8, c, sizeof c[0]);
  ASSERT_GE(n, 3);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(c[i].depth, 0.01, 1e-5);
    EXPECT_NEAR(c[i].normal[2], 1, 1e-5);
    // The cap's octagon circumscribes its circle.
    EXPECT_LE(std::hypot(c[i].pos[0] - 0.3, c[i].pos[1] + 0.2), 0.5 / std::cos(M_PI / 8) + 1e-5);
  }
  // A small box's corner pressed into the cylinder's side: at most two contacts along the side line.
  dGeomBoxSetLengths(box, 0.2f, 0.2f, 0.2f);
  dMatrix3 corner;
  shapetest::rotationAboutAxis(corner, {0, 0, 1}, M_PI / 4);
  place(box, {0.5 + 0.1 * std::sqrt(2.0) - 0.02, 0, 0}, corner);
  place(cyl, {0, 0, 0});
  const int m = dCollide(cyl, box, 8, c, sizeof c[0]);
  ASSERT_GE(m, 1);
  ASSERT_LE(m, 2);
  for (int i = 0; i < m; ++i) EXPECT_NEAR(c[i].normal[0], -1, 1e-4);
}

using CylinderDeathTest = Cylinder;

TEST_F(CylinderDeathTest, MisuseIsReported) {
  dGeomID s = keep(dCreateSphere(nullptr, 1));
  dGeomID cyl = keep(dCreateCylinder(nullptr, 1, 1));
  dReal r, l;
  EXPECT_DEATH(dGeomCylinderSetParams(s, 1, 1), "argument not a ccylinder in dGeomCylinderSetParams\\(\\)");
  EXPECT_DEATH(dGeomCylinderGetParams(nullptr, &r, &l), "argument not a ccylinder in dGeomCylinderGetParams\\(\\)");
  EXPECT_DEATH(dGeomCylinderSetParams(cyl, -1, 1), "Bad argument\\(s\\) in dGeomCylinderSetParams\\(\\)");
  EXPECT_DEATH(dCreateCylinder(nullptr, 1, -1), "Bad argument\\(s\\) in dxCylinder\\(\\)");
  dContactGeom c[2];
  EXPECT_DEATH(dCollideCylinderSphere(s, s, 1, c, sizeof c[0]),
               "assertion \"Cylinder->type == dCylinderClass\" failed in dCollideCylinderSphere\\(\\) "
               "\\[collision_cylinder_sphere\\]");
  EXPECT_DEATH(dCollideCylinderPlane(cyl, s, 1, c, sizeof c[0]),
               "assertion \"Plane->type == dPlaneClass\" failed in dCollideCylinderPlane\\(\\) "
               "\\[collision_cylinder_plane\\]");
  EXPECT_DEATH(dCollideCylinderBox(cyl, s, 1, c, sizeof c[0]),
               "assertion \"o2->type == dBoxClass\" failed in dCollideCylinderBox\\(\\) \\[collision_cylinder_box\\]");
  EXPECT_DEATH(dCollideCylinderBox(cyl, s, 1, c, sizeof c[0] - 1),
               "assertion \"skip >= \\(int\\)sizeof\\(dContactGeom\\)\" failed in dCollideCylinderBox\\(\\)");
}

}  // namespace
