// Fuzz target: two geoms of any classes, sizes (zero, subnormal, huge, infinite), poses (non-finite ones
// included) and collision flags, collided with dCollide in both orders.
//
// Checked on every input: the count stays within the room given and nothing is written past the records
// reported. Checked on ordinary input (finite sizes and coordinates of at most 1e4): every contact has a
// finite position, a unit normal and a finite depth that is not negative, and names the two geoms.
// A misuse report or an internal assertion ends the process, which the fuzzer records as a crash.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "fuzz_input.h"

namespace {

using kynfuzz::Input;

// Box-shaped convex arrays (full sides lx, ly, lz): six planes, eight corners, six quadrilaterals.
struct ConvexBox {
  dReal planes[24];
  dReal points[24];
  unsigned int polygons[30] = {4, 1, 3, 7, 5, 4, 0, 4, 6, 2, 4, 2, 6, 7, 3, 4, 0, 1, 5, 4, 4, 4, 5, 7, 6, 4, 0, 2, 3, 1};
  void set(dReal lx, dReal ly, dReal lz) {
    const dReal side[3] = {lx, ly, lz};
    for (int axis = 0; axis < 3; axis++)
      for (int s = 0; s < 2; s++) {
        dReal *p = planes + 4 * (2 * axis + s);
        p[0] = p[1] = p[2] = 0;
        p[axis] = s ? -1 : 1;
        p[3] = side[axis] / 2;
      }
    for (int k = 0; k < 8; k++)
      for (int axis = 0; axis < 3; axis++) points[3 * k + axis] = ((k >> axis) & 1 ? 0.5f : -0.5f) * side[axis];
  }
};

struct Made {
  dGeomID geom = nullptr;
  dGeomID carried = nullptr;  // the geom a transform carries
  int info = 0;               // a transform's info mode
  bool ordinary = true;  // finite sizes and pose within 1e4
  ConvexBox convex;      // arrays a convex geom keeps pointers to
};

dReal pick(Input &in, bool moderateOnly, bool &ordinary) {
  const dReal v = moderateOnly ? std::fabs(in.moderate()) : in.size();
  if (!(v <= 1e4f)) ordinary = false;
  return v;
}

void makeGeom(Input &in, Made &m) {
  const bool moderate = in.choice(4) != 0;  // most inputs stay ordinary so that the contact checks run
  bool &ok = m.ordinary;
  switch (in.choice(8)) {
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
      // A transform carrying a sphere or a box at an offset pose of its own.
      m.geom = dCreateGeomTransform(nullptr);
      dGeomID carried = in.choice(2) ? dCreateSphere(nullptr, pick(in, moderate, ok))
                                     : dCreateBox(nullptr, pick(in, moderate, ok), pick(in, moderate, ok),
                                                  pick(in, moderate, ok));
      dGeomSetPosition(carried, in.moderate(), in.moderate(), in.moderate());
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
      m.geom = dCreateBox(nullptr, std::fabs(lx), std::fabs(ly), std::fabs(lz));
      break;
    }
    case 2: {
      const dReal r = pick(in, moderate, ok), l = pick(in, moderate, ok);
      m.geom = dCreateCapsule(nullptr, std::fabs(r), std::fabs(l));
      break;
    }
    case 3: {
      dReal p[4];
      for (dReal &v : p) {
        v = moderate ? in.moderate() : in.real();
        if (!(std::fabs(v) <= 1e4f)) ok = false;
      }
      if (p[0] == 0 && p[1] == 0 && p[2] == 0) ok = false;  // no direction: the plane's normal is made up
      m.geom = dCreatePlane(nullptr, p[0], p[1], p[2], p[3]);
      // The offset is scaled with the normal: a tiny normal can leave it beyond every ordinary coordinate.
      dVector4 stored;
      dGeomPlaneGetParams(m.geom, stored);
      if (!kynfuzz::allWithin(stored, 4, 1e4f)) ok = false;
      return;  // not placeable
    }
    default: {
      const dReal lx = pick(in, moderate, ok), ly = pick(in, moderate, ok), lz = pick(in, moderate, ok);
      m.convex.set(std::fabs(lx), std::fabs(ly), std::fabs(lz));
      if (std::getenv("KYN_FUZZ_SHOW")) std::fprintf(stderr, "convex %g %g %g\n", lx, ly, lz);
      m.geom = dCreateConvex(nullptr, m.convex.planes, 6, m.convex.points, 8, m.convex.polygons);
      break;
    }
  }
  dReal pos[3], q[4];
  for (dReal &v : pos) {
    v = moderate ? in.moderate() : in.real();
    if (!(std::fabs(v) <= 1e4f)) ok = false;
  }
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
    if (buffer[b] != 0xA5) fail("written past the reported contacts", n);
  if (!ordinary) return;
  for (int i = 0; i < n; ++i) {
    const dContactGeom &c = *reinterpret_cast<dContactGeom *>(buffer + size_t(stride) * i);
    if (!kynfuzz::allWithin(c.pos, 3, 1e6f)) fail("position not finite", i);
    const double len = std::sqrt(double(c.normal[0]) * c.normal[0] + double(c.normal[1]) * c.normal[1] +
                                 double(c.normal[2]) * c.normal[2]);
    if (!(std::fabs(len - 1) < 1e-3)) {
    std::fprintf(stderr, "normal %g %g %g depth %g\n", c.normal[0], c.normal[1], c.normal[2], c.depth);
    fail("normal not of unit length", i);
  }
    if (!(c.depth >= 0) || !std::isfinite(c.depth)) fail("depth negative or not finite", i);
    if (c.g1 != named1 || c.g2 != named2) fail("contact names other geoms", i);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  dInitKYN2(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in(data, size);
  Made a, b;
  makeGeom(in, a);
  makeGeom(in, b);
  const int room = 1 + in.choice(16);
  const int stride = in.choice(2) ? int(sizeof(dContactGeom)) : int(sizeof(dContact));
  const bool ordinary = a.ordinary && b.ordinary;
  if (std::getenv("KYN_FUZZ_SHOW")) {
    for (const Made *m : {&a, &b}) {
      dReal aabb[6];
      dGeomGetAABB(m->geom, aabb);
      std::fprintf(stderr, "class %d ordinary %d aabb %g %g %g %g %g %g\n", dGeomGetClass(m->geom), m->ordinary,
                   aabb[0], aabb[1], aabb[2], aabb[3], aabb[4], aabb[5]);
      if (dGeomGetClass(m->geom) == dPlaneClass) {
        dVector4 p;
        dGeomPlaneGetParams(m->geom, p);
        std::fprintf(stderr, "plane %.9g %.9g %.9g %.9g\n", p[0], p[1], p[2], p[3]);
      } else {
        const dReal *R = dGeomGetRotation(m->geom), *x = dGeomGetPosition(m->geom);
        std::fprintf(stderr, "pos %.9g %.9g %.9g R %.9g %.9g %.9g / %.9g %.9g %.9g / %.9g %.9g %.9g\n", x[0], x[1], x[2], R[0], R[1], R[2], R[4], R[5], R[6], R[8], R[9], R[10]);
      }
      if (dGeomGetClass(m->geom) == dBoxClass) {
        dVector3 l;
        dGeomBoxGetLengths(m->geom, l);
        std::fprintf(stderr, "box %.9g %.9g %.9g\n", l[0], l[1], l[2]);
      }
    }
  }
  collideAndCheck(a, b, ordinary, room, 0, stride);
  collideAndCheck(b, a, ordinary, room, 0, stride);
  dGeomDestroy(a.geom);
  dGeomDestroy(b.geom);
  return 0;
}
