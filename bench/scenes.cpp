// Scene benchmark: whole-world workloads timed frame by frame through the public interface.
//
//   kyn_bench_scenes [SCENE...]      SCENE = pyramid20, spheres8k, chain100, chain100-step; none: all
//
// Each scene prints one line of key=value fields:
//   scene=<name> engine=kyn bodies=<n> steps=<n> ms_per_step=<wall ms> <figure>=<value>
// The time covers the stepping loop alone: broad and narrow phase, contact joint creation, the step and
// emptying the contact group, for every step. Building the scene and the quality figure are not timed.
//
// Common settings: gravity (0, 0, -9.81) m/s^2 with z up, world CFM 1e-5, ERP 0.2, contact surface layer
// 1 mm, no auto-disable, 1 kg bodies with the inertia of their shape, a hash space, at most 4 contacts per
// geom pair as contact joints with the pyramid friction approximation and no bounce.

#include <kyn/kyn.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kyn_scenes {

constexpr int kMaxContactsPerPair = 4;
constexpr dReal kGravity = dReal(-9.81);

// A world with the common settings, its bodies and the collision state the stepping loop needs.
struct Scene {
  dWorldID world = nullptr;
  dSpaceID space = nullptr;  // null for scenes without collision
  dJointGroupID contacts = nullptr;
  dReal friction = 0;
  dReal stepSize = 0;
  bool exactStepper = false;
  std::vector<dBodyID> bodies;
  std::vector<dGeomID> geoms;    // every geom, static ones included, destroyed with the scene
  std::vector<dJointID> hinges;  // the chain's hinges, in order from the world anchor
  std::vector<float> start;      // x, y, z of every body's centre when built

  Scene(dReal step, int iterations, bool exact) : stepSize(step), exactStepper(exact) {
    world = dWorldCreate();
    dWorldSetGravity(world, 0, 0, kGravity);
    dWorldSetCFM(world, dReal(1e-5));
    dWorldSetERP(world, dReal(0.2));
    dWorldSetContactSurfaceLayer(world, dReal(0.001));
    dWorldSetAutoDisableFlag(world, 0);
    dWorldSetQuickStepNumIterations(world, iterations);
    contacts = dJointGroupCreate(0);
  }

  ~Scene() {
    for (dGeomID g : geoms) dGeomDestroy(g);
    if (space) dSpaceDestroy(space);
    dJointGroupDestroy(contacts);
    dWorldDestroy(world);  // bodies and the free-standing hinges with it
  }

  Scene(const Scene &) = delete;
  Scene &operator=(const Scene &) = delete;

  void useHashSpace() {
    space = dHashSpaceCreate(nullptr);
    dSpaceSetCleanup(space, 0);  // the scene owns its geoms
  }

  dBodyID addBody(dReal x, dReal y, dReal z, const dMass &mass) {
    dBodyID b = dBodyCreate(world);
    dBodySetMass(b, &mass);
    dBodySetPosition(b, x, y, z);
    bodies.push_back(b);
    start.insert(start.end(), {x, y, z});
    return b;
  }

  dGeomID addGeom(dGeomID g, dBodyID body) {
    if (body) dGeomSetBody(g, body);
    geoms.push_back(g);
    return g;
  }

  // Two geoms of which at least one moves: up to four contacts, each a contact joint between their bodies.
  static void nearCallback(void *data, dGeomID o1, dGeomID o2) {
    Scene *scene = static_cast<Scene *>(data);
    dBodyID b1 = dGeomGetBody(o1);
    dBodyID b2 = dGeomGetBody(o2);
    if (!b1 && !b2) return;  // walls against the ground
    dContactGeom points[kMaxContactsPerPair];
    int n = dCollide(o1, o2, kMaxContactsPerPair, points, sizeof(dContactGeom));
    for (int i = 0; i < n; ++i) {
      dContact contact;
      std::memset(&contact, 0, sizeof contact);
      contact.surface.mode = dContactApprox1;
      contact.surface.mu = scene->friction;
      contact.geom = points[i];
      dJointID j = dJointCreateContact(scene->world, scene->contacts, &contact);
      dJointAttach(j, b1, b2);
    }
  }

  void step() {
    if (space) dSpaceCollide(space, this, &Scene::nearCallback);
    if (exactStepper)
      dWorldStep(world, stepSize);
    else
      dWorldQuickStep(world, stepSize);
    dJointGroupEmpty(contacts);
  }

  // The largest distance of any body's centre from where it was built (m).
  double largestDrift() const {
    double worst = 0;
    for (size_t i = 0; i < bodies.size(); ++i) {
      const dReal *p = dBodyGetPosition(bodies[i]);
      double dx = p[0] - start[3 * i], dy = p[1] - start[3 * i + 1], dz = p[2] - start[3 * i + 2];
      double d = std::sqrt(dx * dx + dy * dy + dz * dz);
      if (!(d <= worst)) worst = d;  // a NaN sticks
    }
    return worst;
  }

  // Whether every body's pose and velocity is a finite number.
  bool allFinite() const {
    for (dBodyID b : bodies) {
      const dReal *fields[4] = {dBodyGetPosition(b), dBodyGetQuaternion(b), dBodyGetLinearVel(b),
                                dBodyGetAngularVel(b)};
      for (int f = 0; f < 4; ++f)
        for (int k = 0; k < (f == 1 ? 4 : 3); ++k)
          if (!std::isfinite(fields[f][k])) return false;
    }
    return true;
  }
};

// One benchmark scene: how to build it, how long to run it and what figure tells whether it ran right.
struct SceneDef {
  const char *name;
  int steps;
  const char *figureName;
  bool integerFigure;
  Scene *(*build)();
  double (*figure)(const Scene &);
};

// ---- pyramid20: 210 unit cubes stacked 20 levels high on the ground -------------------------------------

constexpr int kPyramidLevels = 20;

Scene *buildPyramid() {
  Scene *s = new Scene(dReal(1.0 / 60.0), 20, false);
  s->friction = dReal(0.8);
  s->useHashSpace();
  s->addGeom(dCreatePlane(s->space, 0, 0, 1, 0), nullptr);
  dMass mass;
  dMassSetBoxTotal(&mass, 1, 1, 1, 1);
  for (int level = 0; level < kPyramidLevels; ++level) {
    for (int k = 0; k < kPyramidLevels - level; ++k) {
      dReal x = dReal(k) + dReal(0.5) * dReal(level) - dReal(10);
      dReal z = dReal(0.5) + dReal(level);
      dBodyID b = s->addBody(x, 0, z, mass);
      s->addGeom(dCreateBox(s->space, 1, 1, 1), b);
    }
  }
  return s;
}

double pyramidDrift(const Scene &s) { return s.largestDrift(); }

// ---- spheres8k: a 20 x 20 x 20 block of spheres dropped into a walled arena ------------------------------

constexpr int kSphereGrid = 20;
constexpr dReal kSphereRadius = dReal(0.5);
constexpr dReal kSphereSpacing = dReal(1.1);
constexpr dReal kArenaHalfWidth = dReal(12.5);  // inner faces of the walls at x, y = +-12.5
constexpr dReal kWallThickness = dReal(1);
constexpr dReal kWallHeight = dReal(30);

Scene *buildSpheres() {
  Scene *s = new Scene(dReal(1.0 / 60.0), 20, false);
  s->friction = dReal(0.5);
  s->useHashSpace();
  s->addGeom(dCreatePlane(s->space, 0, 0, 1, 0), nullptr);
  // Walls standing on the ground, long enough to close the corners.
  const dReal wallCentre = kArenaHalfWidth + kWallThickness / 2;
  const dReal wallLength = 2 * (kArenaHalfWidth + kWallThickness);
  for (int side = -1; side <= 1; side += 2) {
    dGeomID wx = s->addGeom(dCreateBox(s->space, kWallThickness, wallLength, kWallHeight), nullptr);
    dGeomSetPosition(wx, side * wallCentre, 0, kWallHeight / 2);
    dGeomID wy = s->addGeom(dCreateBox(s->space, wallLength, kWallThickness, kWallHeight), nullptr);
    dGeomSetPosition(wy, 0, side * wallCentre, kWallHeight / 2);
  }
  dMass mass;
  dMassSetSphereTotal(&mass, 1, kSphereRadius);
  // Centred over the origin: the grid's horizontal offsets run over +-(n - 1)/2 spacings.
  const dReal half = dReal(kSphereGrid - 1) / 2;
  for (int i = 0; i < kSphereGrid; ++i)
    for (int j = 0; j < kSphereGrid; ++j)
      for (int k = 0; k < kSphereGrid; ++k) {
        dReal x = (dReal(i) - half) * kSphereSpacing;
        dReal y = (dReal(j) - half) * kSphereSpacing;
        dReal z = dReal(2) + dReal(k) * kSphereSpacing;
        dBodyID b = s->addBody(x, y, z, mass);
        s->addGeom(dCreateSphere(s->space, kSphereRadius), b);
      }
  return s;
}

double spheresEscaped(const Scene &s) {
  int escaped = 0;
  for (dBodyID b : s.bodies) {
    const dReal *p = dBodyGetPosition(b);
    bool inside = std::fabs(p[0]) <= kArenaHalfWidth && std::fabs(p[1]) <= kArenaHalfWidth && p[2] >= 0;
    if (!inside) ++escaped;  // NaN positions count as escaped
  }
  return escaped;
}

// ---- chain100: 100 hinged boxes released horizontal from a world anchor ----------------------------------

constexpr int kChainLinks = 100;
constexpr dReal kChainHeight = dReal(10);

Scene *buildChain(bool exact) {
  Scene *s = new Scene(dReal(1.0 / 240.0), 20, exact);
  dMass mass;
  dMassSetBoxTotal(&mass, 1, 1, dReal(0.2), dReal(0.2));
  dBodyID previous = nullptr;
  for (int i = 0; i < kChainLinks; ++i) {
    dBodyID link = s->addBody(dReal(i) + dReal(0.5), 0, kChainHeight, mass);
    // Link i turns about y at its left end x = i: against the world for the first, else against link i - 1.
    dJointID hinge = dJointCreateHinge(s->world, nullptr);
    if (previous)
      dJointAttach(hinge, previous, link);
    else
      dJointAttach(hinge, link, nullptr);
    dJointSetHingeAnchor(hinge, dReal(i), 0, kChainHeight);
    dJointSetHingeAxis(hinge, 0, 1, 0);
    s->hinges.push_back(hinge);
    previous = link;
  }
  return s;
}

Scene *buildChainQuick() { return buildChain(false); }
Scene *buildChainExact() { return buildChain(true); }

// The largest separation of a hinge's two anchors (on body 1, and on body 2 or the world) (m).
double chainGap(const Scene &s) {
  double worst = 0;
  for (dJointID j : s.hinges) {
    dVector3 a1, a2;
    dJointGetHingeAnchor(j, a1);
    dJointGetHingeAnchor2(j, a2);
    double dx = a1[0] - a2[0], dy = a1[1] - a2[1], dz = a1[2] - a2[2];
    double d = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!(d <= worst)) worst = d;
  }
  return worst;
}

const SceneDef kScenes[] = {
    {"pyramid20", 600, "drift", false, buildPyramid, pyramidDrift},
    {"spheres8k", 300, "escaped", true, buildSpheres, spheresEscaped},
    {"chain100", 480, "gap", false, buildChainQuick, chainGap},
    {"chain100-step", 480, "gap", false, buildChainExact, chainGap},
};

const SceneDef *findScene(const char *name) {
  for (const SceneDef &def : kScenes)
    if (std::strcmp(def.name, name) == 0) return &def;
  return nullptr;
}

struct SceneResult {
  int bodies;
  int steps;
  double msPerStep;
  double figure;
};

SceneResult runScene(const SceneDef &def, int steps) {
  // The quick stepper shuffles its rows from the library's random generator: a fixed seed makes a scene's
  // figures the same whichever scenes ran before it.
  dRandSetSeed(0);
  Scene *s = def.build();
  auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < steps; ++i) s->step();
  auto end = std::chrono::steady_clock::now();
  SceneResult r;
  r.bodies = int(s->bodies.size());
  r.steps = steps;
  r.msPerStep = std::chrono::duration<double, std::milli>(end - begin).count() / (steps > 0 ? steps : 1);
  r.figure = def.figure(*s);
  delete s;
  return r;
}

void printResult(const SceneDef &def, const SceneResult &r) {
  std::printf("scene=%s engine=kyn bodies=%d steps=%d ms_per_step=%.3f ", def.name, r.bodies, r.steps,
              r.msPerStep);
  if (def.integerFigure)
    std::printf("%s=%d\n", def.figureName, int(r.figure));
  else
    std::printf("%s=%.4f\n", def.figureName, r.figure);
  std::fflush(stdout);
}

}  // namespace kyn_scenes

#ifndef KYN_SCENES_NO_MAIN
int main(int argc, char **argv) {
  using namespace kyn_scenes;
  std::vector<const SceneDef *> chosen;
  for (int i = 1; i < argc; ++i) {
    const SceneDef *def = findScene(argv[i]);
    if (!def) {
      std::fprintf(stderr, "unknown scene '%s'; scenes:", argv[i]);
      for (const SceneDef &d : kScenes) std::fprintf(stderr, " %s", d.name);
      std::fprintf(stderr, "\n");
      return 2;
    }
    chosen.push_back(def);
  }
  if (chosen.empty())
    for (const SceneDef &d : kScenes) chosen.push_back(&d);

  if (!dInitKYN2(0)) {
    std::fprintf(stderr, "initialisation failed\n");
    return 1;
  }
  for (const SceneDef *def : chosen) printResult(*def, runScene(*def, def->steps));
  dCloseKYN();
  return 0;
}
#endif
