// A four-wheeled car on hinge-2 joints drives, steers and comes to rest on a plane under both steppers, on
// sphere wheels and on cylinder wheels: front wheels steered by a motor against stops at +-0.5 rad, rear
// wheels locked straight, wheel motors driving all four.
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "mechanics.h"

using namespace jointtest;

namespace {

enum class Wheel { Sphere, Cylinder };

class Car : public ::testing::TestWithParam<std::tuple<Stepper, Wheel>> {
 protected:
  static constexpr dReal kWheelRadius = 0.3f;
  static constexpr dReal kSteeringStop = 0.5f;
  static constexpr dReal kWheelWidth = 0.2f;

  void SetUp() override {
    ASSERT_EQ(dInitKYN2(0), 1);
    world = dWorldCreate();
    space = dHashSpaceCreate(nullptr);
    contacts = dJointGroupCreate(0);
    dWorldSetGravity(world, 0, 0, -9.81f);
    dWorldSetERP(world, 0.2f);
    dWorldSetCFM(world, 1e-5f);
    dWorldSetQuickStepNumIterations(world, 30);
    dCreatePlane(space, 0, 0, 1, 0);
    chassis = boxBody(world, 4, 2, 1, 0.3f, 0, 0, 0.7f);
    dGeomSetBody(dCreateBox(space, 2, 1, 0.3f), chassis);
    const dReal corners[4][2] = {{0.8f, 0.65f}, {0.8f, -0.65f}, {-0.8f, 0.65f}, {-0.8f, -0.65f}};
    for (int i = 0; i < 4; ++i) {
      const dReal x = corners[i][0], y = corners[i][1];
      dBodyID wheel;
      if (std::get<1>(GetParam()) == Wheel::Sphere) {
        wheel = sphereBody(world, 0.5f, kWheelRadius, x, y, kWheelRadius + 0.05f);
        dGeomSetBody(dCreateSphere(space, kWheelRadius), wheel);
      } else {
        // A cylinder's axis is its local z: turned onto world y, the wheel axis.
        wheel = dBodyCreate(world);
        dMass m;
        dMassSetCylinderTotal(&m, 0.5f, 3, kWheelRadius, kWheelWidth);
        dBodySetMass(wheel, &m);
        dBodySetPosition(wheel, x, y, kWheelRadius + 0.05f);
        dMatrix3 R;
        dRFromAxisAndAngle(R, 1, 0, 0, -0.5f * 3.14159265f);
        dBodySetRotation(wheel, R);
        dGeomSetBody(dCreateCylinder(space, kWheelRadius, kWheelWidth), wheel);
      }
      dJointID j = dJointCreateHinge2(world, nullptr);
      dJointAttach(j, chassis, wheel);
      dJointSetHinge2Anchor(j, x, y, kWheelRadius + 0.05f);
      dJointSetHinge2Axis1(j, 0, 0, 1);
      dJointSetHinge2Axis2(j, 0, 1, 0);
      dJointSetHinge2Param(j, dParamSuspensionERP, 0.4f);
      dJointSetHinge2Param(j, dParamSuspensionCFM, 0.002f);
      const bool front = x > 0;
      dJointSetHinge2Param(j, dParamLoStop, front ? -kSteeringStop : 0);
      dJointSetHinge2Param(j, dParamHiStop, front ? kSteeringStop : 0);
      dJointSetHinge2Param(j, dParamFMax, 20);  // the steering motor holds the wheel's heading
      wheels.push_back(wheel);
      hinges.push_back(j);
    }
  }
  void TearDown() override {
    dJointGroupDestroy(contacts);
    dSpaceDestroy(space);
    dWorldDestroy(world);
    dCloseKYN();
  }

  static void nearCallback(void *data, dGeomID o1, dGeomID o2) {
    Car *self = static_cast<Car *>(data);
    dBodyID b1 = dGeomGetBody(o1), b2 = dGeomGetBody(o2);
    if (b1 && b2 && dAreConnected(b1, b2)) return;
    dContact contact[4];
    const int n = dCollide(o1, o2, 4, &contact[0].geom, sizeof(dContact));
    for (int i = 0; i < n; ++i) {
      contact[i].surface.mode = dContactApprox1;
      contact[i].surface.mu = 1.5f;
      dJointAttach(dJointCreateContact(self->world, self->contacts, &contact[i]), b1, b2);
    }
  }

  // Wheel motors: ground speed (m/s) forward along the chassis' x; steering rate of the front wheels.
  void drive(dReal speed, dReal steering, dReal wheelTorque) {
    for (int i = 0; i < 4; ++i) {
      // The motor drives the chassis relative to the wheel: a wheel rolling forward turns by -speed / r.
      dJointSetHinge2Param(hinges[i], dParamVel2, -speed / kWheelRadius);
      dJointSetHinge2Param(hinges[i], dParamFMax2, wheelTorque);
      dJointSetHinge2Param(hinges[i], dParamVel, i < 2 ? steering : 0);
    }
  }

  void run(dReal seconds) {
    const dReal h = 0.01f;
    for (int n = 0; n < int(seconds / h); ++n) {
      dSpaceCollide(space, this, &Car::nearCallback);
      stepWorld(world, std::get<0>(GetParam()), h);
      dJointGroupEmpty(contacts);
    }
  }

  dReal heading() const {
    const dReal *R = dBodyGetRotation(chassis);
    return std::atan2(R[4], R[0]);  // the chassis' x axis in the ground plane
  }
  dReal speed() const {
    const dReal *v = dBodyGetLinearVel(chassis);
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  }

  dWorldID world = nullptr;
  dSpaceID space = nullptr;
  dJointGroupID contacts = nullptr;
  dBodyID chassis = nullptr;
  std::vector<dBodyID> wheels;
  std::vector<dJointID> hinges;
};

TEST_P(Car, DrivesSteersAndComesToRest) {
  run(0.5f);  // settle on the suspension
  const dReal x0 = dBodyGetPosition(chassis)[0];
  drive(2, 0, 5);
  run(3);
  const dReal *p = dBodyGetPosition(chassis);
  EXPECT_GT(p[0] - x0, 3);  // accelerating to 2 m/s and running straight
  EXPECT_NEAR(p[1], 0, 0.05f);
  EXPECT_NEAR(heading(), 0, 0.02f);
  EXPECT_NEAR(dBodyGetLinearVel(chassis)[0], 2, 0.2f);

  // Steering left against the stops turns the car to the left, the front wheels resting at the stop.
  drive(2, -1, 5);
  run(2);
  EXPECT_GT(heading(), 0.5f);
  for (int i = 0; i < 2; ++i) EXPECT_NEAR(dJointGetHinge2Angle1(hinges[i]), -kSteeringStop, 0.03f) << i;
  for (int i = 2; i < 4; ++i) EXPECT_NEAR(dJointGetHinge2Angle1(hinges[i]), 0, 0.03f) << i;

  // Braking: the wheel motors hold the wheels still and the car stops.
  drive(0, 0, 20);
  run(3);
  EXPECT_LT(speed(), 0.02f);
  EXPECT_GT(dBodyGetPosition(chassis)[2], 0.3f);  // still on its wheels
}

std::string carName(const ::testing::TestParamInfo<std::tuple<Stepper, Wheel>> &info) {
  return std::string(std::get<0>(info.param) == Stepper::Exact ? "Exact" : "Quick") +
         (std::get<1>(info.param) == Wheel::Sphere ? "Spheres" : "Cylinders");
}

INSTANTIATE_TEST_SUITE_P(Steppers, Car,
                         ::testing::Combine(::testing::Values(Stepper::Exact, Stepper::Quick),
                                            ::testing::Values(Wheel::Sphere, Wheel::Cylinder)),
                         carName);

}  // namespace
