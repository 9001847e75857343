// Colliders per second against a 1024 x 1024 heightfield: spheres, boxes, capsules and convex boxes sunk a little
// into rolling terrain at random places, and the same over flat terrain.
//
//   kyn_bench_heightfield
//
// One line per shape and terrain:
//   bench=heightfield terrain=<rolling|flat> shape=<name> collisions=<n> per_second=<n> contacts_per_call=<x>
// The grid spans 1023 m with 1 m between samples (floats); every shape is about 1 m across (the capsule lying),
// its lowest point 5 cm below the sample at the low corner of its cell. Only dCollide is timed.
#include <kyn/collision.h>
#include <kyn/kyninit.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr int kSamples = 1024;
constexpr int kCalls = 200000;

dReal planes[24], points[24];
unsigned int polygons[30] = {4, 1, 3, 7, 5, 4, 0, 4, 6, 2, 4, 2, 6, 7, 3, 4, 0, 1, 5, 4, 4, 4, 5, 7, 6, 4, 0, 2, 3, 1};

void fillConvexCube(dReal half) {
  for (int axis = 0; axis < 3; axis++)
    for (int s = 0; s < 2; s++) {
      dReal *p = planes + 4 * (2 * axis + s);
      p[0] = p[1] = p[2] = 0;
      p[axis] = s ? -1 : 1;
      p[3] = half;
    }
  for (int k = 0; k < 8; k++)
    for (int axis = 0; axis < 3; axis++) points[3 * k + axis] = (k >> axis) & 1 ? half : -half;
}

void run(const char *terrain, const std::vector<float> &heights) {
  dHeightfieldDataID data = dGeomHeightfieldDataCreate();
  const dReal size = dReal(kSamples - 1);
  dGeomHeightfieldDataBuildSingle(data, heights.data(), 0, size, size, kSamples, kSamples, 1, 0, 1, 0);
  dGeomID hf = dCreateHeightfield(nullptr, data, 0);
  fillConvexCube(0.5f);
  struct Shape {
    const char *name;
    dGeomID geom;
    dReal below;  // centre above the lowest point
  } shapes[] = {{"sphere", dCreateSphere(nullptr, 0.5f), 0.5f},
                {"box", dCreateBox(nullptr, 1, 1, 1), 0.5f},
                {"capsule", dCreateCapsule(nullptr, 0.3f, 0.8f), 0.3f},
                {"convex", dCreateConvex(nullptr, planes, 6, points, 8, polygons), 0.5f}};
  for (Shape &s : shapes) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<dReal> across(-size / 2 + 2, size / 2 - 2);
    // Poses drawn before timing.
    std::vector<dReal> poses(3 * 1024);
    for (int k = 0; k < 1024; k++) {
      const dReal x = across(rng), z = across(rng);
      const int i = int(std::floor(x + size / 2)), j = int(std::floor(z + size / 2));
      const dReal h = heights[i + j * kSamples];
      poses[3 * k] = x;
      poses[3 * k + 1] = h + s.below - dReal(0.05);
      poses[3 * k + 2] = z;
    }
    dContactGeom contacts[8];
    long total = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < kCalls; c++) {
      const dReal *p = &poses[3 * (c & 1023)];
      dGeomSetPosition(s.geom, p[0], p[1], p[2]);
      total += dCollide(hf, s.geom, 8, contacts, sizeof(dContactGeom));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("bench=heightfield terrain=%s shape=%s collisions=%d per_second=%.0f contacts_per_call=%.2f\n",
                terrain, s.name, kCalls, kCalls / seconds, double(total) / kCalls);
    std::fflush(stdout);
    dGeomDestroy(s.geom);
  }
  dGeomDestroy(hf);
  dGeomHeightfieldDataDestroy(data);
}

}  // namespace

int main() {
  dInitKYN();
  std::vector<float> rolling(std::size_t(kSamples) * kSamples), flat(std::size_t(kSamples) * kSamples, 2.0f);
  for (int j = 0; j < kSamples; j++)
    for (int i = 0; i < kSamples; i++)
      rolling[i + std::size_t(j) * kSamples] =
          float(3 * std::sin(0.05 * i) * std::cos(0.07 * j) + 0.4 * std::sin(0.9 * i + 0.3 * j));
  run("rolling", rolling);
  run("flat", flat);
  dCloseKYN();
  return 0;
}
