// The headless pictures show the scenes: each scene, run for a while and drawn off-screen, fills enough of
// the picture with something other than the sky, and its bodies are where the camera sees them: at the pixel
// each body's centre projects to, the picture differs from the same view drawn without the bodies.
// Skipped when no off-screen OpenGL 3.3 context can be had.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "demo.h"
#include "offscreen.h"
#include "renderer.h"
#include "view_math.h"

namespace demo {
namespace {

class DemoRender : public testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    context_ = new OffscreenContext;
    std::string error;
    if (!context_->create(error)) {
      skipReason_ = "no off-screen OpenGL 3.3 context (" + error + ")";
      return;
    }
    renderer_ = new Renderer;
    if (!renderer_->init(error)) skipReason_ = "the renderer does not start: " + error;
  }
  static void TearDownTestSuite() {
    delete renderer_;
    delete context_;
    renderer_ = nullptr;
    context_ = nullptr;
  }
  void SetUp() override {
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
  }
  static OffscreenContext *context_;
  static Renderer *renderer_;
  static std::string skipReason_;
};
OffscreenContext *DemoRender::context_ = nullptr;
Renderer *DemoRender::renderer_ = nullptr;
std::string DemoRender::skipReason_;

int colourDifference(const unsigned char *a, const unsigned char *b) {
  return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

TEST_P(DemoRender, PictureShowsTheSceneAndItsBodies) {
  const SceneInfo *info = findScene(GetParam());
  ASSERT_NE(info, nullptr);
  Scene s;
  info->build(s);
  const double seconds = GetParam() == "spheres" ? 0.3 : 1.5;
  for (long k = 0; k < std::lround(seconds / s.stepSize); ++k) s.step();

  const int width = 320, height = 180;
  OffscreenImage image(width, height);
  renderer_->draw(s, s.view(), width, height, image.fbo(), Overlays{}, "");
  const std::vector<unsigned char> picture = image.read();
  // The same view without the bodies' geoms.
  std::vector<dGeomID> all = s.geoms, still;
  for (dGeomID g : all)
    if (dGeomGetClass(g) == dPlaneClass || !dGeomGetBody(g)) still.push_back(g);
  s.geoms = still;
  renderer_->draw(s, s.view(), width, height, image.fbo(), Overlays{}, "");
  const std::vector<unsigned char> empty = image.read();
  s.geoms = all;

  int notSky = 0, bodyPixels = 0;
  for (int i = 0; i < width * height; ++i) {
    notSky += colourDifference(&picture[3 * i], kBackground) > 30;
    bodyPixels += colourDifference(&picture[3 * i], &empty[3 * i]) > 30;
  }
  EXPECT_GT(notSky, width * height / 5) << "the picture is mostly sky";
  EXPECT_GT(bodyPixels, width * height / 250) << "the bodies cover almost nothing";

  int inView = 0, seen = 0;
  for (dBodyID b : s.bodies) {
    float px, py;
    const dReal *p = dBodyGetPosition(b);
    const float q[3] = {p[0], p[1], p[2]};
    if (!projectToPixel(s.view(), width, height, q, px, py)) continue;
    const int x = int(px), y = int(py);
    if (x < 0 || y < 0 || x >= width || y >= height) continue;
    ++inView;
    const size_t at = 3 * (size_t(y) * width + x);
    seen += colourDifference(&picture[at], &empty[at]) > 20;
  }
  EXPECT_GT(inView, int(s.bodies.size()) * 8 / 10) << "most bodies are outside the camera's view";
  EXPECT_GT(seen, inView * 8 / 10) << "bodies are not drawn where they project";
}

std::vector<std::string> sceneNames() {
  std::vector<std::string> names;
  for (const SceneInfo &info : scenes()) names.push_back(info.name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Scenes, DemoRender, testing::ValuesIn(sceneNames()),
                         [](const testing::TestParamInfo<std::string> &p) { return p.param; });

}  // namespace
}  // namespace demo
