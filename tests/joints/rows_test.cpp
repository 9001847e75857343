// The constraint rows of every joint type, held against the kinematics they encode: each velocity the joint
// allows gives J v = 0 on its rows, the rows are independent, and a pose off the constraint by a known amount
// gives a right-hand side of ERP/h times that error.
#include <vector>

#include "support.h"
#include "joints/ball.h"
#include "joints/fixed.h"
#include "joints/hinge.h"
#include "joints/slider.h"

using namespace jointtest;

namespace {

const dReal kFps = 100;  // 1/h
const dReal kErp = 0.2f;
const dReal kCfm = 1e-5f;

struct Motion {
  Vec v1, w1, v2, w2;
};

// Rank of the m x 12 matrix of rows, by elimination in double precision.
int rank(const Rows &rows) {
  std::vector<std::vector<double>> a(rows.m(), std::vector<double>(12));
  for (int i = 0; i < rows.m(); i++)
    for (int k = 0; k < 3; k++) {
      a[i][k] = rows.J1l(i)[k];
      a[i][3 + k] = rows.J1a(i)[k];
      a[i][6 + k] = rows.J2l(i)[k];
      a[i][9 + k] = rows.J2a(i)[k];
    }
  int r = 0;
  for (int col = 0; col < 12 && r < rows.m(); col++) {
    int pivot = r;
    for (int i = r; i < rows.m(); i++)
      if (std::fabs(a[i][col]) > std::fabs(a[pivot][col])) pivot = i;
    if (std::fabs(a[pivot][col]) < 1e-4) continue;
    std::swap(a[r], a[pivot]);
    for (int i = 0; i < rows.m(); i++)
      if (i != r) {
        const double f = a[i][col] / a[r][col];
        for (int k = 0; k < 12; k++) a[i][k] -= f * a[r][k];
      }
    r++;
  }
  return r;
}

// Rigid motions of the whole pair: translation V and rotation W about the origin.
std::vector<Motion> rigidMotions(Vec p1, Vec p2) {
  std::vector<Motion> out;
  const Vec basis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (const Vec &e : basis) out.push_back({e, {0, 0, 0}, e, {0, 0, 0}});
  for (const Vec &e : basis) out.push_back({cross(e, p1), e, cross(e, p2), e});
  return out;
}

class JointRows : public JointWorld {
 protected:
  void SetUp() override {
    JointWorld::SetUp();
    p1 = {0.3f, -0.2f, 0.5f};
    p2 = {1.1f, 0.4f, -0.3f};
    setPose(b1, p1, {1, 2, 3}, 0.7f);
    setPose(b2, p2, {-2, 1, 0.5f}, -1.2f);
  }

  // Every motion must satisfy the first `count` rows (the joint's fixed rows).
  void expectAllowed(const Rows &rows, int count, const std::vector<Motion> &motions, const char *what) {
    for (size_t n = 0; n < motions.size(); n++)
      for (int i = 0; i < count; i++)
        EXPECT_NEAR(rows.apply(i, motions[n].v1, motions[n].w1, motions[n].v2, motions[n].w2), 0, 2e-5f)
            << what << ": motion " << n << " row " << i;
  }

  Vec p1, p2;
  const Vec anchor{0.6f, 0.1f, 0.2f};
  const Vec axis = unit({0.2f, 1, -0.4f});
};

TEST_F(JointRows, BallAllowsEveryRotationAboutTheAnchor) {
  dJointID j = dJointCreateBall(world, nullptr);
  dJointAttach(j, b1, b2);
  dJointSetBallAnchor(j, anchor.x, anchor.y, anchor.z);
  for (Rows::Layout layout : {Rows::kSeparate8, Rows::kInterleaved12}) {
    Rows rows(j, kFps, kErp, kCfm, layout);
    ASSERT_EQ(rows.m(), 3);
    EXPECT_EQ(rows.nub(), 3);
    EXPECT_EQ(rank(rows), 3);
    std::vector<Motion> allowed = rigidMotions(p1, p2);
    // Body 2 spinning about the anchor while body 1 rests.
    for (Vec w : {Vec{1, 0, 0}, Vec{0, 1, 0}, Vec{0, 0, 1}})
      allowed.push_back({{0, 0, 0}, {0, 0, 0}, cross(w, p2 - anchor), w});
    expectAllowed(rows, 3, allowed, "ball");
    for (int i = 0; i < 3; i++) EXPECT_NEAR(rows.c[i], 0, 1e-5f);
  }
}

TEST_F(JointRows, BallCorrectsTheAnchorGapWithItsOwnErpAndCfm) {
  dJointID j = dJointCreateBall(world, nullptr);
  dJointAttach(j, b1, b2);
  dJointSetBallAnchor(j, anchor.x, anchor.y, anchor.z);
  dJointSetBallParam(j, dParamERP, 0.4f);
  dJointSetBallParam(j, dParamCFM, 0.003f);
  EXPECT_FLOAT_EQ(dJointGetBallParam(j, dParamERP), 0.4f);
  EXPECT_FLOAT_EQ(dJointGetBallParam(j, dParamCFM), 0.003f);
  EXPECT_EQ(dJointGetBallParam(j, dParamLoStop), 0);
  const Vec delta{0.01f, -0.02f, 0.015f};
  const Vec moved = p2 + delta;
  dBodySetPosition(b2, moved.x, moved.y, moved.z);
  Rows rows(j, kFps, kErp, kCfm);
  // The second anchor moved by delta: the rows ask body 1's anchor to follow at 0.4/h.
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(rows.c[i], kFps * 0.4f * (&delta.x)[i], 1e-4f) << i;
    EXPECT_FLOAT_EQ(rows.cfm[i], 0.003f);
  }
}

TEST_F(JointRows, BallOnOneBodyAnchoredAtItsCentre) {
  dJointID j = dJointCreateBall(world, nullptr);
  dJointAttach(j, b1, nullptr);
  dJointSetBallAnchor(j, p1.x, p1.y, p1.z);
  const Vec delta{0.02f, 0.01f, -0.03f};
  const Vec moved = p1 + delta;
  dBodySetPosition(b1, moved.x, moved.y, moved.z);
  Rows rows(j, kFps, kErp, kCfm);
  ASSERT_EQ(rows.m(), 3);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(vec(rows.J1a(i)), (Vec{0, 0, 0}));
    EXPECT_EQ(vec(rows.J2l(i)), (Vec{0, 0, 0}));
    EXPECT_EQ(vec(rows.J2a(i)), (Vec{0, 0, 0}));
    EXPECT_NEAR(rows.c[i], -kFps * kErp * (&delta.x)[i], 1e-4f);
  }
  // The body may spin freely about its own centre.
  expectAllowed(rows, 3, {{{0, 0, 0}, {0.3f, -1, 2}, {0, 0, 0}, {0, 0, 0}}}, "ball to world");
}

TEST_F(JointRows, HingeAllowsOnlyRotationAboutItsAxis) {
  dJointID j = dJointCreateHinge(world, nullptr);
  dJointAttach(j, b1, b2);
  dJointSetHingeAnchor(j, anchor.x, anchor.y, anchor.z);
  dJointSetHingeAxis(j, axis.x, axis.y, axis.z);
  for (Rows::Layout layout : {Rows::kSeparate8, Rows::kInterleaved12}) {
    Rows rows(j, kFps, kErp, kCfm, layout);
    ASSERT_EQ(rows.m(), 5);
    EXPECT_EQ(rows.nub(), 5);
    EXPECT_EQ(rank(rows), 5);
    std::vector<Motion> allowed = rigidMotions(p1, p2);
    allowed.push_back({{0, 0, 0}, {0, 0, 0}, cross(axis, p2 - anchor), axis});
    expectAllowed(rows, 5, allowed, "hinge");
    for (int i = 0; i < 5; i++) EXPECT_NEAR(rows.c[i], 0, 1e-4f);
  }

  dJointAttach(j, b1, nullptr);
  dJointSetHingeAnchor(j, anchor.x, anchor.y, anchor.z);
  dJointSetHingeAxis(j, axis.x, axis.y, axis.z);
  Rows rows(j, kFps, kErp, kCfm);
  EXPECT_EQ(rank(rows), 5);
  expectAllowed(rows, 5, {{cross(axis, p1 - anchor), axis, {0, 0, 0}, {0, 0, 0}}}, "hinge to world");
}

TEST_F(JointRows, HingeTurnsMisalignedAxesBackIntoLine) {
  dJointID j = dJointCreateHinge(world, nullptr);
  dJointAttach(j, b1, b2);
  dJointSetHingeAnchor(j, anchor.x, anchor.y, anchor.z);
  dJointSetHingeAxis(j, axis.x, axis.y, axis.z);
  // Tilt body 2 by eps about u, perpendicular to the axis: ax1 x ax2 = sin(eps) u.
  const Vec u = unit(cross(axis, {1, 0, 0}));
  const dReal eps = 0.05f;
  turnBody(b2, u, eps);
  Rows rows(j, kFps, kErp, kCfm);
  const Vec correction = rows.c[3] * vec(rows.J1a(3)) + rows.c[4] * vec(rows.J1a(4));
  EXPECT_LT(maxDiff(correction, (kFps * kErp * std::sin(eps)) * u), 1e-4f);

  // A shift of body 2 by delta leaves the axes aligned and opens an anchor gap of delta.
  turnBody(b2, u, -eps);
  const Vec delta{-0.01f, 0.02f, 0.005f};
  const Vec moved = p2 + delta;
  dBodySetPosition(b2, moved.x, moved.y, moved.z);
  Rows shifted(j, kFps, kErp, kCfm);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(shifted.c[i], kFps * kErp * (&delta.x)[i], 2e-4f);
  EXPECT_NEAR(shifted.c[3], 0, 1e-4f);
  EXPECT_NEAR(shifted.c[4], 0, 1e-4f);
}

TEST_F(JointRows, SliderAllowsOnlyTranslationAlongItsAxis) {
  dJointID j = dJointCreateSlider(world, nullptr);
  dJointAttach(j, b1, b2);
  dJointSetSliderAxis(j, axis.x, axis.y, axis.z);
  for (Rows::Layout layout : {Rows::kSeparate8, Rows::kInterleaved12}) {
    Rows rows(j, kFps, kErp, kCfm, layout);
    ASSERT_EQ(rows.m(), 5);
    EXPECT_EQ(rows.nub(), 5);
    EXPECT_EQ(rank(rows), 5);
    std::vector<Motion> allowed = rigidMotions(p1, p2);
    allowed.push_back({axis, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
    expectAllowed(rows, 5, allowed, "slider");
    for (int i = 0; i < 5; i++) EXPECT_NEAR(rows.c[i], 0, 1e-4f);
  }

  dJointAttach(j, b1, nullptr);
  dJointSetSliderAxis(j, axis.x, axis.y, axis.z);
  Rows rows(j, kFps, kErp, kCfm);
  EXPECT_EQ(rank(rows), 5);
  expectAllowed(rows, 5, {{axis, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, "slider to world");
}

TEST_F(JointRows, SliderPullsBody1BackOntoTheSlideLineAndRealignsTheBodies) {
  for (bool twoBodies : {true, false}) {
    SCOPED_TRACE(twoBodies ? "two bodies" : "one body");
    setPose(b1, p1, {1, 2, 3}, 0.7f);
    setPose(b2, p2, {-2, 1, 0.5f}, -1.2f);
    dJointID j = dJointCreateSlider(world, nullptr);
    dJointAttach(j, b1, twoBodies ? b2 : nullptr);
    dJointSetSliderAxis(j, axis.x, axis.y, axis.z);
    // Along the axis by 0.3 (free), across it by offAxis (an error of -offAxis).
    const Vec offAxis = 0.02f * unit(cross(axis, {0, 0, 1}));
    const Vec moved = p1 + 0.3f * axis + offAxis;
    dBodySetPosition(b1, moved.x, moved.y, moved.z);
    EXPECT_NEAR(dJointGetSliderPosition(j), 0.3f, 1e-5f);
    Rows rows(j, kFps, kErp, kCfm);
    const Vec correction = rows.c[3] * vec(rows.J1l(3)) + rows.c[4] * vec(rows.J1l(4));
    EXPECT_LT(maxDiff(correction, (-kFps * kErp) * offAxis), 1e-4f);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(rows.c[i], 0, 1e-4f);

    // Turning body 1 by -eps about u asks for a relative rotation of +eps about u: 2 k sin(eps/2) u.
    const Vec u = unit({1, -1, 2});
    const dReal eps = 0.08f;
    turnBody(b1, u, -eps);
    Rows turned(j, kFps, kErp, kCfm);
    const Vec c012{turned.c[0], turned.c[1], turned.c[2]};
    EXPECT_LT(maxDiff(c012, (2 * kFps * kErp * std::sin(eps / 2)) * u), 1e-4f);
    dJointDestroy(j);
  }
}

TEST_F(JointRows, FixedAllowsOnlyRigidMotionOfThePair) {
  dJointID j = dJointCreateFixed(world, nullptr);
  dJointAttach(j, b1, b2);
  dJointSetFixed(j);
  for (Rows::Layout layout : {Rows::kSeparate8, Rows::kInterleaved12}) {
    Rows rows(j, kFps, kErp, kCfm, layout);
    ASSERT_EQ(rows.m(), 6);
    EXPECT_EQ(rows.nub(), 6);
    EXPECT_EQ(rank(rows), 6);
    expectAllowed(rows, 6, rigidMotions(p1, p2), "fixed");
    for (int i = 0; i < 6; i++) EXPECT_NEAR(rows.c[i], 0, 1e-4f);
  }
}

TEST_F(JointRows, FixedPositionRowsUseTheJointsErpAndOrientationRowsTheWorlds) {
  dJointID j = dJointCreateFixed(world, nullptr);
  dJointAttach(j, b1, b2);
  dJointSetFixed(j);
  dJointSetFixedParam(j, dParamERP, 0.4f);
  dJointSetFixedParam(j, dParamCFM, 0.003f);
  EXPECT_FLOAT_EQ(dJointGetFixedParam(j, dParamERP), 0.4f);
  EXPECT_FLOAT_EQ(dJointGetFixedParam(j, dParamCFM), 0.003f);
  EXPECT_EQ(dJointGetFixedParam(j, dParamVel), 0);

  const Vec delta{0.01f, 0.02f, -0.01f};
  const Vec moved = p2 + delta;
  dBodySetPosition(b2, moved.x, moved.y, moved.z);
  const Vec u = unit({0.5f, 2, -1});
  const dReal eps = 0.06f;
  turnBody(b2, u, eps);
  Rows rows(j, kFps, kErp, kCfm);
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(rows.c[i], kFps * 0.4f * (&delta.x)[i], 2e-4f) << i;
    EXPECT_FLOAT_EQ(rows.cfm[i], 0.003f);
    EXPECT_FLOAT_EQ(rows.cfm[3 + i], kCfm);
  }
  const Vec c345{rows.c[3], rows.c[4], rows.c[5]};
  EXPECT_LT(maxDiff(c345, (2 * kFps * kErp * std::sin(eps / 2)) * u), 1e-4f);
}

TEST_F(JointRows, OrientationRowsTakeTheShorterWayForANegatedQuaternion) {
  // q and -q are the same orientation; a body whose quaternion comes out with a negative scalar part must get
  // the same small correction, not one the long way round.
  dJointID j = dJointCreateFixed(world, nullptr);
  dJointAttach(j, b1, b2);
  dJointSetFixed(j);
  const Vec u = unit({0.5f, 2, -1});
  const dReal eps = 0.06f;
  turnBody(b2, u, eps);
  Rows plain(j, kFps, kErp, kCfm);
  const dReal *q = dBodyGetQuaternion(b2);
  const dQuaternion negated = {-q[0], -q[1], -q[2], -q[3]};
  dBodySetQuaternion(b2, negated);
  Rows flipped(j, kFps, kErp, kCfm);
  for (int i = 3; i < 6; i++) {
    EXPECT_GT(std::fabs(plain.c[i]), 0.05f) << i;  // a real correction to compare against
    EXPECT_NEAR(flipped.c[i], plain.c[i], 1e-5f) << i;
  }
}

TEST_F(JointRows, FixedWithoutSetFixedPullsBody1OntoBody2) {
  dJointID j = dJointCreateFixed(world, nullptr);
  dJointAttach(j, b1, b2);
  Rows rows(j, kFps, kErp, kCfm);
  const Vec gap = p2 - p1;
  for (int i = 0; i < 3; i++) EXPECT_NEAR(rows.c[i], kFps * kErp * (&gap.x)[i], 1e-4f);
  for (int i = 3; i < 6; i++) EXPECT_EQ(rows.c[i], 0);

  // Held to the world: body 1 stays where dJointSetFixed found it.
  dJointAttach(j, b1, nullptr);
  dJointSetFixed(j);
  const Vec delta{0.0f, -0.01f, 0.03f};
  const Vec moved = p1 + delta;
  dBodySetPosition(b1, moved.x, moved.y, moved.z);
  Rows held(j, kFps, kErp, kCfm);
  EXPECT_EQ(rank(held), 6);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(held.c[i], -kFps * kErp * (&delta.x)[i], 1e-4f);
}

// A joint whose rows are the ball rows laid along a chosen axis, as joints with a soft direction use them.
struct Ball2Probe : public dxJoint {
  explicit Ball2Probe(dxWorld *w) : dxJoint(w) {}
  void getInfo1(Info1 *info) override {
    info->m = 3;
    info->nub = 3;
  }
  void getInfo2(Info2 *info) override { setBall2(this, info, anchor1, anchor2, axis, erp1); }
  dJointType type() const override { return dJointTypeNone; }
  size_t size() const override { return sizeof(*this); }
  dVector3 anchor1, anchor2, axis;
  dReal erp1 = 0;
};

TEST_F(JointRows, Ball2RowsRunAlongTheAxisWithTheirOwnErpOnTheFirst) {
  Ball2Probe *j = static_cast<Ball2Probe *>(createJoint<Ball2Probe>(world, nullptr));
  dJointAttach(j, b1, b2);
  setAnchors(j, anchor.x, anchor.y, anchor.z, j->anchor1, j->anchor2);
  j->axis[0] = axis.x;
  j->axis[1] = axis.y;
  j->axis[2] = axis.z;
  j->erp1 = 0.05f;
  Rows aligned(j, kFps, kErp, kCfm);
  EXPECT_EQ(rank(aligned), 3);
  std::vector<Motion> allowed = rigidMotions(p1, p2);
  for (Vec w : {Vec{1, 0, 0}, Vec{0, 1, 0}, Vec{0, 0, 1}})
    allowed.push_back({{0, 0, 0}, {0, 0, 0}, cross(w, p2 - anchor), w});
  expectAllowed(aligned, 3, allowed, "ball2");
  EXPECT_LT(maxDiff(vec(aligned.J1l(0)), axis), 1e-6f);

  // A gap d between the anchors: the row along the axis corrects at erp1, the two across it at the world's.
  const Vec delta{0.02f, -0.01f, 0.03f};
  const Vec moved = p2 + delta;
  dBodySetPosition(b2, moved.x, moved.y, moved.z);
  Rows gap(j, kFps, kErp, kCfm);
  EXPECT_NEAR(gap.c[0], kFps * 0.05f * dot(axis, delta), 1e-4f);
  for (int i = 1; i < 3; i++) EXPECT_NEAR(gap.c[i], kFps * kErp * dot(vec(gap.J1l(i)), delta), 1e-4f);
  const Vec across = delta - dot(axis, delta) * axis;
  const Vec seen = (1 / (kFps * kErp)) * (gap.c[1] * vec(gap.J1l(1)) + gap.c[2] * vec(gap.J1l(2)));
  EXPECT_LT(maxDiff(seen, across), 1e-5f);

  dVector3 a2, ax2;
  getAnchor2(j, a2, j->anchor2);
  EXPECT_LT(maxDiff(vec(a2), anchor + delta), 1e-5f);
  dVector3 stored;
  setAxes(j, axis.x, axis.y, axis.z, nullptr, stored);
  getAxis2(j, ax2, stored);
  EXPECT_LT(maxDiff(vec(ax2), axis), 1e-6f);
}

TEST_F(JointRows, NullJointHasNoRows) {
  dJointID j = dJointCreateNull(world, nullptr);
  dJointAttach(j, b1, b2);
  dxJoint::Info1 info{-1, -1};
  j->getInfo1(&info);
  EXPECT_EQ(info.m, 0);
  EXPECT_EQ(info.nub, 0);
  dxJoint::Info2 info2{};
  EXPECT_DEATH(j->getInfo2(&info2), "this should never get called");
}

}  // namespace
