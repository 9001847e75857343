// Limits and motors: parameters, the stop test, and the row (and external force) that addLimot produces.
#include <limits>

#include "support.h"
#include "joints/hinge.h"

using namespace jointtest;

namespace {

const dReal kNaN = std::numeric_limits<dReal>::quiet_NaN();

TEST(LimitMotor, DefaultsCopyTheWorldAtCreation) {
  dWorldID w = dWorldCreate();
  dWorldSetERP(w, 0.3f);
  dWorldSetCFM(w, 0.01f);
  dJointID j = dJointCreateHinge(w, nullptr);
  dWorldSetERP(w, 0.9f);  // later changes do not reach the joint
  dWorldSetCFM(w, 0.5f);
  EXPECT_EQ(dJointGetHingeParam(j, dParamLoStop), -dInfinity);
  EXPECT_EQ(dJointGetHingeParam(j, dParamHiStop), dInfinity);
  EXPECT_EQ(dJointGetHingeParam(j, dParamVel), 0);
  EXPECT_EQ(dJointGetHingeParam(j, dParamFMax), 0);
  EXPECT_EQ(dJointGetHingeParam(j, dParamFudgeFactor), 1);
  EXPECT_EQ(dJointGetHingeParam(j, dParamBounce), 0);
  EXPECT_FLOAT_EQ(dJointGetHingeParam(j, dParamCFM), 0.01f);
  EXPECT_FLOAT_EQ(dJointGetHingeParam(j, dParamStopERP), 0.3f);
  EXPECT_FLOAT_EQ(dJointGetHingeParam(j, dParamStopCFM), 0.01f);
  dWorldDestroy(w);
}

TEST(LimitMotor, SetIgnoresOutOfRangeValuesAndForeignNumbers) {
  dWorldID w = dWorldCreate();
  dJointID j = dJointCreateSlider(w, nullptr);
  struct Case {
    int param;
    dReal value;
    dReal expected;  // value read back
  };
  const Case cases[] = {
      {dParamFMax, 5, 5},           {dParamFMax, -1, 5},         {dParamFMax, kNaN, 5},
      {dParamFMax, 0, 0},           {dParamFudgeFactor, 0.25f, 0.25f}, {dParamFudgeFactor, 1.5f, 0.25f},
      {dParamFudgeFactor, -0.1f, 0.25f}, {dParamFudgeFactor, 0, 0}, {dParamFudgeFactor, 1, 1},
      {dParamLoStop, 2, 2},         {dParamHiStop, -2, -2},      // stops are not checked against each other
      {dParamVel, -3, -3},          {dParamBounce, 0.5f, 0.5f},  {dParamCFM, 0.125f, 0.125f},
      {dParamStopERP, 0.75f, 0.75f}, {dParamStopCFM, 0.0625f, 0.0625f},
      {dParamSuspensionERP, 1, 0},  {dParamERP, 1, 0},           {dParamLoStop2, 1, 0},
      {dParamVel3, 1, 0},           {-1, 1, 0},
  };
  for (const Case &c : cases) {
    dJointSetSliderParam(j, c.param, c.value);
    EXPECT_EQ(dJointGetSliderParam(j, c.param), c.expected) << "param " << c.param << " value " << c.value;
  }
  dWorldDestroy(w);
}

TEST(LimitMotor, StopTestReachesAStopAtEquality) {
  struct Case {
    dReal lo, hi, angle;
    int limit;
    dReal err;
  };
  const Case cases[] = {
      {-0.5f, 0.5f, 0.7f, 2, 0.2f}, {-0.5f, 0.5f, -0.5f, 1, 0},  {-0.5f, 0.5f, 0, 0, 0},
      {-0.5f, 0.5f, -2, 1, -1.5f},  {-0.5f, 0.5f, 0.5f, 2, 0},   {0, 0, 0, 1, 0},
      {-0.5f, 0.5f, kNaN, 0, 0},
  };
  for (const Case &c : cases) {
    dxJointLimitMotor m;
    dWorldID w = dWorldCreate();
    m.init(w);
    dWorldDestroy(w);
    m.lostop = c.lo;
    m.histop = c.hi;
    EXPECT_EQ(m.testRotationalLimit(c.angle), c.limit != 0) << c.angle;
    EXPECT_EQ(m.limit, c.limit) << c.angle;
    if (c.limit) {
      EXPECT_NEAR(m.limit_err, c.err, 1e-6f) << c.angle;
    }
  }
}

// A hinge between two bodies whose limit/motor record writes one row into its own buffer.
class AddLimot : public JointWorld {
 protected:
  void SetUp() override {
    JointWorld::SetUp();
    dBodySetPosition(b1, 0, 0, 0);
    dBodySetPosition(b2, 2, 4, 0);
    joint = static_cast<dxJointHinge *>(dJointCreateHinge(world, nullptr));
    dJointAttach(joint, b1, b2);
    limot = &joint->limot;
    std::memset(J, 0, sizeof(J));
    info.fps = 100;
    info.erp = 0.2f;
    info.rowskip = 8;
    info.J1l = J;
    info.J1a = J + 4;
    info.J2l = J + 8;
    info.J2a = J + 12;
    c = 0;
    cfm = 1e-5f;
    lo = -dInfinity;
    hi = dInfinity;
    findex = -1;
    info.c = &c;
    info.cfm = &cfm;
    info.lo = &lo;
    info.hi = &hi;
    info.findex = &findex;
    limot->normal_cfm = 0.001f;
    limot->stop_erp = 0.5f;
    limot->stop_cfm = 0.002f;
  }

  int write(int rotational) { return limot->addLimot(joint, &info, 0, axis, rotational); }
  Vec torque(dBodyID b) const { return vec(dBodyGetTorque(b)); }
  Vec force(dBodyID b) const { return vec(dBodyGetForce(b)); }

  dxJointHinge *joint = nullptr;
  dxJointLimitMotor *limot = nullptr;
  const dVector3 axis = {0, 0, 1, 0};
  dReal J[16];
  dReal c, cfm, lo, hi;
  int findex;
  dxJoint::Info2 info;
};

TEST_F(AddLimot, NoMotorAndNoStopWritesNothing) {
  EXPECT_EQ(write(1), 0);
  for (dReal x : J) EXPECT_EQ(x, 0);
  EXPECT_EQ(c, 0);
}

TEST_F(AddLimot, FreeMotorIsAVelocityRowBoundedByFMax) {
  limot->vel = 1;
  limot->fmax = 10;
  ASSERT_EQ(write(1), 1);
  EXPECT_EQ(vec(info.J1a), (Vec{0, 0, 1}));
  EXPECT_EQ(vec(info.J2a), (Vec{0, 0, -1}));
  EXPECT_EQ(vec(info.J1l), (Vec{0, 0, 0}));
  EXPECT_EQ(c, 1);
  EXPECT_EQ(lo, -10);
  EXPECT_EQ(hi, 10);
  EXPECT_FLOAT_EQ(cfm, 0.001f);
  EXPECT_EQ(findex, -1);
  EXPECT_EQ(torque(b1), (Vec{0, 0, 0}));
}

TEST_F(AddLimot, MotorAtAStopBecomesAnExternalTorque) {
  struct Case {
    int limit;
    dReal vel, fudge;
    dReal torqueOnBody1;  // about +z
  };
  // Into the low stop the full fmax pushes body 1's coordinate down; away from it the fudge factor scales it.
  const Case cases[] = {{1, -1, 0.5f, -10}, {1, 1, 0.5f, 5}, {2, 1, 0.5f, 10}, {2, -1, 0.25f, -2.5f},
                        {2, 0, 0.5f, 10}, {1, 0, 0.5f, -10}};
  for (const Case &k : cases) {
    dBodySetTorque(b1, 0, 0, 0);
    dBodySetTorque(b2, 0, 0, 0);
    limot->lostop = -0.5f;
    limot->histop = 0.5f;
    limot->limit = k.limit;
    limot->limit_err = k.limit == 1 ? -0.1f : 0.1f;
    limot->vel = k.vel;
    limot->fmax = 10;
    limot->fudge_factor = k.fudge;
    ASSERT_EQ(write(1), 1);
    EXPECT_FLOAT_EQ(torque(b1).z, k.torqueOnBody1) << k.limit << " " << k.vel;
    EXPECT_FLOAT_EQ(torque(b2).z, -k.torqueOnBody1) << k.limit << " " << k.vel;
    // The row is the stop row: push back inside at stop_erp, one-sided.
    EXPECT_FLOAT_EQ(c, -100 * 0.5f * limot->limit_err);
    EXPECT_FLOAT_EQ(cfm, 0.002f);
    EXPECT_EQ(lo, k.limit == 1 ? 0 : -dInfinity);
    EXPECT_EQ(hi, k.limit == 1 ? dInfinity : 0);
  }
}

TEST_F(AddLimot, EqualStopsLockTheAxisAndSilenceTheMotor) {
  limot->lostop = limot->histop = 0;
  limot->testRotationalLimit(0.01f);
  limot->vel = 3;
  limot->fmax = 10;
  limot->bounce = 0.5f;
  dBodySetAngularVel(b1, 0, 0, -4);
  ASSERT_EQ(write(1), 1);
  EXPECT_EQ(torque(b1), (Vec{0, 0, 0}));
  EXPECT_EQ(lo, -dInfinity);
  EXPECT_EQ(hi, dInfinity);
  EXPECT_FLOAT_EQ(c, -100 * 0.5f * 0.01f);  // no bounce either
}

TEST_F(AddLimot, BounceAsksForTheReflectedVelocityUnlessCorrectionAsksMore) {
  struct Case {
    int limit;
    dReal err, axisVel, expectedC;
  };
  // Axis velocity = w1.z - w2.z. Correction alone: -100 * 0.5 * err.
  const Case cases[] = {
      {1, 0, -2, 1},       // into the low stop at 2: bounce 0.5 asks for +1
      {1, -0.1f, -2, 5},   // the correction (5) already asks for more
      {1, 0, 2, 0},        // leaving the stop: no bounce
      {2, 0, 2, -1},       // into the high stop
      {2, 0.01f, 2, -1},   // correction -0.5 is weaker than the bounce
  };
  for (const Case &k : cases) {
    limot->lostop = -0.5f;
    limot->histop = 0.5f;
    limot->limit = k.limit;
    limot->limit_err = k.err;
    limot->bounce = 0.5f;
    dBodySetAngularVel(b1, 0, 0, k.axisVel / 2);
    dBodySetAngularVel(b2, 0, 0, -k.axisVel / 2);
    ASSERT_EQ(write(1), 1);
    EXPECT_FLOAT_EQ(c, k.expectedC) << k.limit << " " << k.err << " " << k.axisVel;
  }
}

TEST_F(AddLimot, LinearRowActsAtTheMidpointOfTheCentres) {
  limot->lostop = -1;
  limot->histop = 1;
  limot->limit = 2;
  limot->limit_err = 0;
  ASSERT_EQ(write(0), 1);
  EXPECT_EQ(vec(info.J1l), (Vec{0, 0, 1}));
  EXPECT_EQ(vec(info.J2l), (Vec{0, 0, -1}));
  // (p2 - p1) / 2 = (1, 2, 0); (1, 2, 0) x z = (2, -1, 0), the same in both angular blocks.
  EXPECT_EQ(vec(info.J1a), (Vec{2, -1, 0}));
  EXPECT_EQ(vec(info.J2a), (Vec{2, -1, 0}));
  // A rigid rotation of the pair about any axis does not move the coordinate.
  const Vec w{0.3f, -0.7f, 1.1f};
  const Vec v1{0, 0, 0};
  const Vec v2 = cross(w, Vec{2, 4, 0});
  EXPECT_NEAR(dot(vec(info.J1l), v1) + dot(vec(info.J1a), w) + dot(vec(info.J2l), v2) + dot(vec(info.J2a), w), 0,
              1e-5f);

  // Powered at the stop: the motor force pair acts at the midpoint too, so the torques about each centre are
  // those of forces applied there.
  limot->fmax = 4;
  limot->vel = 1;  // into the high stop: fm = -4, body 1 is pushed along +z
  ASSERT_EQ(write(0), 1);
  const Vec f1 = force(b1), f2 = force(b2);
  EXPECT_EQ(f1, (Vec{0, 0, 4}));
  EXPECT_EQ(f2, (Vec{0, 0, -4}));
  const Vec mid{1, 2, 0};
  const Vec t1 = cross(mid - Vec{0, 0, 0}, f1), t2 = cross(mid - Vec{2, 4, 0}, f2);
  EXPECT_EQ(torque(b1), t1);
  EXPECT_EQ(torque(b2), t2);
}

}  // namespace

