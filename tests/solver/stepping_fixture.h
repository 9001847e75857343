// Shared helpers of the stepping tests: both steppers behind one parameter, small scene builders and a joint
// with rows chosen by the test.
#ifndef KYN_TESTS_STEPPING_FIXTURE_H
#define KYN_TESTS_STEPPING_FIXTURE_H

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <kyn/kyn.h>

#include "joints/joint.h"
#include "world/records.h"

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

// A body with the mass properties of a solid sphere, placed at (x, y, z).
inline dBodyID makeSphereBody(dWorldID w, dReal mass, dReal radius, dReal x, dReal y, dReal z) {
  dBodyID b = dBodyCreate(w);
  dMass m;
  dMassSetSphereTotal(&m, mass, radius);
  dBodySetMass(b, &m);
  dBodySetPosition(b, x, y, z);
  return b;
}

// Rows chosen by the test: up to six, each a full Jacobian row of 12 with its c, cfm, bounds and findex.
// Attached like any joint; getInfo1 reports `reportedRows` (which may be out of range on purpose).
struct RowJoint : public dxJoint {
  struct Row {
    dReal J[12];  // J1l, J1a, J2l, J2a
    dReal c;
    dReal cfm;
    dReal lo, hi;
    int findex;
  };
  Row rows[6];
  int reportedRows = 0;
  int reportedNub = 0;
  dReal seenFps = -1, seenErp = -1;  // what the stepper handed to the last getInfo2
  dReal erpToWrite = -1;             // when >= 0, overwritten in the record for this joint's rows

  explicit RowJoint(dxWorld *w) : dxJoint(w) {}
  void getInfo1(Info1 *info) override {
    info->m = reportedRows;
    info->nub = reportedNub;
  }
  void getInfo2(Info2 *info) override {
    seenFps = info->fps;
    seenErp = info->erp;
    if (erpToWrite >= 0) info->erp = erpToWrite;
    const int s = info->rowskip;
    for (int i = 0; i < reportedRows; ++i) {
      for (int k = 0; k < 3; ++k) {
        info->J1l[i * s + k] = rows[i].J[k];
        info->J1a[i * s + k] = rows[i].J[3 + k];
        if (node[1].body) {
          info->J2l[i * s + k] = rows[i].J[6 + k];
          info->J2a[i * s + k] = rows[i].J[9 + k];
        }
      }
      info->c[i] = rows[i].c;
      info->cfm[i] = rows[i].cfm;
      info->lo[i] = rows[i].lo;
      info->hi[i] = rows[i].hi;
      info->findex[i] = rows[i].findex;
    }
  }
  dJointType type() const override { return dJointTypeNull; }
  size_t size() const override { return sizeof(*this); }

  // A row of the first body along the unit direction n (linear part only).
  void setLinearRow(int i, const dReal n[3], dReal c, dReal cfm, dReal lo, dReal hi, int findex = -1) {
    Row &r = rows[i];
    for (int k = 0; k < 12; ++k) r.J[k] = 0;
    for (int k = 0; k < 3; ++k) r.J[k] = n[k];
    r.c = c;
    r.cfm = cfm;
    r.lo = lo;
    r.hi = hi;
    r.findex = findex;
  }
};

inline RowJoint *makeRowJoint(dWorldID w, dBodyID b1, dBodyID b2) {
  RowJoint *j = new RowJoint(w);
  dJointAttach(j, b1, b2);
  return j;
}

#endif
