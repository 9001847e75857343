// Mass properties against the closed-form inertia of solids, the parallel-axis theorem and the
// transformation law of the inertia tensor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include <kyn/kyn.h>

#include "support.h"

namespace {

using bodytest::MessageCatcher;

const double kPi = 3.14159265358979323846;

struct ShapeCase {
  const char *name;
  std::function<void(dMass *)> fill;
  double mass;
  double Ixx, Iyy, Izz;
};

// Inertia of a capsule assembled from its parts: a solid cylinder of length l and two solid hemispheres.
// A hemisphere of mass h has its centre of mass 3r/8 from its flat face and transverse inertia
// (2/5 - 9/64) h r^2 = 83/320 h r^2 about it; the parallel-axis theorem carries it to the capsule centre.
ShapeCase capsuleCase(const char *name, double density, int direction, double r, double l,
                      std::function<void(dMass *)> fill) {
  const double cylinder = kPi * r * r * l * density;
  const double hemisphere = 2.0 / 3.0 * kPi * r * r * r * density;
  const double arm = l / 2 + 3 * r / 8;
  const double transverse = cylinder * (r * r / 4 + l * l / 12) +
                            2 * (83.0 / 320.0 * hemisphere * r * r + hemisphere * arm * arm);
  const double axial = cylinder * r * r / 2 + 2 * (0.4 * hemisphere * r * r);
  double I[3] = {transverse, transverse, transverse};
  I[direction - 1] = axial;
  return {name, fill, cylinder + 2 * hemisphere, I[0], I[1], I[2]};
}

ShapeCase scaled(ShapeCase c, double total) {
  const double k = total / c.mass;
  return {c.name, c.fill, total, c.Ixx * k, c.Iyy * k, c.Izz * k};
}

// The 3x3 blocks of two tensors agree elementwise within tol.
void expectTensorNear(const dMass &expected, const dMass &actual, double tol) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(expected.I[4 * i + j], actual.I[4 * i + j], tol) << i << "," << j;
}

void expectNear(double expected, dReal actual) { EXPECT_NEAR(expected, actual, 2e-6 * std::fabs(expected) + 1e-7); }

TEST(MassShapes, MatchClosedFormInertiaOfSolids) {
  const double cylT = 2 * (0.25 * 0.25 + 4.0 / 12.0);  // M (r^2/4 + l^2/12), M 2, r 0.5, l 2
  const ShapeCase cases[] = {
      {"unit sphere, density 1", [](dMass *m) { dMassSetSphere(m, 1, 1); }, 4.0 / 3.0 * kPi,
       0.4 * 4.0 / 3.0 * kPi, 0.4 * 4.0 / 3.0 * kPi, 0.4 * 4.0 / 3.0 * kPi},
      {"sphere, total 3, r 0.5", [](dMass *m) { dMassSetSphereTotal(m, 3, 0.5f); }, 3, 0.3, 0.3, 0.3},
      {"box 1x2x3, total 12", [](dMass *m) { dMassSetBoxTotal(m, 12, 1, 2, 3); }, 12, 13, 10, 5},
      {"box 1x2x3, density 2", [](dMass *m) { dMassSetBox(m, 2, 1, 2, 3); }, 12, 13, 10, 5},
      {"cylinder along y, total 2", [](dMass *m) { dMassSetCylinderTotal(m, 2, 2, 0.5f, 2); }, 2, cylT,
       0.5 * 2 * 0.25, cylT},
      {"cylinder along z, density 1", [](dMass *m) { dMassSetCylinder(m, 1, 3, 1, 1); }, kPi,
       kPi * (0.25 + 1.0 / 12.0), kPi * (0.25 + 1.0 / 12.0), kPi / 2},
      capsuleCase("capsule along x, density 1", 1, 1, 0.5, 2,
                  [](dMass *m) { dMassSetCapsule(m, 1, 1, 0.5f, 2); }),
      capsuleCase("capsule along z, density 3", 3, 3, 1, 0.5,
                  [](dMass *m) { dMassSetCapsule(m, 3, 3, 1, 0.5f); }),
      capsuleCase("capped cylinder along y, density 1", 1, 2, 0.3, 1.2,
                  [](dMass *m) { dMassSetCappedCylinder(m, 1, 2, 0.3f, 1.2f); }),
      scaled(capsuleCase("capsule along y, total 5", 1, 2, 0.4, 1,
                         [](dMass *m) { dMassSetCapsuleTotal(m, 5, 2, 0.4f, 1); }),
             5),
      scaled(capsuleCase("capped cylinder along x, total 2", 1, 1, 0.4, 1,
                         [](dMass *m) { dMassSetCappedCylinderTotal(m, 2, 1, 0.4f, 1); }),
             2),
  };
  MessageCatcher messages;
  for (const ShapeCase &c : cases) {
    SCOPED_TRACE(c.name);
    dMass m;
    m.mass = -1;  // filled from scratch
    c.fill(&m);
    expectNear(c.mass, m.mass);
    expectNear(c.Ixx, m.I[0]);
    expectNear(c.Iyy, m.I[5]);
    expectNear(c.Izz, m.I[10]);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(0, m.c[i]);
      for (int j = 0; j < 3; ++j) {
        if (i != j) {
          EXPECT_EQ(0, m.I[4 * i + j]);
        }
      }
    }
    EXPECT_EQ(1, dMassCheck(&m));
  }
  EXPECT_TRUE(messages.texts().empty());
}

// I(i,j) about the reference after moving the centre from the reference to t: M (|t|^2 delta_ij - t_i t_j).
TEST(MassTranslate, FollowsParallelAxisTheoremAndReturns) {
  const dReal moves[][3] = {{1, 0, 0}, {0, -2, 0}, {0.5f, 0.25f, -1}, {-3, 2, 1}};
  for (const auto &t : moves) {
    SCOPED_TRACE(testing::Message() << t[0] << ", " << t[1] << ", " << t[2]);
    dMass m;
    dMassSetBoxTotal(&m, 3, 1, 2, 3);
    const dMass before = m;
    dMassTranslate(&m, t[0], t[1], t[2]);
    const double t2 = t[0] * t[0] + t[1] * t[1] + t[2] * t[2];
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(t[i], m.c[i]);
      for (int j = 0; j < 3; ++j) {
        const double shift = 3 * ((i == j ? t2 : 0) - t[i] * t[j]);
        EXPECT_NEAR(before.I[4 * i + j] + shift, m.I[4 * i + j], 1e-5);
        EXPECT_EQ(m.I[4 * i + j], m.I[4 * j + i]);  // exactly symmetric
      }
    }
    dMassTranslate(&m, -t[0], -t[1], -t[2]);
    expectTensorNear(before, m, 1e-5);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(0, m.c[i], 1e-6);
  }
}

// Two moves compose: the reference-point inertia depends only on where the centre ends up.
TEST(MassTranslate, ComposesFromAnOffCentreRecord) {
  dMass a, b;
  dMassSetCylinderTotal(&a, 2, 1, 0.5f, 1);
  b = a;
  dMassTranslate(&a, 1, 2, 0);
  dMassTranslate(&a, -0.5f, 1, 3);
  dMassTranslate(&b, 0.5f, 3, 3);
  expectTensorNear(b, a, 2e-5);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(b.c[i], a.c[i]);
}

// A quarter turn about a principal axis swaps the other two principal moments: the rotated box has the
// inertia of the box with those two sides exchanged.
TEST(MassRotate, QuarterTurnsPermuteThePrincipalMoments) {
  struct Turn {
    dReal ax, ay, az;
    dReal lx, ly, lz;  // sides of the box the rotated 1x2x3 box becomes
  };
  const Turn turns[] = {{0, 0, 1, 2, 1, 3}, {1, 0, 0, 1, 3, 2}, {0, 1, 0, 3, 2, 1}};
  for (const Turn &t : turns) {
    SCOPED_TRACE(testing::Message() << "axis " << t.ax << t.ay << t.az);
    dMass m, expected;
    dMassSetBoxTotal(&m, 6, 1, 2, 3);
    dMassSetBoxTotal(&expected, 6, t.lx, t.ly, t.lz);
    dMatrix3 R;
    dRFromAxisAndAngle(R, t.ax, t.ay, t.az, dPI / 2);
    dMassRotate(&m, R);
    expectTensorNear(expected, m, 2e-5);
  }
}

// A general rotation keeps the tensor's invariants (trace, determinant), keeps it symmetric and carries the
// centre of mass along: translate-then-rotate equals rotate-then-translate by R t.
TEST(MassRotate, PreservesInvariantsAndRotatesTheCentre) {
  dMatrix3 R;
  dRFromAxisAndAngle(R, 1, 2, -0.5f, 0.7f);
  dMass a;
  dMassSetBoxTotal(&a, 2, 1, 2, 3);
  dMassTranslate(&a, 0.3f, -0.2f, 0.5f);
  const dMass before = a;
  dMassRotate(&a, R);

  auto trace = [](const dMass &m) { return m.I[0] + m.I[5] + m.I[10]; };
  auto det = [](const dMass &m) {
    const dReal *I = m.I;
    return I[0] * (I[5] * I[10] - I[6] * I[9]) - I[1] * (I[4] * I[10] - I[6] * I[8]) +
           I[2] * (I[4] * I[9] - I[5] * I[8]);
  };
  EXPECT_NEAR(trace(before), trace(a), 1e-4);
  EXPECT_NEAR(det(before), det(a), 1e-3 * std::fabs(det(before)));
  EXPECT_EQ(a.I[1], a.I[4]);
  EXPECT_EQ(a.I[2], a.I[8]);
  EXPECT_EQ(a.I[6], a.I[9]);

  dMass b;
  dMassSetBoxTotal(&b, 2, 1, 2, 3);
  dMassRotate(&b, R);
  const dReal t[3] = {0.3f, -0.2f, 0.5f};
  dReal Rt[3];
  for (int i = 0; i < 3; ++i) Rt[i] = R[4 * i] * t[0] + R[4 * i + 1] * t[1] + R[4 * i + 2] * t[2];
  dMassTranslate(&b, Rt[0], Rt[1], Rt[2]);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(b.c[i], a.c[i], 1e-6);
  expectTensorNear(b, a, 2e-5);
}

// Two unit cubes of mass 1 side by side at x = -0.5 and x = +0.5 make the 2x1x1 box of mass 2.
TEST(MassAdd, TwoHalvesMakeTheWhole) {
  dMass left, right, whole;
  dMassSetBoxTotal(&left, 1, 1, 1, 1);
  dMassSetBoxTotal(&right, 1, 1, 1, 1);
  dMassTranslate(&left, -0.5f, 0, 0);
  dMassTranslate(&right, 0.5f, 0, 0);
  dMassAdd(&left, &right);
  dMassSetBoxTotal(&whole, 2, 2, 1, 1);
  EXPECT_FLOAT_EQ(2, left.mass);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(0, left.c[i], 1e-7);
  expectTensorNear(whole, left, 1e-6);
}

TEST(MassAdd, PutsTheCentreAtTheWeightedMeanAndSumsInertias) {
  dMass a, b;
  dMassSetParameters(&a, 1, 1, 0, 0, 2, 2, 2, 0, 0, 0);
  dMassSetParameters(&b, 3, -1, 4, 0, 60, 60, 60, 0, 0, 0);
  dMassAdd(&a, &b);
  EXPECT_FLOAT_EQ(4, a.mass);
  EXPECT_FLOAT_EQ(-0.5f, a.c[0]);
  EXPECT_FLOAT_EQ(3, a.c[1]);
  EXPECT_FLOAT_EQ(0, a.c[2]);
  EXPECT_FLOAT_EQ(62, a.I[0]);
  EXPECT_FLOAT_EQ(62, a.I[5]);
  EXPECT_FLOAT_EQ(62, a.I[10]);
}

// A compound body is summed part by part from an empty record. Two empty records have no mean centre to
// take; their sum must stay empty and finite, so that the parts added afterwards still place the centre.
TEST(MassAdd, EmptyPartsLeaveAnAccumulationFinite) {
  dMass total, empty, part;
  dMassSetZero(&total);
  dMassSetZero(&empty);
  dMassAdd(&total, &empty);
  EXPECT_EQ(0, total.mass);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0, total.c[i]);

  dMassSetSphereTotal(&part, 2, 0.5f);
  dMassTranslate(&part, 1, -2, 3);
  dMassAdd(&total, &part);
  dMassAdd(&total, &empty);
  EXPECT_EQ(2, total.mass);
  EXPECT_FLOAT_EQ(1, total.c[0]);
  EXPECT_FLOAT_EQ(-2, total.c[1]);
  EXPECT_FLOAT_EQ(3, total.c[2]);
  expectTensorNear(part, total, 1e-6);
}

TEST(MassAdjust, ScalesInertiaAndKeepsTheCentre) {
  dMass m;
  dMassSetBoxTotal(&m, 2, 1, 2, 3);
  dMassTranslate(&m, 0.5f, 0, 0);
  const dMass before = m;
  dMassAdjust(&m, 4);
  EXPECT_EQ(4, m.mass);
  for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(2 * before.I[i], m.I[i]);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(before.c[i], m.c[i]);
}

// A massless record has no density to rescale: the call reports and leaves the record finite and as it was.
TEST(MassAdjust, OfAZeroMassReportsAndKeepsTheRecord) {
  MessageCatcher messages;
  dMass m;
  dMassSetZero(&m);
  m.I[0] = m.I[5] = m.I[10] = 1;
  dMassAdjust(&m, 2);
  EXPECT_EQ(0, m.mass);
  EXPECT_EQ(1, m.I[0]);
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(std::isfinite(m.I[i]));
  ASSERT_EQ(1u, messages.texts().size());
  EXPECT_EQ(0u, messages.texts()[0].find("mass must be > 0 in dMassAdjust() File mass Line "));
}

TEST(MassCheck, ReportsTheFirstInconsistency) {
  struct Case {
    const char *name;
    dReal mass, cx, Ixx;
    const char *report;  // expected text up to the line number, or null when consistent
  };
  const Case cases[] = {
      {"consistent", 1, 0, 1, nullptr},
      {"negative mass", -1, 0, 1, "mass must be > 0 in dMassCheck() File mass Line "},
      {"NaN mass", NAN, 0, 1, "mass must be > 0 in dMassCheck() File mass Line "},
      {"negative moment", 1, 0, -1, "inertia must be positive definite in dMassCheck() File mass Line "},
      // About its centre the body would need 1 - 1 * 2^2 < 0 about the y and z axes.
      {"centre too far out", 1, 2, 1,
       "center of mass inconsistent with mass parameters in dMassCheck() File mass Line "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dMass m;
    dMassSetZero(&m);
    m.mass = c.mass;
    m.c[0] = c.cx;
    m.I[0] = c.Ixx;
    m.I[5] = m.I[10] = 1;
    MessageCatcher messages;
    const dMass before = m;
    EXPECT_EQ(c.report ? 0 : 1, dMassCheck(&m));
    if (c.report) {
      ASSERT_EQ(1u, messages.texts().size());
      EXPECT_EQ(0u, messages.texts()[0].find(c.report)) << messages.texts()[0];
    } else {
      EXPECT_TRUE(messages.texts().empty());
    }
    EXPECT_EQ(0, std::memcmp(&before, &m, sizeof m));  // the check never changes the record
  }
}

TEST(MassSetParameters, StoresASymmetricTensorAndReportsANegativeMassOnce) {
  MessageCatcher messages;
  dMass m;
  dMassSetParameters(&m, -2, 0.1f, 0.2f, 0.3f, 4, 5, 6, 0.5f, 0.25f, 0.125f);
  EXPECT_EQ(-2, m.mass);
  EXPECT_EQ(0.2f, m.c[1]);
  EXPECT_EQ(0.5f, m.I[1]);
  EXPECT_EQ(0.5f, m.I[4]);
  EXPECT_EQ(0.25f, m.I[8]);
  EXPECT_EQ(0.125f, m.I[9]);
  ASSERT_EQ(1u, messages.texts().size());
  EXPECT_EQ(0u, messages.texts()[0].find("mass must be > 0 in dMassCheck() File mass Line "));
}

TEST(MassMembers, ForwardToTheFreeFunctions) {
  dMass m;  // constructed zero
  EXPECT_EQ(0, m.mass);
  m.setBoxTotal(12, 1, 2, 3);
  m.translate(1, 0, 0);
  m.adjust(24);
  dMass f;
  dMassSetBoxTotal(&f, 12, 1, 2, 3);
  dMassTranslate(&f, 1, 0, 0);
  dMassAdjust(&f, 24);
  EXPECT_EQ(0, std::memcmp(&f, &m, sizeof m));
}

TEST(MassDeathTest, MisuseIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  dMass m;
  EXPECT_DEATH(dMassSetSphere(nullptr, 1, 1), "Bad argument\\(s\\) in dMassSetSphereTotal\\(\\)");
  EXPECT_DEATH(dMassSetBox(nullptr, 1, 1, 1, 1), "Bad argument\\(s\\) in dMassSetBoxTotal\\(\\)");
  EXPECT_DEATH(dMassSetCylinder(nullptr, 1, 1, 1, 1), "Bad argument\\(s\\) in dMassSetCylinderTotal\\(\\)");
  EXPECT_DEATH(dMassSetCapsuleTotal(nullptr, 1, 1, 1, 1), "Bad argument\\(s\\) in dMassSetCapsule\\(\\)");
  EXPECT_DEATH(dMassAdd(&m, nullptr), "Bad argument\\(s\\) in dMassAdd\\(\\)");
  EXPECT_DEATH(dMassTranslate(nullptr, 1, 0, 0), "Bad argument\\(s\\) in dMassTranslate\\(\\)");
  EXPECT_DEATH(dMassSetCapsule(&m, 1, 4, 1, 1), "bad direction number in dMassSetCapsule\\(\\)");
  EXPECT_DEATH(dMassSetCappedCylinderTotal(&m, 1, 0, 1, 1), "bad direction number in dMassSetCapsule\\(\\)");
  EXPECT_DEATH(dMassSetCylinder(&m, 1, 0, 1, 1), "bad direction number in dMassSetCylinderTotal\\(\\)");
}

}  // namespace
