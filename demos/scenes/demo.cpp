// The scene frame: world and space set-up, the near callback that turns contact points into contact joints,
// the fixed step, the building blocks, and the list of scenes.
#include "demo.h"

#include <cmath>
#include <cstring>

namespace demo {

Scene::Scene() {
  dInitKYN();  // counted: each scene holds one initialisation of the library
  world = dWorldCreate();
  dWorldSetGravity(world, 0, 0, -9.81f);
  dWorldSetERP(world, 0.2f);
  dWorldSetCFM(world, 1e-5f);
  dWorldSetContactSurfaceLayer(world, 0.001f);
  dWorldSetContactMaxCorrectingVel(world, 10.0f);
  dWorldSetQuickStepNumIterations(world, 20);
  // Bodies at rest for half a second fall asleep until something touches them.
  dWorldSetAutoDisableFlag(world, 1);
  dWorldSetAutoDisableTime(world, 0.5f);
  dWorldSetAutoDisableLinearThreshold(world, 0.05f);   // m/s
  dWorldSetAutoDisableAngularThreshold(world, 0.08f);  // rad/s
  dWorldSetAutoDisableAverageSamplesCount(world, 10);  // speeds averaged over 10 steps
  space = dHashSpaceCreate(nullptr);
  contactGroup = dJointGroupCreate(0);
  std::memset(&surface, 0, sizeof surface);
  surface.mode = dContactApprox1;
  surface.mu = 0.6f;
}

Scene::~Scene() {
  dJointGroupDestroy(contactGroup);
  dSpaceSetCleanup(space, 1);
  dSpaceDestroy(space);  // destroys the geoms it holds
  for (auto &undo : cleanup) undo();
  dWorldDestroy(world);  // destroys the bodies and the scene's joints
  dCloseKYN();
}

// Called by dSpaceCollide for each pair whose boxes overlap: up to maxContactsPerPair points, each made a
// contact joint between the two geoms' bodies. Bodies already joined (a chain's links, a ragdoll's limbs)
// are let pass through each other where they meet.
void Scene::nearCallback(void *data, dGeomID o1, dGeomID o2) {
  Scene &s = *static_cast<Scene *>(data);
  dBodyID b1 = dGeomGetBody(o1), b2 = dGeomGetBody(o2);
  if (!b1 && !b2) return;  // two static geoms (the ground and a wall) never move
  if (b1 && b2 && dAreConnectedExcluding(b1, b2, dJointTypeContact)) return;
  dContact contact[16];
  const int room = s.maxContactsPerPair < 16 ? s.maxContactsPerPair : 16;
  if (dGeomGetClass(o1) == dRayClass || dGeomGetClass(o2) == dRayClass) {
    // A ray is a sensor: where it meets a geom is recorded (and drawn), nothing is pushed.
    const int hits = dCollide(o1, o2, 1, &contact[0].geom, sizeof(dContact));
    if (hits > 0) s.contacts.push_back(contact[0].geom);
    return;
  }
  const int n = dCollide(o1, o2, room, &contact[0].geom, sizeof(dContact));
  for (int i = 0; i < n; ++i) {
    contact[i].surface = s.surface;
    dJointID c = dJointCreateContact(s.world, s.contactGroup, &contact[i]);
    dJointAttach(c, b1, b2);
    s.contacts.push_back(contact[i].geom);
  }
}

void Scene::step() {
  if (control) control(*this);
  contacts.clear();
  dSpaceCollide(space, this, &Scene::nearCallback);
  if (exactStepper)
    dWorldStep(world, stepSize);
  else
    dWorldQuickStep(world, stepSize);
  dJointGroupEmpty(contactGroup);
  time += stepSize;
}

CameraPose Scene::view() const {
  CameraPose c = camera;
  if (follow) {
    const dReal *p = dBodyGetPosition(follow);
    c.target[0] = p[0], c.target[1] = p[1], c.target[2] = p[2];
  }
  return c;
}

int Scene::awakeBodies() const {
  int n = 0;
  for (dBodyID b : bodies) n += dBodyIsEnabled(b) ? 1 : 0;
  return n;
}

double Scene::kineticEnergy() const {
  double energy = 0;
  for (dBodyID b : bodies) {
    dMass m;
    dBodyGetMass(b, &m);
    const dReal *v = dBodyGetLinearVel(b);
    const dReal *w = dBodyGetAngularVel(b);
    const dReal *R = dBodyGetRotation(b);
    // The inertia tensor is held in the body frame: w^T (R I R^T) w = (R^T w)^T I (R^T w).
    double wb[3];
    for (int i = 0; i < 3; ++i) wb[i] = R[i] * w[0] + R[4 + i] * w[1] + R[8 + i] * w[2];
    double rot = 0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) rot += wb[i] * m.I[4 * i + j] * wb[j];
    energy += 0.5 * m.mass * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) + 0.5 * rot;
  }
  return energy;
}

dBodyID Scene::throwBall(const float from[3], const float direction[3], float speed) {
  dBodyID b = addSphere(*this, from[0], from[1], from[2], 0.25f, 0, Color{0.9f, 0.8f, 0.2f});
  dMass m;
  dMassSetSphereTotal(&m, 20.0f, 0.25f);
  dBodySetMass(b, &m);
  dBodySetLinearVel(b, direction[0] * speed, direction[1] * speed, direction[2] * speed);
  return b;
}

// ---- Building blocks ---------------------------------------------------------------------------------------

static dBodyID attach(Scene &s, dGeomID g, const dMass &m, float x, float y, float z, Color c) {
  dBodyID b = dBodyCreate(s.world);
  dBodySetMass(b, &m);
  dBodySetPosition(b, x, y, z);
  dGeomSetBody(g, b);
  s.bodies.push_back(b);
  s.geoms.push_back(g);
  s.looks[g].color = c;
  return b;
}

dBodyID addBox(Scene &s, float x, float y, float z, float lx, float ly, float lz, float density, Color c) {
  dMass m;
  dMassSetBox(&m, density > 0 ? density : 1, lx, ly, lz);
  return attach(s, dCreateBox(s.space, lx, ly, lz), m, x, y, z, c);
}

dBodyID addSphere(Scene &s, float x, float y, float z, float radius, float density, Color c) {
  dMass m;
  dMassSetSphere(&m, density > 0 ? density : 1, radius);
  return attach(s, dCreateSphere(s.space, radius), m, x, y, z, c);
}

dBodyID addCapsule(Scene &s, float x, float y, float z, float radius, float length, float density, Color c) {
  dMass m;
  dMassSetCapsule(&m, density > 0 ? density : 1, 3, radius, length);
  return attach(s, dCreateCapsule(s.space, radius, length), m, x, y, z, c);
}

dBodyID addCylinder(Scene &s, float x, float y, float z, float radius, float length, float density, Color c) {
  dMass m;
  dMassSetCylinder(&m, density > 0 ? density : 1, 3, radius, length);
  return attach(s, dCreateCylinder(s.space, radius, length), m, x, y, z, c);
}

dGeomID addStaticBox(Scene &s, float x, float y, float z, float lx, float ly, float lz, Color c) {
  dGeomID g = dCreateBox(s.space, lx, ly, lz);
  dGeomSetPosition(g, x, y, z);
  s.geoms.push_back(g);
  s.looks[g].color = c;
  return g;
}

dGeomID addGround(Scene &s, Color c) {
  dGeomID g = dCreatePlane(s.space, 0, 0, 1, 0);
  s.geoms.push_back(g);
  s.looks[g].color = c;
  return g;
}

void setRotation(dBodyID b, float ax, float ay, float az, float angle) {
  dMatrix3 R;
  dRFromAxisAndAngle(R, ax, ay, az, angle);
  dBodySetRotation(b, R);
}

// ---- The list of scenes ------------------------------------------------------------------------------------

const std::vector<SceneInfo> &scenes() {
  static const std::vector<SceneInfo> list = [] {
    std::vector<SceneInfo> l = {
        {"pyramid", "a pyramid of boxes struck by a heavy ball", buildPyramid, 4},
        {"chain", "a hinged chain swinging into a pile of capsules and a row of cylinders", buildChain, 6},
        {"dominoes", "a row of dominoes", buildDominoes, 5},
        {"ragdoll", "a ragdoll falling down stairs", buildRagdoll, 5},
        {"shapes", "one body of every shape dropped on the ground, a ray sweeping over them", buildShapes, 4},
        {"car", "a car on hinge-2 wheels over bumpy ground", buildCar, 6},
        {"spheres", "8000 spheres poured into an arena", buildSpheres, 4},
    };
    return l;
  }();
  return list;
}

const SceneInfo *findScene(const std::string &name) {
  for (const SceneInfo &info : scenes())
    if (name == info.name) return &info;
  return nullptr;
}

}  // namespace demo
