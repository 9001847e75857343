// Shared helpers of the joint mechanics tests: both steppers behind one test parameter, bodies with the mass
// of simple solids, and the finite-difference check of a joint coordinate against its rate getter.
#ifndef KYN_TESTS_JOINTS_MECHANICS_H
#define KYN_TESTS_JOINTS_MECHANICS_H

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include <kyn/kyn.h>

namespace jointtest {

enum class Stepper { Exact, Quick };

inline std::string stepperName(const ::testing::TestParamInfo<Stepper> &info) {
  return info.param == Stepper::Exact ? "Exact" : "Quick";
}

inline void stepWorld(dWorldID w, Stepper s, dReal h) {
  if (s == Stepper::Exact)
    dWorldStep(w, h);
  else
    dWorldQuickStep(w, h);
}

// A solid sphere of the given mass and radius at (x, y, z).
inline dBodyID sphereBody(dWorldID w, dReal mass, dReal radius, dReal x, dReal y, dReal z) {
  dBodyID b = dBodyCreate(w);
  dMass m;
  dMassSetSphereTotal(&m, mass, radius);
  dBodySetMass(b, &m);
  dBodySetPosition(b, x, y, z);
  return b;
}

// A solid box of the given mass and side lengths at (x, y, z).
inline dBodyID boxBody(dWorldID w, dReal mass, dReal lx, dReal ly, dReal lz, dReal x, dReal y, dReal z) {
  dBodyID b = dBodyCreate(w);
  dMass m;
  dMassSetBoxTotal(&m, mass, lx, ly, lz);
  dBodySetMass(b, &m);
  dBodySetPosition(b, x, y, z);
  return b;
}

// A world of ERP 0.2, CFM 1e-6, no gravity, stepped by the test's stepper.
class JointMechanics : public ::testing::TestWithParam<Stepper> {
 protected:
  void SetUp() override {
    world = dWorldCreate();
    dWorldSetERP(world, 0.2f);
    dWorldSetCFM(world, 1e-6f);
    dWorldSetQuickStepNumIterations(world, 50);
  }
  void TearDown() override { dWorldDestroy(world); }
  void step(dReal h) { stepWorld(world, GetParam(), h); }

  // Over `steps` steps, the change of the coordinate over each step divided by h agrees with the rate read
  // after that step (the velocity the step integrated the pose with), within tol of the rate's size.
  void expectRateMatchesChange(const std::function<dReal()> &coordinate, const std::function<dReal()> &rate,
                               dReal h, int steps, dReal tol) {
    dReal before = coordinate();
    int checked = 0;
    for (int i = 0; i < steps; ++i) {
      step(h);
      const dReal after = coordinate();
      const dReal change = (after - before) / h;
      const dReal r = rate();
      if (std::fabs(after - before) < 3) {  // skip a wrap of an angle past +-pi
        EXPECT_NEAR(change, r, tol * (1 + std::fabs(r))) << "step " << i;
        ++checked;
      }
      before = after;
    }
    EXPECT_GT(checked, steps / 2);
    EXPECT_GT(std::fabs(rate()), 0.05f) << "the coordinate should be moving";
  }

  dWorldID world = nullptr;
};

}  // namespace jointtest

#endif
