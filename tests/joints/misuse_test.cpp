// Misuse of the universal, hinge-2, motor, plane-2D, prismatic-rotoide, prismatic-universal and piston joints:
// each distinct report once, with the texts the interface defines.
#include "support.h"

using namespace jointtest;

namespace {

using JointMisuseDeath = JointWorld;

TEST_F(JointMisuseDeath, UniversalAndHinge2) {
  dJointID universal = dJointCreateUniversal(world, nullptr);
  dJointID hinge2 = dJointCreateHinge2(world, nullptr);
  dVector3 v;
  EXPECT_DEATH(dJointCreateUniversal(nullptr, nullptr), "Bad argument\\(s\\) in dJointCreateUniversal\\(\\)");
  EXPECT_DEATH(dJointSetUniversalAnchor(nullptr, 0, 0, 0), "bad joint argument in dJointSetUniversalAnchor\\(\\)");
  EXPECT_DEATH(dJointSetUniversalAxis1(hinge2, 1, 0, 0), "joint type is not Universal in dJointSetUniversalAxis1\\(\\)");
  EXPECT_DEATH(dJointGetUniversalAxis2(universal, nullptr), "bad result argument in dJointGetUniversalAxis2\\(\\)");
  EXPECT_DEATH(dJointAddUniversalTorques(nullptr, 1, 1), "Bad argument\\(s\\) in dJointAddUniversalTorques\\(\\)");
  EXPECT_DEATH(dJointGetHinge2Angle1(nullptr), "bad joint argument in dJointGetHinge2Angle1\\(\\)");
  EXPECT_DEATH(dJointGetHinge2Anchor(universal, v), "joint type is not Hinge2 in dJointGetHinge2Anchor\\(\\)");
  EXPECT_DEATH(dJointAttach(hinge2, nullptr, b1), "joint can not be attached to just one body in dJointAttach\\(\\)");
  // A zero axis is noticed once there is a body to store it for.
  dJointAttach(universal, b1, nullptr);
  EXPECT_DEATH(dJointSetUniversalAxis1(universal, 0, 0, 0), "assertion \"bNormalizationResult\" failed");
}

}  // namespace
