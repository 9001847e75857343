// Demo scene: a car on hinge-2 wheels driven by the keys over a bumpy triangle-mesh terrain.
#include "demo.h"

#include <cmath>

#include <kyn/collision_trimesh.h>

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
void addMeshGround(Scene &s) {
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
}

}  // namespace

// The car: a 600 kg chassis 2.4 x 1.3 x 0.35 m on four 0.35 m wheels, each on a hinge-2 joint whose first axis
// (vertical, fixed in the chassis) steers and carries the suspension and whose second axis (across the car,
// fixed in the wheel) spins. The wheels' motors drive all four; the front joints' steering motors turn them
// towards the angle the keys ask for. Without keys held the car drives itself in a wide circle.
void buildCar(Scene &s) {
  s.stepSize = 1.0f / 120.0f;
  addMeshGround(s);
  // Under the ground's edges, so that a car driven off them lands somewhere.
  dGeomID floor = dCreatePlane(s.space, 0, 0, 1, -1.0f);
  s.geoms.push_back(floor);
  s.looks[floor].color = Color{0.45f, 0.5f, 0.45f};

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
  std::vector<dJointID> wheels;
  for (int w = 0; w < 4; ++w) {
    const float x = startX + (w < 2 ? 0.85f : -0.85f), y = startY + (w % 2 ? -0.8f : 0.8f), z = rideHeight;
    dBodyID wheel = addSphere(s, x, y, z, wheelRadius, 0, Color{0.15f, 0.15f, 0.17f});
    dMassSetSphereTotal(&m, 25, wheelRadius);
    dBodySetMass(wheel, &m);
    s.subjects.push_back(wheel);
    dJointID j = dJointCreateHinge2(s.world, nullptr);
    dJointAttach(j, chassis, wheel);
    dJointSetHinge2Anchor(j, x, y, z);
    dJointSetHinge2Axis1(j, 0, 0, 1);
    dJointSetHinge2Axis2(j, 0, 1, 0);
    dJointSetHinge2Param(j, dParamSuspensionERP, erp);
    dJointSetHinge2Param(j, dParamSuspensionCFM, cfm);
    const float lock = w < 2 ? 0.6f : 0.0f;  // the rear wheels do not steer
    dJointSetHinge2Param(j, dParamLoStop, -lock);
    dJointSetHinge2Param(j, dParamHiStop, lock);
    s.joints.push_back(j);
    wheels.push_back(j);
  }
  s.control = [wheels](Scene &scene) {
    const DriveKeys &keys = scene.keys;
    const bool manual = keys.forward || keys.back || keys.left || keys.right || keys.manual;
    const float speed = manual ? (keys.forward ? 25.0f : keys.back ? -12.0f : 0.0f) : 16.0f;  // wheel rad/s
    const float steer = manual ? (keys.left ? 0.45f : keys.right ? -0.45f : 0.0f) : 0.12f;   // rad
    for (size_t w = 0; w < wheels.size(); ++w) {
      dJointID j = wheels[w];
      // The wheel motor: drives at `speed`, or holds the wheel with a light brake when no key asks to move.
      dJointSetHinge2Param(j, dParamVel2, -speed);
      dJointSetHinge2Param(j, dParamFMax2, speed != 0 ? 250.0f : 40.0f);
      // The steering motor turns towards the asked angle at a rate proportional to the distance from it. The
      // joint measures the chassis against the wheel, so a wheel turned left reads as a negative angle.
      const float angle = w < 2 ? -steer : 0.0f;
      dJointSetHinge2Param(j, dParamVel, 8 * (angle - dJointGetHinge2Angle1(j)));
      dJointSetHinge2Param(j, dParamFMax, 400);
    }
  };
  s.mark[0] = startX;
  s.mark[1] = startY;
  s.surface.mu = 1.2f;
  s.follow = chassis;
  s.camera = CameraPose{{startX, startY, 0.5f}, -130, 22, 11};
}

}  // namespace demo
