// Demo scene: 8,000 spheres poured into an arena.
#include "demo.h"

namespace demo {

// Spheres of radius 0.5 m in a 20 x 20 grid of columns, 1.1 m apart, stacked from 2 m up, fall into an arena of
// four walls 1 m thick whose inner faces stand at x, y = +-12.5 m.
void buildSpheresCount(Scene &s, int count) {
  addGround(s, Color{0.55f, 0.6f, 0.55f});
  const float inner = 12.5f, wall = 1.0f, high = 14.0f;
  const Color stone{0.6f, 0.58f, 0.55f};
  addStaticBox(s, inner + wall / 2, 0, high / 2, wall, 2 * inner + 2 * wall, high, stone);
  addStaticBox(s, -inner - wall / 2, 0, high / 2, wall, 2 * inner + 2 * wall, high, stone);
  addStaticBox(s, 0, inner + wall / 2, high / 2, 2 * inner, wall, high, stone);
  addStaticBox(s, 0, -inner - wall / 2, high / 2, 2 * inner, wall, high, stone);
  const int side = 20;
  for (int n = 0; n < count; ++n) {
    const int i = n % side, j = (n / side) % side, k = n / (side * side);
    const float x = (i - (side - 1) * 0.5f) * 1.1f, y = (j - (side - 1) * 0.5f) * 1.1f;
    const float z = 2.0f + k * 1.1f;
    static const Color palette[5] = {
        {0.9f, 0.45f, 0.2f}, {0.25f, 0.55f, 0.9f}, {0.95f, 0.8f, 0.25f}, {0.35f, 0.75f, 0.4f}, {0.8f, 0.35f, 0.6f}};
    // A small sideways offset per layer, so the columns do not stay stacked.
    const float jitter = 0.05f * float((n * 7919) % 11 - 5) / 5.0f;
    dBodyID b = addSphere(s, x + jitter, y - jitter, z, 0.5f, 1000, palette[(i / 4 + j / 4 + k) % 5]);
    s.subjects.push_back(b);
  }
  s.surface.mu = 0.5f;
  s.maxContactsPerPair = 1;  // two spheres, or a sphere and a face, touch at one point
  s.camera = CameraPose{{0, 0, 2}, -125, 48, 54};
}

void buildSpheres(Scene &s) { buildSpheresCount(s, 8000); }

}  // namespace demo
