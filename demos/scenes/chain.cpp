// Demo scene: a hinged chain swinging into a pile of capsules and a row of cylinders.
#include "demo.h"

namespace demo {

// Ten box links 0.6 m long hang from a hinge at (0, 0, 7) about the y axis, each hinged to the next at their
// shared end. Released horizontal along +x, the chain swings down through a pile of capsules lying under the
// anchor and on into a row of standing cylinders.
void buildChain(Scene &s) {
  const int links = 10;
  const float length = 0.6f, width = 0.2f, anchorZ = 7.0f;
  addGround(s, Color{0.55f, 0.6f, 0.55f});
  dBodyID previous = nullptr;
  for (int i = 0; i < links; ++i) {
    const float x = (i + 0.5f) * length;
    const float shade = (i % 2) ? 0.85f : 0.6f;
    dBodyID link = addBox(s, x, 0, anchorZ, length, width, width, 2000, Color{shade, shade, 0.9f});
    dJointID hinge = dJointCreateHinge(s.world, nullptr);
    dJointAttach(hinge, link, previous);  // the first link to the world
    dJointSetHingeAnchor(hinge, i * length, 0, anchorZ);
    dJointSetHingeAxis(hinge, 0, 1, 0);
    s.joints.push_back(hinge);
    s.subjects.push_back(link);
    previous = link;
  }
  // The pile: three layers of capsules (0.25 m radius) lying along y under the anchor.
  const float r = 0.25f;
  for (int layer = 0; layer < 3; ++layer) {
    const int count = 4 - layer;
    for (int i = 0; i < count; ++i) {
      const float x = -0.4f + (i - (count - 1) * 0.5f) * (2 * r + 0.02f);
      const float z = r + layer * 2 * r * 0.87f + 0.01f;
      dBodyID piece = addCapsule(s, x, 0, z, r, 1.4f, 300, Color{0.3f, 0.7f, 0.4f});
      setRotation(piece, 1, 0, 0, 1.5707963f);  // local z along world y
    }
  }
  // Beyond the pile, three cylinders standing on end in the chain's way, apart from each other and from the
  // capsules (the library collides a cylinder with spheres, boxes and planes).
  for (int i = 0; i < 3; ++i) addCylinder(s, -2.2f - 0.7f * i, 0, 1.0f, 0.22f, 2.0f, 300, Color{0.85f, 0.45f, 0.3f});
  s.mark[0] = 0;
  s.mark[2] = anchorZ;
  s.stepSize = 1.0f / 120.0f;
  s.camera = CameraPose{{0.5f, 0, 3.6f}, -75, 10, 13};
}

}  // namespace demo
