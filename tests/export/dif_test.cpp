// World export as interchange text: whole worlds held against hand-written golden files, and the text of a
// world with every attachable joint type loaded by a Lua interpreter and compared with the world.

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <kyn/kyn.h>

#include "collision/transform.h"
#include "joints/amotor.h"
#include "joints/ball.h"
#include "joints/fixed.h"
#include "joints/hinge.h"
#include "joints/hinge2.h"
#include "joints/joint.h"
#include "joints/limot.h"
#include "joints/lmotor.h"
#include "joints/piston.h"
#include "joints/pr.h"
#include "joints/pu.h"
#include "joints/slider.h"
#include "joints/universal.h"
#include "world/records.h"

namespace {

class DifTest : public ::testing::Test {
 protected:
  void SetUp() override { dInitKYN(); }
  void TearDown() override { dCloseKYN(); }
};

std::string exportText(dWorldID w, const char *prefix) {
  FILE *f = tmpfile();
  EXPECT_NE(f, nullptr);
  dWorldExportDIF(w, f, prefix);
  std::string text;
  const long size = ftell(f);
  rewind(f);
  text.resize(size > 0 ? size_t(size) : 0);
  if (size > 0) {
    EXPECT_EQ(fread(&text[0], 1, size_t(size), f), size_t(size));
  }
  fclose(f);
  return text;
}

std::string golden(const char *name) {
  std::ifstream in(std::string(KYN_EXPORT_GOLDEN_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing golden file " << name;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The prefix is text of the host's: conversion characters in it are written as they stand.
TEST_F(DifTest, EmptyWorldWithPrefixWritesOnlyTheWorldRecordAndEmptyTables) {
  dWorldID w = dWorldCreate();
  dWorldSetGravity(w, 0, 0, REAL(-9.81));
  EXPECT_EQ(exportText(w, "%d%s_"), golden("empty_prefixed.dif"));
  dWorldDestroy(w);
}

// Every geom class and a host's class on a body (in reverse order of attachment, the body's list order),
// transforms holding a sphere, a plane (no pose of its own), a transform and nothing; a body with every
// optional field; static geoms not written.
TEST_F(DifTest, BodiesWithEveryGeomClassAndEveryOptionalField) {
  dWorldID w = dWorldCreate();
  dWorldSetGravity(w, 0, 0, REAL(-9.81));
  dSpaceID space = dSimpleSpaceCreate(nullptr);
  dCreateSphere(space, 3);  // static: not part of any body

  dBodyID plain = dBodyCreate(w);
  dBodySetPosition(plain, 1, 2, 3);
  const dQuaternion half_turn = {0, 0, 0, 1};
  dBodySetQuaternion(plain, half_turn);
  dBodySetLinearVel(plain, 0, 0, -1);
  dBodySetAngularVel(plain, 0, 1, 0);
  plain->mass.c[2] = REAL(0.5);
  dBodyAddForce(plain, 0, 0, 2);
  dBodyAddTorque(plain, 1, 0, 0);
  dBodySetFiniteRotationMode(plain, 1);
  dBodySetFiniteRotationAxis(plain, 0, 0, 2);
  dBodySetGravityMode(plain, 0);
  dBodySetAutoDisableFlag(plain, 1);
  dBodyDisable(plain);

  dBodyID shapes = dBodyCreate(w);
  std::vector<dGeomID> geoms;
  // A transform carrying a transform carrying a box: records nested one level per transform.
  dGeomID outer = dCreateGeomTransform(space);
  dGeomTransformSetCleanup(outer, 1);
  dGeomID middle = dCreateGeomTransform(nullptr);
  dGeomTransformSetCleanup(middle, 1);
  dGeomID cube = dCreateBox(nullptr, 1, 1, 1);
  dGeomSetPosition(cube, 1, 0, 0);
  dGeomTransformSetGeom(middle, cube);
  dGeomTransformSetGeom(outer, middle);
  geoms.push_back(outer);
  dGeomID plane_holder = dCreateGeomTransform(space);
  dGeomTransformSetCleanup(plane_holder, 1);
  // The setter takes only placeable geoms; a record holding a plane (no pose of its own) writes no pose.
  static_cast<dxGeomTransform *>(plane_holder)->obj = dCreatePlane(nullptr, 0, 0, 1, REAL(0.5));
  geoms.push_back(plane_holder);
  dGeomID sphere_holder = dCreateGeomTransform(space);
  dGeomTransformSetCleanup(sphere_holder, 1);
  dGeomID inner = dCreateSphere(nullptr, REAL(0.25));
  dGeomSetPosition(inner, 0, 0, 1);
  dGeomTransformSetGeom(sphere_holder, inner);
  geoms.push_back(sphere_holder);
  geoms.push_back(dCreateGeomTransform(space));

  static const float heights[4] = {0, 0, 0, 0};
  dHeightfieldDataID field = dGeomHeightfieldDataCreate();
  dGeomHeightfieldDataBuildSingle(field, heights, 0, 1, 1, 2, 2, 1, 0, 1, 0);
  geoms.push_back(dCreateHeightfield(space, field, 1));

  static const float vertices[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  static const dTriIndex triangle[3] = {0, 1, 2};
  dTriMeshDataID mesh = dGeomTriMeshDataCreate();
  dGeomTriMeshDataBuildSingle(mesh, vertices, 3 * sizeof(float), 3, triangle, 3, 3 * sizeof(dTriIndex));
  geoms.push_back(dCreateTriMesh(space, mesh, nullptr, nullptr, nullptr));

  static dReal planes[24] = {1, 0, 0, 1, -1, 0, 0, 1, 0, 1, 0, 1, 0, -1, 0, 1, 0, 0, 1, 1, 0, 0, -1, 1};
  static dReal points[24] = {1,  1, 1, -1, 1,  1, -1, -1, 1,  1, -1, 1,
                             1,  1, -1, -1, 1, -1, -1, -1, -1, 1, -1, -1};
  static unsigned int polygons[30] = {4, 0, 3, 7, 4, 4, 1, 5, 6, 2, 4, 0, 4, 5, 1,
                                      4, 3, 2, 6, 7, 4, 0, 1, 2, 3, 4, 4, 7, 6, 5};
  geoms.push_back(dCreateConvex(space, planes, 6, points, 8, polygons));
  geoms.push_back(dCreateRay(space, 4));
  geoms.push_back(dCreateCylinder(space, REAL(0.5), 1));
  dGeomID capsule = dCreateCapsule(space, REAL(0.25), 2);
  dGeomSetCollideBits(capsule, 6);
  geoms.push_back(capsule);
  dGeomID box = dCreateBox(space, 1, 2, 3);
  dGeomDisable(box);
  geoms.push_back(box);
  dGeomID sphere = dCreateSphere(space, REAL(0.5));
  dGeomSetCategoryBits(sphere, 5);
  geoms.push_back(sphere);
  // A geom of a host's class: an empty record.
  dGeomClass hostClass{};
  hostClass.collider = [](int) -> dColliderFn * { return nullptr; };
  hostClass.aabb = [](dGeomID, dReal aabb[6]) {
    for (int k = 0; k < 6; k++) aabb[k] = 0;
  };
  dGeomID hosted = dCreateGeom(dCreateGeomClass(&hostClass));  // in no space: destroyed below
  geoms.push_back(hosted);
  for (dGeomID g : geoms) dGeomSetBody(g, shapes);

  EXPECT_EQ(exportText(w, ""), golden("bodies_geoms.dif"));
  EXPECT_EQ(shapes->tag, 0);  // tags renumbered in list order, newest first
  EXPECT_EQ(plain->tag, 1);

  dGeomDestroy(hosted);
  dSpaceDestroy(space);
  dGeomTriMeshDataDestroy(mesh);
  dGeomHeightfieldDataDestroy(field);
  dWorldDestroy(w);
}

// ---- Joints ---------------------------------------------------------------------------------------------

void set3(dReal *v, dReal x, dReal y, dReal z) {
  v[0] = x;
  v[1] = y;
  v[2] = z;
}

void set4(dReal *q, dReal w, dReal x, dReal y, dReal z) {
  q[0] = w;
  q[1] = x;
  q[2] = y;
  q[3] = z;
}

// Free coordinate, no stops, the world's ERP and CFM for the stop row, the motor off.
void setFreeLimot(dxJointLimitMotor &l) {
  l.vel = 0;
  l.fmax = 0;
  l.lostop = -dInfinity;
  l.histop = dInfinity;
  l.fudge_factor = 1;
  l.normal_cfm = REAL(1e-5);
  l.stop_erp = REAL(0.2);
  l.stop_cfm = REAL(1e-5);
  l.bounce = 0;
}

// Every joint type between two bodies at rest, with stored members set to known values (the export writes
// them as held, so the text follows from these alone), attached as (a, b), (null, b), (a, null) or not at all.
TEST_F(DifTest, EveryJointTypeWithItsStoredMembersLimitsAndMotors) {
  dWorldID w = dWorldCreate();
  dBodyID a = dBodyCreate(w);
  dBodyID b = dBodyCreate(w);
  dBodySetPosition(b, 0, 0, 2);

  // The world lists joints newest first: created here from the last of the text to the first.
  auto *piston = static_cast<dxJointPiston *>(dJointCreatePiston(w, nullptr));
  dJointAttach(piston, a, b);
  set3(piston->anchor1, 0, 0, 1);
  set3(piston->anchor2, 0, 0, -1);
  set3(piston->axis1, 0, 0, 1);
  set3(piston->axis2, 0, 0, 1);
  set4(piston->qrel, 1, 0, 0, 0);
  setFreeLimot(piston->limotP);
  piston->limotP.histop = REAL(0.5);
  setFreeLimot(piston->limotR);

  auto *pu = static_cast<dxJointPU *>(dJointCreatePU(w, nullptr));
  dJointAttach(pu, a, b);
  set3(pu->anchor1, 0, 0, 1);
  set3(pu->anchor2, 0, 0, -1);
  set3(pu->axis1, 1, 0, 0);
  set3(pu->axis2, 0, 1, 0);
  set3(pu->axisP1, 0, 0, 1);
  set4(pu->qrel1, 1, 0, 0, 0);
  set4(pu->qrel2, 1, 0, 0, 0);
  setFreeLimot(pu->limot1);
  setFreeLimot(pu->limot2);
  setFreeLimot(pu->limotP);
  pu->limotP.histop = REAL(0.5);

  auto *pr = static_cast<dxJointPR *>(dJointCreatePR(w, nullptr));
  dJointAttach(pr, a, b);
  set3(pr->anchor2, 0, 0, -1);
  set3(pr->axisR1, 1, 0, 0);
  set3(pr->axisR2, 1, 0, 0);
  set3(pr->axisP1, 0, 0, 1);
  set4(pr->qrel, 1, 0, 0, 0);
  set3(pr->offset, 0, 0, 1);
  setFreeLimot(pr->limotP);
  pr->limotP.histop = REAL(0.5);
  setFreeLimot(pr->limotR);

  dJointAttach(dJointCreatePlane2D(w, nullptr), b, nullptr);

  auto *lmotor = static_cast<dxJointLMotor *>(dJointCreateLMotor(w, nullptr));
  dJointAttach(lmotor, a, b);
  lmotor->num = 2;
  lmotor->rel[0] = 0;
  lmotor->rel[1] = 1;
  lmotor->rel[2] = 2;
  set3(lmotor->axis[0], 1, 0, 0);
  set3(lmotor->axis[1], 0, 1, 0);
  set3(lmotor->axis[2], 0, 0, 0);
  for (auto &l : lmotor->limot) setFreeLimot(l);

  auto *amotor = static_cast<dxJointAMotor *>(dJointCreateAMotor(w, nullptr));
  dJointAttach(amotor, a, b);
  amotor->num = 3;
  amotor->mode = dAMotorEuler;
  amotor->rel[0] = 1;
  amotor->rel[1] = 0;
  amotor->rel[2] = 2;
  set3(amotor->axis[0], 1, 0, 0);
  set3(amotor->axis[1], 0, 1, 0);
  set3(amotor->axis[2], 0, 0, 1);
  for (auto &l : amotor->limot) setFreeLimot(l);
  amotor->angle[0] = REAL(0.5);
  amotor->angle[1] = REAL(-0.25);
  amotor->angle[2] = 0;

  dJointCreateNull(w, nullptr);  // attached to nothing: an empty body list

  auto *fixed = static_cast<dxJointFixed *>(dJointCreateFixed(w, nullptr));
  dJointAttach(fixed, a, nullptr);
  set4(fixed->qrel, 1, 0, 0, 0);
  set3(fixed->offset, 0, 0, -2);

  auto *hinge2 = static_cast<dxJointHinge2 *>(dJointCreateHinge2(w, nullptr));
  dJointAttach(hinge2, a, b);
  set3(hinge2->anchor1, 0, 0, 1);
  set3(hinge2->anchor2, 0, 0, -1);
  set3(hinge2->axis1, 0, 0, 1);
  set3(hinge2->axis2, 0, 1, 0);
  set3(hinge2->v1, 0, 1, 0);
  set3(hinge2->v2, -1, 0, 0);
  hinge2->susp_erp = REAL(0.4);
  hinge2->susp_cfm = REAL(0.8);
  setFreeLimot(hinge2->limot1);
  setFreeLimot(hinge2->limot2);

  auto *universal = static_cast<dxJointUniversal *>(dJointCreateUniversal(w, nullptr));
  dJointAttach(universal, a, b);
  set3(universal->anchor1, 0, 0, 1);
  set3(universal->anchor2, 0, 0, -1);
  set3(universal->axis1, 1, 0, 0);
  set3(universal->axis2, 0, 1, 0);
  set4(universal->qrel1, 1, 0, 0, 0);
  set4(universal->qrel2, 0, 0, 0, 1);
  setFreeLimot(universal->limot1);
  setFreeLimot(universal->limot2);

  // A contact with only the first friction direction's pyramid and friction that never slips.
  dContact grip = {};
  grip.surface.mode = dContactApprox1_1;
  grip.surface.mu = dInfinity;
  set3(grip.geom.normal, 0, 0, 1);
  dJointAttach(dJointCreateContact(w, nullptr, &grip), a, b);

  // A contact with every surface field; motionN is not part of the text.
  dContact full = {};
  full.surface.mode = dContactMu2 | dContactFDir1 | dContactBounce | dContactSoftERP | dContactSoftCFM |
                      dContactMotion1 | dContactMotion2 | dContactMotionN | dContactSlip1 | dContactSlip2 |
                      dContactApprox1;
  full.surface.mu = REAL(0.5);
  full.surface.mu2 = REAL(0.75);
  full.surface.bounce = REAL(0.5);
  full.surface.bounce_vel = REAL(0.125);
  full.surface.soft_erp = REAL(0.375);
  full.surface.soft_cfm = REAL(0.0625);
  full.surface.motion1 = 1;
  full.surface.motion2 = 2;
  full.surface.motionN = 3;
  full.surface.slip1 = REAL(0.03125);
  full.surface.slip2 = REAL(0.015625);
  set3(full.geom.pos, 1, 2, 3);
  set3(full.geom.normal, 0, 0, 1);
  full.geom.depth = REAL(0.25);
  set3(full.fdir1, 1, 0, 0);
  dJointAttach(dJointCreateContact(w, nullptr, &full), a, b);

  auto *slider = static_cast<dxJointSlider *>(dJointCreateSlider(w, nullptr));
  dJointAttach(slider, nullptr, b);  // stored with b as its first body
  set3(slider->axis1, 0, 1, 0);
  set4(slider->qrel, 1, 0, 0, 0);
  set3(slider->offset, 0, 0, 2);
  setFreeLimot(slider->limot);

  auto *hinge = static_cast<dxJointHinge *>(dJointCreateHinge(w, nullptr));
  dJointAttach(hinge, a, b);
  set3(hinge->anchor1, 0, 0, 1);
  set3(hinge->anchor2, 0, 0, -1);
  set3(hinge->axis1, 1, 0, 0);
  set3(hinge->axis2, 1, 0, 0);
  set4(hinge->qrel, 1, 0, 0, 0);
  setFreeLimot(hinge->limot);
  hinge->limot.lostop = -1;
  hinge->limot.histop = 1;
  hinge->limot.bounce = REAL(0.5);
  hinge->limot.stop_cfm = 0;
  hinge->limot.vel = 2;
  hinge->limot.fmax = 3;

  auto *ball = static_cast<dxJointBall *>(dJointCreateBall(w, nullptr));
  dJointAttach(ball, a, b);
  set3(ball->anchor1, 0, 0, 1);
  set3(ball->anchor2, 0, 0, -1);

  EXPECT_EQ(exportText(w, ""), golden("joints.dif"));
  dWorldDestroy(w);
}

// ---- Loading the text as Lua ----------------------------------------------------------------------------

// Builds the world's tables with every constructor returning its table marked with its kind, then prints
// each body's position, quaternion and mass and each joint's kind and body indices (-1: none).
const char *const kLuaReader = R"lua(
inf = math.huge
dynamics = setmetatable({}, {__index = function(_, kind)
  return function(t) t.kind = kind; return t end
end})
dofile(arg[1])
print(string.format("world %s", world.kind))
local index = {}
local i = 0
while body[i] do index[body[i]] = i; i = i + 1 end
i = 0
while body[i] do
  local b = body[i]
  print(string.format("body %d %s %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %s", i, b.kind, b.pos[1], b.pos[2],
                      b.pos[3], b.q[1], b.q[2], b.q[3], b.q[4], b.mass, tostring(b.world == world)))
  i = i + 1
end
local n = 0
while joint[n] do
  local j = joint[n]
  local b1 = j.body[1] and index[j.body[1]] or -1
  local b2 = j.body[2] and index[j.body[2]] or -1
  print(string.format("joint %d %s %d %d %s", n, j.kind, b1, b2, tostring(j.world == world)))
  n = n + 1
end
)lua";

bool luaAvailable() { return system("command -v lua5.4 >/dev/null 2>&1") == 0; }

std::string writeTemp(const std::string &text, const char *suffix) {
  char name[] = "/tmp/kyn_dif_XXXXXX";
  const int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  close(fd);
  std::string path = std::string(name) + suffix;
  rename(name, path.c_str());
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string runLua(const std::string &script, const std::string &dif) {
  const std::string command = "lua5.4 " + script + " " + dif + " 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[512];
  while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (pipe) {
    EXPECT_EQ(pclose(pipe), 0) << out;
  }
  return out;
}

void expectClose7(double read, double actual, const char *what) {
  EXPECT_NEAR(read, actual, 1e-6 * std::fmax(std::fabs(actual), 1e-30)) << what;
}

const char *kindOf(dJointType type) {
  switch (type) {
    case dJointTypeBall: return "ball_joint";
    case dJointTypeHinge: return "hinge_joint";
    case dJointTypeSlider: return "slider_joint";
    case dJointTypeContact: return "contact_joint";
    case dJointTypeUniversal: return "universal_joint";
    case dJointTypeHinge2: return "KYN_hinge2_joint";
    case dJointTypeFixed: return "fixed_joint";
    case dJointTypeAMotor: return "KYN_angular_motor_joint";
    case dJointTypeLMotor: return "KYN_linear_motor_joint";
    case dJointTypePR: return "PR_joint";
    case dJointTypePU: return "PU_joint";
    case dJointTypePiston: return "piston_joint";
    default: return "?";
  }
}

TEST_F(DifTest, TextOfEveryJointTypeLoadsAsLuaWithTheWorldsValues) {
  if (!luaAvailable()) GTEST_SKIP() << "lua5.4 is not on PATH: the Lua loading check is skipped";

  dWorldID w = dWorldCreate();
  dWorldSetGravity(w, 0, 0, REAL(-9.81));
  std::vector<dBodyID> bodies;
  for (int i = 0; i < 4; i++) {
    dBodyID b = dBodyCreate(w);
    dBodySetPosition(b, REAL(0.1234567) * (i + 1), REAL(-2.5) + i, REAL(1e-3) * (i + 3));
    dQuaternion q;
    dQFromAxisAndAngle(q, 1, REAL(0.3) * i, 2, REAL(0.4) + REAL(0.7) * i);
    dBodySetQuaternion(b, q);
    dMass m;
    dMassSetBox(&m, REAL(750.0) + 13 * i, 1, REAL(0.5), REAL(0.25) + REAL(0.1) * i);
    dBodySetMass(b, &m);
    bodies.push_back(b);
  }
  dBodyID a = bodies[0], b = bodies[1], c = bodies[2], d = bodies[3];

  dContact contact = {};
  contact.surface.mode = dContactApprox1 | dContactMu2;
  contact.geom.normal[2] = 1;
  const struct {
    dJointID joint;
    dBodyID first, second;
  } attachments[] = {
      {dJointCreateBall(w, nullptr), a, b},       {dJointCreateHinge(w, nullptr), b, c},
      {dJointCreateSlider(w, nullptr), nullptr, d}, {dJointCreateContact(w, nullptr, &contact), c, d},
      {dJointCreateUniversal(w, nullptr), a, c},  {dJointCreateHinge2(w, nullptr), a, d},
      {dJointCreateFixed(w, nullptr), d, nullptr}, {dJointCreateAMotor(w, nullptr), b, d},
      {dJointCreateLMotor(w, nullptr), c, a},     {dJointCreatePR(w, nullptr), d, b},
      {dJointCreatePU(w, nullptr), c, b},         {dJointCreatePiston(w, nullptr), b, a},
  };
  for (const auto &at : attachments) dJointAttach(at.joint, at.first, at.second);

  const std::string script = writeTemp(kLuaReader, ".lua");
  const std::string dif = writeTemp(exportText(w, ""), ".dif");
  std::istringstream out(runLua(script, dif));
  remove(script.c_str());
  remove(dif.c_str());

  // The export's order: the world's lists; its tags: each body's index.
  std::map<int, dBodyID> byTag;
  for (dBodyID body : bodies) byTag[body->tag] = body;
  std::vector<dxJoint *> joints;
  for (dxJoint *j = w->firstjoint; j; j = static_cast<dxJoint *>(j->next)) joints.push_back(j);

  std::string word;
  int bodiesRead = 0, jointsRead = 0;
  while (out >> word) {
    if (word == "world") {
      out >> word;
      EXPECT_EQ(word, "world");
    } else if (word == "body") {
      int i;
      std::string kind, sameWorld;
      double v[8];
      out >> i >> kind;
      for (double &x : v) out >> x;
      out >> sameWorld;
      ASSERT_TRUE(byTag.count(i)) << i;
      dBodyID body = byTag[i];
      EXPECT_EQ(kind, "body");
      EXPECT_EQ(sameWorld, "true");
      const dReal *pos = dBodyGetPosition(body);
      const dReal *q = dBodyGetQuaternion(body);
      dMass m;
      dBodyGetMass(body, &m);
      for (int k = 0; k < 3; k++) expectClose7(v[k], pos[k], "position");
      for (int k = 0; k < 4; k++) expectClose7(v[3 + k], q[k], "quaternion");
      expectClose7(v[7], m.mass, "mass");
      bodiesRead++;
    } else if (word == "joint") {
      int n, b1, b2;
      std::string kind, sameWorld;
      out >> n >> kind >> b1 >> b2 >> sameWorld;
      ASSERT_LT(size_t(n), joints.size());
      dxJoint *j = joints[n];
      EXPECT_EQ(kind, kindOf(j->type()));
      EXPECT_EQ(b1, j->node[0].body ? j->node[0].body->tag : -1) << kind;
      EXPECT_EQ(b2, j->node[1].body ? j->node[1].body->tag : -1) << kind;
      EXPECT_EQ(sameWorld, "true");
      jointsRead++;
    } else {
      ADD_FAILURE() << "unexpected output from the Lua reader: " << word;
      break;
    }
  }
  EXPECT_EQ(bodiesRead, 4);
  EXPECT_EQ(jointsRead, 12);
  // A joint attached as (null, d) keeps d as its first body; one attached as (d, null) too.
  EXPECT_EQ(joints.size(), 12u);
  dWorldDestroy(w);
}

// Two worlds written into one script under different prefixes stay apart: each body names its own world and
// each joint its own world's bodies.
TEST_F(DifTest, PrefixedWorldsShareOneScript) {
  if (!luaAvailable()) GTEST_SKIP() << "lua5.4 is not on PATH: the Lua loading check is skipped";
  dWorldID left = dWorldCreate();
  dWorldSetGravity(left, 0, 0, -1);
  dBodyID l1 = dBodyCreate(left);
  dBodyID l2 = dBodyCreate(left);
  dJointAttach(dJointCreateBall(left, nullptr), l1, l2);
  dWorldID right = dWorldCreate();
  dWorldSetGravity(right, 0, 0, -2);
  dJointAttach(dJointCreateHinge(right, nullptr), dBodyCreate(right), nullptr);

  const std::string script = writeTemp(R"lua(
inf = math.huge
dynamics = setmetatable({}, {__index = function(_, kind)
  return function(t) t.kind = kind; return t end
end})
dofile(arg[1])
for _, p in ipairs({"left_", "right_"}) do
  local w, bodies, joints = _G[p .. "world"], _G[p .. "body"], _G[p .. "joint"]
  local n, own, index = 0, true, {}
  while bodies[n] do own = own and bodies[n].world == w; index[bodies[n]] = n; n = n + 1 end
  local j = joints[0]
  print(p, n, own, j.world == w, index[j.body[1]] or -1, j.body[2] and index[j.body[2]] or -1, w.gravity[3])
end
)lua", ".lua");
  const std::string dif = writeTemp(exportText(left, "left_") + exportText(right, "right_"), ".dif");
  // The ball joins both of left's bodies (newest first: l2 is body[0]); the hinge holds right's one body alone.
  EXPECT_EQ(runLua(script, dif), "left_\t2\ttrue\ttrue\t1\t0\t-1\n"
                                 "right_\t1\ttrue\ttrue\t0\t-1\t-2\n");
  remove(script.c_str());
  remove(dif.c_str());
  dWorldDestroy(left);
  dWorldDestroy(right);
}

}  // namespace
