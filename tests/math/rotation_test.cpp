// Vector normalisation, frames, and the conversions between rotation matrices, quaternions, axis-angle and
// Euler angles, checked against geometry: orthonormality, fixed axes, turning angles and composition.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include <kyn/kynmath.h>
#include <kyn/misc.h>
#include <kyn/rotation.h>

namespace {

// Checks each conversion through properties of its result, and against a second route to the same
// rotation where one exists. The helpers work on matrices stored as three rows of four, with
// padding at indices 3, 7 and 11, and on quaternions with the scalar first. Tests on the Rotation
// fixture draw random input from a reseeded generator, while the plain tests use tables for
// branches, extremes and degenerate input. kTol is the default absolute tolerance, widened where
// several rounded steps add up.
constexpr float kTol = 2e-6f;

// R times its transpose gives the identity when the rows are unit length and perpendicular, but a
// reflection passes that too. The triple product (row 0 x row 1) . row 2 separates them: +1 for a
// rotation, -1 for a reflection. The padding must be exactly zero, so this suits only results
// whose padding has been written.
void expectRotation(const dMatrix3 R, float tol = kTol) {
  dMatrix3 RRt;
  dMULTIPLY2_333(RRt, R, R);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(RRt[4 * i + j], i == j ? 1.0f : 0.0f, tol) << i << "," << j;
  const dReal *r0 = R, *r1 = R + 4, *r2 = R + 8;
  dVector3 c;
  dCalcVectorCross3(c, r0, r1);
  EXPECT_NEAR(dDOT(c, r2), 1.0f, tol) << "a reflection, not a rotation";
  EXPECT_EQ(R[3], 0);
  EXPECT_EQ(R[7], 0);
  EXPECT_EQ(R[11], 0);
}

// Compares the 3x3 part only, so either matrix may have unset padding.
void expectNearMatrix(const dMatrix3 A, const dMatrix3 B, float tol = kTol) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(A[4 * i + j], B[4 * i + j], tol) << i << "," << j;
}

// q and -q are the same rotation.
void expectSameRotation(const dQuaternion a, const dQuaternion b, float tol = kTol) {
  // A negative dot product means the two lie on opposite sides, so b is negated first: a =
  // (1,0,0,0) and b = (-1,0,0,0) give -1, and then 1 is compared with 1.
  const float sign = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3] < 0 ? -1.0f : 1.0f;
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(a[i], sign * b[i], tol) << i;
}

void randomUnitQuaternion(dQuaternion q) {
  dMakeRandomVector(q, 4, 1);
  // An all-zero draw would trip the assertion in dNormalize4(); the fixture's fixed seed keeps the
  // draws repeatable.
  dNormalize4(q);
}

void randomUnitVector(dVector3 v) {
  dMakeRandomVector(v, 3, 1);
  dNormalize3(v);
}

class Rotation : public ::testing::Test {
 protected:
  // Reseeding before each test keeps its draws independent of which tests ran earlier.
  void SetUp() override { dRandSetSeed(12345); }
};

TEST(Normalize, SafeNormalize3Cases) {
  struct Case {
    dReal in[3];
    int result;
    dReal out[3];
  };
  // A zero vector returns 0 and becomes the x axis; the others return 1. For the large case, 3e30
  // squared is 9e60, beyond the float limit of about 3.4e38, yet the answer is simply (3,-4,0)/5.
  const Case cases[] = {
      {{0, 0, 0}, 0, {1, 0, 0}},
      {{3, 4, 0}, 1, {0.6f, 0.8f, 0}},
      {{0, -5, 0}, 1, {0, -1, 0}},
      {{0, 0, 1e-30f}, 1, {0, 0, 1}},       // the squares would underflow without pre-scaling
      {{1e-30f, 0, 0}, 1, {1, 0, 0}},
      {{3e30f, -4e30f, 0}, 1, {0.6f, -0.8f, 0}},  // and overflow
      {{2, 2, 2}, 1, {0.57735027f, 0.57735027f, 0.57735027f}},
      {{-1e-40f, 0, 0}, 1, {-1, 0, 0}},      // a denormal is not zero
  };
  for (const Case &c : cases) {
    dVector3 a = {c.in[0], c.in[1], c.in[2], 7};
    EXPECT_EQ(dSafeNormalize3(a), c.result);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], c.out[i], 1e-7f) << c.in[0] << "," << c.in[1] << "," << c.in[2];
    EXPECT_EQ(a[3], 7) << "the padding element is not part of the value";
  }
}

TEST(Normalize, SafeNormalize4) {
  dVector4 zero = {0, 0, 0, 0};
  // The fallback is (1,0,0,0), which as a quaternion is the identity rotation.
  EXPECT_EQ(dSafeNormalize4(zero), 0);
  EXPECT_EQ(zero[0], 1);
  EXPECT_EQ(zero[1] + zero[2] + zero[3], 0);
  // The squares of a quaternion far from unit length overflow or lose their digits below the normal range.
  for (dReal scale : {1.0f, 1e25f, 1e-25f, 1e-42f}) {
    SCOPED_TRACE(scale);
    // Four components of equal size s have length 2s, so each becomes 0.5 in size. Since they are
    // equal, the coarse rounding of a denormal s cancels out.
    dVector4 a = {scale, -scale, scale, -scale};
    EXPECT_EQ(dSafeNormalize4(a), 1);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(a[i], i % 2 ? -0.5f : 0.5f, 1e-6f);
  }
}

// The plain normalisers assert on the zero vector that the safe ones answer with a return value of
// 0.
TEST(NormalizeDeath, ZeroVectorAsserts) {
  dVector3 a3 = {0, 0, 0, 0};
  dVector4 a4 = {0, 0, 0, 0};
  EXPECT_DEATH(dNormalize3(a3), "assertion \"bNormalizationResult\" failed in _dNormalize3\\(\\) \\[kynmath\\]");
  EXPECT_DEATH(dNormalize4(a4), "assertion \"bNormalizationResult\" failed in _dNormalize4\\(\\) \\[kynmath\\]");
  // The zero axis must stop the call inside the normaliser, before the null matrix is noticed.
  EXPECT_DEATH(dRFromZAxis(nullptr, 0, 0, 0), "_dNormalize3");
}

TEST(PlaneSpace, AxisCases) {
  struct Case {
    dReal n[3], p[3], q[3];
  };
  // A right-handed frame leaves p free to turn about n, so the random test below would accept any
  // such p. These rows pin the actual choice: n = (0,0,1) gives p = (0,-1,0), and n x p = (1,0,0)
  // = q.
  const Case cases[] = {
      {{0, 0, 1}, {0, -1, 0}, {1, 0, 0}},
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
      {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
  };
  for (const Case &c : cases) {
    dVector3 n = {c.n[0], c.n[1], c.n[2], 0}, p, q;
    dPlaneSpace(n, p, q);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(p[i], c.p[i], 1e-7f);
      EXPECT_NEAR(q[i], c.q[i], 1e-7f);
    }
  }
}

TEST_F(Rotation, PlaneSpaceGivesARightHandedOrthonormalFrame) {
  for (int trial = 0; trial < 200; ++trial) {
    dVector3 n, p, q, c;
    randomUnitVector(n);
    dPlaneSpace(n, p, q);
    EXPECT_NEAR(dDOT(p, p), 1, kTol);
    EXPECT_NEAR(dDOT(q, q), 1, kTol);
    EXPECT_NEAR(dDOT(n, p), 0, kTol);
    EXPECT_NEAR(dDOT(n, q), 0, kTol);
    dCalcVectorCross3(c, n, p);  // q = n x p
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(c[i], q[i], kTol);
  }
}

TEST(InlineProducts, HandComputedValues) {
  // The 99s sit in the padding, so a product that read a fourth element would miss these small
  // integer results, which floats hold exactly.
  const dMatrix3 B = {1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 10, 99};
  const dMatrix3 C = {2, 0, 1, 99, 1, 3, 0, 99, 0, 1, 4, 99};
  const dVector3 v = {1, -1, 2, 99};
  dVector3 r;
  dMULTIPLY0_331(r, B, v);  // B v
  EXPECT_EQ(r[0], 5); EXPECT_EQ(r[1], 11); EXPECT_EQ(r[2], 19);
  dMULTIPLY1_331(r, B, v);  // B^T v
  EXPECT_EQ(r[0], 11); EXPECT_EQ(r[1], 13); EXPECT_EQ(r[2], 17);
  dMULTIPLY0_133(r, v, B);  // v^T B, the same numbers as B^T v
  EXPECT_EQ(r[0], 11); EXPECT_EQ(r[1], 13); EXPECT_EQ(r[2], 17);
  dMatrix3 A;
  const dReal BC[9] = {4, 9, 13, 13, 21, 28, 22, 34, 47};
  const dReal BCt[9] = {5, 7, 14, 14, 19, 29, 24, 31, 48};
  const dReal BtC[9] = {6, 19, 29, 9, 23, 34, 12, 28, 43};
  dMULTIPLY0_333(A, B, C);
  // Maps the packed index k to the padded layout: k = 5 is row 1, column 2, at 4 * 1 + 2 = 6.
  for (int k = 0; k < 9; ++k) EXPECT_EQ(A[4 * (k / 3) + k % 3], BC[k]) << k;
  dMULTIPLY2_333(A, B, C);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(A[4 * (k / 3) + k % 3], BCt[k]) << k;
  dMULTIPLY1_333(A, B, C);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(A[4 * (k / 3) + k % 3], BtC[k]) << k;
  // The two digits are the strides of the two arguments: 1 walks along a vector or row, 4 walks
  // down a column.
  EXPECT_EQ(dDOT14(v, B), 11);  // v . column 0
  EXPECT_EQ(dDOT41(B + 1, v), 13);  // column 1 . v
  EXPECT_EQ(dDOT44(B + 2, C + 2), 3 * 1 + 6 * 0 + 10 * 4);
}

TEST_F(Rotation, QuaternionToMatrixAndBack) {
  for (int trial = 0; trial < 500; ++trial) {
    dQuaternion q, back;
    dMatrix3 R;
    randomUnitQuaternion(q);
    dRfromQ(R, q);
    expectRotation(R);
    dQfromR(back, R);
    // The matrix does not record the sign of q, so the round trip can only be checked up to sign.
    expectSameRotation(back, q, 4e-6f);
  }
}

TEST(RotationCases, QfromRBranches) {
  struct Case {
    dReal ax, ay, az, angle;
    dReal q[4];
  };
  // The expected values are (cos(angle/2), sin(angle/2) * unit axis). A half turn makes the scalar
  // part zero, so the vector part cannot be found by dividing by it and the largest diagonal
  // element has to lead. In the 2.5 case cos(1.25) = 0.3153 and sin(1.25)/sqrt(2) = 0.6710, with x
  // and y tied for largest.
  const Case cases[] = {
      {1, 0, 0, 0, {1, 0, 0, 0}},
      {1, 0, 0, dPI, {0, 1, 0, 0}},  // trace -1: the x branch
      {0, 1, 0, dPI, {0, 0, 1, 0}},
      {0, 0, 1, dPI, {0, 0, 0, 1}},
      {1, 1, 0, 2.5f, {0.31532236f, 0.67103344f, 0.67103344f, 0}},
      {0, 1, 1, -2.5f, {0.31532236f, 0, -0.67103344f, -0.67103344f}},
  };
  for (const Case &c : cases) {
    dMatrix3 R;
    dQuaternion q;
    dRFromAxisAndAngle(R, c.ax, c.ay, c.az, c.angle);
    dQfromR(q, R);
    expectSameRotation(q, c.q);
  }
}

TEST_F(Rotation, AxisAndAngleTurnsAboutTheAxisByTheAngle) {
  for (int trial = 0; trial < 300; ++trial) {
    dVector3 axis, v, u, w, c;
    dMakeRandomVector(axis, 3, 2);
    const dReal angle = (dRandReal() * 2 - 1) * dPI;
    dMatrix3 R;
    // The axis is passed at its random length, so the function has to normalise it; the test does
    // so itself only afterwards.
    dRFromAxisAndAngle(R, axis[0], axis[1], axis[2], angle);
    expectRotation(R);
    dNormalize3(axis);
    dMULTIPLY0_331(w, R, axis);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(w[i], axis[i], 4e-6f) << "the axis is fixed";
    // v is a unit vector perpendicular to the axis, so R turns it by the full angle within the
    // plane across the axis.
    dPlaneSpace(axis, v, u);
    dMULTIPLY0_331(w, R, v);
    // Right-hand rule: v turns towards axis x v.
    dCalcVectorCross3(c, v, w);
    // c . axis is the sine and v . w the cosine of the turn, so atan2 recovers the angle with its
    // sign. A quarter turn gives atan2(1, 0) = pi/2. The result lies within -pi to pi, which is
    // why the angle is drawn from that range.
    EXPECT_NEAR(std::atan2(dDOT(c, axis), dDOT(v, w)), angle, 1e-5f);
  }
  dQuaternion q;
  // A zero axis has no direction, so the angle is ignored and the exact identity comes back.
  dQFromAxisAndAngle(q, 0, 0, 0, 1.3f);
  EXPECT_EQ(q[0], 1);
  EXPECT_EQ(q[1], 0);
  EXPECT_EQ(q[2], 0);
  EXPECT_EQ(q[3], 0);
}

// The Euler matrix is (Rz(psi) Ry(theta) Rx(phi))^T.
TEST_F(Rotation, EulerAnglesComposeElementaryRotations) {
  for (int trial = 0; trial < 200; ++trial) {
    const dReal phi = (dRandReal() * 2 - 1) * dPI, theta = (dRandReal() * 2 - 1) * dPI,
                psi = (dRandReal() * 2 - 1) * dPI;
    dMatrix3 R, Rx, Ry, Rz, Rzy, Rzyx, expected;
    dRFromEulerAngles(R, phi, theta, psi);
    expectRotation(R);
    // The reference is built from single-axis turns, which the axis-and-angle test checks by
    // geometry.
    dRFromAxisAndAngle(Rx, 1, 0, 0, phi);
    dRFromAxisAndAngle(Ry, 0, 1, 0, theta);
    dRFromAxisAndAngle(Rz, 0, 0, 1, psi);
    dMULTIPLY0_333(Rzy, Rz, Ry);
    dMULTIPLY0_333(Rzyx, Rzy, Rx);
    // Swapping i and j transposes the product. With only psi = pi/2, Rz has its 1 at row 1, column
    // 0, while R has it at row 0, column 1.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) expected[4 * i + j] = Rzyx[4 * j + i];
    expectNearMatrix(R, expected, 4e-6f);
  }
}

// The four products differ in which factor is conjugated: none, the first, the second, or both.
// The conjugate of a unit quaternion is the inverse rotation, whose matrix is the transpose, so
// each variant is compared with the matching product of Rb or Rbt and Rc or Rct.
TEST_F(Rotation, QuaternionProductsComposeRotations) {
  for (int trial = 0; trial < 200; ++trial) {
    dQuaternion qb, qc, qa, cb, cc;
    randomUnitQuaternion(qb);
    randomUnitQuaternion(qc);
    dMatrix3 Rb, Rc, Ra, expected, Rbt, Rct;
    dRfromQ(Rb, qb);
    dRfromQ(Rc, qc);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        // Only three columns are filled; the padding of Rbt and Rct stays unset, as the product
        // does not read it.
        Rbt[4 * i + j] = Rb[4 * j + i];
        Rct[4 * i + j] = Rc[4 * j + i];
      }
    dMULTIPLY0_333(expected, Rb, Rc);
    dQMultiply0(qa, qb, qc);
    dRfromQ(Ra, qa);
    expectNearMatrix(Ra, expected, 4e-6f);
    dMULTIPLY0_333(expected, Rbt, Rc);
    dQMultiply1(qa, qb, qc);
    dRfromQ(Ra, qa);
    expectNearMatrix(Ra, expected, 4e-6f);
    dMULTIPLY0_333(expected, Rb, Rct);
    dQMultiply2(qa, qb, qc);
    dRfromQ(Ra, qa);
    expectNearMatrix(Ra, expected, 4e-6f);
    dMULTIPLY0_333(expected, Rbt, Rct);
    dQMultiply3(qa, qb, qc);
    dRfromQ(Ra, qa);
    expectNearMatrix(Ra, expected, 4e-6f);
    // Conjugation: conj(qb) * qb is the identity.
    dQMultiply1(cb, qb, qb);
    dQMultiply2(cc, qc, qc);
    const dQuaternion identity = {1, 0, 0, 0};
    expectSameRotation(cb, identity);
    expectSameRotation(cc, identity);
  }
}

// dq/dt under a constant angular velocity w: q(h) = (cos(|w|h/2), sin(|w|h/2) w/|w|) * q(0).
TEST_F(Rotation, QuaternionRateMatchesAFiniteRotation) {
  for (int trial = 0; trial < 100; ++trial) {
    dQuaternion q, turn, later;
    dVector3 w;
    dReal dq[4];
    randomUnitQuaternion(q);
    dMakeRandomVector(w, 3, 3);
    const double h = 1e-3;
    const dReal speed = dVector3Length(w);
    dQFromAxisAndAngle(turn, w[0], w[1], w[2], dReal(speed * h));
    // The turn multiplies from the left, so w is expressed in the fixed frame, not the rotating
    // one. Swapping the factors would test a different rate.
    dQMultiply0(later, turn, q);
    dDQfromW(dq, w, q);
    // The forward difference is off by about h |w|^2 / 8, since the second derivative of q has
    // size |w|^2 / 4. At a speed of 2 that is 5e-4, well inside the allowed 6e-3, which also has
    // to cover float rounding divided by h.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR((later[i] - q[i]) / h, dq[i], 2e-3 * (1 + speed)) << i;
  }
}

TEST_F(Rotation, TwoAxesFrame) {
  for (int trial = 0; trial < 200; ++trial) {
    dVector3 a, b;
    dMakeRandomVector(a, 3, 5);
    dMakeRandomVector(b, 3, 5);
    dMatrix3 R;
    dRFrom2Axes(R, a[0], a[1], a[2], b[0], b[1], b[2]);
    expectRotation(R, 1e-5f);
    const dReal la = dVector3Length(a);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(R[4 * i], a[i] / la, 1e-5f) << "column 0 is a";
    // Column 1 lies in the plane of a and b, on b's side of a.
    dVector3 col1 = {R[1], R[5], R[9], 0}, n;
    // n is normal to the plane of a and b. Dividing by its length makes the check a true distance
    // from the plane, whatever the lengths of a and b.
    dCalcVectorCross3(n, a, b);
    EXPECT_NEAR(dDOT(col1, n) / dVector3Length(n), 0, 1e-5f);
    EXPECT_GT(dDOT(col1, b), 0);
  }
  // b parallel to a up to rounding: the frame is still a rotation with a as its first column.
  dMatrix3 R;
  // Removing the part along a from b leaves little but rounding noise, so column 1 must not be
  // trusted to come out perpendicular by itself.
  dRFrom2Axes(R, 1, 2, 3, -2, -4, -6.0000005f);
  expectRotation(R, 1e-5f);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(R[4 * i], (i + 1) / std::sqrt(14.0f), 1e-6f);
}

// The message handler receives no user pointer, so the text has to reach the test through a
// global.
std::string warning;
void keepWarning(int, const char *msg, va_list ap) {
  char text[200];
  std::vsnprintf(text, sizeof text, msg, ap);
  warning = text;
}

TEST(RotationCases, TwoAxesDegenerateWarnsAndGivesTheIdentity) {
  dSetMessageHandler(keepWarning);
  const dMatrix3 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  // The first vector is zero, then the two are exactly antiparallel, then the second is zero.
  const dReal cases[][6] = {{0, 0, 0, 1, 0, 0}, {0, 2, 0, 0, -3, 0}, {0, 1, 0, 0, 0, 0}};
  for (const auto &c : cases) {
    dMatrix3 R;
    // The filler shows up any element left unwritten, padding included, since all twelve are
    // compared below.
    for (dReal &e : R) e = 123;
    // Cleared per case, so an earlier warning cannot satisfy the check.
    warning.clear();
    dRFrom2Axes(R, c[0], c[1], c[2], c[3], c[4], c[5]);
    for (int k = 0; k < 12; ++k) EXPECT_EQ(R[k], identity[k]) << k;
    // rfind() with position 0 tests for a prefix; the line number that follows is left open.
    EXPECT_EQ(warning.rfind("zero length vector in dRFrom2Axes() File rotation Line ", 0), 0u) << warning;
  }
  // The handler is global to the library, so it must not stay installed for later tests.
  dSetMessageHandler(nullptr);
}

TEST_F(Rotation, ZAxisFrame) {
  for (int trial = 0; trial < 200; ++trial) {
    dVector3 a;
    dMakeRandomVector(a, 3, 4);
    dMatrix3 R;
    dRFromZAxis(R, a[0], a[1], a[2]);
    expectRotation(R);
    const dReal l = dVector3Length(a);
    // Only column 2 is determined by the input; the other two may turn freely about it.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(R[4 * i + 2], a[i] / l, kTol);
  }
}

TEST_F(Rotation, OrthogonalizeRepairsADriftedRotation) {
  for (int trial = 0; trial < 200; ++trial) {
    dQuaternion q;
    dMatrix3 R, drifted;
    randomUnitQuaternion(q);
    dRfromQ(R, q);
    // The nine real elements move by up to 5e-4 and the padding by 5, so the repair also has to
    // reset the padding to zero.
    for (int k = 0; k < 12; ++k) drifted[k] = R[k] + (k % 4 == 3 ? 5.0f : (dRandReal() - 0.5f) * 1e-3f);
    dOrthogonalizeR(drifted);
    expectRotation(drifted);
    // Repair finds a nearby rotation, not the original one, hence a tolerance on the scale of the
    // drift.
    expectNearMatrix(drifted, R, 2e-3f);
  }
}

TEST(Orthogonalize, ThirdRowIsRebuiltFromTheFirstTwo) {
  // Rows 0 and 1 are already orthonormal, so they stay as they are. Their cross product (0,1,0) x
  // (-1,0,0) = (0,0,1) replaces (9,-9,9).
  dMatrix3 m = {0, 1, 0, 0, -1, 0, 0, 0, 9, -9, 9, 0};
  dOrthogonalizeR(m);
  const dMatrix3 expected = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0};
  for (int k = 0; k < 12; ++k) EXPECT_EQ(m[k], expected[k]) << k;
}

TEST(Orthogonalize, DegenerateRowsStillGiveARotation) {
  const dMatrix3 cases[] = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},          // all zero
      {1, 2, 3, 0, 0, 0, 0, 0, 5, 5, 5, 0},          // second row zero
      {1, 2, 3, 0, 2, 4, 6, 0, 0, 0, 1, 0},          // second row parallel to the first
      {0, 0, 2, 0, 0, 0, -3, 0, 0, 0, 0, 0},         // antiparallel
      {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0},          // first row zero
      {0.6f, 0.8f, 0, 0, 0.6000001f, 0.8f, 0, 0, 0, 0, 1, 0},  // parallel up to rounding
      {1e-25f, 2e-25f, 0, 0, 0, 0, 3e-25f, 0, 0, 0, 0, 0},    // tiny but independent rows
      {1e20f, 0, 0, 0, 1e20f, 1e20f, 0, 0, 0, 0, 0, 0},       // huge rows
  };
  for (const auto &c : cases) {
    dMatrix3 m;
    for (int k = 0; k < 12; ++k) m[k] = c[k];
    dOrthogonalizeR(m);
    expectRotation(m);
    // Computed in double because float squares would underflow for the 1e-25 row and overflow for
    // the 1e20 one.
    const double length = std::sqrt(double(c[0]) * c[0] + double(c[1]) * c[1] + double(c[2]) * c[2]);
    // A zero first row has no direction to keep, so there any rotation is accepted.
    if (length > 0) {
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(m[i], c[i] / length, kTol) << "row 0 keeps its direction";
    }
  }
}

// Each call passes one null among usable arguments, and the report must name the function that was
// called.
TEST(RotationDeath, NullArgumentsAreReported) {
  dQuaternion q = {1, 0, 0, 0};
  dMatrix3 R;
  dVector3 v = {0, 0, 1, 0};
  EXPECT_DEATH(dSafeNormalize3(nullptr), "Bad argument\\(s\\) in dSafeNormalize3\\(\\)");
  EXPECT_DEATH(dRSetIdentity(nullptr), "Bad argument\\(s\\) in dRSetIdentity\\(\\)");
  EXPECT_DEATH(dRfromQ(R, nullptr), "Bad argument\\(s\\) in dRfromQ\\(\\)");
  EXPECT_DEATH(dQfromR(nullptr, R), "Bad argument\\(s\\) in dQfromR\\(\\)");
  EXPECT_DEATH(dQMultiply2(q, nullptr, q), "Bad argument\\(s\\) in dQMultiply2\\(\\)");
  EXPECT_DEATH(dDQfromW(q, nullptr, q), "Bad argument\\(s\\) in dDQfromW\\(\\)");
  EXPECT_DEATH(dRFrom2Axes(nullptr, 1, 0, 0, 0, 1, 0), "Bad argument\\(s\\) in dRFrom2Axes\\(\\)");
  EXPECT_DEATH(dPlaneSpace(v, nullptr, v), "Bad argument\\(s\\) in dPlaneSpace\\(\\)");
}

}  // namespace
