// The contact joint's rows: counts, bounds, Jacobians, depth correction, bounce and the surface options,
// read back from a row buffer laid out the way the steppers lay it out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <kyn/kyn.h>

#include "joints/contact.h"
#include "world/records.h"

namespace {

struct V {
  double x, y, z;
};
V operator+(V a, V b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V operator-(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V vec(const dReal *v) { return {v[0], v[1], v[2]}; }

// Row storage with the presets of the row contract, in either stepper layout: rowskip 8 with separate
// body-1 and body-2 blocks, or rowskip 12 with the four blocks interleaved.
class Rows {
 public:
  Rows(dxJoint *joint, dxWorld *world, dReal fps, bool interleaved) : joint_(joint) {
    joint->getInfo1(&info1);
    const int m = info1.m;
    J.assign(interleaved ? 12 * m : 16 * m, 0);
    c.assign(m, 0);
    cfm.assign(m, world->global_cfm);
    lo.assign(m, -dInfinity);
    hi.assign(m, dInfinity);
    findex.assign(m, -1);
    info2.fps = fps;
    info2.erp = world->global_erp;
    if (interleaved) {
      info2.rowskip = 12;
      info2.J1l = J.data();
      info2.J1a = J.data() + 3;
      info2.J2l = J.data() + 6;
      info2.J2a = J.data() + 9;
    } else {
      info2.rowskip = 8;
      info2.J1l = J.data();
      info2.J1a = J.data() + 4;
      info2.J2l = J.data() + 8 * m;
      info2.J2a = J.data() + 8 * m + 4;
    }
    info2.c = c.data();
    info2.cfm = cfm.data();
    info2.lo = lo.data();
    info2.hi = hi.data();
    info2.findex = findex.data();
    joint->getInfo2(&info2);
  }
  V J1l(int row) const { return vec(info2.J1l + row * info2.rowskip); }
  V J1a(int row) const { return vec(info2.J1a + row * info2.rowskip); }
  V J2l(int row) const { return vec(info2.J2l + row * info2.rowskip); }
  V J2a(int row) const { return vec(info2.J2a + row * info2.rowskip); }
  // The row's left-hand side J v for the bodies' current velocities.
  double velocity(int row) const {
    const dxBody *b1 = joint_->node[0].body, *b2 = joint_->node[1].body;
    double s = dot(J1l(row), vec(b1->lvel)) + dot(J1a(row), vec(b1->avel));
    if (b2) s += dot(J2l(row), vec(b2->lvel)) + dot(J2a(row), vec(b2->avel));
    return s;
  }

  dxJoint::Info1 info1;
  dxJoint::Info2 info2;
  std::vector<dReal> J, c, cfm, lo, hi;
  std::vector<int> findex;

 private:
  dxJoint *joint_;
};

class ContactRows : public testing::Test {
 protected:
  void SetUp() override {
    world = dWorldCreate();
    b1 = dBodyCreate(world);
    b2 = dBodyCreate(world);
    dBodySetPosition(b1, 0, 0, 1);
    dBodySetPosition(b2, 0, 0, -1);
    contact = dContact{};
    contact.geom.pos[2] = 0;
    contact.geom.normal[2] = 1;  // pushes b1 up, b2 down
  }
  void TearDown() override { dWorldDestroy(world); }
  dxJointContact *make(dBodyID first, dBodyID second) {
    dJointID j = dJointCreateContact(world, nullptr, &contact);
    dJointAttach(j, first, second);
    return static_cast<dxJointContact *>(j);
  }
  dWorldID world;
  dBodyID b1, b2;
  dContact contact;
};

TEST_F(ContactRows, CountAndBoundsFollowTheFrictionCoefficients) {
  const struct Case {
    const char *name;
    int mode;
    dReal mu, mu2;
    int m, nub;
    dReal bound1, bound2;  // hi of rows 1 and 2 where present
  } cases[] = {
      {"frictionless", 0, 0, 0, 1, 0, 0, 0},
      {"mu 0.5", 0, 0.5f, 0, 3, 0, 0.5f, 0.5f},
      {"mu infinite", 0, dInfinity, 0, 3, 2, dInfinity, dInfinity},
      {"negative mu", 0, -1, 0, 1, 0, 0, 0},
      {"mu2, both", dContactMu2, 1, 2, 3, 0, 1, 2},
      {"mu2, second zero", dContactMu2, 1, 0, 2, 0, 1, 0},
      // The kept quirk: the lone friction row runs along the first direction with bounds +-mu = 0.
      {"mu2, first zero", dContactMu2, 0, 1, 2, 0, 0, 0},
      {"mu2, one infinite", dContactMu2, dInfinity, 0.5f, 3, 1, dInfinity, 0.5f},
      {"mu2, negative second", dContactMu2, 1, -3, 2, 0, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    contact.surface.mode = c.mode;
    contact.surface.mu = c.mu;
    contact.surface.mu2 = c.mu2;
    dxJointContact *j = make(b1, b2);
    Rows rows(j, world, 100, false);
    EXPECT_EQ(c.m, rows.info1.m);
    EXPECT_EQ(c.nub, rows.info1.nub);
    EXPECT_EQ(c.m, j->the_m);
    EXPECT_EQ(0, rows.lo[0]);
    EXPECT_EQ(dInfinity, rows.hi[0]);
    if (c.m >= 2) {
      EXPECT_EQ(c.bound1, rows.hi[1]);
      EXPECT_EQ(-c.bound1, rows.lo[1]);
      // Row 1 is always the first friction direction, the first tangent dPlaneSpace gives for the normal.
      dVector3 t1, t2;
      dPlaneSpace(contact.geom.normal, t1, t2);
      const V row1 = rows.J1l(1);
      EXPECT_EQ(t1[0], row1.x);
      EXPECT_EQ(t1[1], row1.y);
      EXPECT_EQ(t1[2], row1.z);
      EXPECT_EQ(-1, rows.findex[1]);
    }
    if (c.m >= 3) {
      EXPECT_EQ(c.bound2, rows.hi[2]);
      EXPECT_EQ(-c.bound2, rows.lo[2]);
    }
    // Negative coefficients are stored back as 0.
    EXPECT_GE(j->contact.surface.mu, 0);
    if (c.mode & dContactMu2) {
      EXPECT_GE(j->contact.surface.mu2, 0);
    }
    dJointDestroy(j);
  }
}

// Each row's J v is the relative velocity of the two bodies' material points at the contact along the
// row's direction: (v1 + w1 x c1 - v2 - w2 x c2) . d, with c the arm from each centre to the point.
TEST_F(ContactRows, JacobiansGiveTheRelativeVelocityAtTheContactPoint) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int layout = 0; layout < 2; ++layout) {
    for (int trial = 0; trial < 10; ++trial) {
      dBodySetPosition(b1, u(rng), u(rng), 1 + u(rng));
      dBodySetPosition(b2, u(rng), u(rng), -1 + u(rng));
      dBodySetLinearVel(b1, u(rng), u(rng), u(rng));
      dBodySetAngularVel(b1, u(rng), u(rng), u(rng));
      dBodySetLinearVel(b2, u(rng), u(rng), u(rng));
      dBodySetAngularVel(b2, u(rng), u(rng), u(rng));
      V n = {u(rng), u(rng), u(rng)};
      n = V{n.x / std::sqrt(dot(n, n)), n.y / std::sqrt(dot(n, n)), n.z / std::sqrt(dot(n, n))};
      contact.geom.normal[0] = dReal(n.x);
      contact.geom.normal[1] = dReal(n.y);
      contact.geom.normal[2] = dReal(n.z);
      contact.geom.pos[0] = u(rng);
      contact.geom.pos[1] = u(rng);
      contact.geom.pos[2] = u(rng);
      contact.surface.mode = 0;
      contact.surface.mu = 1;
      dxJointContact *j = make(b1, b2);
      Rows rows(j, world, 100, layout == 1);
      const V p = vec(contact.geom.pos);
      const V c1 = p - vec(dBodyGetPosition(b1)), c2 = p - vec(dBodyGetPosition(b2));
      const V rel = vec(dBodyGetLinearVel(b1)) + cross(vec(dBodyGetAngularVel(b1)), c1) -
                    vec(dBodyGetLinearVel(b2)) - cross(vec(dBodyGetAngularVel(b2)), c2);
      const V t1 = rows.J1l(1), t2 = rows.J1l(2);
      EXPECT_NEAR(dot(rel, vec(contact.geom.normal)), rows.velocity(0), 1e-5);
      EXPECT_NEAR(dot(rel, t1), rows.velocity(1), 1e-5);
      EXPECT_NEAR(dot(rel, t2), rows.velocity(2), 1e-5);
      // The three directions form an orthonormal frame.
      EXPECT_NEAR(1, dot(t1, t1), 1e-5);
      EXPECT_NEAR(1, dot(t2, t2), 1e-5);
      EXPECT_NEAR(0, dot(t1, n), 1e-5);
      EXPECT_NEAR(0, dot(t2, n), 1e-5);
      EXPECT_NEAR(0, dot(t1, t2), 1e-5);
      dJointDestroy(j);
    }
  }
}

TEST_F(ContactRows, DepthCorrectionKeepsTheSurfaceLayerAndTheVelocityLimit) {
  contact.geom.depth = 0.01f;
  dWorldSetContactSurfaceLayer(world, 0.001f);
  dWorldSetERP(world, 0.2f);
  dxJointContact *j = make(b1, b2);
  {
    Rows rows(j, world, 100, false);
    EXPECT_NEAR(0.18f, rows.c[0], 1e-6);  // fps * erp * (depth - layer) = 20 * 0.009
    EXPECT_EQ(dWorldGetCFM(world), rows.cfm[0]);
  }
  dWorldSetContactMaxCorrectingVel(world, 0.1f);
  {
    Rows rows(j, world, 100, false);
    EXPECT_EQ(0.1f, rows.c[0]);
  }
  // Inside the surface layer nothing is corrected.
  j->contact.geom.depth = 0.0005f;
  {
    Rows rows(j, world, 100, false);
    EXPECT_EQ(0, rows.c[0]);
  }
}

TEST_F(ContactRows, BounceAboveItsThresholdIgnoresTheVelocityLimit) {
  dWorldSetContactMaxCorrectingVel(world, 0.1f);
  contact.surface.mode = dContactBounce;
  contact.surface.bounce = 0.5f;
  contact.surface.bounce_vel = 0.1f;
  const struct {
    dReal approach;  // speed of b1 towards b2 along the normal
    dReal bounceVel;
    dReal expected;
  } cases[] = {{2, 0.1f, 1}, {0.05f, 0.1f, 0}, {2, -1, 0}, {0.5f, 0, 0.25f}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.approach);
    contact.surface.bounce_vel = c.bounceVel;
    dBodySetLinearVel(b1, 0, 0, -c.approach);
    dxJointContact *j = make(b1, b2);
    Rows rows(j, world, 100, false);
    EXPECT_NEAR(c.expected, rows.c[0], 1e-6);
    dJointDestroy(j);
  }
}

// Attached as (null, b) the stored body is the host's second, which the normal pushes the other way.
TEST_F(ContactRows, ReversedAttachmentNegatesTheNormal) {
  contact.surface.mu = 1;
  dxJointContact *j = make(nullptr, b2);
  Rows rows(j, world, 100, false);
  EXPECT_EQ(b2, j->node[0].body);
  const V nrm = rows.J1l(0);
  EXPECT_EQ(0, nrm.x);
  EXPECT_EQ(0, nrm.y);
  EXPECT_EQ(-1, nrm.z);
  // b2 lies on the side the normal points away from; moving up, into the surface, it approaches: J v < 0.
  dBodySetLinearVel(b2, 0, 0, 1);
  EXPECT_LT(rows.velocity(0), 0);
}

TEST_F(ContactRows, SurfaceOptionsReachTheirRows) {
  contact.surface.mode = dContactFDir1 | dContactSoftERP | dContactSoftCFM | dContactMotion1 | dContactMotion2 |
                         dContactMotionN | dContactSlip1 | dContactSlip2 | dContactApprox1 | dContactMu2;
  contact.surface.mu = 0.7f;
  contact.surface.mu2 = 0.3f;
  contact.surface.soft_erp = 0.5f;
  contact.surface.soft_cfm = 0.01f;
  contact.surface.motion1 = 1.5f;
  contact.surface.motion2 = -2;
  contact.surface.motionN = 0.25f;
  contact.surface.slip1 = 0.02f;
  contact.surface.slip2 = 0.03f;
  contact.geom.depth = 0.01f;
  contact.fdir1[0] = 0;
  contact.fdir1[1] = 1;
  contact.fdir1[2] = 0;
  dxJointContact *j = make(b1, b2);
  Rows rows(j, world, 100, false);
  ASSERT_EQ(3, rows.info1.m);
  EXPECT_NEAR(100 * 0.5f * 0.01f + 0.25f, rows.c[0], 1e-6);
  EXPECT_EQ(0.01f, rows.cfm[0]);
  // t1 = fdir1, t2 = n x t1 = z x y = -x.
  const V t1 = rows.J1l(1), t2 = rows.J1l(2);
  EXPECT_EQ(1, t1.y);
  EXPECT_EQ(-1, t2.x);
  EXPECT_EQ(1.5f, rows.c[1]);
  EXPECT_EQ(-2, rows.c[2]);
  EXPECT_EQ(0.02f, rows.cfm[1]);
  EXPECT_EQ(0.03f, rows.cfm[2]);
  EXPECT_EQ(0, rows.findex[1]);
  EXPECT_EQ(0, rows.findex[2]);
  EXPECT_EQ(0.7f, rows.hi[1]);
  EXPECT_EQ(0.3f, rows.hi[2]);
  EXPECT_EQ(-0.3f, rows.lo[2]);
}

// Whole rows written into storage holding garbage are bit for bit the preset rows getInfo2 fills, for every
// surface option, with and without a second body and attached either way round, for normals on both sides of
// the tangent basis' choice of plane and along the axes (whose zero components carry signs).
TEST_F(ContactRows, WholeRowsMatchPresetRowsBitForBit) {
  const int modes[] = {0,
                       dContactApprox1,
                       dContactMu2 | dContactSoftCFM | dContactSoftERP,
                       dContactFDir1 | dContactMotion1 | dContactMotion2 | dContactMotionN,
                       dContactSlip1 | dContactSlip2 | dContactApprox1_2 | dContactBounce};
  const dReal mus[] = {0, 0.5f, dInfinity};
  dBodySetLinearVel(b1, 0.1f, 0, -2);
  dBodySetAngularVel(b1, 0.3f, -0.2f, 0.1f);
  contact.geom.pos[0] = 0.25f;
  contact.geom.pos[1] = -0.4f;
  contact.geom.depth = 0.05f;
  contact.fdir1[1] = 1;
  contact.surface.mu2 = 0.25f;
  contact.surface.bounce = 0.5f;
  contact.surface.soft_erp = 0.4f;
  contact.surface.soft_cfm = 0.01f;
  contact.surface.motion1 = 1.5f;
  contact.surface.motion2 = -2;
  contact.surface.motionN = 0.2f;
  contact.surface.slip1 = 0.02f;
  contact.surface.slip2 = 0.03f;
  auto bits = [](dReal x) {
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
  };
  const dReal normals[][3] = {{0.6f, 0, 0.8f},  {0.8f, 0, -0.6f}, {0, 0, 1},         {-0.0f, -1, 0},
                              {0, 0.6f, -0.8f}, {-1, 0, -0.0f},  {0.48f, 0.6f, 0.64f}, {0.64f, -0.6f, 0.48f}};
  for (const dReal *normal : normals)
    for (int mode : modes)
      for (dReal mu : mus)
        for (int attach = 0; attach < 3; ++attach) {
          contact.geom.normal[0] = normal[0];
          contact.geom.normal[1] = normal[1];
          contact.geom.normal[2] = normal[2];
          contact.surface.mode = mode;
          contact.surface.mu = mu;
          dxJointContact *j = attach == 0 ? make(b1, b2) : attach == 1 ? make(b1, nullptr) : make(nullptr, b1);
          const Rows preset(j, world, 60, true);
          const int m = preset.info1.m;
          std::vector<dReal> J(12 * m, std::nanf("")), c(m, std::nanf("")), cfm(m, std::nanf(""));
          std::vector<dReal> lo(m, std::nanf("")), hi(m, std::nanf(""));
          std::vector<int> findex(m, 7);
          dxJoint::Info2 info = preset.info2;
          info.J1l = J.data();
          info.J1a = J.data() + 3;
          info.J2l = J.data() + 6;
          info.J2a = J.data() + 9;
          info.c = c.data();
          info.cfm = cfm.data();
          info.lo = lo.data();
          info.hi = hi.data();
          info.findex = findex.data();
          SCOPED_TRACE(testing::Message() << "normal " << normal[0] << " " << normal[1] << " " << normal[2] << " mode "
                                          << mode << " mu " << mu << " attach " << attach);
          ASSERT_TRUE(j->writeWholeRows(&info, world->global_cfm));
          for (int e = 0; e < 12 * m; ++e) EXPECT_EQ(bits(preset.J[e]), bits(J[e])) << "J " << e;
          for (int r = 0; r < m; ++r) {
            EXPECT_EQ(bits(preset.c[r]), bits(c[r])) << "row " << r;
            EXPECT_EQ(bits(preset.cfm[r]), bits(cfm[r])) << "row " << r;
            EXPECT_EQ(bits(preset.lo[r]), bits(lo[r])) << "row " << r;
            EXPECT_EQ(bits(preset.hi[r]), bits(hi[r])) << "row " << r;
            EXPECT_EQ(preset.findex[r], findex[r]) << "row " << r;
          }
          dJointDestroy(j);
        }
}

TEST_F(ContactRows, CreationCopiesTheContactAndChecksItsArguments) {
  contact.surface.mu = 0.25f;
  contact.geom.depth = 0.125f;
  dJointGroupID group = dJointGroupCreate(0);
  dJointID j = dJointCreateContact(world, group, &contact);
  contact.surface.mu = 9;  // the joint keeps its own copy
  EXPECT_EQ(dJointTypeContact, dJointGetType(j));
  EXPECT_EQ(0.25f, static_cast<dxJointContact *>(j)->contact.surface.mu);
  EXPECT_EQ(0.125f, static_cast<dxJointContact *>(j)->contact.geom.depth);
  EXPECT_EQ(sizeof(dxJointContact), j->size());
  dJointGroupDestroy(group);

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(dJointCreateContact(world, nullptr, nullptr), "Bad argument\\(s\\) in dJointCreateContact\\(\\)");
  EXPECT_DEATH(dJointCreateContact(nullptr, nullptr, &contact), "Bad argument\\(s\\) in dJointCreateContact\\(\\)");
}

}  // namespace
