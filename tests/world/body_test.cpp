// Bodies: pose and its two representations, frame conversions, force accumulation, mass and kinematic
// state, per-body settings, and the body's joints and geoms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include <kyn/kyn.h>

#include "joints/joint.h"
#include "world/records.h"
#include "support.h"

namespace {

using bodytest::MemoryLedger;
using bodytest::MessageCatcher;

// Checks body calls mostly against expected values worked out here in double precision, so that an
// error in the library's own maths does not appear on both sides of a comparison. The fixture
// gives a test a fresh world holding one body; the test sets state through the public calls, then
// reads it back through getters or straight from the body record. Tests on memory and on fatal
// arguments build and destroy their own world instead.
struct V {
  double x, y, z;
};
V operator+(V a, V b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V operator-(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V operator*(double k, V a) { return {k * a.x, k * a.y, k * a.z}; }
V cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// Copies the first three entries, leaving out the padding. The copy no longer follows the body,
// unlike the pointer a getter returns.
V vec(const dReal *v) { return {v[0], v[1], v[2]}; }

// Rotates v by the unit quaternion q = (w, u): v' = v + 2w (u x v) + 2 u x (u x v). Independent of the
// library's matrix form.
V rotate(const dReal *q, V v) {
  const V u = {q[1], q[2], q[3]};
  // With t = 2 (u x v) the formula shortens to v + w t + u x t. For a quarter turn about z, w =
  // u.z = 0.7071 and v = (1, 0, 0): t = (0, 1.4142, 0), w t = (0, 1, 0) and u x t = (-1, 0, 0),
  // which sum to (0, 1, 0). A quaternion that is not of unit length would scale the result.
  const V t = 2.0 * cross(u, v);
  return v + double(q[0]) * t + cross(u, t);
}

// The tolerance is absolute and applies to each component by itself; the padding entry of the
// actual vector is not compared.
void expectVecNear(V expected, const dReal *actual, double tol) {
  EXPECT_NEAR(expected.x, actual[0], tol);
  EXPECT_NEAR(expected.y, actual[1], tol);
  EXPECT_NEAR(expected.z, actual[2], tol);
}

// A body at a random position and orientation.
struct RandomPose {
  // The fixed seed makes a failing pose come back on the next run of the same build.
  std::mt19937 rng{20261221};
  std::uniform_real_distribution<float> u{-1, 1};
  void place(dBodyID b) {
    // C++ leaves the order of evaluating function arguments open, so compilers may hand the three
    // draws to x, y and z differently. The braced lists below are evaluated left to right.
    dBodySetPosition(b, 3 * u(rng), 3 * u(rng), 3 * u(rng));
    // Four raw draws are not of unit length; the setter normalises them. Tests must therefore read
    // the quaternion back from the body before passing it to rotate.
    dQuaternion q = {u(rng), u(rng), u(rng), u(rng)};
    dBodySetQuaternion(b, q);
  }
  V point() { return {2 * u(rng), 2 * u(rng), 2 * u(rng)}; }
};

class BodyTest : public testing::Test {
 protected:
  void SetUp() override {
    world = dWorldCreate();
    body = dBodyCreate(world);
  }
  // Destroying the world also frees the bodies in it, so a test may leave its body alive. The
  // fixture does not initialise the library; a test that needs that does it itself.
  void TearDown() override { dWorldDestroy(world); }
  dWorldID world;
  dBodyID body;
};

TEST_F(BodyTest, StartsAsAUnitMassAtRestAtTheOrigin) {
  dMass m;
  dBodyGetMass(body, &m);
  EXPECT_EQ(1, m.mass);
  EXPECT_EQ(1, body->invMass);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Matrices are stored as three rows of four entries, so element (i, j) sits at 4 * i + j and
      // the fourth column is padding.
      EXPECT_EQ(i == j ? 1 : 0, m.I[4 * i + j]);
      EXPECT_EQ(i == j ? 1 : 0, body->invI[4 * i + j]);
      EXPECT_EQ(i == j ? 1 : 0, dBodyGetRotation(body)[4 * i + j]);
    }
  const dReal *q = dBodyGetQuaternion(body);
  EXPECT_EQ(1, q[0]);
  EXPECT_EQ(0, q[1] + q[2] + q[3]);
  for (const dReal *v : {dBodyGetPosition(body), dBodyGetLinearVel(body), dBodyGetAngularVel(body),
                         dBodyGetForce(body), dBodyGetTorque(body)})
    EXPECT_TRUE(v[0] == 0 && v[1] == 0 && v[2] == 0);
  // This getter reports "on" as 256, whereas the gravity getter below reports 1.
  EXPECT_EQ(256, dBodyGetGyroscopicMode(body));
  EXPECT_EQ(0, dBodyGetFiniteRotationMode(body));
  EXPECT_EQ(1, dBodyGetGravityMode(body));
  EXPECT_EQ(1, dBodyIsEnabled(body));
  EXPECT_EQ(0, dBodyIsKinematic(body));
  EXPECT_EQ(world, dBodyGetWorld(body));
  EXPECT_EQ(0, dBodyGetNumJoints(body));
  EXPECT_EQ(nullptr, dBodyGetFirstGeom(body));
}

// A rotation by angle about unit axis a is the quaternion (cos(angle/2), sin(angle/2) a).
TEST_F(BodyTest, RotationMatrixAndQuaternionStayTheSameRotation) {
  // The axes are deliberately not all of unit length, so the expected values divide by the length
  // n.
  const struct {
    dReal ax, ay, az, angle;
  } rotations[] = {{0, 0, 1, 0.5f}, {1, 0, 0, -2}, {1, 1, 1, 3}, {0.2f, -0.7f, 0.1f, 1.2f}};
  for (const auto &r : rotations) {
    SCOPED_TRACE(r.angle);
    const double n = std::sqrt(double(r.ax) * r.ax + r.ay * r.ay + r.az * r.az);
    // For angle 0.5 about z, h is 0.25 and the expected quaternion is (0.9689, 0, 0, 0.2474).
    const double h = r.angle / 2.0;
    const double expected[4] = {std::cos(h), std::sin(h) * r.ax / n, std::sin(h) * r.ay / n, std::sin(h) * r.az / n};

    dMatrix3 R;
    dRFromAxisAndAngle(R, r.ax, r.ay, r.az, r.angle);
    dBodySetRotation(body, R);
    const dReal *q = dBodyGetQuaternion(body);
    // q and -q describe the same rotation, so either may come back. A negative dot product with
    // the expected value means the opposite sign was stored, and it is flipped before the
    // components are compared.
    const double sign = q[0] * expected[0] + q[1] * expected[1] + q[2] * expected[2] + q[3] * expected[3] < 0 ? -1 : 1;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(expected[i], sign * q[i], 2e-6);

    // And the other way round: the matrix columns are the rotated basis vectors.
    dQuaternion qin = {dReal(expected[0]), dReal(expected[1]), dReal(expected[2]), dReal(expected[3])};
    dBodySetQuaternion(body, qin);
    const dReal *Rb = dBodyGetRotation(body);
    const V basis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int j = 0; j < 3; ++j) {
      // Rotating basis vector j gives column j, so the three checks step through the rows with j
      // fixed. A transposed matrix would fail here.
      const V col = rotate(qin, basis[j]);
      EXPECT_NEAR(col.x, Rb[0 * 4 + j], 2e-6);
      EXPECT_NEAR(col.y, Rb[1 * 4 + j], 2e-6);
      EXPECT_NEAR(col.z, Rb[2 * 4 + j], 2e-6);
    }
  }
}

// A slightly skewed matrix is orthogonalised; the stored quaternion must describe the stored matrix.
TEST_F(BodyTest, SkewedRotationLeavesMatrixAndQuaternionInAgreement) {
  dMatrix3 R;
  dRFromAxisAndAngle(R, 0.3f, 1, -0.4f, 0.9f);
  // Skews the elements (0, 1), (1, 2) and (2, 0) by different amounts, so the columns are no
  // longer perpendicular or of unit length.
  R[1] += 0.02f;
  R[6] -= 0.015f;
  R[8] += 0.01f;
  dBodySetRotation(body, R);
  dMatrix3 fromQ;
  // Compares the two stored forms with each other and not with R: orthogonalising moves the matrix
  // away from the input by far more than the 2e-6 tolerance.
  dRfromQ(fromQ, dBodyGetQuaternion(body));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(dBodyGetRotation(body)[4 * i + j], fromQ[4 * i + j], 2e-6) << i << j;
}

TEST_F(BodyTest, ZeroQuaternionIsFatal) {
  // In this style the child process starts the test binary afresh and runs this test up to the
  // fatal call, instead of carrying on from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const dQuaternion zero = {0, 0, 0, 0};
  EXPECT_DEATH(dBodySetQuaternion(body, zero), "assertion \"bNormalizationResult\" failed in");
}

TEST_F(BodyTest, FrameConversionsRoundTripOnRandomPoses) {
  RandomPose pose;
  for (int trial = 0; trial < 50; ++trial) {
    pose.place(body);
    // Both velocities are non-zero, so the point velocity check further down exercises the linear
    // and the angular term.
    dBodySetLinearVel(body, 0.5f, -1, 2);
    dBodySetAngularVel(body, -0.3f, 0.7f, 1.1f);
    const dReal *q = dBodyGetQuaternion(body);
    const V pos = vec(dBodyGetPosition(body));
    const V p = pose.point();

    dVector3 world_p, back, dir, dirBack, v1, v2;
    dBodyGetRelPointPos(body, p.x, p.y, p.z, world_p);
    // A point is rotated and then shifted by the body's position. Its world coordinates feed the
    // inverse call next, which must lead back to p.
    expectVecNear(rotate(q, p) + pos, world_p, 1e-5);
    dBodyGetPosRelPoint(body, world_p[0], world_p[1], world_p[2], back);
    expectVecNear(p, back, 1e-5);

    dBodyVectorToWorld(body, p.x, p.y, p.z, dir);
    // A direction is only rotated: adding the position here would be wrong, and the random
    // positions would expose it.
    expectVecNear(rotate(q, p), dir, 1e-5);
    dBodyVectorFromWorld(body, dir[0], dir[1], dir[2], dirBack);
    expectVecNear(p, dirBack, 1e-5);

    // The velocity of a body point is v + w x r, whether the point is named in body or world coordinates.
    dBodyGetRelPointVel(body, p.x, p.y, p.z, v1);
    dBodyGetPointVel(body, world_p[0], world_p[1], world_p[2], v2);
    // The arm r is p turned into world axes, because the angular velocity is given in world axes
    // too. The position cancels out and does not appear.
    const V expected = vec(dBodyGetLinearVel(body)) + cross(vec(dBodyGetAngularVel(body)), rotate(q, p));
    expectVecNear(expected, v1, 1e-5);
    expectVecNear(expected, v2, 1e-5);
  }
}

// A force at a point adds the torque r x F about the centre of mass, r the arm in world coordinates.
TEST_F(BodyTest, ForcesAtPointsAddTheTorqueOfTheirArm) {
  RandomPose pose;
  pose.place(body);
  // Points into the body's own storage. No step or pose change follows in this test, so the
  // rotation stays the same throughout.
  const dReal *q = dBodyGetQuaternion(body);
  const V pos = vec(dBodyGetPosition(body));
  // p plays two parts: a world position for the AtPos variants and an offset in body axes for the
  // AtRelPos ones.
  const V f = {1, -2, 0.5}, p = {0.3, 0.8, -1.2};
  struct Variant {
    const char *name;
    // The four functions share one signature, so a single loop can run them; the two flags say
    // which arguments are in body axes.
    void (*add)(dBodyID, dReal, dReal, dReal, dReal, dReal, dReal);
    bool relForce, relPos;
  };
  const Variant variants[] = {{"AtPos", dBodyAddForceAtPos, false, false},
                              {"AtRelPos", dBodyAddForceAtRelPos, false, true},
                              {"RelAtPos", dBodyAddRelForceAtPos, true, false},
                              {"RelAtRelPos", dBodyAddRelForceAtRelPos, true, true}};
  for (const Variant &v : variants) {
    SCOPED_TRACE(v.name);
    dBodySetForce(body, 1, 1, 1);  // accumulates on top of what is there
    // The torque starts from zero for each variant, since the calls accumulate and the last
    // variant's torque would otherwise be counted again.
    dBodySetTorque(body, 0, 0, 0);
    v.add(body, f.x, f.y, f.z, p.x, p.y, p.z);
    const V fw = v.relForce ? rotate(q, f) : f;
    // A world position becomes an arm by subtracting the centre of mass; a relative one already
    // starts there and needs only the rotation.
    const V arm = v.relPos ? rotate(q, p) : p - pos;
    expectVecNear(fw + V{1, 1, 1}, dBodyGetForce(body), 1e-5);
    expectVecNear(cross(arm, fw), dBodyGetTorque(body), 1e-5);
  }

  dBodySetForce(body, 0, 0, 0);
  dBodySetTorque(body, 0, 0, 0);
  dBodyAddForce(body, 1, 2, 3);
  dBodyAddRelForce(body, f.x, f.y, f.z);
  dBodyAddTorque(body, -1, 0, 0);
  // Here p serves as a torque in body axes, so it is rotated but not crossed with anything.
  dBodyAddRelTorque(body, p.x, p.y, p.z);
  expectVecNear(V{1, 2, 3} + rotate(q, f), dBodyGetForce(body), 1e-5);
  expectVecNear(V{-1, 0, 0} + rotate(q, p), dBodyGetTorque(body), 1e-5);

  // Forces do not wake a sleeping body.
  dBodyDisable(body);
  dBodyAddForce(body, 1, 0, 0);
  EXPECT_EQ(0, dBodyIsEnabled(body));
}

TEST_F(BodyTest, MassSetsTheInverseInertiaAndKinematicStateKeepsTheRecord) {
  dMass m;
  // Total mass 2 with sides 1, 2 and 3; the inverse mass expected below is therefore 0.5.
  dMassSetBoxTotal(&m, 2, 1, 2, 3);
  dMatrix3 R;
  dRFromAxisAndAngle(R, 1, 1, 0, 0.6f);
  dMassRotate(&m, R);  // a full tensor with products of inertia
  dBodySetMass(body, &m);
  // Multiplies the tensor by the stored inverse and expects the identity, which avoids a second
  // inversion routine. It is called again after the body turns dynamic, and m is still the
  // original mass then.
  auto expectInverse = [&] {
    EXPECT_FLOAT_EQ(0.5f, body->invMass);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double s = 0;
        for (int k = 0; k < 3; ++k) s += m.I[4 * i + k] * body->invI[4 * k + j];
        EXPECT_NEAR(i == j ? 1 : 0, s, 1e-5);
      }
  };
  expectInverse();

  dBodySetKinematic(body);
  EXPECT_EQ(1, dBodyIsKinematic(body));
  // Zero inverses make a kinematic body act as if infinitely heavy: no force or torque can change
  // its velocity. The loop covers 12 entries, padding included.
  EXPECT_EQ(0, body->invMass);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(0, body->invI[i]);
  dMass kept;
  dBodyGetMass(body, &kept);
  // The record must survive byte for byte, because the body needs the same mass and inertia when
  // it becomes dynamic again.
  EXPECT_EQ(0, std::memcmp(&m, &kept, sizeof m));

  dBodySetDynamic(body);
  EXPECT_EQ(0, dBodyIsKinematic(body));
  expectInverse();
}

TEST_F(BodyTest, ModeSettersKeepTheirFlagsInStep) {
  dBodySetGravityMode(body, 0);
  EXPECT_EQ(0, dBodyGetGravityMode(body));
  EXPECT_TRUE(body->flags & dxBodyNoGravity);
  // Any non-zero argument means on, and the getter answers 1 rather than echoing the 5.
  dBodySetGravityMode(body, 5);
  EXPECT_EQ(1, dBodyGetGravityMode(body));

  dBodySetGyroscopicMode(body, 0);
  EXPECT_EQ(0, dBodyGetGyroscopicMode(body));

  // The axis is normalised; the mode picks up a non-zero axis.
  dBodySetFiniteRotationMode(body, 1);
  // The mask 3 covers the two finite rotation flags: bit 1 for the mode and bit 2 for the presence
  // of an axis. No axis has been set yet, so the second stays clear.
  EXPECT_EQ(unsigned(dxBodyFlagFiniteRotation), body->flags & 3);
  dBodySetFiniteRotationAxis(body, 0, 3, 4);
  dVector3 axis;
  dBodyGetFiniteRotationAxis(body, axis);
  // (0, 3, 4) has length 5, which gives (0, 0.6, 0.8).
  expectVecNear(V{0, 0.6, 0.8}, axis, 1e-6);
  EXPECT_EQ(unsigned(dxBodyFlagFiniteRotation | dxBodyFlagFiniteRotationAxis), body->flags & 3);
  // Switching the mode off clears both flags but keeps the stored axis; that is why switching it
  // on again below yields 3 without a new axis.
  dBodySetFiniteRotationMode(body, 0);
  EXPECT_EQ(0u, body->flags & 3);
  EXPECT_EQ(0, dBodyGetFiniteRotationMode(body));
  dBodySetFiniteRotationMode(body, 1);
  EXPECT_EQ(3u, body->flags & 3);
  // A zero axis cannot be normalised. It drops the axis flag and leaves the mode on.
  dBodySetFiniteRotationAxis(body, 0, 0, 0);
  EXPECT_EQ(1u, body->flags & 3);

  // The two damping flags are independent, and a scale of zero leaves its flag off.
  dBodySetDamping(body, 0.1f, 0);
  EXPECT_TRUE(body->flags & dxBodyLinearDamping);
  EXPECT_FALSE(body->flags & dxBodyAngularDamping);
  dBodySetLinearDampingThreshold(body, 0.5f);
  // Thresholds are stored squared, 0.5 as 0.25, and the getter takes the root. Code that reads the
  // record directly must compare with squared speeds.
  EXPECT_EQ(0.25f, body->dampingp.linear_threshold);
  EXPECT_EQ(0.5f, dBodyGetLinearDampingThreshold(body));
  dBodySetAngularDampingThreshold(body, 2);
  EXPECT_EQ(2, dBodyGetAngularDampingThreshold(body));

  // Infinity means no limit and clears the flag, while zero is a real limit that keeps it set. A
  // negative value is stored as its magnitude.
  const struct {
    dReal set, expected;
    bool flag;
  } speeds[] = {{dInfinity, dInfinity, false}, {0, 0, true}, {4, 4, true}, {-4, 4, true}};
  for (const auto &s : speeds) {
    dBodySetMaxAngularSpeed(body, s.set);
    EXPECT_EQ(s.expected, dBodyGetMaxAngularSpeed(body));
    EXPECT_EQ(s.flag, (body->flags & dxBodyMaxAngularSpeed) != 0);
  }

  dBodySetAutoDisableLinearThreshold(body, 0.5f);
  EXPECT_EQ(0.25f, body->adis.linear_average_threshold);
  EXPECT_EQ(0.5f, dBodyGetAutoDisableLinearThreshold(body));
  dBodySetAutoDisableAngularThreshold(body, 3);
  EXPECT_EQ(3, dBodyGetAutoDisableAngularThreshold(body));
  dBodySetAutoDisableTime(body, 2);
  dBodySetAutoDisableSteps(body, 7);
  EXPECT_EQ(2, dBodyGetAutoDisableTime(body));
  EXPECT_EQ(7, dBodyGetAutoDisableSteps(body));
  EXPECT_EQ(10, body->adis_stepsleft);  // the countdown is not touched
  // Enabling reloads the countdowns from the settings, so the new 7 steps and time 2 take effect
  // here and not when they were set.
  dBodyDisable(body);
  dBodyEnable(body);
  EXPECT_EQ(7, body->adis_stepsleft);
  EXPECT_EQ(2, body->adis_timeleft);

  int data = 0;
  dBodySetData(body, &data);
  EXPECT_EQ(&data, dBodyGetData(body));
}

// A speed limit given as a negative number still only caps the spin: it never turns it around.
TEST_F(BodyTest, NegativeSpeedLimitCapsTheSpinWithoutReversingIt) {
  dBodySetMaxAngularSpeed(body, -2);
  // The spin is positive and the limit negative: a clamp that kept the limit's sign would end at
  // -2. The expected result is 2 about the same axis.
  dBodySetAngularVel(body, 0, 0, 10);
  dWorldStep(world, 0.01f);
  EXPECT_NEAR(2, dBodyGetAngularVel(body)[2], 1e-5);
}

// Only the integrator reports a move; pose setters do not.
TEST_F(BodyTest, MovedCallbackRunsOncePerStepNotOnPoseChanges) {
  // The callback is a plain function pointer, so the lambda cannot capture locals and reports
  // through statics. They are reset below because statics outlive a single run of the test when it
  // is repeated.
  static int calls;
  static dBodyID seen;
  calls = 0;
  seen = nullptr;
  dBodySetMovedCallback(body, [](dBodyID b) {
    ++calls;
    seen = b;
  });
  dBodySetPosition(body, 1, 2, 3);
  const dQuaternion q = {1, 0, 0, 0};
  dBodySetQuaternion(body, q);
  EXPECT_EQ(0, calls);
  dWorldStep(world, 0.01f);
  // One step from each of the two integrators, hence two calls in total.
  dWorldQuickStep(world, 0.01f);
  EXPECT_EQ(2, calls);
  EXPECT_EQ(body, seen);
  dBodySetMovedCallback(body, nullptr);
  dWorldStep(world, 0.01f);
  EXPECT_EQ(2, calls);
}

// While the bodies of an island move, each one's moved callback still finds every body's accumulated force
// of the step (cleared only once all have moved), also after a callback was set, cleared and set again and
// another body with one was destroyed; after the step the forces are zero.
TEST_F(BodyTest, MovedCallbackSeesTheStepsForcesOfBodiesMovedBefore) {
  static dBodyID other;
  static dReal seenForce;
  dBodyID gone = dBodyCreate(world);
  dBodySetMovedCallback(gone, [](dBodyID) {});
  dBodyDestroy(gone);
  other = dBodyCreate(world);  // newest first: the island walk starts from it, so it moves first
  dJointAttach(dJointCreateBall(world, nullptr), body, other);
  const auto record = [](dBodyID) { seenForce = dBodyGetForce(other)[0]; };
  for (int stepper = 0; stepper < 2; ++stepper) {
    SCOPED_TRACE(stepper);
    dBodySetMovedCallback(body, record);
    dBodySetMovedCallback(body, nullptr);
    dBodySetMovedCallback(body, record);
    seenForce = 0;
    dBodyAddForce(other, 5, 0, 0);
    if (stepper == 0)
      dWorldQuickStep(world, 0.01f);
    else
      dWorldStep(world, 0.01f);
    EXPECT_EQ(5, seenForce);
    EXPECT_EQ(0, dBodyGetForce(other)[0]);
    EXPECT_EQ(0, dBodyGetForce(body)[0]);
  }
}

// A kinematic body moves with its velocity; neither gravity nor an applied force changes that velocity.
TEST_F(BodyTest, KinematicBodyKeepsItsVelocityUnderForces) {
  dWorldSetGravity(world, 0, 0, -9.81f);
  for (auto step : {dWorldStep, dWorldQuickStep}) {
    // The second round begins with the body left falling by the first, so the position and
    // velocity are set afresh for each stepper.
    dBodySetPosition(body, 0, 0, 0);
    dBodySetKinematic(body);
    dBodySetLinearVel(body, 1, 0, 0);
    // On a dynamic body of unit mass this force would add 50 * 0.1 = 5 to the y velocity in one
    // step, far beyond the tolerance.
    dBodyAddForce(body, 0, 50, 0);
    step(world, 0.1f);
    expectVecNear(V{1, 0, 0}, dBodyGetLinearVel(body), 1e-6);
    expectVecNear(V{0.1, 0, 0}, dBodyGetPosition(body), 1e-6);
    // Made dynamic again, gravity acts: v_z = -g h after one step.
    dBodySetDynamic(body);
    step(world, 0.1f);
    EXPECT_NEAR(-0.981, dBodyGetLinearVel(body)[2], 1e-5);
  }
}

TEST_F(BodyTest, TurningAutoDisableOffWakesAndResetsFromTheWorld) {
  // The body already exists when the world's defaults change, so it keeps its own 10 steps.
  // Turning its flag off is what copies 3 steps, time 0.5 and 4 samples from the world.
  dWorldSetAutoDisableSteps(world, 3);
  dWorldSetAutoDisableTime(world, 0.5f);
  dWorldSetAutoDisableAverageSamplesCount(world, 4);
  dBodySetAutoDisableFlag(body, 1);
  EXPECT_EQ(1, dBodyGetAutoDisableFlag(body));
  EXPECT_EQ(10, dBodyGetAutoDisableSteps(body));  // turning it on changes nothing else
  dBodyDisable(body);
  dBodySetAutoDisableFlag(body, 0);
  EXPECT_EQ(0, dBodyGetAutoDisableFlag(body));
  EXPECT_EQ(1, dBodyIsEnabled(body));
  EXPECT_EQ(3, dBodyGetAutoDisableSteps(body));
  EXPECT_EQ(0.5f, dBodyGetAutoDisableTime(body));
  EXPECT_EQ(4, dBodyGetAutoDisableAverageSamplesCount(body));
}

// The velocity rings always hold as many samples as the count says, whichever call changed the count.
TEST(BodyRings, FollowEveryChangeOfTheSampleCount) {
  // Comes before the world so that the blocks allocated for the world and its bodies can be looked
  // up by size and counted at the end.
  MemoryLedger ledger;
  dWorldID w = dWorldCreate();
  dWorldSetAutoDisableFlag(w, 1);
  // Set before the body is created, so the body picks up the flag and the count of 3 and has its
  // rings from the start.
  dWorldSetAutoDisableAverageSamplesCount(w, 3);
  dBodyID b = dBodyCreate(w);
  auto ringEntries = [&](const dVector3 *ring) { return ledger.sizeOf(ring) / sizeof(dVector3); };
  EXPECT_EQ(3u, ringEntries(b->average_lvel_buffer));
  EXPECT_EQ(3u, ringEntries(b->average_avel_buffer));

  // With the world's flag on, the defaults call copies a new count without passing through the flag's reset.
  dWorldSetAutoDisableAverageSamplesCount(w, 7);
  dBodySetAutoDisableDefaults(b);
  EXPECT_EQ(7, dBodyGetAutoDisableAverageSamplesCount(b));
  EXPECT_EQ(7u, ringEntries(b->average_lvel_buffer));
  EXPECT_EQ(7u, ringEntries(b->average_avel_buffer));

  // A count of zero means no rings at all: both pointers go back to null. The next non-zero count
  // gives new rings with the counter at zero and nothing ready.
  dBodySetAutoDisableAverageSamplesCount(b, 0);
  EXPECT_EQ(nullptr, b->average_lvel_buffer);
  EXPECT_EQ(nullptr, b->average_avel_buffer);
  dBodySetAutoDisableAverageSamplesCount(b, 2);
  EXPECT_EQ(2u, ringEntries(b->average_avel_buffer));
  EXPECT_EQ(0u, b->average_counter);
  EXPECT_EQ(0, b->average_ready);

  // Stepping a jointed, auto-disabling body fills the rings; the sanitizer build watches the writes.
  dBodyID anchor = dBodyCreate(w);
  dBodySetPosition(anchor, 0, 1, 0);
  dJointID j = dJointCreateBall(w, nullptr);
  dJointAttach(j, b, anchor);
  dWorldSetAutoDisableAverageSamplesCount(w, 5);
  dBodySetAutoDisableDefaults(b);
  // Twelve steps go round a ring of five twice and two entries further, so the writes pass the
  // wrap-around and not just the first fill.
  for (int i = 0; i < 12; ++i) dWorldStep(w, 0.01f);
  EXPECT_EQ(1, b->average_ready);

  // Must come before the ledger checks, since the rings of both bodies are released with the
  // world.
  dWorldDestroy(w);
  EXPECT_EQ(0, ledger.faults());
  EXPECT_EQ(0u, ledger.liveBlocks());
}

TEST_F(BodyTest, ListsItsJointsNewestFirstAndDetachesThemOnDestruction) {
  dBodyID other = dBodyCreate(world);
  dJointID j1 = dJointCreateBall(world, nullptr);
  dJointID j2 = dJointCreateBall(world, nullptr);
  dJointID j3 = dJointCreateBall(world, nullptr);
  // The three joints hold the body in the first place, in the second, and alone, so the list and
  // the detaching are tested for either side.
  dJointAttach(j1, body, other);
  dJointAttach(j2, other, body);
  dJointAttach(j3, body, nullptr);
  EXPECT_EQ(3, dBodyGetNumJoints(body));
  EXPECT_EQ(j3, dBodyGetJoint(body, 0));
  EXPECT_EQ(j2, dBodyGetJoint(body, 1));
  EXPECT_EQ(j1, dBodyGetJoint(body, 2));
  // An index past either end of the list gives null and is not fatal.
  EXPECT_EQ(nullptr, dBodyGetJoint(body, 3));
  EXPECT_EQ(nullptr, dBodyGetJoint(body, -1));
  EXPECT_EQ(2, dBodyGetNumJoints(other));

  const int joints = world->nj;
  // The fixture's handle is stale from here on. That does no harm, because the teardown uses only
  // the world.
  dBodyDestroy(body);
  // The joints stay in the world, attached to nothing, and the other body no longer lists them.
  EXPECT_EQ(joints, world->nj);
  EXPECT_EQ(0, dBodyGetNumJoints(other));
  // Both ends must be cleared, including the one that held the surviving body: a joint is detached
  // as a whole.
  for (dJointID j : {j1, j2, j3}) {
    EXPECT_EQ(nullptr, dJointGetBody(j, 0));
    EXPECT_EQ(nullptr, dJointGetBody(j, 1));
  }
  EXPECT_EQ(0, dAreConnected(other, other));
}

TEST_F(BodyTest, PoseSettersMoveItsGeomsAndDestructionDetachesThem) {
  dInitKYN();
  // With no space given, nothing else owns the geoms, so the test destroys them itself at the end.
  dGeomID g1 = dCreateSphere(nullptr, 0.5f);
  dGeomID g2 = dCreateSphere(nullptr, 0.25f);
  dGeomSetBody(g1, body);
  dGeomSetBody(g2, body);
  EXPECT_EQ(g2, dBodyGetFirstGeom(body));
  EXPECT_EQ(g1, dBodyGetNextGeom(g2));
  EXPECT_EQ(nullptr, dBodyGetNextGeom(g1));

  dReal aabb[6];
  dGeomGetAABB(g1, aabb);  // bring the box up to date before moving the body
  dBodySetPosition(body, 10, 0, 0);
  dGeomGetAABB(g1, aabb);
  // The box is ordered min x, max x, min y and so on; a sphere of radius 0.5 centred at x = 10
  // spans 9.5 to 10.5.
  EXPECT_FLOAT_EQ(9.5f, aabb[0]);
  EXPECT_FLOAT_EQ(10.5f, aabb[1]);

  // The second geom carries an offset, so its world pose follows rotations of the body.
  dGeomSetOffsetPosition(g2, 1, 0, 0);
  dGeomGetAABB(g2, aabb);
  // Body at 10 plus offset 1 puts the centre at x = 11; less the radius 0.25 that is 10.75.
  EXPECT_FLOAT_EQ(10.75f, aabb[0]);
  dQuaternion q;
  // A quarter turn about z carries the offset to (0, 1, 0). The centre becomes (10, 1, 0), so min
  // x is 9.75 and min y is 0.75. The half turn below moves it to (9, 0, 0), with min x at 8.75.
  dQFromAxisAndAngle(q, 0, 0, 1, dPI / 2);
  dBodySetQuaternion(body, q);
  dGeomGetAABB(g2, aabb);
  EXPECT_NEAR(9.75f, aabb[0], 1e-5);
  EXPECT_NEAR(0.75f, aabb[2], 1e-5);
  dMatrix3 R;
  dRFromAxisAndAngle(R, 0, 0, 1, dPI);
  dBodySetRotation(body, R);
  dGeomGetAABB(g2, aabb);
  EXPECT_NEAR(8.75f, aabb[0], 1e-5);

  dBodyDestroy(body);
  // The geoms outlive the body and must not keep a pointer to it.
  EXPECT_EQ(nullptr, dGeomGetBody(g1));
  EXPECT_EQ(nullptr, dGeomGetBody(g2));
  body = dBodyCreate(world);  // for the fixture's teardown
  dGeomDestroy(g1);
  dGeomDestroy(g2);
  dCloseKYN();
}

// Every check on a null handle or record reports "Bad argument(s)" with the function's own name.
TEST(BodyDeathTest, NullArgumentsAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  dWorldID w = dWorldCreate();
  dBodyID b = dBodyCreate(w);
  const struct {
    const char *name;
    // std::function is needed because some of the lambdas capture b, and those do not convert to a
    // plain function pointer.
    std::function<void()> call;
  } cases[] = {
      {"dWorldDestroy", [] { dWorldDestroy(nullptr); }},
      {"dWorldSetGravity", [] { dWorldSetGravity(nullptr, 0, 0, 0); }},
      {"dWorldGetERP", [] { dWorldGetERP(nullptr); }},
      {"dWorldSetQuickStepW", [] { dWorldSetQuickStepW(nullptr, 1); }},
      {"dWorldSetAutoDisableFlag", [] { dWorldSetAutoDisableFlag(nullptr, 1); }},
      {"dWorldSetDamping", [] { dWorldSetDamping(nullptr, 0, 0); }},
      {"dWorldSetMaxAngularSpeed", [] { dWorldSetMaxAngularSpeed(nullptr, 1); }},
      {"dBodyCreate", [] { dBodyCreate(nullptr); }},
      {"dBodyDestroy", [] { dBodyDestroy(nullptr); }},
      {"dBodySetPosition", [] { dBodySetPosition(nullptr, 0, 0, 0); }},
      {"dBodySetRotation", [b] { dBodySetRotation(b, nullptr); }},
      {"dBodySetQuaternion", [b] { dBodySetQuaternion(b, nullptr); }},
      {"dBodySetMass", [b] { dBodySetMass(b, nullptr); }},
      {"dBodyGetMass", [] {
         // A valid record leaves the null handle as the one bad argument, so the failure can come
         // from nothing else.
         dMass m;
         dBodyGetMass(nullptr, &m);
       }},
      {"dBodyCopyRotation", [b] { dBodyCopyRotation(b, nullptr); }},
      {"dBodyAddForceAtRelPos", [] { dBodyAddForceAtRelPos(nullptr, 0, 0, 0, 0, 0, 0); }},
      {"dBodyGetRelPointVel", [b] { dBodyGetRelPointVel(b, 0, 0, 0, nullptr); }},
      {"dBodyVectorFromWorld", [] {
         dVector3 r;
         dBodyVectorFromWorld(nullptr, 0, 0, 0, r);
       }},
      {"dBodySetAutoDisableDefaults", [] { dBodySetAutoDisableDefaults(nullptr); }},
      {"dBodySetDampingDefaults", [] { dBodySetDampingDefaults(nullptr); }},
      {"dBodySetAutoDisableAverageSamplesCount", [] { dBodySetAutoDisableAverageSamplesCount(nullptr, 1); }},
      {"dBodyGetJoint", [] { dBodyGetJoint(nullptr, 0); }},
      {"dBodyGetNextGeom", [] { dBodyGetNextGeom(nullptr); }},
      {"dBodySetMovedCallback", [] { dBodySetMovedCallback(nullptr, nullptr); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The pattern is a regular expression, so the literal parentheses are escaped. The call dies
    // in a child process, which leaves the parent's world and body intact for the next case.
    EXPECT_DEATH(c.call(), std::string("Bad argument\\(s\\) in ") + c.name + "\\(\\)");
  }
  dWorldDestroy(w);
}

TEST(BodyDeathTest, InconsistentMassIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  dWorldID w = dWorldCreate();
  dBodyID b = dBodyCreate(w);
  dMass off;
  dMassSetSphereTotal(&off, 1, 1);
  // The mass is sound apart from its centre, which now lies at x = 0.1, so the centre check is the
  // one that fires.
  dMassTranslate(&off, 0.1f, 0, 0);
  EXPECT_DEATH(dBodySetMass(b, &off), "The centre of mass must be at the origin\\. in dBodySetMass\\(\\)");
  dMass bad;
  // A mass of zero fails the general mass check, which reports as an assertion with different
  // wording.
  dMassSetZero(&bad);
  EXPECT_DEATH(dBodySetMass(b, &bad), "assertion \"dMassCheck\\(mass\\)\" failed in dBodySetMass\\(\\) \\[kyn\\]");
  dWorldDestroy(w);
}

}  // namespace
