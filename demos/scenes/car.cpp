// Demo scene: a car on hinge-2 wheels driven by the keys over bumpy ground.
#include "demo.h"

#include <cmath>

#include "optional.h"
#if __has_include(<kyn/collision_trimesh.h>)
#include <kyn/collision_trimesh.h>
#endif

namespace demo {

namespace {

// Height (m) of the bumpy ground at (x, y): rolling waves about 0.3 m high.
float groundHeight(float x, float y) {
  return 0.18f * std::sin(0.9f * x) * std::cos(0.7f * y) + 0.12f * std::sin(0.45f * x + 1.3f * y);
}

const int kGrid = 49;         // samples along each side of the ground
const float kGroundSize = 48;  // m, centred on the origin
const Color kGroundColor{0.5f, 0.62f, 0.42f};

// The ground as a triangle mesh over a grid of samples, two triangles per cell, counter-clockwise from above so
// that their normals point up.
bool addMeshGround(Scene &s) {
#if __has_include(<kyn/collision_trimesh.h>)
  std::vector<float> &vertices = s.floatStore.emplace_back();
  std::vector<int> &indices = s.indexStore.emplace_back();
  const float cell = kGroundSize / (kGrid - 1);
  for (int j = 0; j < kGrid; ++j)
    for (int i = 0; i < kGrid; ++i) {
      const float x = i * cell - kGroundSize / 2, y = j * cell - kGroundSize / 2;
      vertices.insert(vertices.end(), {x, y, groundHeight(x, y)});
    }
  for (int j = 0; j + 1 < kGrid; ++j)
    for (int i = 0; i + 1 < kGrid; ++i) {
      const int a = j * kGrid + i, b = a + 1, c = a + kGrid + 1, d = a + kGrid;
      indices.insert(indices.end(), {a, b, c, a, c, d});
    }
  dTriMeshDataID data = dGeomTriMeshDataCreate();
  dGeomTriMeshDataBuildSingle(data, vertices.data(), 3 * sizeof(float), int(vertices.size() / 3), indices.data(),
                              int(indices.size()), 3 * sizeof(int));
  dGeomID g = dCreateTriMesh(s.space, data, nullptr, nullptr, nullptr);
  s.cleanup.push_back([data] { dGeomTriMeshDataDestroy(data); });
  s.geoms.push_back(g);
  s.looks[g].color = kGroundColor;
  return true;
#else
  (void)s;  // this build of the library has no triangle meshes
  return false;
#endif
}

// The ground as a heightfield: its local y axis (the heights) turned onto the world's z axis.
template <class S>
bool addHeightfieldGround(S &s) {
  using namespace demo_optional;
  HeightSamples &h = s.heightStore.emplace_back();
  h.widthSamples = h.depthSamples = kGrid;
  h.width = h.depth = kGroundSize;
  // Local (x, y, z) = world (x, z, -y): sample (i, j) lies at world x = i*cell - size/2, y = size/2 - j*cell.
  const float cell = kGroundSize / (kGrid - 1);
  for (int j = 0; j < kGrid; ++j)
    for (int i = 0; i < kGrid; ++i)
      h.heights.push_back(groundHeight(i * cell - kGroundSize / 2, kGroundSize / 2 - j * cell));
  auto data = dGeomHeightfieldDataCreate();
  dGeomHeightfieldDataBuildSingle(data, static_cast<const void *>(h.heights.data()), 0, dReal(h.width),
                                  dReal(h.depth), kGrid, kGrid, dReal(1), dReal(0), dReal(1), 0);
  dGeomID g = dCreateHeightfield(s.space, data, 1);
  dMatrix3 R;
  dRFromAxisAndAngle(R, 1, 0, 0, 1.5707963f);
  dGeomSetRotation(g, R);
  s.cleanup.push_back([data] { dGeomHeightfieldDataDestroy(data); });
  s.geoms.push_back(g);
  s.looks[g].color = kGroundColor;
  s.looks[g].heightfield = &h;
  return true;
}

// Without meshes or heightfields: flat ground with rows of low bumps (static capsules lying across the way).
void addBumpedGround(Scene &s) {
  for (int k = 0; k < 12; ++k) {
    const float x = 4.0f + 3.5f * k;
    dGeomID bump = dCreateCapsule(s.space, 0.2f, 30.0f);
    dMatrix3 R;
    dRFromAxisAndAngle(R, 1, 0, 0, 1.5707963f);
    dGeomSetRotation(bump, R);
    dGeomSetPosition(bump, x - 20, 0, -0.05f);
    s.geoms.push_back(bump);
    s.looks[bump].color = kGroundColor;
  }
}

// The car: a 600 kg chassis 2.4 x 1.3 x 0.35 m on four 0.35 m wheels, each on a hinge-2 joint whose first axis
// (vertical, fixed in the chassis) steers and carries the suspension and whose second axis (across the car,
// fixed in the wheel) spins. The wheels' motors drive all four; the front joints' steering motors turn them
// towards the angle the keys ask for. Without keys held the car drives itself in a wide circle.
template <class S>
void buildCarOn(S &s) {
  const float wheelRadius = 0.35f, rideHeight = 0.9f;
  const float startX = -8, startY = -12;
  dBodyID chassis = addBox(s, startX, startY, rideHeight + 0.3f, 2.4f, 1.3f, 0.35f, 0, Color{0.85f, 0.15f, 0.1f});
  dMass m;
  dMassSetBoxTotal(&m, 600, 2.4f, 1.3f, 0.35f);
  dBodySetMass(chassis, &m);
  s.subjects.push_back(chassis);
  // Suspension of each wheel as a spring k = 40 kN/m and damper c = 3 kN s/m, in the joint's terms
  // ERP = h k / (h k + c) and CFM = 1 / (h k + c) at step h.
  const float k = 40000, c = 3000, hk = s.stepSize * k;
  const float erp = hk / (hk + c), cfm = 1 / (hk + c);
  using Joint = decltype(dJointCreateHinge2(s.world, nullptr));
  std::vector<Joint> wheels;
  for (int w = 0; w < 4; ++w) {
    const float x = startX + (w < 2 ? 0.85f : -0.85f), y = startY + (w % 2 ? -0.8f : 0.8f), z = rideHeight;
    dBodyID wheel = addSphere(s, x, y, z, wheelRadius, 0, Color{0.15f, 0.15f, 0.17f});
    dMassSetSphereTotal(&m, 25, wheelRadius);
    dBodySetMass(wheel, &m);
    s.subjects.push_back(wheel);
    auto j = dJointCreateHinge2(s.world, nullptr);
    dJointAttach(j, chassis, wheel);
    dJointSetHinge2Anchor(j, dReal(x), dReal(y), dReal(z));
    dJointSetHinge2Axis1(j, dReal(0), dReal(0), dReal(1));
    dJointSetHinge2Axis2(j, dReal(0), dReal(1), dReal(0));
    dJointSetHinge2Param(j, int(dParamSuspensionERP), dReal(erp));
    dJointSetHinge2Param(j, int(dParamSuspensionCFM), dReal(cfm));
    const dReal lock = w < 2 ? dReal(0.6f) : dReal(0);  // the rear wheels do not steer
    dJointSetHinge2Param(j, int(dParamLoStop), -lock);
    dJointSetHinge2Param(j, int(dParamHiStop), lock);
    s.joints.push_back(j);
    wheels.push_back(j);
  }
  s.control = [wheels](Scene &scene) {
    const DriveKeys &keys = scene.keys;
    const bool manual = keys.forward || keys.back || keys.left || keys.right || keys.manual;
    const float speed = manual ? (keys.forward ? 25.0f : keys.back ? -12.0f : 0.0f) : 16.0f;  // wheel rad/s
    const float steer = manual ? (keys.left ? 0.45f : keys.right ? -0.45f : 0.0f) : 0.12f;   // rad
    for (size_t w = 0; w < wheels.size(); ++w) {
      auto j = wheels[w];
      // The wheel motor: drives at `speed`, or holds the wheel with a light brake when no key asks to move.
      dJointSetHinge2Param(j, int(dParamVel2), dReal(-speed));
      dJointSetHinge2Param(j, int(dParamFMax2), dReal(speed != 0 ? 250 : 40));
      // The steering motor turns towards the asked angle at a rate proportional to the distance from it. The
      // joint measures the chassis against the wheel, so a wheel turned left reads as a negative angle.
      const dReal angle = w < 2 ? dReal(-steer) : dReal(0);
      dJointSetHinge2Param(j, int(dParamVel), dReal(8 * (angle - dJointGetHinge2Angle1(j))));
      dJointSetHinge2Param(j, int(dParamFMax), dReal(400));
    }
  };
  s.mark[0] = startX;
  s.mark[1] = startY;
  s.surface.mu = 1.2f;
  s.stepSize = 1.0f / 120.0f;
  s.follow = chassis;
  s.camera = CameraPose{{startX, startY, 0.5f}, -130, 22, 11};
}

}  // namespace

void buildCar(Scene &s) {
  using namespace demo_optional;
  if (!addMeshGround(s) &&
      !callIf<have::heightfield>(false, [](auto *scene) { return addHeightfieldGround(*scene); }, &s)) {
    addGround(s, kGroundColor);
    addBumpedGround(s);
  }
  if (have::trimesh || have::heightfield) {
    // Under the ground's edges, so that a car driven off them lands somewhere.
    dGeomID floor = dCreatePlane(s.space, 0, 0, 1, -1.0f);
    s.geoms.push_back(floor);
    s.looks[floor].color = Color{0.45f, 0.5f, 0.45f};
  }
  callIf<have::hinge2>(0, [](auto *scene) { buildCarOn(*scene); return 0; }, &s);
}

}  // namespace demo
