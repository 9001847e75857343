// The frame every demo scene runs in: a world, a space and a contact group, the collide-step-empty loop, the
// bodies and geoms a viewer draws, and the figures it reports (bodies awake, contacts, kinetic energy).
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <kyn/kyn.h>

namespace demo {

struct Color {
  float r, g, b;
};

// How a scene is looked at first: the camera orbits `target` at `distance` (m), turned `yaw` degrees about
// the vertical z axis from +x and raised `pitch` degrees above the horizontal.
struct CameraPose {
  float target[3];
  float yaw, pitch, distance;
};

// The shape of a geom the library keeps no drawable record of (a convex hull's faces, a heightfield's
// samples), filled in by the scene that builds it.
struct ConvexFaces {
  std::vector<float> points;       // x, y, z per point, geom frame
  std::vector<unsigned> polygons;  // per face: corner count, then that many point indices
};
struct HeightSamples {
  std::vector<float> heights;  // widthSamples x depthSamples, row by row along local x
  int widthSamples = 0, depthSamples = 0;
  float width = 0, depth = 0;  // m, centred on the geom's origin; heights along local y
};

struct Look {
  Color color{0.7f, 0.7f, 0.7f};
  const ConvexFaces *convex = nullptr;
  const HeightSamples *heightfield = nullptr;
};

// Driving keys held by the viewer's user (or a test).
struct DriveKeys {
  bool forward = false, back = false, left = false, right = false;
  bool manual = false;  // a driving key has been used: no driving by itself
};

class Scene {
 public:
  Scene();
  ~Scene();
  Scene(const Scene &) = delete;
  Scene &operator=(const Scene &) = delete;

  // One fixed step: collide the space into contact joints, call the stepper, empty the group.
  void step();
  // Bodies that are enabled, the contacts of the last step, and the kinetic energy (J) of every body:
  // sum of m v^2 / 2 + w^T I w / 2 with the inertia turned into the world frame.
  int awakeBodies() const;
  int contactCount() const { return static_cast<int>(contacts.size()); }
  double kineticEnergy() const;
  // A sphere of radius 0.25 m and 20 kg thrown from `from` along `direction` at `speed` m/s.
  dBodyID throwBall(const float from[3], const float direction[3], float speed);

  dWorldID world;
  dSpaceID space;
  dJointGroupID contactGroup;
  dReal stepSize = 1.0f / 60.0f;  // s
  bool exactStepper = false;      // dWorldStep instead of dWorldQuickStep
  dSurfaceParameters surface;     // every contact's surface
  int maxContactsPerPair = 4;
  double time = 0;  // simulated s

  std::vector<dBodyID> bodies;  // every body, in creation order
  std::vector<dGeomID> geoms;   // every geom to draw, static ones too
  std::vector<dJointID> joints; // the scene's own joints (not contacts)
  std::unordered_map<dGeomID, Look> looks;
  // The bodies a scene is about, in order (the dominoes along the row, the chain's links from its anchor, the
  // ragdoll's parts, the car's chassis first), and one point it is about (the chain's anchor, the foot of the
  // stairs), for the tests and the captions.
  std::vector<dBodyID> subjects;
  float mark[3] = {0, 0, 0};
  std::vector<dContactGeom> contacts;  // of the last step

  CameraPose camera{{0, 0, 1}, 30, 25, 12};
  dBodyID follow = nullptr;  // the camera's target follows this body (the car)
  // The camera as the scene first shows it, its target moved onto the followed body.
  CameraPose view() const;
  DriveKeys keys;
  // Called before every step (a car's motors read the keys here).
  std::function<void(Scene &)> control;
  // Scenes keep the vertex and height arrays their geoms point into here, so they live as long as the scene.
  std::vector<std::vector<float>> floatStore;
  std::vector<std::vector<int>> indexStore;
  std::vector<ConvexFaces> convexStore;
  std::vector<HeightSamples> heightStore;
  std::vector<std::function<void()>> cleanup;  // run before the world is destroyed (mesh and height data)

 private:
  static void nearCallback(void *data, dGeomID o1, dGeomID o2);
};

// ---- Building blocks the scenes are written with ---------------------------------------------------------
// Each makes a body with the mass of a solid of the given density (kg/m^3), a geom of the same shape attached
// to it, places it at (x, y, z) and records both for drawing.
dBodyID addBox(Scene &s, float x, float y, float z, float lx, float ly, float lz, float density, Color c);
dBodyID addSphere(Scene &s, float x, float y, float z, float radius, float density, Color c);
// Capsule and cylinder along the body's local z axis; `length` without the caps.
dBodyID addCapsule(Scene &s, float x, float y, float z, float radius, float length, float density, Color c);
dBodyID addCylinder(Scene &s, float x, float y, float z, float radius, float length, float density, Color c);
// A geom with no body: it never moves.
dGeomID addStaticBox(Scene &s, float x, float y, float z, float lx, float ly, float lz, Color c);
dGeomID addGround(Scene &s, Color c);  // the plane z = 0
void setRotation(dBodyID b, float ax, float ay, float az, float angle);  // about a unit axis, radians

// ---- The scenes --------------------------------------------------------------------------------------------
struct SceneInfo {
  const char *name;
  const char *description;
  void (*build)(Scene &s);
  double seconds;  // how long the headless mode runs it by default
};
// Scenes that this build of the library has every piece for.
const std::vector<SceneInfo> &scenes();
const SceneInfo *findScene(const std::string &name);

void buildPyramid(Scene &s);
void buildChain(Scene &s);
void buildDominoes(Scene &s);
void buildRagdoll(Scene &s);
void buildCar(Scene &s);
void buildSpheres(Scene &s);
void buildShapes(Scene &s);
// Fewer spheres in the same arena (tests under the sanitizers).
void buildSpheresCount(Scene &s, int count);

}  // namespace demo
