// Fuzz target: a small world decoded from the input (bodies of every primitive shape and convex boxes, with
// random masses, poses and velocities; joints of every type between random pairs with random anchors, axes,
// stops and motors; random world parameters and iterative-stepper settings, the extensions included) stepped
// a hundred times with each stepper, colliding against a ground plane.
//
// Checked after every step: every body's pose and velocity is finite, or the library has said why through
// its message channel. A world the library has reported on is not stepped further, nor one whose bodies
// have all come to rest. A misuse report or an internal assertion ends the process, which the fuzzer
// records as a crash.

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"

namespace {

using kynfuzz::Input;

// Runs for the whole life of the process and is not reset between inputs, so a run must compare it
// with a value taken earlier rather than with zero.
int messages = 0;
// Keeps only the fact that the library spoke; number, text and arguments are dropped, so a report
// leaves no output of its own.
void countMessage(int, const char *, va_list) { ++messages; }

bool show = false;  // KYN_FUZZ_SHOW set: the decoded world and every step are printed

// Sizes both the body handles and the convex arrays in World, and bounds the draw of the body
// count to 1 or 2.
constexpr int kMaxBodies = 2;
constexpr int kMaxJoints = 4;
constexpr int kStepsEach = 100;

// Reaches the near callback through its void pointer. The convex geoms point into this object, so
// it must stay in place until the space has been destroyed.
struct World {
  dWorldID world;
  dSpaceID space;
  dJointGroupID contacts;
  dBodyID bodies[kMaxBodies];
  kynfuzz::ConvexBox convex[kMaxBodies];  // arrays of the convex bodies' geoms
  // Entries of bodies below this index are valid; it is also the slot the next body takes in both
  // arrays.
  int bodyCount = 0;
  dReal mu = 0.5f;
  // Must stay between 1 and 3: the collider needs room for at least one contact, and nearCallback
  // has an array of three.
  int contactRoom = 3;  // contacts asked of each pair
};

void nearCallback(void *data, dGeomID o1, dGeomID o2) {
  World *w = static_cast<World *>(data);
  // The ground plane has no body, so one of these may be null; the contact joint then ties the
  // other body to the static world.
  dBodyID b1 = dGeomGetBody(o1), b2 = dGeomGetBody(o2);
  // Bodies held by a joint may overlap by design, so they get no contacts; contact joints
  // themselves do not count as such a link.
  if (b1 && b2 && dAreConnectedExcluding(b1, b2, dJointTypeContact)) return;
  dContact c[3];
  // The stride is the size of dContact, not of dContactGeom, so each result lands in the geom
  // member of its own array element.
  const int n = dCollide(o1, o2, w->contactRoom, &c[0].geom, sizeof(dContact));
  for (int i = 0; i < n; ++i) {
    // The array is not initialised. The friction and bounce values below are filled for these
    // flags; another flag needs its own field set as well.
    c[i].surface.mode = dContactApprox1 | dContactBounce;
    c[i].surface.mu = w->mu;
    c[i].surface.bounce = 0.3f;
    c[i].surface.bounce_vel = 0.1f;
    dJointAttach(dJointCreateContact(w->world, w->contacts, &c[i]), b1, b2);
  }
}

// A size of a shape: positive and moderate, or tiny, or large.
dReal shapeSize(Input &in) {
  // Eight entries to match choice(8). Exhausted input reads as zero bytes and so picks 0.5.
  static const dReal sizes[] = {0.5f, 0.1f, 1, 2, 1e-3f, 10, 0.25f, 1e-6f};
  return sizes[in.choice(8)];
}

// A unit direction decoded from three moderate values (a zero one becomes z).
void direction(Input &in, dReal d[3]) {
  for (int k = 0; k < 3; ++k) d[k] = in.moderate();
  const dReal l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // The smallest nonzero component is 1/32, so this branch is taken only when all three bytes are
  // 128. Exhausted input gives (-4, -4, -4) instead, which normalises to about -0.577 on each
  // axis.
  if (l < 1e-3f) {
    d[0] = d[1] = 0;
    d[2] = 1;
  } else {
    for (int k = 0; k < 3; ++k) d[k] /= l;
  }
}

void makeBody(Input &in, World &w) {
  dBodyID b = dBodyCreate(w.world);
  dMass m;
  // The second byte is read only when the first does not choose 0.01. Bytes 4 and 3 give 4 % 3 =
  // 1, then 3 % 2 = 1, hence 1000.
  const dReal density = dReal(in.choice(3) == 0 ? 0.01 : (in.choice(2) ? 1000 : 1));
  // Both sizes are read before the shape is known, so a sphere consumes the second one too without
  // using it.
  const dReal a = shapeSize(in), c = shapeSize(in);
  dGeomID g = nullptr;
  switch (in.choice(5)) {
    case 4: {
      // The geom keeps pointers to these arrays, so they live in World, one slot per body, and are
      // filled before creation checks them.
      kynfuzz::ConvexBox &box = w.convex[w.bodyCount];
      box.set(a, c, a);
      dMassSetBox(&m, density, a, c, a);
      g = dCreateConvex(w.space, box.planes, 6, box.points, 8, box.polygons);
      break;
    }
    case 3:
      // Direction 3 is the z axis, which is also the axis of the cylinder geom, so inertia and
      // shape agree.
      dMassSetCylinder(&m, density, 3, a, c);
      g = dCreateCylinder(w.space, a, c);
      break;
    case 0:
      dMassSetSphere(&m, density, a);
      g = dCreateSphere(w.space, a);
      break;
    case 1:
      dMassSetBox(&m, density, a, c, a);
      g = dCreateBox(w.space, a, c, a);
      break;
    default:
      dMassSetCapsule(&m, density, 3, a, c);
      g = dCreateCapsule(w.space, a, c);
      break;
  }
  dBodySetMass(b, &m);
  dGeomSetBody(g, b);
  if (show)
    std::fprintf(stderr, "body %p class %d mass %g sizes %g %g\n", (void *)b, dGeomGetClass(g), m.mass, a, c);
  // The centre starts 0.5 to 4.5 above the ground, yet a large shape, such as a sphere of radius
  // 10, still begins deep inside it.
  dBodySetPosition(b, in.moderate(), in.moderate(), std::fabs(in.moderate()) + 0.5f);
  dReal q[4] = {in.moderate(), in.moderate(), in.moderate(), in.moderate()};
  const dReal qq = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  // All-zero components cannot be normalised, so the body keeps its initial orientation. A single
  // component of 1/32 does too, its square being about 0.00098.
  if (qq > 1e-3f) {
    for (dReal &v : q) v /= std::sqrt(qq);
    dBodySetQuaternion(b, q);
  }
  // Components reach 4 in magnitude normally and 80 for one choice in four.
  const dReal speed = dReal(in.choice(4) == 0 ? 20 : 1);
  dBodySetLinearVel(b, speed * in.moderate(), speed * in.moderate(), speed * in.moderate());
  dBodySetAngularVel(b, speed * in.moderate(), speed * in.moderate(), speed * in.moderate());
  dBodySetGyroscopicMode(b, in.choice(4) != 0);
  if (in.choice(8) == 0) dBodySetKinematic(b);
  w.bodies[w.bodyCount++] = b;
}

void makeJoint(Input &in, World &w) {
  // choice needs at least one candidate, so a body must exist before any joint is made.
  dBodyID b1 = w.bodies[in.choice(w.bodyCount)];
  dBodyID b2 = in.choice(3) == 0 ? nullptr : w.bodies[in.choice(w.bodyCount)];
  // A joint from a body to itself becomes a joint to the static world; with a single body every
  // second partner ends up null.
  if (b1 == b2) b2 = nullptr;
  dReal anchor[3] = {in.moderate(), in.moderate(), in.moderate()}, axis[3], axis2[3];
  direction(in, axis);
  direction(in, axis2);
  const int limitParams[] = {dParamLoStop, dParamHiStop, dParamVel, dParamFMax, dParamBounce, dParamCFM,
                             dParamStopERP, dParamStopCFM, dParamFudgeFactor};
  // Applies up to three random settings through the setter of the joint type at hand. The same
  // parameter may be drawn twice, and low and high stops are drawn independently, so they may be
  // crossed.
  auto param = [&](dJointID j, void (*set)(dJointID, int, dReal)) {
    for (int n = in.choice(4); n > 0; --n) {
      const int p = limitParams[in.choice(9)];
      dReal v = in.moderate();
      // Maps these to 0 .. 1, since a negative value makes no sense for them: byte 0 gives -4 and
      // then 1, byte 160 gives 1 and then 0.25.
      if (p == dParamFMax || p == dParamCFM || p == dParamStopCFM || p == dParamBounce) v = std::fabs(v) / 4;
      if (p == dParamStopERP || p == dParamFudgeFactor) v = std::fabs(v) / 4;
      set(j, p, v);
      if (show) std::fprintf(stderr, "  param %d = %g\n", p, v);
    }
  };
  dJointID j = nullptr;
  const int kind = in.choice(13);
  if (show)
    std::fprintf(stderr, "joint kind %d bodies %p %p anchor %g %g %g axis %g %g %g axis2 %g %g %g\n", kind,
                 (void *)b1, (void *)b2, anchor[0], anchor[1], anchor[2], axis[0], axis[1], axis[2], axis2[0],
                 axis2[1], axis2[2]);
  const int kindChosen = kind;
  switch (kindChosen) {
    case 0:
      j = dJointCreateBall(w.world, nullptr);
      // Each case attaches the bodies before setting anchors and axes, because those world
      // coordinates are related to the attached bodies.
      dJointAttach(j, b1, b2);
      dJointSetBallAnchor(j, anchor[0], anchor[1], anchor[2]);
      break;
    case 1:
      j = dJointCreateHinge(w.world, nullptr);
      dJointAttach(j, b1, b2);
      dJointSetHingeAnchor(j, anchor[0], anchor[1], anchor[2]);
      dJointSetHingeAxis(j, axis[0], axis[1], axis[2]);
      param(j, &dJointSetHingeParam);
      break;
    case 2:
      j = dJointCreateSlider(w.world, nullptr);
      dJointAttach(j, b1, b2);
      dJointSetSliderAxis(j, axis[0], axis[1], axis[2]);
      param(j, &dJointSetSliderParam);
      break;
    case 3:
      j = dJointCreateFixed(w.world, nullptr);
      dJointAttach(j, b1, b2);
      // Records the present relative pose of the bodies as the one to hold, so it must follow the
      // attachment.
      dJointSetFixed(j);
      break;
    case 4:
      j = dJointCreateUniversal(w.world, nullptr);
      dJointAttach(j, b1, b2);
      dJointSetUniversalAnchor(j, anchor[0], anchor[1], anchor[2]);
      // The two axes are decoded separately and need not be perpendicular; they may even be
      // parallel.
      dJointSetUniversalAxis1(j, axis[0], axis[1], axis[2]);
      dJointSetUniversalAxis2(j, axis2[0], axis2[1], axis2[2]);
      param(j, &dJointSetUniversalParam);
      break;
    case 5:
      // Falls back on the first body as partner. When b1 is that body, no joint is made, even if a
      // second body exists.
      if (!b2) b2 = w.bodies[0] == b1 ? nullptr : w.bodies[0];
      if (!b2) return;  // a hinge-2 needs two bodies
      j = dJointCreateHinge2(w.world, nullptr);
      dJointAttach(j, b1, b2);
      dJointSetHinge2Anchor(j, anchor[0], anchor[1], anchor[2]);
      dJointSetHinge2Axis1(j, axis[0], axis[1], axis[2]);
      dJointSetHinge2Axis2(j, axis2[0], axis2[1], axis2[2]);
      param(j, &dJointSetHinge2Param);
      break;
    case 6:
      j = dJointCreatePU(w.world, nullptr);
      dJointAttach(j, b1, b2);
      dJointSetPUAnchor(j, anchor[0], anchor[1], anchor[2]);
      dJointSetPUAxis1(j, axis[0], axis[1], axis[2]);
      dJointSetPUAxis2(j, axis2[0], axis2[1], axis2[2]);
      param(j, &dJointSetPUParam);
      break;
    case 7:
      j = dJointCreatePR(w.world, nullptr);
      dJointAttach(j, b1, b2);
      dJointSetPRAnchor(j, anchor[0], anchor[1], anchor[2]);
      dJointSetPRAxis1(j, axis[0], axis[1], axis[2]);
      dJointSetPRAxis2(j, axis2[0], axis2[1], axis2[2]);
      param(j, &dJointSetPRParam);
      break;
    case 8:
      j = dJointCreatePiston(w.world, nullptr);
      dJointAttach(j, b1, b2);
      dJointSetPistonAnchor(j, anchor[0], anchor[1], anchor[2]);
      dJointSetPistonAxis(j, axis[0], axis[1], axis[2]);
      param(j, &dJointSetPistonParam);
      break;
    case 9: {
      j = dJointCreateAMotor(w.world, nullptr);
      dJointAttach(j, b1, b2);
      const bool euler = in.choice(2) != 0;
      dJointSetAMotorMode(j, euler ? dAMotorEuler : dAMotorUser);
      dJointSetAMotorNumAxes(j, euler ? 3 : 1 + in.choice(3));
      dJointSetAMotorAxis(j, 0, 1, axis[0], axis[1], axis[2]);
      // Euler mode takes axis 0 from the first body and axis 2 from the second, leaving axis 1 to
      // the library. Without a second body the axis is given in the world frame.
      dJointSetAMotorAxis(j, euler ? 2 : 1, b2 ? 2 : 0, axis2[0], axis2[1], axis2[2]);
      if (!euler) dJointSetAMotorAxis(j, 2, 0, 0, 0, 1);
      param(j, &dJointSetAMotorParam);
      break;
    }
    case 10:
      j = dJointCreateLMotor(w.world, nullptr);
      dJointAttach(j, b1, b2);
      dJointSetLMotorNumAxes(j, 1 + in.choice(3));
      dJointSetLMotorAxis(j, 0, in.choice(2), axis[0], axis[1], axis[2]);
      dJointSetLMotorAxis(j, 1, 0, axis2[0], axis2[1], axis2[2]);
      dJointSetLMotorAxis(j, 2, 0, 0, 0, 1);
      param(j, &dJointSetLMotorParam);
      break;
    case 11:
      j = dJointCreatePlane2D(w.world, nullptr);
      dJointAttach(j, b1, b2);
      param(j, &dJointSetPlane2DXParam);
      param(j, &dJointSetPlane2DAngleParam);
      break;
    default:
      j = dJointCreateNull(w.world, nullptr);
      dJointAttach(j, b1, b2);
      break;
  }
  if (j && in.choice(4) == 0) dJointDisable(j);
}

bool finite(dBodyID b) {
  const dReal *fields[5] = {dBodyGetPosition(b), dBodyGetLinearVel(b), dBodyGetAngularVel(b),
                            dBodyGetQuaternion(b), dBodyGetRotation(b)};
  // A rotation is three rows of four values whose fourth is padding. The loop skips indices 3 and
  // 7, and 11 ends it before the last one; the quaternion, field 3, has all four checked.
  const int counts[5] = {3, 3, 3, 4, 11};
  for (int f = 0; f < 5; ++f)
    for (int k = 0; k < counts[f]; ++k)
      if (k % 4 != 3 || f == 3)
        if (!std::isfinite(fields[f][k])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  dInitKYN2(0);
  dSetMessageHandler(countMessage);
  // Presence alone counts, so even an empty value turns printing on.
  show = std::getenv("KYN_FUZZ_SHOW") != nullptr;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in(data, size);
  World w;
  w.world = dWorldCreate();
  // The pairs are found by a hash space or by the simple one, whose every-pair test costs less with so few.
  w.space = in.choice(2) ? dSimpleSpaceCreate(nullptr) : dHashSpaceCreate(nullptr);
  w.contacts = dJointGroupCreate(0);
  dCreatePlane(w.space, 0, 0, 1, 0);
  static const dReal cfms[] = {1e-5f, 0, 1e-9f, 1e-2f, 1};
  static const dReal erps[] = {0.2f, 0, 0.8f, 1};
  static const dReal steps[] = {1 / 60.f, 1 / 240.f, 1 / 30.f, 0.1f};
  // The z component stays between about -13.8 and -5.8, so bodies are always pulled towards the
  // plane.
  dWorldSetGravity(w.world, in.moderate(), in.moderate(), -9.81f + in.moderate());
  dWorldSetCFM(w.world, cfms[in.choice(5)]);
  dWorldSetERP(w.world, erps[in.choice(4)]);
  dWorldSetQuickStepNumIterations(w.world, 1 + in.choice(20));
  dWorldSetContactSurfaceLayer(w.world, in.choice(2) ? 0.001f : 0);
  dWorldSetAutoDisableFlag(w.world, in.choice(4) != 0);  // mostly on: a world at rest is stepped no further
  if (in.choice(2)) dWorldSetContactMaxCorrectingVel(w.world, std::fabs(in.moderate()));
  w.mu = in.choice(3) == 0 ? dInfinity : std::fabs(in.moderate());
  const dReal h = steps[in.choice(4)];

  const int bodyCount = 1 + in.choice(kMaxBodies);
  for (int i = 0; i < bodyCount; ++i) makeBody(in, w);
  const int jointCount = in.choice(kMaxJoints + 1);
  for (int i = 0; i < jointCount; ++i) makeJoint(in, w);
  w.contactRoom = 3 - in.choice(3);
  // The iterative stepper's own extensions (all off when the input ends here) and its over-relaxation.
  if (in.choice(2)) dWorldSetQuickStepWarmStart(w.world, in.moderate() / 2);
  if (in.choice(2)) dWorldSetQuickStepContactMatchDistance(w.world, in.moderate() / 8);
  if (in.choice(2)) {
    dWorldSetQuickStepTolerance(w.world, std::fabs(in.moderate()) / 64);
    // Ranges from -4 to 43, so zero and negative limits reach the setter as well.
    dWorldSetQuickStepMaxIterations(w.world, in.choice(48) - 4);
  }
  dWorldSetQuickStepJointBlocks(w.world, in.choice(2));
  if (in.choice(2)) dWorldSetQuickStepW(w.world, std::fabs(in.moderate()) / 2);
  dWorldSetQuickStepBatchedRows(w.world, in.choice(2));
  dWorldSetQuickStepContactBlocks(w.world, in.choice(2));  // acts with batched rows only

  if (show)
    std::fprintf(stderr, "cfm %g erp %g h %g iterations %d mu %g bodies %d joints %d\n", dWorldGetCFM(w.world),
                 dWorldGetERP(w.world), h, dWorldGetQuickStepNumIterations(w.world), w.mu, bodyCount, jointCount);
  // Taken after the setup, so a report made while building the world does not stop the stepping.
  const int before = messages;
  // The second stepper continues from the state the first one left, and is not reached if the run
  // ends earlier.
  for (int n = 0; n < 2 * kStepsEach && messages == before; ++n) {
    dSpaceCollide(w.space, &w, &nearCallback);
    if (n < kStepsEach)
      dWorldStep(w.world, h);
    else
      dWorldQuickStep(w.world, h);
    // Contacts are valid for one step only; left in place, they would pile up and act at outdated
    // positions.
    dJointGroupEmpty(w.contacts);
    if (show)
      for (int i = 0; i < w.bodyCount; ++i) {
        const dReal *p = dBodyGetPosition(w.bodies[i]), *v = dBodyGetLinearVel(w.bodies[i]),
                    *o = dBodyGetAngularVel(w.bodies[i]);
        std::fprintf(stderr, "step %d body %d p %g %g %g v %g %g %g w %g %g %g\n", n, i, p[0], p[1], p[2], v[0], v[1],
                     v[2], o[0], o[1], o[2]);
      }
    for (int i = 0; i < w.bodyCount; ++i)
      if (!finite(w.bodies[i]) && messages == before) {
        std::fprintf(stderr, "body %d left finite values at step %d without a report\n", i, n);
        std::abort();
      }
    bool resting = true;
    // A single enabled body keeps the world running; with auto-disabling off, this normally means
    // all 200 steps.
    for (int i = 0; i < w.bodyCount && resting; ++i) resting = !dBodyIsEnabled(w.bodies[i]);
    if (resting) break;
  }
  dJointGroupDestroy(w.contacts);
  // Releases the geoms while the convex arrays in w still exist.
  dSpaceDestroy(w.space);
  dWorldDestroy(w.world);
  return 0;
}
