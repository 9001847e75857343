// Prismatic-rotoide, prismatic-universal and piston joints: row counts and their order, parameter routing,
// positions and rates against poses and motions set by hand, anchor offsets, the force of the piston, the
// rows of a joint attached as (0, b), and their mechanics under both steppers: a body falls freely along the
// prismatic axis and spins freely about the rotation axis while everything else stays locked, rates agree
// with the change of positions and angles, and the slide's stops hold.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "joints/piston.h"
#include "joints/pr.h"
#include "joints/pu.h"
#include "mechanics.h"
#include "support.h"

using namespace jointtest;

namespace {

class Slides : public JointWorld {
 protected:
  void SetUp() override {
    JointWorld::SetUp();
    setPose(b1, {0, 0, 0}, {1, 2, 3}, 0.4f);
    setPose(b2, {0.5f, 1, 0.2f}, {0, 1, 1}, -0.7f);
  }
  int rows(dJointID j) { return Rows(j, 100, 0.2f, 1e-5f).m(); }
};

TEST_F(Slides, FreshJointsHaveTheirFixedRowsAndReadZero) {
  dJointID pr = dJointCreatePR(world, nullptr), pu = dJointCreatePU(world, nullptr);
  dJointID piston = dJointCreatePiston(world, nullptr);
  for (dJointID j : {pr, pu, piston}) dJointAttach(j, b1, b2);
  EXPECT_EQ(rows(pr), 4);
  EXPECT_EQ(rows(pu), 3);
  EXPECT_EQ(rows(piston), 4);
  EXPECT_NEAR(dJointGetPRPosition(pr), 0, 1e-6f);
  EXPECT_NEAR(dJointGetPRAngle(pr), 0, 1e-6f);
  EXPECT_NEAR(dJointGetPUPosition(pu), 0, 1e-6f);
  EXPECT_NEAR(dJointGetPUAngle1(pu), 0, 1e-6f);
  EXPECT_NEAR(dJointGetPUAngle2(pu), 0, 1e-6f);
  EXPECT_NEAR(dJointGetPistonPosition(piston), 0, 1e-6f);
  EXPECT_NEAR(dJointGetPistonAngle(piston), 0, 1e-6f);
}

TEST_F(Slides, RowsComeInTheOrderOfTheirRecords) {
  dJointID pr = dJointCreatePR(world, nullptr);
  dJointAttach(pr, b1, b2);
  dJointSetPRAnchor(pr, 0.2f, 0.5f, 0.1f);
  dJointSetPRParam(pr, dParamLoStop, -1);
  dJointSetPRParam(pr, dParamHiStop, 1);
  dJointSetPRParam(pr, dParamFMax2, 2);
  EXPECT_EQ(rows(pr), 5);
  dVector3 axP;
  dJointGetPRAxis1(pr, axP);
  const Vec shift = 1.01f * vec(axP);
  const dReal *p = dBodyGetPosition(b1);
  dBodySetPosition(b1, p[0] + shift.x, p[1] + shift.y, p[2] + shift.z);
  EXPECT_NEAR(dJointGetPRPosition(pr), 1.01f, 1e-5f);
  {
    Rows r(pr, 100, 0.2f, 1e-5f);
    ASSERT_EQ(r.m(), 6);
    EXPECT_LT(maxDiff(vec(r.J1l(4)), vec(axP)), 1e-6f);  // the slide's stop first
    EXPECT_EQ(r.hi[4], 0);
    EXPECT_EQ(r.hi[5], 2);  // then the rotation's motor
  }
  // Rotation stops beyond +-pi are never reached by the angle: not usable on the prismatic-rotoide joint.
  dJointSetPRParam(pr, dParamFMax2, 0);
  dJointSetPRParam(pr, dParamLoStop2, -4);
  dJointSetPRParam(pr, dParamHiStop2, 4);
  EXPECT_EQ(rows(pr), 5);

  dJointID pu = dJointCreatePU(world, nullptr);
  dJointAttach(pu, b1, b2);
  dJointSetPUParam(pu, dParamFMax2, 1);
  {
    Rows r(pu, 100, 0.2f, 1e-5f);
    ASSERT_EQ(r.m(), 4);
    dVector3 ax2;
    dJointGetPUAxis2(pu, ax2);
    EXPECT_LT(maxDiff(vec(r.J1a(3)), vec(ax2)), 1e-6f);
  }
  dJointSetPUParam(pu, dParamFMax1, 1);
  dJointSetPUParam(pu, dParamFMax3, 1);
  Rows r(pu, 100, 0.2f, 1e-5f);
  ASSERT_EQ(r.m(), 6);
  dVector3 ax1, ax3;
  dJointGetPUAxis1(pu, ax1);
  dJointGetPUAxis3(pu, ax3);
  EXPECT_LT(maxDiff(vec(r.J1a(3)), vec(ax1)), 1e-6f);
  EXPECT_LT(maxDiff(vec(r.J1l(5)), vec(ax3)), 1e-6f);
}

TEST_F(Slides, ParametersReachTheirRecords) {
  dJointID pr = dJointCreatePR(world, nullptr), pu = dJointCreatePU(world, nullptr);
  dJointID piston = dJointCreatePiston(world, nullptr);
  dJointSetPUParam(pu, dParamLoStop3, -2);
  EXPECT_EQ(static_cast<dxJointPU *>(pu)->limotP.lostop, -2);
  EXPECT_EQ(dJointGetPUParam(pu, dParamLoStop3), -2);
  dJointSetPUParam(pu, dParamLoStop2, -3);
  EXPECT_EQ(static_cast<dxJointPU *>(pu)->limot2.lostop, -3);
  dJointSetPRParam(pr, dParamLoStop3, -2);
  EXPECT_EQ(dJointGetPRParam(pr, dParamLoStop3), 0);
  EXPECT_EQ(static_cast<dxJointPR *>(pr)->limotP.lostop, -dInfinity);
  dJointSetPRParam(pr, dParamVel2, 5);
  EXPECT_EQ(static_cast<dxJointPR *>(pr)->limotR.vel, 5);
  dJointSetPistonParam(piston, dParamVel, 1);
  dJointSetPistonParam(piston, dParamVel2, 2);
  EXPECT_EQ(dJointGetPistonParam(piston, dParamVel), 1);
  EXPECT_EQ(static_cast<dxJointPiston *>(piston)->limotR.vel, 2);
}

TEST_F(Slides, AnchorOffsetsShiftThePositionWithoutMovingTheBody) {
  dJointID pu = dJointCreatePU(world, nullptr);
  dJointAttach(pu, b1, b2);
  dJointSetPUAxis3(pu, 0, 0, 1);
  const Vec before = vec(dBodyGetPosition(b1));
  dJointSetPUAnchorOffset(pu, 0.3f, 0.4f, 0.1f, 0.1f, 0.2f, 0.7f);
  EXPECT_EQ(vec(dBodyGetPosition(b1)), before);
  EXPECT_NEAR(dJointGetPUPosition(pu), 0.7f, 1e-5f);
  dJointSetPUAnchorDelta(pu, 0.3f, 0.4f, 0.1f, 0.1f, 0.2f, 0.7f);
  EXPECT_EQ(vec(dBodyGetPosition(b1)), before);
  EXPECT_NEAR(dJointGetPUPosition(pu), -0.7f, 1e-5f);
  dJointID piston = dJointCreatePiston(world, nullptr);
  dJointAttach(piston, b1, b2);
  dJointSetPistonAxis(piston, 1, 0, 0);
  dJointSetPistonAnchorOffset(piston, 0.3f, 0.4f, 0.1f, 0.5f, 0, 0);
  EXPECT_EQ(vec(dBodyGetPosition(b1)), before);
  EXPECT_NEAR(dJointGetPistonPosition(piston), 0.5f, 1e-5f);
}

TEST_F(Slides, PUGettersOfAJointAttachedAsWorldThenBody) {
  dJointID pu = dJointCreatePU(world, nullptr);
  dJointAttach(pu, nullptr, b1);
  turnBody(b1, {0, 1, 0}, 0.3f);  // the stored axis 1, (0, 1, 0)
  dxJointPU *joint = static_cast<dxJointPU *>(pu);
  EXPECT_NEAR(dJointGetPUAngle2(pu), joint->getAngle1(), 1e-6f);  // no change of sign
  EXPECT_NEAR(dJointGetPUAngle1(pu), joint->getAngle2(), 1e-6f);
  dReal a1, a2;
  dJointGetPUAngles(pu, &a1, &a2);
  EXPECT_NEAR(a2, joint->getAngle1(), 1e-6f);
  EXPECT_GT(std::fabs(a2), 0.25f);
}

TEST_F(Slides, ReattachingKeepsThePrismaticAxisInBody1) {
  dJointID pu = dJointCreatePU(world, nullptr);
  dJointAttach(pu, b1, b2);
  dJointSetPUAxis3(pu, 0.2f, 0.3f, 1);
  dVector3 before, after;
  dJointGetPUAxis3(pu, before);
  dJointAttach(pu, b1, b2);
  dJointGetPUAxis3(pu, after);
  EXPECT_LT(maxDiff(vec(before), vec(after)), 1e-6f);
}

TEST_F(Slides, RatesOfAPairMovingAsOneBodyAreZero) {
  dJointID pr = dJointCreatePR(world, nullptr), pu = dJointCreatePU(world, nullptr);
  dJointID piston = dJointCreatePiston(world, nullptr);
  for (dJointID j : {pr, pu, piston}) dJointAttach(j, b1, b2);
  dJointSetPRAnchor(pr, 0.3f, 0.4f, 0.5f);
  dJointSetPUAnchor(pu, 0.3f, 0.4f, 0.5f);
  dJointSetPistonAnchor(piston, 0.3f, 0.4f, 0.5f);
  // A common motion: v = V + W x (p - O).
  const Vec V{0.3f, -1, 0.5f}, W{1, 2, -0.5f}, O{0.1f, 0.2f, 0.3f};
  for (dBodyID b : {b1, b2}) {
    const Vec v = V + cross(W, vec(dBodyGetPosition(b)) - O);
    dBodySetLinearVel(b, v.x, v.y, v.z);
    dBodySetAngularVel(b, W.x, W.y, W.z);
  }
  EXPECT_NEAR(dJointGetPRPositionRate(pr), 0, 1e-5f);
  EXPECT_NEAR(dJointGetPUPositionRate(pu), 0, 1e-5f);
  EXPECT_NEAR(dJointGetPistonPositionRate(piston), 0, 1e-5f);
  EXPECT_NEAR(dJointGetPRAngleRate(pr), 0, 1e-5f);
  EXPECT_NEAR(dJointGetPistonAngleRate(piston), 0, 1e-5f);
}

TEST_F(Slides, PistonForceActsAtTheAnchorsWithoutNetTorque) {
  dJointID piston = dJointCreatePiston(world, nullptr);
  dJointAttach(piston, b1, b2);
  dJointSetPistonAnchor(piston, 0.3f, -0.2f, 0.4f);
  dJointSetPistonAxis(piston, 0, 1, 1);
  dJointAddPistonForce(piston, 2);
  const Vec f1 = vec(dBodyGetForce(b1)), f2 = vec(dBodyGetForce(b2));
  EXPECT_LT(maxDiff(f1, 2 * unit({0, 1, 1})), 1e-6f);
  EXPECT_LT(maxDiff(f1 + f2, {0, 0, 0}), 1e-6f);
  // Total torque about the origin: each body's torque plus its centre's moment of its force.
  const Vec total = vec(dBodyGetTorque(b1)) + vec(dBodyGetTorque(b2)) + cross(vec(dBodyGetPosition(b1)), f1) +
                    cross(vec(dBodyGetPosition(b2)), f2);
  EXPECT_LT(maxDiff(total, {0, 0, 0}), 1e-5f);
  // Attached as (0, b): the force the host asked for, seen from the world, on b.
  dJointID onWorld = dJointCreatePiston(world, nullptr);
  dJointAttach(onWorld, nullptr, b2);
  dJointSetPistonAxis(onWorld, 1, 0, 0);
  dBodySetForce(b2, 0, 0, 0);
  dJointAddPistonForce(onWorld, 3);
  EXPECT_LT(maxDiff(vec(dBodyGetForce(b2)), {-3, 0, 0}), 1e-6f);
}

std::vector<std::string> messages;
void recordMessage(int, const char *msg, va_list ap) {
  char text[256];
  std::vsnprintf(text, sizeof text, msg, ap);
  messages.push_back(text);
}

TEST_F(Slides, PistonPositionWithoutBodiesReportsAndReadsZero) {
  dJointID piston = dJointCreatePiston(world, nullptr);
  dMessageFunction *previous = dGetMessageHandler();
  dSetMessageHandler(recordMessage);
  messages.clear();
  EXPECT_EQ(dJointGetPistonPosition(piston), 0);
  EXPECT_EQ(dJointGetPistonPosition(piston), 0);
  dSetMessageHandler(previous);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].find("The function always return 0 since no body are attached in dJointGetPistonPosition() "
                             "File piston Line "),
            0u);
  EXPECT_EQ(dJointGetPistonPositionRate(piston), 0);
  EXPECT_EQ(dJointGetPRPosition(dJointCreatePR(world, nullptr)), 0);
  EXPECT_EQ(dJointGetPUPositionRate(dJointCreatePU(world, nullptr)), 0);
}

// A joint attached as (0, b) with its anchor away from b's centre: in the pose the anchor was set the rows
// ask for no correction, and b keeps still.
TEST_F(Slides, AttachedAsWorldThenBodyTheRowsHoldTheAnchorWhereItWasSet) {
  dJointID pr = dJointCreatePR(world, nullptr), pu = dJointCreatePU(world, nullptr);
  dJointID piston = dJointCreatePiston(world, nullptr);
  for (dJointID j : {pr, pu, piston}) dJointAttach(j, nullptr, b1);
  dJointSetPRAnchor(pr, 0.6f, -0.4f, 0.3f);
  dJointSetPUAnchor(pu, 0.6f, -0.4f, 0.3f);
  dJointSetPistonAnchor(piston, 0.6f, -0.4f, 0.3f);
  for (dJointID j : {pr, pu, piston}) {
    Rows r(j, 100, 0.2f, 1e-5f);
    const int first = j == pu ? 1 : 2;  // the two rows across the slide
    for (int i = first; i < first + 2; ++i) EXPECT_NEAR(r.c[i], 0, 1e-5f) << dJointGetType(j) << " row " << i;
  }
}

// ---- Mechanics -------------------------------------------------------------------------------------------

enum class Kind { PR, PU, Piston };

// A body on a slide joint to the world with the prismatic axis along world z and the rotation axis along x
// (the piston's along z): (slide axis, rotation axis).
struct SlideJoint {
  dJointID j;
  Vec slide, rotation;
};

SlideJoint makeSlide(dWorldID w, Kind kind, dBodyID b) {
  const dReal *p = dBodyGetPosition(b);
  switch (kind) {
    case Kind::PR: {
      dJointID j = dJointCreatePR(w, nullptr);
      dJointAttach(j, b, nullptr);
      dJointSetPRAnchor(j, p[0], p[1], p[2]);
      dJointSetPRAxis1(j, 0, 0, 1);
      dJointSetPRAxis2(j, 1, 0, 0);
      return {j, {0, 0, 1}, {1, 0, 0}};
    }
    case Kind::PU: {
      dJointID j = dJointCreatePU(w, nullptr);
      dJointAttach(j, b, nullptr);
      dJointSetPUAnchor(j, p[0], p[1], p[2]);
      dJointSetPUAxis1(j, 1, 0, 0);
      dJointSetPUAxis2(j, 0, 1, 0);
      dJointSetPUAxis3(j, 0, 0, 1);
      return {j, {0, 0, 1}, {1, 0, 0}};
    }
    default: {
      dJointID j = dJointCreatePiston(w, nullptr);
      dJointAttach(j, b, nullptr);
      dJointSetPistonAnchor(j, p[0], p[1], p[2]);
      dJointSetPistonAxis(j, 0, 0, 1);
      return {j, {0, 0, 1}, {0, 0, 1}};
    }
  }
}

dReal slidePosition(Kind kind, dJointID j) {
  return kind == Kind::PR ? dJointGetPRPosition(j) : kind == Kind::PU ? dJointGetPUPosition(j) : dJointGetPistonPosition(j);
}
dReal slideRate(Kind kind, dJointID j) {
  return kind == Kind::PR   ? dJointGetPRPositionRate(j)
         : kind == Kind::PU ? dJointGetPUPositionRate(j)
                            : dJointGetPistonPositionRate(j);
}
dReal rotationAngle(Kind kind, dJointID j) {
  return kind == Kind::PR ? dJointGetPRAngle(j) : kind == Kind::PU ? dJointGetPUAngle1(j) : dJointGetPistonAngle(j);
}
dReal rotationRate(Kind kind, dJointID j) {
  return kind == Kind::PR   ? dJointGetPRAngleRate(j)
         : kind == Kind::PU ? dJointGetPUAngle1Rate(j)
                            : dJointGetPistonAngleRate(j);
}
const char *kindName(Kind kind) { return kind == Kind::PR ? "PR" : kind == Kind::PU ? "PU" : "piston"; }

class SlideMechanics : public JointMechanics {};

// Free fall along the slide: z = z0 - g t^2 / 2 (the integrator's velocity-first update adds g h t / 2),
// with pushes and torques that the joint locks held off: across the slide and about any axis for the piston,
// along the rotoide axis and about the other two for the prismatic-rotoide joint, the twist about the slide
// for the prismatic-universal one (whose two rotations at the pivot let any sideways push swing the body).
TEST_P(SlideMechanics, BodyFallsFreelyAlongTheSlideAndNothingElseMoves) {
  const dReal g = 9.81f, h = 0.005f;
  const int steps = 120;
  dWorldSetGravity(world, 0, 0, -g);
  for (Kind kind : {Kind::PR, Kind::PU, Kind::Piston}) {
    SCOPED_TRACE(kindName(kind));
    dBodyID b = boxBody(world, 1.5f, 0.4f, 0.3f, 0.2f, 0.2f, -0.1f, 5);
    SlideJoint s = makeSlide(world, kind, b);
    const Vec push = kind == Kind::PR ? Vec{3, 0, 0} : kind == Kind::PU ? Vec{0, 0, 0} : Vec{3, -2, 0};
    const Vec twist = kind == Kind::PR ? Vec{0, 0.5f, -0.5f} : kind == Kind::PU ? Vec{0, 0, 0.5f} : Vec{0.5f, -0.5f, 0};
    for (int i = 0; i < steps; ++i) {
      dBodyAddForce(b, push.x, push.y, push.z);
      dBodyAddTorque(b, twist.x, twist.y, twist.z);
      step(h);
    }
    EXPECT_LT(maxDiff(vec(dBodyGetQuaternion(b) + 1), {0, 0, 0}), 2e-3f);  // no turn
    const double t = steps * h;
    const double expected = -0.5 * g * t * t - 0.5 * g * h * t;
    EXPECT_NEAR(slidePosition(kind, s.j), expected, 1e-3 * std::fabs(expected));
    EXPECT_NEAR(dBodyGetPosition(b)[0], 0.2f, 1e-3f);
    EXPECT_NEAR(dBodyGetPosition(b)[1], -0.1f, 1e-3f);
    dJointDestroy(s.j);
    dBodyDestroy(b);
  }
}

// A torque tau about the rotation axis through the centre spins the body up as if free: w = tau t / I. The
// piston also holds off pushes across its axis (the other two joints' slides turn with the body, so a push
// would slide it).
TEST_P(SlideMechanics, BodySpinsFreelyAboutTheRotationAxis) {
  const dReal h = 0.005f, torque = 0.2f, mass = 1.5f;
  const int steps = 100;
  for (Kind kind : {Kind::PR, Kind::PU, Kind::Piston}) {
    SCOPED_TRACE(kindName(kind));
    dBodyID b = sphereBody(world, mass, 0.3f, 0.2f, -0.1f, 5);
    SlideJoint s = makeSlide(world, kind, b);
    const Vec a = s.rotation;
    for (int i = 0; i < steps; ++i) {
      dBodyAddTorque(b, torque * a.x, torque * a.y, torque * a.z);
      if (kind == Kind::Piston) dBodyAddForce(b, 1, 1, 0);
      step(h);
    }
    const double I = 0.4 * mass * 0.3 * 0.3;
    const double expected = torque * steps * h / I;
    const Vec w = vec(dBodyGetAngularVel(b));
    EXPECT_NEAR(dot(w, a), expected, 2e-3 * expected);
    EXPECT_LT(maxDiff(w, dReal(dot(w, a)) * a), 2e-3f * expected);
    EXPECT_NEAR(rotationRate(kind, s.j), expected, 2e-3 * expected);
    EXPECT_LT(maxDiff(vec(dBodyGetPosition(b)), {0.2f, -0.1f, 5}), 1e-4f);
    dJointDestroy(s.j);
    dBodyDestroy(b);
  }
}

TEST_P(SlideMechanics, RatesAgreeWithTheChangeOfPositionsAndAngles) {
  const dReal h = 0.002f;
  for (Kind kind : {Kind::PR, Kind::PU, Kind::Piston}) {
    SCOPED_TRACE(kindName(kind));
    dBodyID a = boxBody(world, 1, 0.4f, 0.3f, 0.2f, 0, 0, 0);
    dBodyID b = boxBody(world, 2, 0.3f, 0.5f, 0.2f, 0.1f, 0.2f, 0.6f);
    dJointID j;
    if (kind == Kind::PR) {
      j = dJointCreatePR(world, nullptr);
      dJointAttach(j, a, b);
      dJointSetPRAnchor(j, 0.1f, 0.1f, 0.5f);
      dJointSetPRAxis1(j, 0, 0, 1);
      dJointSetPRAxis2(j, 0, 1, 0);
    } else if (kind == Kind::PU) {
      j = dJointCreatePU(world, nullptr);
      dJointAttach(j, a, b);
      dJointSetPUAnchor(j, 0.1f, 0.1f, 0.5f);
      dJointSetPUAxis1(j, 1, 0, 0);
      dJointSetPUAxis2(j, 0, 1, 0);
      dJointSetPUAxis3(j, 0, 0, 1);
    } else {
      j = dJointCreatePiston(world, nullptr);
      dJointAttach(j, a, b);
      dJointSetPistonAnchor(j, 0.1f, 0.1f, 0.5f);
      dJointSetPistonAxis(j, 0, 0, 1);
    }
    dBodySetLinearVel(a, 0.3f, -0.2f, 0.8f);
    dBodySetLinearVel(b, -0.1f, 0.4f, -0.6f);
    dBodySetAngularVel(a, 0.5f, 1.1f, -0.7f);
    dBodySetAngularVel(b, -0.4f, 0.3f, 0.9f);
    step(h);
    expectRateMatchesChange([&] { return slidePosition(kind, j); }, [&] { return slideRate(kind, j); }, h, 100,
                            0.02f);
    expectRateMatchesChange([&] { return rotationAngle(kind, j); }, [&] { return rotationRate(kind, j); }, h, 100,
                            0.02f);
    if (kind == Kind::PU)
      expectRateMatchesChange([&] { return dJointGetPUAngle2(j); }, [&] { return dJointGetPUAngle2Rate(j); }, h, 100,
                              0.02f);
    dJointDestroy(j);
    dBodyDestroy(a);
    dBodyDestroy(b);
  }
}

TEST_P(SlideMechanics, SlideStopsHold) {
  dWorldSetGravity(world, 0, 0, -9.81f);
  for (Kind kind : {Kind::PR, Kind::PU, Kind::Piston}) {
    SCOPED_TRACE(kindName(kind));
    dBodyID b = boxBody(world, 1, 0.4f, 0.3f, 0.2f, 0, 0, 5);
    SlideJoint s = makeSlide(world, kind, b);
    const int lo = kind == Kind::PU ? dParamLoStop3 : dParamLoStop;
    const int hi = kind == Kind::PU ? dParamHiStop3 : dParamHiStop;
    auto set = [&](int p, dReal v) {
      if (kind == Kind::PR) dJointSetPRParam(s.j, p, v);
      if (kind == Kind::PU) dJointSetPUParam(s.j, p, v);
      if (kind == Kind::Piston) dJointSetPistonParam(s.j, p, v);
    };
    set(lo, -0.5f);
    set(hi, 0.2f);
    for (int i = 0; i < 400; ++i) {
      if (i >= 200) dBodyAddForce(b, 0, 0, 15);  // then pushed up against the high stop
      step(0.005f);
      const dReal position = slidePosition(kind, s.j);
      ASSERT_GT(position, -0.5f - 0.02f) << i;
      ASSERT_LT(position, 0.2f + 0.02f) << i;
    }
    EXPECT_NEAR(slidePosition(kind, s.j), 0.2f, 0.02f);
    dJointDestroy(s.j);
    dBodyDestroy(b);
  }
}

// Stops on the rotation (about the rotoide axis, axis 1 of the prismatic-universal joint, the piston's axis)
// hold a body turned by a torque in either sense.
TEST_P(SlideMechanics, RotationStopsHold) {
  const dReal stop = 0.4f;
  for (Kind kind : {Kind::PR, Kind::PU, Kind::Piston}) {
    SCOPED_TRACE(kindName(kind));
    dBodyID b = boxBody(world, 1, 0.4f, 0.3f, 0.2f, 0, 0, 5);
    SlideJoint s = makeSlide(world, kind, b);
    auto set = [&](int p, dReal v) {
      if (kind == Kind::PR) dJointSetPRParam(s.j, p + dParamGroup2, v);
      if (kind == Kind::PU) dJointSetPUParam(s.j, p, v);
      if (kind == Kind::Piston) dJointSetPistonParam(s.j, p + dParamGroup2, v);
    };
    set(dParamLoStop, -stop);
    set(dParamHiStop, stop);
    const Vec a = s.rotation;
    dReal reached = 0;
    for (int i = 0; i < 400; ++i) {
      const dReal torque = i < 200 ? 0.05f : -0.05f;
      dBodyAddTorque(b, torque * a.x, torque * a.y, torque * a.z);
      step(0.005f);
      const dReal angle = rotationAngle(kind, s.j);
      ASSERT_LT(std::fabs(angle), stop + 0.02f) << i;
      reached = std::fmax(reached, std::fabs(angle));
    }
    EXPECT_GT(reached, stop - 0.02f);
    EXPECT_NEAR(rotationAngle(kind, s.j), -stop, 0.02f);  // the last torque, against the axis, ends at the low stop
    dJointDestroy(s.j);
    dBodyDestroy(b);
  }
}

// Axes that are not perpendicular: the prismatic-rotoide joint still lets the body slide along its prismatic
// axis and turn about its rotoide axis, each as freely as a free body would, and holds everything else.
TEST_P(SlideMechanics, PRWithAxesAtAnAngleStillSlidesAndTurns) {
  const dReal h = 0.005f, force = 0.5f, torque = 0.1f, mass = 1, radius = 0.3f;
  const int steps = 100;
  const Vec slide = unit({0, 0, 1}), turn = unit({1, 0, 1});  // 45 degrees apart
  const double t = steps * h, I = 0.4 * mass * radius * radius;
  for (int turning = 0; turning < 2; ++turning) {
    SCOPED_TRACE(turning ? "turning" : "sliding");
    dBodyID b = sphereBody(world, mass, radius, 0, 0, 0);
    dJointID j = dJointCreatePR(world, nullptr);
    dJointAttach(j, b, nullptr);
    dJointSetPRAnchor(j, 0, 0, 0);
    dJointSetPRAxis1(j, slide.x, slide.y, slide.z);
    dJointSetPRAxis2(j, turn.x, turn.y, turn.z);
    for (int i = 0; i < steps; ++i) {
      if (turning) {
        dBodyAddTorque(b, torque * turn.x, torque * turn.y, torque * turn.z);
      } else {
        dBodyAddForce(b, force * slide.x, force * slide.y, force * slide.z);
        // Across the slide, with a moment about the pivot normal to the rotoide axis: held off.
        dBodyAddForce(b, 0.3f, 0, 0);
      }
      step(h);
    }
    const Vec v = vec(dBodyGetLinearVel(b)), w = vec(dBodyGetAngularVel(b));
    if (turning) {
      EXPECT_NEAR(dot(w, turn), torque * t / I, 2e-3 * torque * t / I);
      EXPECT_LT(maxDiff(w, dReal(dot(w, turn)) * turn), 1e-3f);
      EXPECT_NEAR(dJointGetPRPosition(j), 0, 1e-3f);
    } else {
      EXPECT_NEAR(dot(v, slide), force * t / mass, 2e-3 * force * t / mass);
      EXPECT_LT(maxDiff(v, dReal(dot(v, slide)) * slide), 1e-3f);
      EXPECT_LT(maxDiff(w, {0, 0, 0}), 1e-3f);
    }
    dJointDestroy(j);
    dBodyDestroy(b);
  }
}

INSTANTIATE_TEST_SUITE_P(Steppers, SlideMechanics, ::testing::Values(Stepper::Exact, Stepper::Quick), stepperName);

}  // namespace
