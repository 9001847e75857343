// The benchmark scenes' builders, quality figures and timed run.

#include "scenes/scenes.h"

#include <chrono>
#include <cstdio>

namespace kyn_scenes {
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

// The same pyramid stepped joint by joint, in 20 sub-steps per step.
Scene *buildPyramidFast1() {
  Scene *s = buildPyramid();
  s->fastIterations = 20;
  return s;
}

// ---- spheres8k: a 20 x 20 x 20 block of spheres dropped into a walled arena ------------------------------

constexpr int kSphereGrid = 20;
constexpr dReal kSphereSpacing = dReal(1.1);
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
// The same chain stepped joint by joint, in 20 sub-steps per step.
Scene *buildChainFast1() {
  Scene *s = buildChain(false);
  s->fastIterations = 20;
  return s;
}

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

// ---- car: a four-wheeled car on hinge-2 joints drives, steers and brakes to rest ------------------------
//
// A 2 x 1 x 0.3 m chassis of 4 kg on four cylinder wheels of radius 0.3 m, width 0.2 m and 0.5 kg, each on a
// hinge-2 joint (axis 1 vertical, the wheel axis along y) with a soft suspension. The front wheels steer between stops at
// +-0.5 rad, the rear ones are locked straight. Friction 1.5, step 1/100 s, 30 iterations. The driver lets it
// settle for 0.5 s, drives all four wheels at 2 m/s for 3 s, steers the front wheels to their stop for 2 s,
// then brakes for 3 s.

constexpr dReal kCarWheelRadius = dReal(0.3);
constexpr dReal kCarWheelWidth = dReal(0.2);
constexpr dReal kCarSteeringStop = dReal(0.5);
constexpr int kCarSettleSteps = 50, kCarDriveSteps = 300, kCarSteerSteps = 200, kCarBrakeSteps = 300;

void driveCar(Scene &s, dReal speed, dReal steering, dReal wheelTorque) {
  for (size_t i = 0; i < s.hinges.size(); ++i) {
    // The motor turns the chassis relative to the wheel: a wheel rolling forward turns by -speed / r.
    dJointSetHinge2Param(s.hinges[i], dParamVel2, -speed / kCarWheelRadius);
    dJointSetHinge2Param(s.hinges[i], dParamFMax2, wheelTorque);
    dJointSetHinge2Param(s.hinges[i], dParamVel, i < 2 ? steering : 0);
  }
}

void carDriver(Scene &s, int step) {
  if (step == kCarSettleSteps) driveCar(s, 2, 0, 5);
  if (step == kCarSettleSteps + kCarDriveSteps) driveCar(s, 2, -1, 5);
  if (step == kCarSettleSteps + kCarDriveSteps + kCarSteerSteps) driveCar(s, 0, 0, 20);
}

Scene *buildCar() {
  Scene *s = new Scene(dReal(0.01), 30, false);
  s->friction = dReal(1.5);
  s->useHashSpace();
  s->control = carDriver;
  s->addGeom(dCreatePlane(s->space, 0, 0, 1, 0), nullptr);
  dMass mass;
  dMassSetBoxTotal(&mass, 4, 2, 1, dReal(0.3));
  const dReal wheelZ = kCarWheelRadius + dReal(0.05);
  dBodyID chassis = s->addBody(0, 0, dReal(0.85), mass);  // clear of the wheels: no contacts between them
  s->addGeom(dCreateBox(s->space, 2, 1, dReal(0.3)), chassis);
  const dReal corners[4][2] = {{0.8f, 0.65f}, {0.8f, -0.65f}, {-0.8f, 0.65f}, {-0.8f, -0.65f}};
  dMassSetCylinderTotal(&mass, dReal(0.5), 3, kCarWheelRadius, kCarWheelWidth);
  dMatrix3 wheelTurn;  // a cylinder's axis is its local z: turned onto world y, the wheel axis
  dRFromAxisAndAngle(wheelTurn, 1, 0, 0, dReal(-0.5 * 3.14159265358979));
  for (const auto &corner : corners) {
    dBodyID wheel = s->addBody(corner[0], corner[1], wheelZ, mass);
    dBodySetRotation(wheel, wheelTurn);
    s->addGeom(dCreateCylinder(s->space, kCarWheelRadius, kCarWheelWidth), wheel);
    dJointID j = dJointCreateHinge2(s->world, nullptr);
    dJointAttach(j, chassis, wheel);
    dJointSetHinge2Anchor(j, corner[0], corner[1], wheelZ);
    dJointSetHinge2Axis1(j, 0, 0, 1);
    dJointSetHinge2Axis2(j, 0, 1, 0);
    dJointSetHinge2Param(j, dParamSuspensionERP, dReal(0.4));
    dJointSetHinge2Param(j, dParamSuspensionCFM, dReal(0.002));
    const bool front = corner[0] > 0;
    dJointSetHinge2Param(j, dParamLoStop, front ? -kCarSteeringStop : 0);
    dJointSetHinge2Param(j, dParamHiStop, front ? kCarSteeringStop : 0);
    dJointSetHinge2Param(j, dParamFMax, 20);
    s->hinges.push_back(j);
  }
  return s;
}

double carRestSpeed(const Scene &s) {
  const dReal *v = dBodyGetLinearVel(s.bodies[0]);
  return std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
}

extern const SceneDef kScenes[] = {
    {"pyramid20", 600, "drift", false, buildPyramid, pyramidDrift},
    {"spheres8k", 300, "escaped", true, buildSpheres, spheresEscaped},
    {"chain100", 480, "gap", false, buildChainQuick, chainGap},
    {"chain100-step", 480, "gap", false, buildChainExact, chainGap},
    {"pyramid20-fast1", 600, "drift", false, buildPyramidFast1, pyramidDrift},
    {"chain100-fast1", 480, "gap", false, buildChainFast1, chainGap},
    {"car", kCarSettleSteps + kCarDriveSteps + kCarSteerSteps + kCarBrakeSteps, "rest_speed", false, buildCar,
     carRestSpeed},
};

const int kSceneCount = int(sizeof(kScenes) / sizeof(kScenes[0]));

const SceneDef *findScene(const char *name) {
  for (const SceneDef &def : kScenes)
    if (std::strcmp(def.name, name) == 0) return &def;
  return nullptr;
}


SceneResult runScene(const SceneDef &def, int steps, void (*configure)(Scene &)) {
  // The quick stepper shuffles its rows from the library's random generator: a fixed seed makes a scene's
  // figures the same whichever scenes ran before it.
  dRandSetSeed(0);
  Scene *s = def.build();
  if (configure) configure(*s);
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

void printResult(const SceneDef &def, const SceneResult &r, const char *extra) {
  std::printf("scene=%s engine=kyn bodies=%d steps=%d ms_per_step=%.3f ", def.name, r.bodies, r.steps,
              r.msPerStep);
  if (def.integerFigure)
    std::printf("%s=%d", def.figureName, int(r.figure));
  else
    std::printf("%s=%.4f", def.figureName, r.figure);
  if (extra) std::printf(" %s", extra);
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace kyn_scenes
