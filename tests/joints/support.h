// Shared fixtures of the joint tests: a world with bodies in chosen poses, and a stepper-like row buffer
// that asks a joint for its rows and evaluates them against body velocities.
#ifndef KYN_TESTS_JOINTS_SUPPORT_H
#define KYN_TESTS_JOINTS_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>

#include <kyn/kyn.h>

#include "joints/frames.h"
#include "joints/joint.h"
#include "joints/limot.h"
#include "joints/rows.h"
#include "world/records.h"

namespace jointtest {

struct Vec {
  dReal x, y, z;
};

inline Vec cross(const Vec &a, const Vec &b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline Vec operator+(const Vec &a, const Vec &b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec operator-(const Vec &a, const Vec &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec operator*(dReal k, const Vec &a) { return {k * a.x, k * a.y, k * a.z}; }
inline dReal dot(const Vec &a, const Vec &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec unit(const Vec &a) { return (1 / std::sqrt(dot(a, a))) * a; }
inline Vec vec(const dReal *v) { return {v[0], v[1], v[2]}; }
inline bool operator==(const Vec &a, const Vec &b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline void PrintTo(const Vec &v, std::ostream *os) { *os << "(" << v.x << ", " << v.y << ", " << v.z << ")"; }
// Largest component difference.
inline dReal maxDiff(const Vec &a, const Vec &b) {
  return std::fmax(std::fabs(a.x - b.x), std::fmax(std::fabs(a.y - b.y), std::fabs(a.z - b.z)));
}

// Places a body at p, turned by angle about axis (world frame).
inline void setPose(dBodyID b, Vec p, Vec axis, dReal angle) {
  dBodySetPosition(b, p.x, p.y, p.z);
  dQuaternion q;
  dQFromAxisAndAngle(q, axis.x, axis.y, axis.z, angle);
  dBodySetQuaternion(b, q);
}

// Turns a body by angle about a world axis through its centre, on top of its current orientation.
inline void turnBody(dBodyID b, Vec axis, dReal angle) {
  dQuaternion turn, q;
  dQFromAxisAndAngle(turn, axis.x, axis.y, axis.z, angle);
  dQMultiply0(q, turn, dBodyGetQuaternion(b));
  dBodySetQuaternion(b, q);
}

// Row storage laid out as a stepper lays it out: rowskip 8 with separate body-1 and body-2 blocks, or
// rowskip 12 with the four blocks interleaved in one row. Presets follow the row contract.
class Rows {
 public:
  enum Layout { kSeparate8, kInterleaved12 };

  Rows(dxJoint *joint, dReal fps, dReal erp, dReal worldCfm, Layout layout = kSeparate8) {
    joint->getInfo1(&info1);
    std::memset(J, 0, sizeof(J));
    for (int i = 0; i < 6; i++) {
      c[i] = 0;
      cfm[i] = worldCfm;
      lo[i] = -dInfinity;
      hi[i] = dInfinity;
      findex[i] = -1;
    }
    info2.fps = fps;
    info2.erp = erp;
    if (layout == kSeparate8) {
      info2.rowskip = 8;
      info2.J1l = J;
      info2.J1a = J + 4;
      info2.J2l = J + 8 * info1.m;
      info2.J2a = info2.J2l + 4;
    } else {
      info2.rowskip = 12;
      info2.J1l = J;
      info2.J1a = J + 3;
      info2.J2l = J + 6;
      info2.J2a = J + 9;
    }
    info2.c = c;
    info2.cfm = cfm;
    info2.lo = lo;
    info2.hi = hi;
    info2.findex = findex;
    if (info1.m > 0) joint->getInfo2(&info2);
  }

  int m() const { return info1.m; }
  int nub() const { return info1.nub; }
  const dReal *J1l(int row) const { return info2.J1l + row * info2.rowskip; }
  const dReal *J1a(int row) const { return info2.J1a + row * info2.rowskip; }
  const dReal *J2l(int row) const { return info2.J2l + row * info2.rowskip; }
  const dReal *J2a(int row) const { return info2.J2a + row * info2.rowskip; }

  // J v of one row for the velocities of body 1 and body 2.
  dReal apply(int row, Vec v1, Vec w1, Vec v2, Vec w2) const {
    return dot(vec(J1l(row)), v1) + dot(vec(J1a(row)), w1) + dot(vec(J2l(row)), v2) + dot(vec(J2a(row)), w2);
  }

  dxJoint::Info1 info1;
  dxJoint::Info2 info2;
  dReal J[6 * 12 * 2];
  dReal c[6], cfm[6], lo[6], hi[6];
  int findex[6];
};

// A world with ERP 0.2 and CFM 1e-5 and two bodies that tests place as they need.
class JointWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    world = dWorldCreate();
    b1 = dBodyCreate(world);
    b2 = dBodyCreate(world);
  }
  void TearDown() override { dWorldDestroy(world); }

  dWorldID world = nullptr;
  dBodyID b1 = nullptr;
  dBodyID b2 = nullptr;
};

}  // namespace jointtest

#endif
