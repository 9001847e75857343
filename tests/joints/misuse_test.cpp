// Misuse of the universal, hinge-2, motor, plane-2D, prismatic-rotoide, prismatic-universal and piston joints:
// each distinct report once, with the texts the interface defines.
#include "support.h"

using namespace jointtest;

namespace {

using JointMisuseDeath = JointWorld;

// EXPECT_DEATH runs its statement in a child process and matches the pattern against what that
// child writes to stderr. A fatal call therefore leaves this test's joints and world usable for
// the next one. The pattern is a regular expression, so the literal parentheses are escaped.
TEST_F(JointMisuseDeath, UniversalAndHinge2) {
  dJointID universal = dJointCreateUniversal(world, nullptr);
  dJointID hinge2 = dJointCreateHinge2(world, nullptr);
  dVector3 v;
  EXPECT_DEATH(dJointCreateUniversal(nullptr, nullptr), "Bad argument\\(s\\) in dJointCreateUniversal\\(\\)");
  EXPECT_DEATH(dJointSetUniversalAnchor(nullptr, 0, 0, 0), "bad joint argument in dJointSetUniversalAnchor\\(\\)");
  // The joint is valid but of the wrong kind, so the report names the expected type rather than a
  // bad joint.
  EXPECT_DEATH(dJointSetUniversalAxis1(hinge2, 1, 0, 0), "joint type is not Universal in dJointSetUniversalAxis1\\(\\)");
  EXPECT_DEATH(dJointGetUniversalAxis2(universal, nullptr), "bad result argument in dJointGetUniversalAxis2\\(\\)");
  // A null joint has two wordings, depending on the function: this one and the getter below report
  // it differently, so the exact text matters.
  EXPECT_DEATH(dJointAddUniversalTorques(nullptr, 1, 1), "Bad argument\\(s\\) in dJointAddUniversalTorques\\(\\)");
  EXPECT_DEATH(dJointGetHinge2Angle1(nullptr), "bad joint argument in dJointGetHinge2Angle1\\(\\)");
  EXPECT_DEATH(dJointGetHinge2Anchor(universal, v), "joint type is not Hinge2 in dJointGetHinge2Anchor\\(\\)");
  // Hinge-2 needs both bodies; the universal joint below accepts b1 alone.
  EXPECT_DEATH(dJointAttach(hinge2, nullptr, b1), "joint can not be attached to just one body in dJointAttach\\(\\)");
  // A zero axis is noticed once there is a body to store it for.
  dJointAttach(universal, b1, nullptr);
  // The attach above runs outside EXPECT_DEATH, so the child process starts with b1 already in the
  // joint.
  EXPECT_DEATH(dJointSetUniversalAxis1(universal, 0, 0, 0), "assertion \"bNormalizationResult\" failed");
}

TEST_F(JointMisuseDeath, MotorsAndPlane2D) {
  dJointID amotor = dJointCreateAMotor(world, nullptr);
  dJointID lmotor = dJointCreateLMotor(world, nullptr);
  dJointID plane = dJointCreatePlane2D(world, nullptr);
  dVector3 v;
  EXPECT_DEATH(dJointSetAMotorNumAxes(nullptr, 1), "Bad argument\\(s\\) in dJointSetAMotorNumAxes\\(\\)");
  // Three axes is the most a motor takes, so 4 is the first count refused; likewise index 3 below
  // is one past the last axis, 2.
  EXPECT_DEATH(dJointSetAMotorNumAxes(amotor, 4), "Bad argument\\(s\\) in dJointSetAMotorNumAxes\\(\\)");
  EXPECT_DEATH(dJointSetAMotorAxis(amotor, 3, 0, 1, 0, 0), "Bad argument\\(s\\) in dJointSetAMotorAxis\\(\\)");
  // Here the index is good and rel is bad: 0 means the world, 1 and 2 the first and second body.
  EXPECT_DEATH(dJointSetAMotorAxis(amotor, 0, 3, 1, 0, 0), "Bad argument\\(s\\) in dJointSetAMotorAxis\\(\\)");
  EXPECT_DEATH(dJointGetAMotorAxis(amotor, 0, nullptr), "bad result argument in dJointGetAMotorAxis\\(\\)");
  EXPECT_DEATH(dJointSetAMotorMode(lmotor, dAMotorEuler), "joint type is not AMotor in dJointSetAMotorMode\\(\\)");
  EXPECT_DEATH(dJointGetAMotorAngleRate(amotor, 0), "not yet implemented");
  // From here the order matters, because the attachments persist in the parent and decide which
  // rel value is refused.
  dJointSetAMotorNumAxes(amotor, 1);
  dJointAttach(amotor, b1, nullptr);
  // Only the first body is present, so rel=2 has no frame to store the axis in. A motor with no
  // body at all would take the axis as given.
  EXPECT_DEATH(dJointSetAMotorAxis(amotor, 0, 2, 1, 0, 0), "no second body, can't set axis rel=2 in dJointSetAMotorAxis\\(\\)");
  // Swapping b1 into the second place makes the joint reversed, which the next two checks depend
  // on.
  dJointAttach(amotor, nullptr, b1);
  EXPECT_DEATH(dJointSetAMotorAxis(amotor, 0, 1, 1, 0, 0), "no first body, can't set axis rel=1 in dJointSetAMotorAxis\\(\\)");
  EXPECT_DEATH(dJointAddAMotorTorques(amotor, 1, 0, 0),
               "dJointAddAMotorTorques not yet implemented for reverse AMotor joints in dJointAddAMotorTorques\\(\\)");
  EXPECT_DEATH(dJointSetLMotorNumAxes(lmotor, -1), "Bad argument\\(s\\) in dJointSetLMotorNumAxes\\(\\)");
  // The result vector is valid, leaving the joint type as the only mistake.
  EXPECT_DEATH(dJointGetLMotorAxis(amotor, 0, v), "joint type is not LMotor in dJointGetLMotorAxis\\(\\)");
  EXPECT_DEATH(dJointSetPlane2DXParam(nullptr, dParamFMax, 1), "bad joint argument in dJointSetPlane2DXParam\\(\\)");
  EXPECT_DEATH(dJointSetPlane2DAngleParam(amotor, dParamFMax, 1),
               "joint type is not Plane2D in dJointSetPlane2DAngleParam\\(\\)");
  (void)plane;
}

TEST_F(JointMisuseDeath, SlideJoints) {
  dJointID pr = dJointCreatePR(world, nullptr);
  dJointID pu = dJointCreatePU(world, nullptr);
  dJointID piston = dJointCreatePiston(world, nullptr);
  dVector3 v;
  dReal a;
  EXPECT_DEATH(dJointCreatePiston(nullptr, nullptr), "Bad argument\\(s\\) in dJointCreatePiston\\(\\)");
  EXPECT_DEATH(dJointSetPRAxis1(nullptr, 1, 0, 0), "bad joint argument in dJointSetPRAxis1\\(\\)");
  EXPECT_DEATH(dJointGetPRAngle(nullptr), "Bad argument\\(s\\) in dJointGetPRAngle\\(\\)");
  EXPECT_DEATH(dJointAddPRTorque(nullptr, 1), "Bad argument\\(s\\) in dJointAddPRTorque\\(\\)");
  EXPECT_DEATH(dJointGetPRAnchor(pu, v), "joint type is not PR in dJointGetPRAnchor\\(\\)");
  EXPECT_DEATH(dJointGetPUAxis3(pr, v), "joint type is not PU in dJointGetPUAxis3\\(\\)");
  // One missing output is enough for the report, even though the first pointer is good.
  EXPECT_DEATH(dJointGetPUAngles(pu, &a, nullptr), "bad result argument in dJointGetPUAngles\\(\\)");
  EXPECT_DEATH(dJointSetPUAnchorOffset(nullptr, 0, 0, 0, 0, 0, 0), "bad joint argument in dJointSetPUAnchorOffset\\(\\)");
  EXPECT_DEATH(dJointGetPistonPosition(pr), "joint type is not Piston in dJointGetPistonPosition\\(\\)");
  EXPECT_DEATH(dJointGetPistonAngleRate(nullptr), "Bad argument\\(s\\) in dJointGetPistonAngleRate\\(\\)");
  EXPECT_DEATH(dJointGetPistonAxis(piston, nullptr), "bad result argument in dJointGetPistonAxis\\(\\)");
  // A universal-joint function refuses the prismatic-universal joint derived from it.
  EXPECT_DEATH(dJointGetUniversalAngle1(pu), "joint type is not Universal in dJointGetUniversalAngle1\\(\\)");
}

}  // namespace
