// Demo scene: a car on hinge-2 wheels driven over bumpy ground.
#include "demo.h"

namespace demo {

// A 2 x 1 x 0.3 m chassis of 60 kg on four sphere wheels of radius 0.3 m, each on a hinge-2 joint (axis 1
// vertical, the wheel axis along y) with a soft suspension. The front wheels steer between stops at +-0.5 rad;
// the arrow keys drive all four wheels forward or back and steer the front ones, which turn back straight when
// no steering key is held. Low bumps lie across the way ahead.
void buildCar(Scene &s) {
  const float radius = 0.3f, wheelZ = radius + 0.05f, steeringStop = 0.5f;
  addGround(s, Color{0.5f, 0.6f, 0.45f});
  for (int i = 0; i < 6; ++i) addStaticBox(s, 4.0f + 2.5f * i, 0, 0.02f, 0.4f, 6, 0.08f, Color{0.6f, 0.5f, 0.4f});
  dBodyID chassis = addBox(s, 0, 0, 0.85f, 2, 1, 0.3f, 100, Color{0.8f, 0.2f, 0.2f});
  s.subjects.push_back(chassis);
  const float corners[4][2] = {{0.8f, 0.65f}, {0.8f, -0.65f}, {-0.8f, 0.65f}, {-0.8f, -0.65f}};
  std::vector<dJointID> wheels;
  for (const auto &corner : corners) {
    dBodyID wheel = addSphere(s, corner[0], corner[1], wheelZ, radius, 80, Color{0.15f, 0.15f, 0.15f});
    s.subjects.push_back(wheel);
    dJointID j = dJointCreateHinge2(s.world, nullptr);
    dJointAttach(j, chassis, wheel);
    dJointSetHinge2Anchor(j, corner[0], corner[1], wheelZ);
    dJointSetHinge2Axis1(j, 0, 0, 1);
    dJointSetHinge2Axis2(j, 0, 1, 0);
    dJointSetHinge2Param(j, dParamSuspensionERP, 0.4f);
    dJointSetHinge2Param(j, dParamSuspensionCFM, 0.002f);
    const bool front = corner[0] > 0;
    dJointSetHinge2Param(j, dParamLoStop, front ? -steeringStop : 0);
    dJointSetHinge2Param(j, dParamHiStop, front ? steeringStop : 0);
    dJointSetHinge2Param(j, dParamFMax, 400);
    s.joints.push_back(j);
    wheels.push_back(j);
  }
  s.control = [wheels, radius](Scene &scene) {
    const DriveKeys &k = scene.keys;
    const float speed = k.forward ? 6.0f : k.back ? -3.0f : 0.0f;  // m/s
    for (size_t i = 0; i < wheels.size(); ++i) {
      // The motor turns the chassis relative to the wheel: a wheel rolling forward turns by -speed / r.
      dJointSetHinge2Param(wheels[i], dParamVel2, -speed / radius);
      dJointSetHinge2Param(wheels[i], dParamFMax2, (k.forward || k.back) ? 60.0f : 20.0f);
      float steer = 0;
      if (i < 2) steer = k.left ? -1.5f : k.right ? 1.5f : -4.0f * dJointGetHinge2Angle1(wheels[i]);
      dJointSetHinge2Param(wheels[i], dParamVel, steer);
    }
  };
  s.surface.mu = 1.5f;
  s.camera = CameraPose{{3, 0, 0.5f}, -120, 25, 12};
}

}  // namespace demo
