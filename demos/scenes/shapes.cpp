// Demo scene: one body of every shape dropped on the ground, a ray sweeping over them, a heightfield and a
// triangle mesh.
#include "demo.h"

#include <cmath>

#include <kyn/collision_trimesh.h>

namespace demo {

namespace {

// A convex octahedron of half-diagonal h: six corners on the axes and eight faces, each plane (a, b, c, d) with
// a unit outward normal and its polygon listed counter-clockwise seen from outside.
dGeomID addOctahedron(Scene &s, float h) {
  ConvexFaces &faces = s.convexStore.emplace_back();
  const float corners[6][3] = {{h, 0, 0}, {-h, 0, 0}, {0, h, 0}, {0, -h, 0}, {0, 0, h}, {0, 0, -h}};
  for (const auto &c : corners) faces.points.insert(faces.points.end(), {c[0], c[1], c[2]});
  std::vector<float> &planes = s.floatStore.emplace_back();
  const float k = 1 / std::sqrt(3.0f);
  for (int octant = 0; octant < 8; ++octant) {
    const float sx = octant & 1 ? -1.0f : 1.0f, sy = octant & 2 ? -1.0f : 1.0f, sz = octant & 4 ? -1.0f : 1.0f;
    planes.insert(planes.end(), {sx * k, sy * k, sz * k, h * k});
    // The corners on the three axes this face touches; their order is turned about when the octant's sign
    // product is negative, so that the face's winding agrees with its normal.
    const unsigned x = sx > 0 ? 0 : 1, y = sy > 0 ? 2 : 3, z = sz > 0 ? 4 : 5;
    if (sx * sy * sz > 0)
      faces.polygons.insert(faces.polygons.end(), {3u, x, y, z});
    else
      faces.polygons.insert(faces.polygons.end(), {3u, x, z, y});
  }
  // The library keeps pointers to the arrays: they live in the scene's stores, as long as the geom.
  dGeomID g = dCreateConvex(s.space, planes.data(), 8, faces.points.data(), 6, faces.polygons.data());
  s.looks[g].convex = &faces;
  return g;
}

// A heightfield hill 2.4 m square, its local y axis (the heights) turned onto the world's z axis, at (x, y).
void addHill(Scene &s, float x, float y) {
  HeightSamples &h = s.heightStore.emplace_back();
  h.widthSamples = h.depthSamples = 13;
  h.width = h.depth = 2.4f;
  for (int j = 0; j < h.depthSamples; ++j)
    for (int i = 0; i < h.widthSamples; ++i) {
      const float u = i * h.width / (h.widthSamples - 1) - h.width / 2, v = j * h.depth / (h.depthSamples - 1) - h.depth / 2;
      h.heights.push_back(0.8f * std::exp(-(u * u + v * v) / 0.4f));
    }
  dHeightfieldDataID data = dGeomHeightfieldDataCreate();
  dGeomHeightfieldDataBuildSingle(data, h.heights.data(), 0, h.width, h.depth, h.widthSamples, h.depthSamples, 1, 0,
                                  0.2f, 0);
  dGeomID g = dCreateHeightfield(s.space, data, 1);
  dMatrix3 R;
  dRFromAxisAndAngle(R, 1, 0, 0, 1.5707963f);  // local y up, local z towards -y
  dGeomSetRotation(g, R);
  dGeomSetPosition(g, x, y, 0);
  s.cleanup.push_back([data] { dGeomHeightfieldDataDestroy(data); });
  s.geoms.push_back(g);
  s.looks[g].color = Color{0.45f, 0.65f, 0.35f};
  s.looks[g].heightfield = &h;
}

// A triangle mesh: a square pyramid 1.4 m wide and 0.7 m high standing at (x, y), each face counter-clockwise
// seen from outside.
void addMeshPyramid(Scene &s, float x, float y) {
  std::vector<float> &v = s.floatStore.emplace_back();
  const float a = 0.7f;
  v = {x - a, y - a, 0, x + a, y - a, 0, x + a, y + a, 0, x - a, y + a, 0, x, y, 0.7f};
  std::vector<int> &t = s.indexStore.emplace_back();
  t = {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4, 0, 2, 1, 0, 3, 2};
  dTriMeshDataID data = dGeomTriMeshDataCreate();
  dGeomTriMeshDataBuildSingle(data, v.data(), 3 * sizeof(float), 5, t.data(), int(t.size()), 3 * sizeof(int));
  dGeomID g = dCreateTriMesh(s.space, data, nullptr, nullptr, nullptr);
  s.cleanup.push_back([data] { dGeomTriMeshDataDestroy(data); });
  s.geoms.push_back(g);
  s.looks[g].color = Color{0.7f, 0.55f, 0.4f};
}

}  // namespace

// In a row along x, falling from 1.5 m: a sphere, a box, a capsule, a cylinder, a convex octahedron and a
// hammer (a cylinder handle and a box head, each in a geom transform on one body). A post beside them carries
// a ray that turns about the vertical and reports where it meets them (drawn with the contact overlay). Behind
// them a heightfield hill and a triangle-mesh pyramid each catch a ball.
void buildShapes(Scene &s) {
  addGround(s, Color{0.55f, 0.6f, 0.55f});
  addHill(s, -2.2f, 3.2f);
  addMeshPyramid(s, 2.2f, 3.2f);
  addSphere(s, -2.0f, 3.0f, 1.6f, 0.25f, 500, Color{0.9f, 0.3f, 0.3f});
  addSphere(s, 2.35f, 3.1f, 1.6f, 0.25f, 500, Color{0.3f, 0.3f, 0.9f});
  const float z = 1.5f;
  addSphere(s, -3.25f, 0, z, 0.35f, 500, Color{0.9f, 0.5f, 0.2f});
  dBodyID box = addBox(s, -1.95f, 0, z, 0.6f, 0.5f, 0.4f, 500, Color{0.3f, 0.6f, 0.9f});
  setRotation(box, 1, 1, 0, 0.5f);
  dBodyID capsule = addCapsule(s, -0.65f, 0, z, 0.2f, 0.6f, 500, Color{0.4f, 0.8f, 0.4f});
  setRotation(capsule, 0, 1, 0, 0.8f);
  dBodyID cylinder = addCylinder(s, 0.65f, 0, z, 0.3f, 0.5f, 500, Color{0.85f, 0.75f, 0.3f});
  setRotation(cylinder, 1, 0, 0, 0.4f);

  dGeomID octahedron = addOctahedron(s, 0.4f);
  dBodyID gem = dBodyCreate(s.world);
  dMass m;
  dMassSetSphereTotal(&m, 60, 0.3f);
  dBodySetMass(gem, &m);
  dBodySetPosition(gem, 1.95f, 0, z);
  dGeomSetBody(octahedron, gem);
  setRotation(gem, 0, 1, 1, 0.3f);
  s.bodies.push_back(gem);
  s.geoms.push_back(octahedron);
  s.looks[octahedron].color = Color{0.75f, 0.4f, 0.85f};

  // The hammer: the handle along the body's z axis, the head across its top end.
  dBodyID hammer = dBodyCreate(s.world);
  dGeomID handle = dCreateCylinder(nullptr, 0.05f, 0.8f);
  dGeomID head = dCreateBox(nullptr, 0.45f, 0.15f, 0.15f);
  dGeomSetPosition(head, 0, 0, 0.4f);
  for (dGeomID part : {handle, head}) {
    dGeomID t = dCreateGeomTransform(s.space);
    dGeomTransformSetCleanup(t, 1);  // destroyed with the transform
    dGeomTransformSetGeom(t, part);
    dGeomSetBody(t, hammer);
    s.geoms.push_back(t);
    s.looks[t].color = part == head ? Color{0.5f, 0.5f, 0.55f} : Color{0.6f, 0.4f, 0.25f};
  }
  dMass headMass;
  dMassSetCylinderTotal(&m, 1, 3, 0.05f, 0.8f);
  dMassSetBoxTotal(&headMass, 3, 0.45f, 0.15f, 0.15f);
  dMassTranslate(&headMass, 0, 0, 0.4f);
  dMassAdd(&m, &headMass);
  // The body's origin must be its centre of mass: move the geoms' frame by the opposite offset.
  const float cz = m.c[2];
  dMassTranslate(&m, 0, 0, -cz);
  dGeomSetPosition(handle, 0, 0, -cz);
  dGeomSetPosition(head, 0, 0, 0.4f - cz);
  dBodySetMass(hammer, &m);
  dBodySetPosition(hammer, 3.25f, 0, z);
  setRotation(hammer, 1, 0, 0, 0.6f);
  s.bodies.push_back(hammer);

  // The post and its ray, 3 m long, 0.2 m above the ground, turning once every 4 s.
  addStaticBox(s, 0, 2.2f, 0.4f, 0.2f, 0.2f, 0.8f, Color{0.5f, 0.45f, 0.4f});
  dGeomID ray = dCreateRay(s.space, 3.0f);
  s.geoms.push_back(ray);
  s.looks[ray].color = Color{1.0f, 0.9f, 0.1f};
  s.control = [ray](Scene &scene) {
    const float a = float(scene.time) * 1.5707963f;
    dGeomRaySet(ray, 0, 2.2f, 0.2f, std::cos(a), std::sin(a), 0);
  };
  s.control(s);
  s.stepSize = 1.0f / 120.0f;
  s.camera = CameraPose{{0, 1.2f, 0.3f}, -100, 24, 8.5f};
}

}  // namespace demo
