// The demo scenes do what they show, run for a few simulated seconds without drawing: the pyramid stands
// until the ball strikes it and then falls, the chain hangs below its anchor, the dominoes fall one after
// the other, the ragdoll reaches the foot of the stairs, the spheres stay in their arena, and no passive
// scene gains energy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "demo.h"

namespace demo {
namespace {

void run(Scene &s, double seconds) {
  const long steps = std::lround(seconds / s.stepSize);
  for (long i = 0; i < steps; ++i) s.step();
}

float distance(const dReal *a, const float *b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Angle (rad) between a body's local z axis and the world's vertical.
float tilt(dBodyID b) {
  const dReal *R = dBodyGetRotation(b);
  return std::acos(std::fmin(1.0f, std::fabs(R[10])));
}

struct Point {
  float p[3];
};

std::vector<Point> positions(const std::vector<dBodyID> &bodies) {
  std::vector<Point> out;
  for (dBodyID b : bodies) {
    const dReal *p = dBodyGetPosition(b);
    out.push_back({{p[0], p[1], p[2]}});
  }
  return out;
}

// Kinetic plus potential energy (J) of every body, the potential taken from z = 0 under g = 9.81 m/s^2.
double totalEnergy(const Scene &s) {
  double e = s.kineticEnergy();
  for (dBodyID b : s.bodies) {
    dMass m;
    dBodyGetMass(b, &m);
    e += m.mass * 9.81 * dBodyGetPosition(b)[2];
  }
  return e;
}

TEST(DemoScenes, PyramidStandsUntilTheBallStrikesItThenFalls) {
  Scene s;
  buildPyramid(s);
  const std::vector<Point> start = positions(s.subjects);
  // The ball starts 6 m off and rolls at 14 m/s: for the first quarter second nothing touches the boxes.
  run(s, 0.25);
  for (size_t i = 0; i < s.subjects.size(); ++i)
    EXPECT_LT(distance(dBodyGetPosition(s.subjects[i]), start[i].p), 0.03f) << "box " << i << " moved unstruck";
  run(s, 3.75);
  const float topBefore = start.back().p[2], topAfter = dBodyGetPosition(s.subjects.back())[2];
  EXPECT_LT(topAfter, topBefore - 2.0f) << "the top box did not come down";
  int moved = 0;
  for (size_t i = 0; i < s.subjects.size(); ++i) moved += distance(dBodyGetPosition(s.subjects[i]), start[i].p) > 0.3f;
  EXPECT_GT(moved, int(s.subjects.size()) / 2) << "only " << moved << " boxes were scattered";
}

TEST(DemoScenes, ChainHangsBelowItsAnchorAndStaysJoined) {
  Scene s;
  buildChain(s);
  std::vector<dBodyID> pile;
  for (dBodyID b : s.bodies)
    if (std::find(s.subjects.begin(), s.subjects.end(), b) == s.subjects.end()) pile.push_back(b);
  const std::vector<Point> pileStart = positions(pile);
  run(s, 6);
  const float anchorZ = s.mark[2];
  float lowest = anchorZ;
  for (dBodyID link : s.subjects) {
    EXPECT_LT(dBodyGetPosition(link)[2], anchorZ);
    lowest = std::fmin(lowest, dBodyGetPosition(link)[2]);
  }
  EXPECT_LT(lowest, anchorZ - 3.5f) << "the chain (6 m) does not hang down";
  for (dJointID j : s.joints) {
    dVector3 a1, a2;
    dJointGetHingeAnchor(j, a1);
    dJointGetHingeAnchor2(j, a2);
    const float p[3] = {a2[0], a2[1], a2[2]};
    EXPECT_LT(distance(a1, p), 0.03f) << "a hinge came apart";
  }
  int pushed = 0;
  for (size_t i = 0; i < pile.size(); ++i) pushed += distance(dBodyGetPosition(pile[i]), pileStart[i].p) > 0.1f;
  EXPECT_GT(pushed, 0) << "the chain swung past the pile without touching it";
}

TEST(DemoScenes, EveryDominoFallsAfterTheOneBeforeIt) {
  Scene s;
  buildDominoes(s);
  const size_t count = s.subjects.size();
  std::vector<double> fellAt(count, -1);  // when each domino first leans 0.3 rad
  const long steps = std::lround(6.0 / s.stepSize);
  for (long k = 0; k < steps; ++k) {
    s.step();
    for (size_t i = 0; i < count; ++i)
      if (fellAt[i] < 0 && tilt(s.subjects[i]) > 0.3f) fellAt[i] = s.time;
  }
  for (size_t i = 0; i < count; ++i) {
    ASSERT_GE(fellAt[i], 0) << "domino " << i << " is still standing";
    if (i > 0) {
      EXPECT_GT(fellAt[i], fellAt[i - 1]) << "domino " << i << " fell before the one in front of it";
    }
    EXPECT_GT(tilt(s.subjects[i]), 0.3f) << "domino " << i << " stood up again";
  }
  EXPECT_GT(tilt(s.subjects.back()), 1.3f) << "the last domino does not lie on the ground";
}

TEST(DemoScenes, RagdollReachesTheFootOfTheStairs) {
  Scene s;
  buildRagdoll(s);
  run(s, 5);
  const dReal *torso = dBodyGetPosition(s.subjects[0]);
  EXPECT_GT(torso[0], s.mark[0] - 0.6f) << "the ragdoll stopped on the stairs";
  EXPECT_LT(torso[2], 0.6f) << "the ragdoll is not down on the ground";
  // Its limbs stay together: every ball joint's two anchors meet.
  for (dJointID j : s.joints) {
    if (dJointGetType(j) != dJointTypeBall) continue;
    dVector3 a1, a2;
    dJointGetBallAnchor(j, a1);
    dJointGetBallAnchor2(j, a2);
    const float p[3] = {a2[0], a2[1], a2[2]};
    EXPECT_LT(distance(a1, p), 0.05f);
  }
}

TEST(DemoScenes, SpheresPouredIntoTheArenaStayInsideIt) {
#ifdef KYN_DEMO_TESTS_SHORT
  const int count = 800;  // the same arena, fewer spheres, under the sanitizers
#else
  const int count = 8000;
#endif
  Scene s;
  buildSpheresCount(s, count);
  double heightBefore = 0;
  for (dBodyID b : s.subjects) heightBefore += dBodyGetPosition(b)[2];
  run(s, 1.5);
  double heightAfter = 0;
  int escaped = 0;
  for (dBodyID b : s.subjects) {
    const dReal *p = dBodyGetPosition(b);
    escaped += std::fabs(p[0]) > 12.5f || std::fabs(p[1]) > 12.5f || p[2] < 0;
    heightAfter += p[2];
  }
  EXPECT_EQ(escaped, 0);
  EXPECT_LT(heightAfter / count, 0.7 * heightBefore / count) << "the spheres did not pour down";
}

TEST(DemoScenes, EveryShapeComesToRestOnTheGroundAndTheRayMeetsThem) {
  Scene s;
  buildShapes(s);
  // The first two bodies are balls dropped off the peaks of the heightfield hill and the mesh pyramid.
  const std::vector<Point> start = positions(s.bodies);
  int stepsWithHits = 0;
  const long steps = std::lround(4.0 / s.stepSize);
  for (long k = 0; k < steps; ++k) {
    s.step();
    for (const dContactGeom &c : s.contacts)
      if (dGeomGetClass(c.g1) == dRayClass || dGeomGetClass(c.g2) == dRayClass) {
        ++stepsWithHits;
        break;
      }
  }
  for (size_t i = 0; i < s.bodies.size(); ++i) {
    const dReal *p = dBodyGetPosition(s.bodies[i]), *v = dBodyGetLinearVel(s.bodies[i]);
    EXPECT_GT(p[2], 0.02f) << "body " << i << " sank into the ground";
    EXPECT_LT(p[2], 0.6f) << "body " << i << " did not come down";
    const float moved = std::hypot(p[0] - start[i].p[0], p[1] - start[i].p[1]);
    if (i < 2) {
      // Met the slope and rolled off it, instead of falling through to the ground below.
      EXPECT_GT(moved, 0.3f) << "ball " << i << " fell straight through the " << (i ? "mesh" : "heightfield");
    } else {
      EXPECT_LT(std::hypot(v[0], v[1]), 0.05f) << "body " << i << " is still moving";
    }
  }
  // The ray sweeps the row for about half of each turn.
  EXPECT_GT(stepsWithHits, int(steps / 10));
}

// The chassis' heading (rad) about the vertical: the angle of its local x axis from the world's.
float heading(dBodyID b) {
  const dReal *R = dBodyGetRotation(b);
  return std::atan2(R[4], R[0]);
}

// Drives the car for `seconds` with the given keys and returns how far it turned (rad, counter-clockwise seen
// from above positive), summed step by step so that a turn past half a circle is counted whole.
float drive(Scene &s, double seconds, DriveKeys keys) {
  s.keys = keys;
  float turned = 0, last = heading(s.subjects[0]);
  for (long k = 0; k < std::lround(seconds / s.stepSize); ++k) {
    s.step();
    const float now = heading(s.subjects[0]);
    float d = now - last;
    if (d > 3.14159265f) d -= 6.2831853f;
    if (d < -3.14159265f) d += 6.2831853f;
    turned += d;
    last = now;
  }
  return turned;
}

TEST(DemoScenes, CarDrivesOverTheBumpsAndSteersAsTheKeysSay) {
  {
    // By itself the car drives off in a wide circle, upright, its wheels on their joints.
    Scene s;
    buildCar(s);
    const dReal *p = dBodyGetPosition(s.subjects[0]);
    const float start[3] = {p[0], p[1], p[2]};
    drive(s, 4, DriveKeys{});
    EXPECT_GT(distance(dBodyGetPosition(s.subjects[0]), start), 8.0f) << "the car hardly moved";
    EXPECT_GT(dBodyGetRotation(s.subjects[0])[10], 0.8f) << "the car tipped over";
    for (size_t w = 1; w < s.subjects.size(); ++w)
      EXPECT_LT(distance(dBodyGetPosition(s.subjects[w]), dBodyGetPosition(s.subjects[0])), 1.8f)
          << "wheel " << w << " came off";
  }
  const float sign[2] = {1, -1};
  for (int side = 0; side < 2; ++side) {
    // Held forward with left (right), the car turns counter-clockwise (clockwise).
    Scene s;
    buildCar(s);
    DriveKeys keys;
    keys.forward = true;
    (side == 0 ? keys.left : keys.right) = true;
    const float turned = drive(s, 3, keys);
    EXPECT_GT(sign[side] * turned, 0.5f) << (side == 0 ? "left" : "right") << " turned " << turned << " rad";
    // and goes forward: its velocity points along its own x axis (the front).
    const dReal *v = dBodyGetLinearVel(s.subjects[0]), *R = dBodyGetRotation(s.subjects[0]);
    EXPECT_GT(v[0] * R[0] + v[1] * R[4] + v[2] * R[8], 2.0f) << "the car does not drive forwards";
  }
}

// Friction, inelastic contacts and joints only take energy away: no passive scene ends with more kinetic and
// potential energy than it started with.
TEST(DemoScenes, NoPassiveSceneGainsEnergy) {
  for (const char *name : {"pyramid", "chain", "dominoes", "ragdoll"}) {
    SCOPED_TRACE(name);
    Scene s;
    findScene(name)->build(s);
    const double before = totalEnergy(s);
    double highest = before;
    const long steps = std::lround(3.0 / s.stepSize);
    for (long k = 0; k < steps; ++k) {
      s.step();
      if (k % 10 == 0) highest = std::fmax(highest, totalEnergy(s));
    }
    EXPECT_LE(highest, before + 0.02 * std::fabs(before) + 1.0);
  }
}

TEST(DemoScenes, EveryListedSceneBuildsAndSteps) {
  for (const SceneInfo &info : scenes()) {
    if (std::string(info.name) == "spheres") continue;  // stepped above
    SCOPED_TRACE(info.name);
    Scene s;
    info.build(s);
    EXPECT_FALSE(s.bodies.empty());
    run(s, 0.5);
    for (dBodyID b : s.bodies) {
      const dReal *p = dBodyGetPosition(b);
      ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]));
    }
  }
}

}  // namespace
}  // namespace demo
