// Demo scene: a ragdoll falling down stairs.
#include "demo.h"

namespace demo {

namespace {

// A ball joint between a and b at a world point.
dJointID ball(Scene &s, dBodyID a, dBodyID b, float x, float y, float z) {
  dJointID j = dJointCreateBall(s.world, nullptr);
  dJointAttach(j, a, b);
  dJointSetBallAnchor(j, x, y, z);
  s.joints.push_back(j);
  return j;
}

// A hinge about the world y axis that bends from straight (0) to `bend` radians.
dJointID knee(Scene &s, dBodyID a, dBodyID b, float x, float y, float z, float lo, float hi) {
  dJointID j = dJointCreateHinge(s.world, nullptr);
  dJointAttach(j, a, b);
  dJointSetHingeAnchor(j, x, y, z);
  dJointSetHingeAxis(j, 0, 1, 0);
  dJointSetHingeParam(j, dParamLoStop, lo);
  dJointSetHingeParam(j, dParamHiStop, hi);
  s.joints.push_back(j);
  return j;
}

}  // namespace

// Six steps 0.45 m deep and 0.4 m high go down along +x from a landing 2.4 m up. A ragdoll of capsules
// (torso, upper and lower limbs) and a sphere for the head, with ball joints at the neck, shoulders and hips
// and hinges with stops at the elbows and knees, stands on the landing's edge and is pushed over it.
void buildRagdoll(Scene &s) {
  const int steps = 6;
  const float depth = 0.45f, rise = 0.4f;
  const float top = steps * rise;
  addGround(s, Color{0.55f, 0.6f, 0.55f});
  addStaticBox(s, -1.0f, 0, top * 0.5f, 2.0f, 2.0f, top, Color{0.6f, 0.55f, 0.5f});  // the landing
  for (int i = 0; i < steps; ++i) {
    const float h = top - (i + 1) * rise;  // height of step i's tread
    if (h <= 0) break;
    const float shade = (i % 2) ? 0.62f : 0.52f;
    addStaticBox(s, (i + 0.5f) * depth, 0, h * 0.5f, depth, 2.0f, h, Color{shade + 0.08f, shade, shade - 0.05f});
  }
  s.mark[0] = steps * depth;  // the foot of the stairs
  s.mark[2] = 0;

  // The body, standing on the landing at x = -0.3, facing +x; heights are of the feet at z = top.
  const float x0 = -0.3f, z0 = top;
  const float density = 1000, limb = 0.06f;
  const Color skin{0.95f, 0.75f, 0.6f}, shirt{0.25f, 0.45f, 0.85f}, trousers{0.3f, 0.3f, 0.35f};
  dBodyID torso = addCapsule(s, x0, 0, z0 + 1.2f, 0.15f, 0.35f, density, shirt);
  dBodyID head = addSphere(s, x0, 0, z0 + 1.67f, 0.12f, density, skin);
  ball(s, torso, head, x0, 0, z0 + 1.53f);
  s.subjects = {torso, head};
  for (int side = -1; side <= 1; side += 2) {
    const float y = 0.1f * side, ya = 0.27f * side;
    dBodyID thigh = addCapsule(s, x0, y, z0 + 0.7f, limb + 0.01f, 0.3f, density, trousers);
    dBodyID shin = addCapsule(s, x0, y, z0 + 0.27f, limb, 0.3f, density, trousers);
    ball(s, torso, thigh, x0, y, z0 + 0.9f);
    knee(s, thigh, shin, x0, y, z0 + 0.48f, 0.0f, 2.4f);  // the shin folds backwards
    dBodyID upperArm = addCapsule(s, x0, ya, z0 + 1.2f, limb, 0.2f, density, shirt);
    dBodyID forearm = addCapsule(s, x0, ya, z0 + 0.88f, limb - 0.01f, 0.2f, density, skin);
    ball(s, torso, upperArm, x0, ya, z0 + 1.4f);
    knee(s, upperArm, forearm, x0, ya, z0 + 1.04f, -2.4f, 0.0f);  // the forearm folds forwards
    for (dBodyID b : {thigh, shin, upperArm, forearm}) s.subjects.push_back(b);
  }
  // A shove at the shoulders towards the stairs.
  dBodySetLinearVel(torso, 3.5f, 0, 0);
  dBodySetLinearVel(head, 4.5f, 0, 0);
  s.surface.mu = 0.5f;
  s.stepSize = 1.0f / 120.0f;
  s.camera = CameraPose{{1.7f, 0, 0.9f}, -60, 15, 6};
}

}  // namespace demo
