// Narrow-phase cost: nanoseconds per dCollide for every primitive and convex pair with a collider, over random poses in
// which the pair touches, and rays per second cast into a hash space of 10k mixed primitives.
//
//   kyn_bench_colliders
//
// One line per pair:   pair=<class1>-<class2> ns_per_collide=<ns> contacts_per_call=<mean>
// and for the spaces:  scene=rays10k space=<hash|quadtree> primitives=10000 rays=<n> rays_per_second=<n>
//                      hits_per_ray=<mean>
// Every pair is timed in the same run over 1024 prepared configurations, cycled until about 0.2 s have passed,
// so that the figures stand beside each other.
#include <kyn/collision.h>
#include <kyn/collision_space.h>
#include <kyn/kyninit.h>
#include <kyn/kynmath.h>
#include <kyn/rotation.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

std::mt19937 rng(7);
double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

void randomRotation(dMatrix3 R) {
  std::normal_distribution<double> n(0, 1);
  dQuaternion q = {dReal(n(rng)), dReal(n(rng)), dReal(n(rng)), dReal(n(rng))};
  dNormalize4(q);
  dRfromQ(R, q);
}

const char *className(int cls) {
  switch (cls) {
    case dSphereClass: return "sphere";
    case dBoxClass: return "box";
    case dCapsuleClass: return "capsule";
    case dCylinderClass: return "cylinder";
    case dPlaneClass: return "plane";
    case dRayClass: return "ray";
    case dConvexClass: return "convex";
  }
  return "?";
}

// A shape of the class of unit-ish size, posed at random within 0.8 m of the origin. Rays start 3 m out and are
// aimed at a point near the origin.
// A convex hull: an irregular octahedron of half axes about 0.5 m.
dReal rockPoints[18] = {0.5f, 0, 0, -0.4f, 0, 0, 0, 0.4f, 0, 0, -0.48f, 0, 0.1f, 0.04f, 0.45f, 0, 0, -0.4f};
unsigned int rockPolygons[32] = {3, 0, 2, 4, 3, 2, 1, 4, 3, 1, 3, 4, 3, 3, 0, 4,
                                 3, 2, 0, 5, 3, 1, 2, 5, 3, 3, 1, 5, 3, 0, 3, 5};
dReal rockPlanes[32];

void fillRockPlanes() {
  for (int f = 0; f < 8; ++f) {
    const dReal *a = rockPoints + 3 * rockPolygons[4 * f + 1], *b = rockPoints + 3 * rockPolygons[4 * f + 2],
                *c = rockPoints + 3 * rockPolygons[4 * f + 3];
    const double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int k = 0; k < 3; ++k) rockPlanes[4 * f + k] = dReal(n[k] / l);
    rockPlanes[4 * f + 3] = dReal((n[0] * a[0] + n[1] * a[1] + n[2] * a[2]) / l);
  }
}

dGeomID makeShape(int cls) {
  dGeomID g = nullptr;
  switch (cls) {
    case dConvexClass: g = dCreateConvex(nullptr, rockPlanes, 8, rockPoints, 6, rockPolygons); break;
    case dSphereClass: g = dCreateSphere(nullptr, dReal(uniform(0.3, 1))); break;
    case dBoxClass: g = dCreateBox(nullptr, dReal(uniform(0.4, 2)), dReal(uniform(0.4, 2)), dReal(uniform(0.4, 2))); break;
    case dCapsuleClass: g = dCreateCapsule(nullptr, dReal(uniform(0.2, 0.8)), dReal(uniform(0.2, 2))); break;
    case dCylinderClass: g = dCreateCylinder(nullptr, dReal(uniform(0.2, 1)), dReal(uniform(0.2, 2))); break;
    case dPlaneClass: {
      const double x = uniform(-0.3, 0.3), y = uniform(-0.3, 0.3);
      return dCreatePlane(nullptr, dReal(x), dReal(y), 1, dReal(uniform(-0.2, 0.2)));
    }
    case dRayClass: {
      g = dCreateRay(nullptr, 6);
      const double theta = uniform(0, 2 * M_PI), z = uniform(-1, 1), s = std::sqrt(1 - z * z);
      const double p[3] = {3 * s * std::cos(theta), 3 * s * std::sin(theta), 3 * z};
      const double t[3] = {uniform(-0.3, 0.3), uniform(-0.3, 0.3), uniform(-0.3, 0.3)};
      dGeomRaySet(g, dReal(p[0]), dReal(p[1]), dReal(p[2]), dReal(t[0] - p[0]), dReal(t[1] - p[1]),
                  dReal(t[2] - p[2]));
      return g;
    }
  }
  dMatrix3 R;
  randomRotation(R);
  dGeomSetRotation(g, R);
  dGeomSetPosition(g, dReal(uniform(-0.8, 0.8)), dReal(uniform(-0.8, 0.8)), dReal(uniform(-0.8, 0.8)));
  return g;
}

struct Pair {
  dGeomID a, b;
};

void timePair(int c1, int c2) {
  const int kConfigs = 1024;
  std::vector<Pair> pairs;
  dContactGeom contacts[4];
  int attempts = 0;
  while (int(pairs.size()) < kConfigs && attempts < 200 * kConfigs) {
    ++attempts;
    Pair p = {makeShape(c1), makeShape(c2)};
    if (dCollide(p.a, p.b, 4, contacts, sizeof contacts[0]) > 0) {
      pairs.push_back(p);
    } else {
      dGeomDestroy(p.a);
      dGeomDestroy(p.b);
    }
  }
  long calls = 0, found = 0;
  const auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  while (elapsed < 0.2) {
    for (const Pair &p : pairs) found += dCollide(p.a, p.b, 4, contacts, sizeof contacts[0]);
    calls += long(pairs.size());
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::printf("pair=%s-%s ns_per_collide=%.1f contacts_per_call=%.2f\n", className(c1), className(c2),
              1e9 * elapsed / double(calls), double(found) / double(calls));
  for (const Pair &p : pairs) {
    dGeomDestroy(p.a);
    dGeomDestroy(p.b);
  }
}

struct RayHits {
  int hits;
  dReal nearest;
};

void nearestHit(void *data, dGeomID ray, dGeomID g) {
  dContactGeom c;
  if (dCollide(ray, g, 1, &c, sizeof c)) {
    RayHits *h = static_cast<RayHits *>(data);
    ++h->hits;
    if (c.depth < h->nearest) h->nearest = c.depth;
  }
}

// 10k spheres, boxes, capsules and cylinders of 0.2-1 m scattered in a 100 m cube, in a hash space or a
// quadtree; rays of 30 m from random points in random directions, each asking the space for its candidates
// and keeping the nearest hit.
void timeRaysInSpace(bool quadtree) {
  const int kPrimitives = 10000;
  const dVector3 centre = {50, 50, 50, 0}, extents = {100, 100, 100, 0};
  dSpaceID space = quadtree ? dQuadTreeSpaceCreate(nullptr, centre, extents, 6) : dHashSpaceCreate(nullptr);
  const int classes[4] = {dSphereClass, dBoxClass, dCapsuleClass, dCylinderClass};
  for (int i = 0; i < kPrimitives; ++i) {
    const int cls = classes[i % 4];
    dGeomID g = nullptr;
    const dReal s = dReal(uniform(0.2, 1));
    switch (cls) {
      case dSphereClass: g = dCreateSphere(space, s); break;
      case dBoxClass: g = dCreateBox(space, 2 * s, s, dReal(1.5) * s); break;
      case dCapsuleClass: g = dCreateCapsule(space, dReal(0.5) * s, 2 * s); break;
      default: g = dCreateCylinder(space, s, 2 * s); break;
    }
    dMatrix3 R;
    randomRotation(R);
    dGeomSetRotation(g, R);
    dGeomSetPosition(g, dReal(uniform(0, 100)), dReal(uniform(0, 100)), dReal(uniform(0, 100)));
  }
  dGeomID ray = dCreateRay(nullptr, 30);
  RayHits hits = {0, 0};
  long rays = 0;
  const auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  while (elapsed < 0.5) {
    for (int k = 0; k < 256; ++k) {
      const double theta = uniform(0, 2 * M_PI), z = uniform(-1, 1), s = std::sqrt(1 - z * z);
      dGeomRaySet(ray, dReal(uniform(0, 100)), dReal(uniform(0, 100)), dReal(uniform(0, 100)),
                  dReal(s * std::cos(theta)), dReal(s * std::sin(theta)), dReal(z));
      hits.nearest = dInfinity;
      dSpaceCollide2(ray, reinterpret_cast<dGeomID>(space), &hits, &nearestHit);
    }
    rays += 256;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::printf("scene=rays10k space=%s primitives=%d rays=%ld rays_per_second=%.0f hits_per_ray=%.3f\n",
              quadtree ? "quadtree" : "hash", kPrimitives, rays, double(rays) / elapsed,
              double(hits.hits) / double(rays));
  dGeomDestroy(ray);
  dSpaceDestroy(space);
}

}  // namespace

int main() {
  dInitKYN();
  fillRockPlanes();
  const int pairs[][2] = {
      // The core pairs, for comparison.
      {dSphereClass, dSphereClass}, {dSphereClass, dBoxClass}, {dSphereClass, dPlaneClass},
      {dBoxClass, dBoxClass}, {dBoxClass, dPlaneClass}, {dCapsuleClass, dSphereClass},
      {dCapsuleClass, dBoxClass}, {dCapsuleClass, dCapsuleClass}, {dCapsuleClass, dPlaneClass},
      // Cylinders.
      {dCylinderClass, dSphereClass}, {dCylinderClass, dPlaneClass}, {dCylinderClass, dBoxClass},
      // Rays.
      {dRayClass, dSphereClass}, {dRayClass, dBoxClass}, {dRayClass, dCapsuleClass},
      {dRayClass, dCylinderClass}, {dRayClass, dPlaneClass},
      // Convex hulls: the specialised colliders.
      {dConvexClass, dConvexClass}, {dConvexClass, dBoxClass}, {dConvexClass, dCapsuleClass},
      {dSphereClass, dConvexClass},
      // The general convex collider (GJK and EPA over support mappings).
      {dCylinderClass, dCylinderClass}, {dCylinderClass, dCapsuleClass}, {dCylinderClass, dConvexClass},
  };
  for (const auto &p : pairs) timePair(p[0], p[1]);
  timeRaysInSpace(false);
  timeRaysInSpace(true);
  dCloseKYN();
  return 0;
}
