// Fuzz target: two geoms of any classes (primitives, rays, transforms, convex hulls, triangle meshes and
// heightfields), sizes (zero, subnormal, huge, infinite), poses (non-finite ones included) and collision
// flags, collided with dCollide in both orders.
//
// Checked on every input: the count stays within the room given and nothing is written past the records
// reported. Checked on ordinary input (finite sizes and coordinates of at most 1e4): every contact has a
// finite position, a unit normal and a finite depth that is not negative, and names the two geoms; against a
// plane, and between two spheres, the normal points from the second geom to the first.
// A misuse report or an internal assertion ends the process, which the fuzzer records as a crash.

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <utility>

#include "fuzz_input.h"

namespace {

using kynfuzz::ConvexBox;
using kynfuzz::Input;

bool show = false;  // KYN_FUZZ_SHOW set: the decoded geoms and their contacts are printed

// A convex hull of a few decoded points, found by brute force: every plane through three of the points that
// has all the others on one side is a face, its polygon the points on that plane ordered counter-clockwise
// seen from outside. Coplanar, coincident and flat point sets give the degenerate hulls a host may hand over
// (faces of more than three points, repeated vertices, a flat hull whose two faces coincide).
struct ConvexHull {
  static constexpr int kMaxPoints = 8;
  static constexpr int kMaxFaces = 56;  // one per triple of points
  dReal planes[4 * kMaxFaces];
  dReal points[3 * kMaxPoints];
  unsigned int polygons[kMaxFaces * (kMaxPoints + 1)];
  unsigned int planeCount = 0, pointCount = 0;

  // Fills the arrays from n points (3 values each); false when the points span no face.
  bool build(const double *p, int n) {
    double centre[3] = {0, 0, 0};
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) centre[k] += p[3 * i + k] / n;
    double q[3 * kMaxPoints];
    double scale = 0;
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) {
        q[3 * i + k] = p[3 * i + k] - centre[k];
        scale = std::fmax(scale, std::fabs(q[3 * i + k]));
      }
    if (!(scale > 0) || !std::isfinite(scale)) return false;
    const double eps = 1e-6 * scale;
    pointCount = unsigned(n);
    for (int i = 0; i < 3 * n; ++i) points[i] = dReal(q[i]);
    unsigned seen[kMaxFaces];
    unsigned at = 0;
    planeCount = 0;
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j)
        for (int k = j + 1; k < n; ++k) {
          const double *a = q + 3 * i, *b = q + 3 * j, *c = q + 3 * k;
          const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
          double nrm[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
          const double len = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
          if (!(len > 1e-9 * scale * scale)) continue;
          for (double &x : nrm) x /= len;
          const double d = nrm[0] * a[0] + nrm[1] * a[1] + nrm[2] * a[2];
          bool below = true, above = true;
          unsigned mask = 0;
          for (int m = 0; m < n; ++m) {
            const double s = nrm[0] * q[3 * m] + nrm[1] * q[3 * m + 1] + nrm[2] * q[3 * m + 2] - d;
            if (s > eps) below = false;
            if (s < -eps) above = false;
            if (std::fabs(s) <= eps) mask |= 1u << m;
          }
          for (int side = 0; side < 2; ++side) {
            if (!(side ? above : below)) continue;
            const double sign = side ? -1 : 1;
            const unsigned key = mask | (side ? 1u << 16 : 0);
            // A flat hull has one plane seen from both sides: each side is a face of its own.
            bool known = false;
            for (unsigned f = 0; f < planeCount && !known; ++f) known = seen[f] == key;
            if (known || planeCount == kMaxFaces) continue;
            // The face's points ordered by angle about their centre, counter-clockwise about the normal.
            const double out[3] = {sign * nrm[0], sign * nrm[1], sign * nrm[2]};
            double mid[3] = {0, 0, 0};
            int members[kMaxPoints], count = 0;
            for (int m = 0; m < n; ++m)
              if (mask & (1u << m)) members[count++] = m;
            for (int m = 0; m < count; ++m)
              for (int x = 0; x < 3; ++x) mid[x] += q[3 * members[m] + x] / count;
            const double e1[3] = {u[0] / std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]),
                                  u[1] / std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]),
                                  u[2] / std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2])};
            const double e2[3] = {out[1] * e1[2] - out[2] * e1[1], out[2] * e1[0] - out[0] * e1[2],
                                  out[0] * e1[1] - out[1] * e1[0]};
            double angle[kMaxPoints];
            for (int m = 0; m < count; ++m) {
              const double *r = q + 3 * members[m];
              const double w[3] = {r[0] - mid[0], r[1] - mid[1], r[2] - mid[2]};
              angle[m] = std::atan2(w[0] * e2[0] + w[1] * e2[1] + w[2] * e2[2], w[0] * e1[0] + w[1] * e1[1] + w[2] * e1[2]);
            }
            for (int m = 1; m < count; ++m)
              for (int t = m; t > 0 && angle[t] < angle[t - 1]; --t) {
                std::swap(angle[t], angle[t - 1]);
                std::swap(members[t], members[t - 1]);
              }
            seen[planeCount] = key;
            dReal *pl = planes + 4 * planeCount++;
            for (int x = 0; x < 3; ++x) pl[x] = dReal(out[x]);
            pl[3] = dReal(sign * d);
            polygons[at++] = unsigned(count);
            for (int m = 0; m < count; ++m) polygons[at++] = unsigned(members[m]);
          }
        }
    return planeCount > 0;
  }
};

// Small fixed meshes, in their own frame: a closed tetrahedron, a closed cube, a floor of two triangles and a
// floor of eight triangles with a raised middle vertex (convex and concave edges).
struct FixedMesh {
  const float *vertices;
  int vertexCount;
  const dTriIndex *indices;
  int indexCount;
};
const float kTetraV[] = {-0.5f, -0.5f, -0.5f, 1, -0.5f, -0.5f, -0.5f, 1, -0.5f, -0.5f, -0.5f, 1};
const dTriIndex kTetraI[] = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
const float kCubeV[] = {-0.5f, -0.5f, -0.5f, 0.5f, -0.5f, -0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f,
                        -0.5f, -0.5f, 0.5f,  0.5f, -0.5f, 0.5f,  -0.5f, 0.5f, 0.5f,  0.5f, 0.5f, 0.5f};
const dTriIndex kCubeI[] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                            2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
const float kQuadV[] = {-2, -2, 0, 2, -2, 0, 2, 2, 0, -2, 2, 0};
const dTriIndex kQuadI[] = {0, 1, 2, 0, 2, 3};
const float kBumpV[] = {-1, -1, 0, 0, -1, 0, 1, -1, 0, -1, 0, 0, 0, 0, 0.5f, 1, 0, 0, -1, 1, 0, 0, 1, 0, 1, 1, 0};
const dTriIndex kBumpI[] = {0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4, 3, 4, 7, 3, 7, 6, 4, 5, 8, 4, 8, 7};
const FixedMesh kMeshes[] = {{kTetraV, 4, kTetraI, 12}, {kCubeV, 8, kCubeI, 36}, {kQuadV, 4, kQuadI, 6},
                             {kBumpV, 9, kBumpI, 24}};

// Raw height of a callback heightfield: the decoded samples, row-major.
struct HeightGrid {
  dReal samples[25];
  int width = 2;
};
dReal gridHeight(void *data, int x, int z) {
  const HeightGrid *g = static_cast<const HeightGrid *>(data);
  return g->samples[x + z * g->width];
}

struct Made {
  dGeomID geom = nullptr;
  dGeomID carried = nullptr;  // the geom a transform carries
  int info = 0;               // a transform's info mode
  bool ordinary = true;       // finite sizes and pose within 1e4
  bool placed = true;         // has a pose of its own (not a plane, not a world-framed heightfield)
  double cell = 0;            // a wrapping heightfield's shorter cell side (0: none)
  ConvexBox convex;           // arrays a convex geom keeps pointers to
  ConvexHull hull;
  dTriMeshDataID mesh = nullptr;
  float meshVertices[3 * 8];
  double meshVerticesDouble[3 * 8];
  dTriIndex meshIndices[3 * 8];
  dHeightfieldDataID field = nullptr;
  HeightGrid grid;
  unsigned char bytes[25];
  short shorts[25];
  float floats[25];
  double doubles[25];

  ~Made() {
    if (geom) dGeomDestroy(geom);
    if (mesh) dGeomTriMeshDataDestroy(mesh);
    if (field) dGeomHeightfieldDataDestroy(field);
  }
};

dReal pick(Input &in, bool moderateOnly, bool &ordinary) {
  const dReal v = moderateOnly ? std::fabs(in.moderate()) : in.size();
  if (!(v <= 1e4f)) ordinary = false;
  return v;
}

// A coordinate: moderate, or (off the ordinary path) anything.
dReal coordinate(Input &in, bool moderateOnly, bool &ordinary) {
  const dReal v = moderateOnly ? in.moderate() : in.real();
  if (!(std::fabs(v) <= 1e4f)) ordinary = false;
  return v;
}

void makeConvexHull(Input &in, Made &m, bool moderate) {
  bool &ok = m.ordinary;
  const int n = 3 + in.choice(6);
  const dReal scale = in.choice(4) ? 1 : pick(in, moderate, ok);
  double p[3 * ConvexHull::kMaxPoints];
  for (int i = 0; i < 3 * n; ++i) {
    p[i] = double(coordinate(in, moderate, ok)) * scale;
    if (!(std::fabs(p[i]) <= 1e4)) ok = false;  // the scaled point too must be an ordinary coordinate
  }
  if (show) {
    std::fprintf(stderr, "hull of %d points, scale %g:", n, scale);
    for (int i = 0; i < 3 * n; ++i) std::fprintf(stderr, " %.9g", p[i]);
    std::fprintf(stderr, "\n");
  }
  if (m.hull.build(p, n)) {
    m.geom = dCreateConvex(nullptr, m.hull.planes, m.hull.planeCount, m.hull.points, m.hull.pointCount,
                           m.hull.polygons);
  } else {
    m.convex.set(0, 0, 0);  // the points span no face: a convex collapsed to its centre
    m.geom = dCreateConvex(nullptr, m.convex.planes, 6, m.convex.points, 8, m.convex.polygons);
  }
}

void makeTriMesh(Input &in, Made &m, bool moderate) {
  bool &ok = m.ordinary;
  m.mesh = dGeomTriMeshDataCreate();
  const int which = in.choice(6);
  if (which < 4) {
    const FixedMesh &f = kMeshes[which];
    dGeomTriMeshDataBuildSingle(m.mesh, f.vertices, 3 * sizeof(float), f.vertexCount, f.indices, f.indexCount,
                                3 * sizeof(dTriIndex));
  } else {
    // A decoded mesh: a few vertices, triangles naming any of them (repeated and collinear ones included).
    const int vertices = 3 + in.choice(6), triangles = 1 + in.choice(8);
    for (int i = 0; i < 3 * vertices; ++i) {
      m.meshVertices[i] = coordinate(in, moderate, ok);
      m.meshVerticesDouble[i] = m.meshVertices[i];
    }
    for (int i = 0; i < 3 * triangles; ++i) m.meshIndices[i] = dTriIndex(in.choice(vertices));
    if (which == 4)
      dGeomTriMeshDataBuildSingle(m.mesh, m.meshVertices, 3 * sizeof(float), vertices, m.meshIndices,
                                  3 * triangles, 3 * sizeof(dTriIndex));
    else
      dGeomTriMeshDataBuildDouble(m.mesh, m.meshVerticesDouble, 3 * sizeof(double), vertices, m.meshIndices,
                                  3 * triangles, 3 * sizeof(dTriIndex));
  }
  if (in.choice(2)) dGeomTriMeshDataPreprocess(m.mesh);
  m.geom = dCreateTriMesh(nullptr, m.mesh, nullptr, nullptr, nullptr);
  const int tc = in.choice(4);
  if (tc & 1) dGeomTriMeshEnableTC(m.geom, dSphereClass, 1);
  if (tc & 2) dGeomTriMeshEnableTC(m.geom, dBoxClass, 1);
}

void makeHeightfield(Input &in, Made &m, bool moderate) {
  bool &ok = m.ordinary;
  m.field = dGeomHeightfieldDataCreate();
  const int ws = 2 + in.choice(4), ds = 2 + in.choice(4), form = in.choice(5);
  // The extent must be positive (a grid without area is refused): zero becomes the smallest float. Cells are
  // at least a quarter long unless they are vanishingly small: a wrapping grid of fine cells under a geom of
  // a few metres is a zone of up to a million vertices, slow to fuzz and no different from a smaller one,
  // while cells of 1e-5 and less make zones beyond the bound the collider refuses, or tiny ones.
  dReal width = pick(in, moderate, ok), depth = pick(in, moderate, ok);
  if (moderate || width > 1e-5f) width = std::fmax(width, 0.25f * (ws - 1));
  if (moderate || depth > 1e-5f) depth = std::fmax(depth, 0.25f * (ds - 1));
  if (!(width > 0)) width = std::numeric_limits<dReal>::denorm_min();
  if (!(depth > 0)) depth = std::numeric_limits<dReal>::denorm_min();
  const dReal scale = in.choice(2) ? 1 : coordinate(in, moderate, ok);
  const dReal offset = in.choice(2) ? 0 : coordinate(in, moderate, ok);
  const dReal thickness = pick(in, moderate, ok);
  const int wrap = in.choice(2), copy = in.choice(2);
  m.grid.width = ws;
  if (wrap) m.cell = std::fmin(double(width) / (ws - 1), double(depth) / (ds - 1));
  for (int i = 0; i < ws * ds; ++i) {
    const dReal h = coordinate(in, moderate, ok);
    m.grid.samples[i] = h;
    // The integer forms take the same value in 1/32 steps, clamped to their range.
    const float raw = std::isnan(h) ? 0.0f : std::fmax(-32768.0f, std::fmin(32767.0f, h * 32));
    m.bytes[i] = static_cast<unsigned char>(int(raw) & 255);
    m.shorts[i] = static_cast<short>(raw);
    m.floats[i] = h;
    m.doubles[i] = h;
  }
  // The heights a grid stands for are its raw samples scaled and offset: ordinary only when those stay
  // within ordinary coordinates too.
  double highest = 0;
  for (int i = 0; i < ws * ds; ++i) {
    const double raw = form == 1 ? m.bytes[i] : form == 2 ? m.shorts[i] : m.floats[i];
    highest = std::fmax(highest, std::fabs(raw));
  }
  if (!(highest * std::fabs(scale) + std::fabs(offset) + thickness <= 1e4)) ok = false;
  if (show)
    std::fprintf(stderr, "heightfield form %d samples %d x %d size %g x %g scale %g offset %g thickness %g wrap %d\n",
                 form, ws, ds, width, depth, scale, offset, thickness, wrap);
  switch (form) {
    case 0:
      dGeomHeightfieldDataBuildCallback(m.field, &m.grid, gridHeight, width, depth, ws, ds, scale, offset,
                                        thickness, wrap);
      break;
    case 1:
      dGeomHeightfieldDataBuildByte(m.field, m.bytes, copy, width, depth, ws, ds, scale, offset, thickness, wrap);
      break;
    case 2:
      dGeomHeightfieldDataBuildShort(m.field, m.shorts, copy, width, depth, ws, ds, scale, offset, thickness, wrap);
      break;
    case 3:
      dGeomHeightfieldDataBuildSingle(m.field, m.floats, copy, width, depth, ws, ds, scale, offset, thickness, wrap);
      break;
    default:
      dGeomHeightfieldDataBuildDouble(m.field, m.doubles, copy, width, depth, ws, ds, scale, offset, thickness,
                                      wrap);
      break;
  }
  if (in.choice(4) == 0) dGeomHeightfieldDataSetBounds(m.field, coordinate(in, moderate, ok), coordinate(in, moderate, ok));
  const int placeable = in.choice(2);
  m.geom = dCreateHeightfield(nullptr, m.field, placeable);
  m.placed = placeable != 0;
}

void makeGeom(Input &in, Made &m) {
  const bool moderate = in.choice(4) != 0;  // most inputs stay ordinary so that the contact checks run
  bool &ok = m.ordinary;
  switch (in.choice(11)) {
    case 5: {
      const dReal r = pick(in, moderate, ok), l = pick(in, moderate, ok);
      m.geom = dCreateCylinder(nullptr, r, l);
      break;
    }
    case 6: {
      m.geom = dCreateRay(nullptr, pick(in, moderate, ok));
      dReal d[3];
      for (dReal &v : d) v = moderate ? in.moderate() : in.real();
      // A ray without a direction is refused as an internal error of the normalisation: not fuzzed.
      const dReal dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      if (!(dd > 1e-6f && dd < 1e30f)) {
        d[0] = d[1] = 0;
        d[2] = 1;
      }
      dGeomRaySet(m.geom, in.moderate(), in.moderate(), in.moderate(), d[0], d[1], d[2]);
      dGeomRaySetParams(m.geom, in.choice(2), in.choice(2));
      dGeomRaySetClosestHit(m.geom, in.choice(2));
      return;  // its start and direction are its pose
    }
    case 7: {
      // A transform carrying a sphere, a box, a capsule or a cylinder at an offset pose of its own.
      m.geom = dCreateGeomTransform(nullptr);
      dGeomID carried = nullptr;
      switch (in.choice(4)) {
        case 0:
          carried = dCreateSphere(nullptr, pick(in, moderate, ok));
          break;
        case 1: {
          const dReal lx = pick(in, moderate, ok), ly = pick(in, moderate, ok), lz = pick(in, moderate, ok);
          carried = dCreateBox(nullptr, lx, ly, lz);
          break;
        }
        case 2: {
          const dReal r = pick(in, moderate, ok), l = pick(in, moderate, ok);
          carried = dCreateCapsule(nullptr, r, l);
          break;
        }
        default: {
          const dReal r = pick(in, moderate, ok), l = pick(in, moderate, ok);
          carried = dCreateCylinder(nullptr, r, l);
          break;
        }
      }
      dGeomSetPosition(carried, in.moderate(), in.moderate(), in.moderate());
      if (show) std::fprintf(stderr, "transform carries class %d\n", dGeomGetClass(carried));
      dGeomTransformSetGeom(m.geom, carried);
      dGeomTransformSetCleanup(m.geom, 1);
      m.carried = carried;
      m.info = in.choice(2);
      dGeomTransformSetInfo(m.geom, m.info);
      break;
    }
    case 0:
      m.geom = dCreateSphere(nullptr, pick(in, moderate, ok));
      break;
    case 1: {
      const dReal lx = pick(in, moderate, ok), ly = pick(in, moderate, ok), lz = pick(in, moderate, ok);
      m.geom = dCreateBox(nullptr, lx, ly, lz);
      break;
    }
    case 2: {
      const dReal r = pick(in, moderate, ok), l = pick(in, moderate, ok);
      m.geom = dCreateCapsule(nullptr, r, l);
      break;
    }
    case 3: {
      dReal p[4];
      for (dReal &v : p) v = coordinate(in, moderate, ok);
      if (p[0] == 0 && p[1] == 0 && p[2] == 0) ok = false;  // no direction: the plane's normal is made up
      m.geom = dCreatePlane(nullptr, p[0], p[1], p[2], p[3]);
      // The offset is scaled with the normal: a tiny normal can leave it beyond every ordinary coordinate.
      dVector4 stored;
      dGeomPlaneGetParams(m.geom, stored);
      if (!kynfuzz::allWithin(stored, 4, 1e4f)) ok = false;
      m.placed = false;
      return;  // not placeable
    }
    case 8:
      makeConvexHull(in, m, moderate);
      break;
    case 9:
      makeTriMesh(in, m, moderate);
      break;
    case 10:
      makeHeightfield(in, m, moderate);
      if (!m.placed) return;  // in the world's frame
      break;
    default: {
      const dReal lx = pick(in, moderate, ok), ly = pick(in, moderate, ok), lz = pick(in, moderate, ok);
      m.convex.set(lx, ly, lz);
      m.geom = dCreateConvex(nullptr, m.convex.planes, 6, m.convex.points, 8, m.convex.polygons);
      break;
    }
  }
  dReal pos[3], q[4];
  for (dReal &v : pos) v = coordinate(in, moderate, ok);
  for (dReal &v : q) v = moderate ? in.moderate() : in.real();
  dGeomSetPosition(m.geom, pos[0], pos[1], pos[2]);
  // A rotation is given as a unit quaternion; anything else is not an ordinary pose.
  const dReal qq = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  if (qq > 1e-6f && qq < 1e30f) {
    const dReal inv = 1 / std::sqrt(qq);
    for (dReal &v : q) v *= inv;
    dGeomSetQuaternion(m.geom, q);
  } else if (!moderate) {
    dGeomSetQuaternion(m.geom, q);  // zero, huge or not finite: the library makes what it can of it
    ok = false;
  }
}

[[noreturn]] void fail(const char *what, int i) {
  std::fprintf(stderr, "invariant broken: %s (contact %d)\n", what, i);
  std::abort();
}

// The direction every contact normal of o1 against o2 must have, where the geometry fixes it: a plane's
// normal (pointing away from the plane towards the other geom), or the line between two spheres' centres.
bool expectedNormal(const Made &a, const Made &b, dReal out[3]) {
  const int ca = dGeomGetClass(a.geom), cb = dGeomGetClass(b.geom);
  if (ca == dRayClass || cb == dRayClass) return false;  // a ray reports the surface normal facing its start
  if (ca == dPlaneClass || cb == dPlaneClass) {
    if (ca == cb) return false;
    dVector4 p;
    dGeomPlaneGetParams(ca == dPlaneClass ? a.geom : b.geom, p);
    const dReal sign = cb == dPlaneClass ? 1 : -1;  // from the second geom to the first
    for (int k = 0; k < 3; ++k) out[k] = sign * p[k];
    return true;
  }
  if (ca == dSphereClass && cb == dSphereClass) {
    const dReal *p1 = dGeomGetPosition(a.geom), *p2 = dGeomGetPosition(b.geom);
    const dReal d[3] = {p1[0] - p2[0], p1[1] - p2[1], p1[2] - p2[2]};
    const dReal len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(len > 1e-3f)) return false;  // concentric: any direction will do
    for (int k = 0; k < 3; ++k) out[k] = d[k] / len;
    return true;
  }
  return false;
}

void collideAndCheck(const Made &a, const Made &b, bool ordinary, int room, int extraFlags, int stride) {
  dGeomID o1 = a.geom, o2 = b.geom;
  // A transform names itself in its contacts with its info mode on, the geom it carries without it.
  dGeomID named1 = a.carried && !a.info ? a.carried : o1, named2 = b.carried && !b.info ? b.carried : o2;
  constexpr int kGuard = 2;
  const size_t bytes = size_t(stride) * (room + kGuard);
  unsigned char buffer[sizeof(dContact) * (16 + kGuard)];
  std::memset(buffer, 0xA5, bytes);
  dContactGeom *contacts = reinterpret_cast<dContactGeom *>(buffer);
  const int n = dCollide(o1, o2, room | extraFlags, contacts, stride);
  if (n < 0 || n > room) fail("count outside the room", n);
  for (size_t b = size_t(stride) * n; b < bytes; ++b)
    if (buffer[b] != 0xA5) {
      if (show) std::fprintf(stderr, "room %d stride %d byte %zu changed\n", room, stride, b);
      fail("written past the reported contacts", n);
    }
  if (!ordinary) return;
  dReal expected[3];
  const bool directed = expectedNormal(a, b, expected);
  for (int i = 0; i < n; ++i) {
    const dContactGeom &c = *reinterpret_cast<dContactGeom *>(buffer + size_t(stride) * i);
    if (show) std::fprintf(stderr, "contact %d pos %g %g %g normal %g %g %g depth %g\n", i, c.pos[0], c.pos[1],
                           c.pos[2], c.normal[0], c.normal[1], c.normal[2], c.depth);
    if (!kynfuzz::allWithin(c.pos, 3, 1e6f)) fail("position not finite", i);
    const double len = std::sqrt(double(c.normal[0]) * c.normal[0] + double(c.normal[1]) * c.normal[1] +
                                 double(c.normal[2]) * c.normal[2]);
    if (!(std::fabs(len - 1) < 1e-3)) fail("normal not of unit length", i);
    if (!(c.depth >= 0) || !std::isfinite(c.depth)) fail("depth negative or not finite", i);
    if (c.g1 != named1 || c.g2 != named2) fail("contact names other geoms", i);
    if (directed && !(c.normal[0] * expected[0] + c.normal[1] * expected[1] + c.normal[2] * expected[2] > 0.999f))
      fail("normal not from the second geom to the first", i);
  }
}

void ignoreMessage(int, const char *, va_list) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  dInitKYN2(0);
  dSetMessageHandler(ignoreMessage);  // warnings about the host's data (a clockwise face) are expected here
  show = std::getenv("KYN_FUZZ_SHOW") != nullptr;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in(data, size);
  Made a, b;
  makeGeom(in, a);
  makeGeom(in, b);
  const int room = 1 + in.choice(16);
  const int stride = in.choice(2) ? int(sizeof(dContactGeom)) : int(sizeof(dContact));
  const int flags = in.choice(4) == 0 ? int(CONTACTS_UNIMPORTANT) : 0;
  const bool ordinary = a.ordinary && b.ordinary;
  if (show) {
    for (const Made *m : {&a, &b}) {
      dReal aabb[6];
      dGeomGetAABB(m->geom, aabb);
      std::fprintf(stderr, "class %d ordinary %d aabb %g %g %g %g %g %g\n", dGeomGetClass(m->geom), m->ordinary,
                   aabb[0], aabb[1], aabb[2], aabb[3], aabb[4], aabb[5]);
      if (!m->placed) {
        if (dGeomGetClass(m->geom) != dPlaneClass) continue;
        dVector4 p;
        dGeomPlaneGetParams(m->geom, p);
        std::fprintf(stderr, "plane %.9g %.9g %.9g %.9g\n", p[0], p[1], p[2], p[3]);
      } else {
        const dReal *R = dGeomGetRotation(m->geom), *x = dGeomGetPosition(m->geom);
        std::fprintf(stderr, "pos %.9g %.9g %.9g R %.9g %.9g %.9g / %.9g %.9g %.9g / %.9g %.9g %.9g\n", x[0], x[1],
                     x[2], R[0], R[1], R[2], R[4], R[5], R[6], R[8], R[9], R[10]);
      }
    }
  }
  // A wrapping heightfield meets a geom over every cell under it: a zone of more than 16k vertices (short of
  // the collider's bound, beyond which it gives nothing) costs up to seconds here and is no different from a
  // smaller one, so those pairs are not collided. The zone is estimated from the other geom's box.
  for (const Made *m : {&a, &b}) {
    if (!(m->cell > 0)) continue;
    dReal box[6];
    dGeomGetAABB((m == &a ? b : a).geom, box);
    double side[3] = {double(box[1]) - box[0], double(box[3]) - box[2], double(box[5]) - box[4]};
    std::sort(side, side + 3);
    // The zone spans two of the sides, whichever the grid's frame meets: skipped when even the two longest
    // give more than 16k vertices while the two shortest stay within about the bound.
    const double longest = (side[2] / m->cell + 2) * (side[1] / m->cell + 2);
    const double shortest = (side[1] / m->cell + 2) * (side[0] / m->cell + 2);
    if (longest > 16384 && shortest < 4.0 * (1 << 20)) return 0;
  }
  collideAndCheck(a, b, ordinary, room, flags, stride);
  collideAndCheck(b, a, ordinary, room, flags, stride);
  return 0;
}
