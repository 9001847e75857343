// The benchmark scenes: whole-world workloads built through the public interface, with the figure that tells
// whether each ran right. Shared by the scene benchmark and the tests that check the scenes themselves.
//
// Common settings: gravity (0, 0, -9.81) m/s^2 with z up, world CFM 1e-5, ERP 0.2, contact surface layer
// 1 mm, no auto-disable, 1 kg bodies with the inertia of their shape, a hash space, at most 4 contacts per
// geom pair as contact joints with the pyramid friction approximation and no bounce.
#ifndef KYN_BENCH_SCENES_SCENES_H
#define KYN_BENCH_SCENES_SCENES_H

#include <kyn/kyn.h>

#include <cmath>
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
  int fastIterations = 0;  // > 0: stepped joint by joint (dWorldStepFast1) in that many sub-steps
  std::vector<dBodyID> bodies;
  std::vector<dGeomID> geoms;    // every geom, static ones included, destroyed with the scene
  std::vector<dJointID> hinges;  // the chain's hinges, in order from the world anchor
  std::vector<float> start;      // x, y, z of every body's centre when built
  // Called before each step with the number of steps taken so far: the scene's driver, or null.
  void (*control)(Scene &scene, int step) = nullptr;
  int stepsTaken = 0;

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
    if (control) control(*this, stepsTaken);
    ++stepsTaken;
    if (space) dSpaceCollide(space, this, &Scene::nearCallback);
    if (fastIterations > 0)
      dWorldStepFast1(world, stepSize, fastIterations);
    else if (exactStepper)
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


// spheres8k's geometry, which its checks read.
constexpr dReal kSphereRadius = dReal(0.5);
constexpr dReal kArenaHalfWidth = dReal(12.5);  // inner faces of the walls at x, y = +-12.5

// The scene table, in the order the benchmark runs it, and its length.
extern const SceneDef kScenes[];
extern const int kSceneCount;

// The scene of that name, or null.
const SceneDef *findScene(const char *name);

// Quality figures: the largest drift of a cube (m), the spheres outside the arena, the largest hinge gap (m).
double pyramidDrift(const Scene &s);
double spheresEscaped(const Scene &s);
double chainGap(const Scene &s);
// The car's speed after its last step (m/s).
double carRestSpeed(const Scene &s);

struct SceneResult {
  int bodies;
  int steps;
  double msPerStep;
  double figure;
};

// Builds the scene with the generator seeded, lets `configure` (if any) change its settings the way a host
// would before the first step, steps it `steps` times under the clock, takes its figure.
SceneResult runScene(const SceneDef &def, int steps, void (*configure)(Scene &) = nullptr);
// One line of key=value fields; `extra` (if any) is appended as further fields.
void printResult(const SceneDef &def, const SceneResult &r, const char *extra = nullptr);

}  // namespace kyn_scenes

#endif
