// Soak run: a mixed world of a few hundred bodies stepped for a long time, with bodies created and destroyed
// as it runs, checked as it goes.
//
//   kyn_bench_soak [STEPS [SEED]]      STEPS defaults to 1000000
//
// The world: spheres, boxes, capsules and cylinders on a ground plane, in a hash space holding a simple
// space, a sweep-and-prune space and a quadtree space; hinged chains, a ring of ball joints (a loop),
// sliders and universal joints; auto-disable on, so bodies fall asleep and are woken by new arrivals. Every
// thousand steps five loose bodies are destroyed and five new ones dropped in.
//
// Checked: every pose and velocity stays finite, no body centre sinks below the ground, the energy of the
// world (kinetic plus potential) never rises above what it had after the last arrivals (a passive world
// gains nothing), and at the end every block obtained through the memory hooks has been returned with its
// size. Prints one line: steps per second, the peak energy ratio, the lowest centre height, blocks leaked.

#include <kyn/kyn.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <vector>

namespace {

// ---- the memory ledger ------------------------------------------------------------------------------------

std::map<void *, size_t> *g_live = nullptr;
long g_faults = 0;

void *ledgerAlloc(size_t size) {
  void *p = std::malloc(size ? size : 1);
  (*g_live)[p] = size;
  return p;
}
void *ledgerRealloc(void *ptr, size_t oldsize, size_t newsize) {
  if (ptr) {
    auto it = g_live->find(ptr);
    if (it == g_live->end() || it->second != oldsize) ++g_faults;
    if (it != g_live->end()) g_live->erase(it);
  }
  void *p = std::realloc(ptr, newsize ? newsize : 1);
  (*g_live)[p] = newsize;
  return p;
}
void ledgerFree(void *ptr, size_t size) {
  if (!ptr) return;
  auto it = g_live->find(ptr);
  if (it == g_live->end() || it->second != size) {
    ++g_faults;
    if (it == g_live->end()) return;
  }
  g_live->erase(it);
  std::free(ptr);
}

// ---- the world ----------------------------------------------------------------------------------------

constexpr dReal kG = 9.81f;

struct Soak {
  dWorldID world;
  dSpaceID top, simple, sap, quad;
  dJointGroupID contacts;
  std::vector<dBodyID> loose;   // bodies without joints, which may be destroyed
  std::vector<dBodyID> all;     // every body, jointed ones included

  Soak() {
    world = dWorldCreate();
    dWorldSetGravity(world, 0, 0, -kG);
    dWorldSetCFM(world, 1e-5f);
    dWorldSetERP(world, 0.2f);
    dWorldSetContactSurfaceLayer(world, 0.001f);
    dWorldSetQuickStepNumIterations(world, 20);
    dWorldSetAutoDisableFlag(world, 1);
    top = dHashSpaceCreate(nullptr);
    simple = dSimpleSpaceCreate(top);
    sap = dSweepAndPruneSpaceCreate(top, dSAP_AXES_XYZ);
    const dVector3 centre = {0, 0, 0, 0}, extents = {40, 40, 40, 0};
    quad = dQuadTreeSpaceCreate(top, centre, extents, 5);
    contacts = dJointGroupCreate(0);
    dCreatePlane(top, 0, 0, 1, 0);
  }
  ~Soak() {
    dJointGroupDestroy(contacts);
    dSpaceDestroy(top);  // cleanup on: the spaces inside and every geom go with it
    dWorldDestroy(world);
  }

  dSpaceID spaceFor(int i) {
    dSpaceID spaces[4] = {top, simple, sap, quad};
    return spaces[i % 4];
  }

  dBodyID addBody(int kind, dReal x, dReal y, dReal z) {
    dBodyID b = dBodyCreate(world);
    dMass m;
    dGeomID g;
    dSpaceID space = spaceFor(int(all.size()));
    switch (kind % 4) {
      case 0:
        dMassSetSphereTotal(&m, 1, 0.3f);
        g = dCreateSphere(space, 0.3f);
        break;
      case 1:
        dMassSetBoxTotal(&m, 1, 0.5f, 0.4f, 0.3f);
        g = dCreateBox(space, 0.5f, 0.4f, 0.3f);
        break;
      case 2:
        dMassSetCapsuleTotal(&m, 1, 3, 0.15f, 0.5f);
        g = dCreateCapsule(space, 0.15f, 0.5f);
        break;
      default:
        dMassSetCylinderTotal(&m, 1, 3, 0.25f, 0.4f);
        g = dCreateCylinder(space, 0.25f, 0.4f);
        break;
    }
    dBodySetMass(b, &m);
    dGeomSetBody(g, b);
    dBodySetPosition(b, x, y, z);
    all.push_back(b);
    return b;
  }

  void destroyBody(dBodyID b) {
    for (dGeomID g = dBodyGetFirstGeom(b); g; g = dBodyGetFirstGeom(b)) dGeomDestroy(g);
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i] == b) {
        all[i] = all.back();
        all.pop_back();
        break;
      }
    dBodyDestroy(b);
  }

  void build() {
    dRandSetSeed(1);
    // Loose bodies in a loose grid.
    for (int i = 0; i < 240; ++i) loose.push_back(addBody(i, (i % 16) * 1.2f - 9, ((i / 16) % 15) * 1.2f - 9, 0.5f + (i / 240.f) * 3));
    // Hinged chains hanging from the world.
    for (int c = 0; c < 4; ++c) {
      dBodyID previous = nullptr;
      for (int k = 0; k < 6; ++k) {
        dBodyID b = addBody(1, 12 + 0.6f * k, -6 + 4 * c, 6);
        dJointID j = dJointCreateHinge(world, nullptr);
        dJointAttach(j, b, previous);
        dJointSetHingeAnchor(j, 12 + 0.6f * k - 0.3f, -6 + 4 * c, 6);
        dJointSetHingeAxis(j, 0, 1, 0);
        previous = b;
      }
    }
    // A ring of ball joints: a loop in the graph of joints.
    dBodyID ring[6];
    for (int k = 0; k < 6; ++k) {
      const dReal a = dReal(k * 2 * M_PI / 6);
      ring[k] = addBody(0, -14 + 1.5f * std::cos(a), 1.5f * std::sin(a), 1);
    }
    for (int k = 0; k < 6; ++k) {
      dJointID j = dJointCreateBall(world, nullptr);
      dJointAttach(j, ring[k], ring[(k + 1) % 6]);
      const dReal *p = dBodyGetPosition(ring[k]), *q = dBodyGetPosition(ring[(k + 1) % 6]);
      dJointSetBallAnchor(j, (p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2);
    }
    // Sliders and universal joints between pairs.
    for (int k = 0; k < 4; ++k) {
      dBodyID a = addBody(1, -14, -8 + 3 * k, 0.5f), b = addBody(3, -13, -8 + 3 * k, 0.5f);
      dJointID s = dJointCreateSlider(world, nullptr);
      dJointAttach(s, a, b);
      dJointSetSliderAxis(s, 1, 0, 0);
      dJointSetSliderParam(s, dParamLoStop, -0.5f);
      dJointSetSliderParam(s, dParamHiStop, 0.5f);
      dBodyID c = addBody(2, -14, 8 + 2 * k, 3), d = addBody(2, -14, 8 + 2 * k, 2);
      dJointID u = dJointCreateUniversal(world, nullptr);
      dJointAttach(u, c, d);
      dJointSetUniversalAnchor(u, -14, 8 + 2 * k, 2.5f);
      dJointSetUniversalAxis1(u, 1, 0, 0);
      dJointSetUniversalAxis2(u, 0, 1, 0);
    }
  }

  static void nearCallback(void *data, dGeomID o1, dGeomID o2) {
    Soak *s = static_cast<Soak *>(data);
    if (dGeomIsSpace(o1) || dGeomIsSpace(o2)) {
      // A space against a geom or another space: the pairs across them (those inside each space are
      // collided once per step in step()).
      dSpaceCollide2(o1, o2, data, &Soak::nearCallback);
      return;
    }
    dBodyID b1 = dGeomGetBody(o1), b2 = dGeomGetBody(o2);
    if (b1 && b2 && dAreConnectedExcluding(b1, b2, dJointTypeContact)) return;
    dContact c[4];
    const int n = dCollide(o1, o2, 4, &c[0].geom, sizeof(dContact));
    for (int i = 0; i < n; ++i) {
      std::memset(&c[i].surface, 0, sizeof c[i].surface);
      c[i].surface.mode = dContactApprox1;
      c[i].surface.mu = 0.6f;
      dJointAttach(dJointCreateContact(s->world, s->contacts, &c[i]), b1, b2);
    }
  }

  void step() {
    dSpaceCollide(top, this, &Soak::nearCallback);
    for (dSpaceID inner : {simple, sap, quad}) dSpaceCollide(inner, this, &Soak::nearCallback);
    dWorldQuickStep(world, 1 / 60.f);
    dJointGroupEmpty(contacts);
  }

  // Kinetic plus potential energy (J), the ground as the zero of height.
  double energy() const {
    double e = 0;
    for (dBodyID b : all) {
      dMass m;
      dBodyGetMass(b, &m);
      const dReal *v = dBodyGetLinearVel(b), *w = dBodyGetAngularVel(b), *p = dBodyGetPosition(b),
                  *R = dBodyGetRotation(b);
      double wb[3];
      for (int i = 0; i < 3; ++i) wb[i] = R[i] * w[0] + R[4 + i] * w[1] + R[8 + i] * w[2];
      double rot = 0;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rot += wb[i] * m.I[4 * i + j] * wb[j];
      e += 0.5 * m.mass * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) + 0.5 * rot + m.mass * kG * p[2];
    }
    return e;
  }
};

bool finite(dBodyID b) {
  const dReal *f[4] = {dBodyGetPosition(b), dBodyGetLinearVel(b), dBodyGetAngularVel(b), dBodyGetQuaternion(b)};
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k)
      if (!std::isfinite(f[i][k])) return false;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  const long steps = argc > 1 ? std::atol(argv[1]) : 1000000;
  const unsigned long seed = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1;
  std::map<void *, size_t> live;
  g_live = &live;
  dSetAllocHandler(ledgerAlloc);
  dSetReallocHandler(ledgerRealloc);
  dSetFreeHandler(ledgerFree);
  dInitKYN2(0);

  long nonFinite = 0;
  double lowest = 1e9, peakRatio = 0;
  auto begin = std::chrono::steady_clock::now();
  {
    Soak s;
    s.build();
    dRandSetSeed(seed);
    double reference = s.energy();
    for (long n = 1; n <= steps; ++n) {
      s.step();
      if (n % 1000 == 0) {
        // Five loose bodies go, five new ones arrive from above; the energy reference starts anew.
        for (int k = 0; k < 5 && !s.loose.empty(); ++k) {
          const size_t i = size_t(dRandInt(int(s.loose.size())));
          s.destroyBody(s.loose[i]);
          s.loose[i] = s.loose.back();
          s.loose.pop_back();
        }
        for (int k = 0; k < 5; ++k)
          s.loose.push_back(s.addBody(dRandInt(4), (dRandReal() - 0.5f) * 16, (dRandReal() - 0.5f) * 16, 6 + k));
        reference = s.energy();
      }
      if (n % 100 == 0) {
        for (dBodyID b : s.all) {
          if (!finite(b)) ++nonFinite;
          lowest = std::fmin(lowest, dBodyGetPosition(b)[2]);
        }
        // Contacts, stops and damping only take energy out; a little comes in through the error
        // correction of penetrations, hence a ratio rather than an exact bound.
        const double e = s.energy();
        if (std::fabs(reference) > 1) peakRatio = std::fmax(peakRatio, e / reference);
      }
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  dCloseKYN();
  dSetAllocHandler(nullptr);
  dSetReallocHandler(nullptr);
  dSetFreeHandler(nullptr);
  std::printf("soak steps=%ld steps_per_s=%.0f peak_energy_ratio=%.4f lowest_centre=%.4f non_finite=%ld "
              "blocks_leaked=%zu hook_faults=%ld\n",
              steps, steps / seconds, peakRatio, lowest, nonFinite, live.size(), g_faults);
  return (nonFinite == 0 && live.empty() && g_faults == 0) ? 0 : 1;
}
