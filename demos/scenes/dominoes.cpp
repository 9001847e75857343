// Demo scene: a row of dominoes.
#include "demo.h"

#include <cmath>

namespace demo {

// Twenty-four dominoes 0.1 x 0.5 x 1 m stand 0.5 m apart along a gentle curve; the first is tipped over with a
// push at its top, and each falls into the next.
void buildDominoes(Scene &s) {
  const int count = 24;
  const float thick = 0.1f, wide = 0.5f, tall = 1.0f, spacing = 0.5f;
  addGround(s, Color{0.55f, 0.6f, 0.55f});
  float x = 0, y = 0, heading = 0;
  for (int i = 0; i < count; ++i) {
    const float t = float(i) / (count - 1);
    dBodyID d = addBox(s, x, y, tall * 0.5f, thick, wide, tall, 600,
                       Color{0.9f - 0.5f * t, 0.3f + 0.3f * t, 0.2f + 0.7f * t});
    setRotation(d, 0, 0, 1, heading);  // the thin side faces along the row
    s.subjects.push_back(d);
    heading += 0.04f * (i < count / 2 ? 1 : -1);
    x += spacing * std::cos(heading);
    y += spacing * std::sin(heading);
  }
  dBodySetAngularVel(s.subjects[0], 0, 2.0f, 0);  // tips the first one towards the second
  s.surface.mu = 0.5f;
  s.stepSize = 1.0f / 240.0f;
  s.camera = CameraPose{{5.5f, 1.2f, 0.3f}, -105, 30, 10};
}

}  // namespace demo
