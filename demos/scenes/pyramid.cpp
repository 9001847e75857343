// Demo scene: a pyramid of boxes struck by a heavy ball.
#include "demo.h"

namespace demo {

// A wall-shaped pyramid of 0.5 m cubes in the y-z plane, ten at the base, and a 0.6 m steel ball rolled at it
// along +x at 14 m/s: it reaches the wall about 0.4 s in and scatters the boxes.
void buildPyramid(Scene &s) {
  const float side = 0.5f, gap = 0.02f;
  const int base = 10;
  addGround(s, Color{0.55f, 0.6f, 0.55f});
  for (int row = 0; row < base; ++row) {
    const int count = base - row;
    for (int i = 0; i < count; ++i) {
      const float y = (i - (count - 1) * 0.5f) * (side + gap);
      const float z = side * 0.5f + row * side;
      const float shade = 0.55f + 0.04f * row;
      dBodyID box = addBox(s, 0, y, z, side, side, side, 400, Color{shade + 0.3f, shade * 0.6f, 0.25f});
      s.subjects.push_back(box);  // bottom row first, the top box last
    }
  }
  dBodyID ball = addSphere(s, -6, 0.3f, 0.6f, 0.6f, 7800, Color{0.35f, 0.4f, 0.5f});
  dBodySetLinearVel(ball, 14, 0, 0);
  s.mark[0] = -6;  // where the ball starts
  s.surface.mu = 0.7f;
  s.stepSize = 1.0f / 120.0f;
  s.camera = CameraPose{{0, 0, 1.5f}, -140, 18, 11};
}

}  // namespace demo
