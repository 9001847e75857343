// Demo scene: a hinged chain swinging into a pile of capsules and cylinders.
#include "demo.h"

namespace demo {

// Ten box links 0.6 m long hang from a hinge at (0, 0, 7) about the y axis, each hinged to the next at their
// shared end. Released horizontal along +x, the chain swings down through a pile of capsules and cylinders
// lying under the anchor.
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
  // The pile: four layers of pieces lying along y, alternately capsules and cylinders (0.25 m radius).
  const float r = 0.25f;
  for (int layer = 0; layer < 4; ++layer) {
    const int count = 7 - layer;
    for (int i = 0; i < count; ++i) {
      const float x = -0.8f + (i - (count - 1) * 0.5f) * (2 * r + 0.02f);
      const float z = r + layer * 2 * r * 0.87f + 0.01f;
      dBodyID piece;
      if ((i + layer) % 2)
        piece = addCapsule(s, x, 0, z, r, 1.2f, 300, Color{0.3f, 0.7f, 0.4f});
      else
        piece = addCylinder(s, x, 0, z, r, 1.6f, 300, Color{0.8f, 0.45f, 0.3f});
      setRotation(piece, 1, 0, 0, 1.5707963f);  // local z along world y
    }
  }
  s.mark[0] = 0;
  s.mark[2] = anchorZ;
  s.stepSize = 1.0f / 120.0f;
  s.camera = CameraPose{{0.5f, 0, 3.6f}, -75, 10, 13};
}

}  // namespace demo
