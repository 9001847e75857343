// The headless mode: no window and no display; the scene is stepped at its fixed step and drawn into an
// off-screen image every `every` simulated seconds, each picture a numbered PNG.
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

#include "demo.h"
#include "offscreen.h"
#include "options.h"
#include "plot.h"
#include "renderer.h"

namespace demo {

// Steps the chosen scenes without a window and leaves numbered pictures, printed summaries and, on
// request, a plot. runHeadless resolves the scene names, makes the output folder and then sets up
// one GL context, renderer and image, which the scenes share in turn. runScene builds a fresh
// Scene for each, steps it, and draws it through its snap lambda. A picture or plot that cannot be
// written ends the whole run with exit code 1.
std::string statusLine(const char *name, const Scene &s, double msPerStep, const char *state) {
  char line[256];
  std::snprintf(line, sizeof line, "%s  t %.2f s  |  %d bodies awake  |  %d contacts  |  %.2f ms per step%s%s",
                name, s.time, s.awakeBodies(), s.contactCount(), msPerStep, state[0] ? "  |  " : "", state);
  return line;
}

namespace {

// Makes every missing parent too: "a/b" calls mkdir for "a", then for "a/b". A leading slash
// leaves the prefix empty and is skipped. The results of mkdir are ignored, since it also fails on
// folders that exist; the final stat decides.
bool makeDirectory(const std::string &dir) {
  std::string partial;
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      if (!partial.empty()) mkdir(partial.c_str(), 0755);
    }
    if (i < dir.size()) partial += dir[i];
  }
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int runScene(const Options &o, const SceneInfo &info, Renderer &renderer, OffscreenImage &image) {
  Scene s;
  info.build(s);
  // A negative length selects the scene's own; 0 takes no steps and leaves just the starting
  // picture.
  const double seconds = o.seconds >= 0 ? o.seconds : info.seconds;
  const long steps = std::lround(seconds / s.stepSize);
  // At least 1, because it divides k below: at 120 steps per second an interval of 0.001 s would
  // round to 0 steps.
  const long stepsPerPicture = std::max(1L, std::lround(o.every / s.stepSize));
  const long stepsPerSecond = std::max(1L, std::lround(1.0 / s.stepSize));
  std::vector<RunSample> samples;
  double secondMs = 0, lastMs = 0;
  int picture = 0;
  auto snap = [&] {
    char name[64];
    std::snprintf(name, sizeof name, "%s-%04d.png", info.name, picture++);
    renderer.draw(s, s.view(), image.width(), image.height(), image.fbo(), o.overlays,
                  statusLine(info.name, s, lastMs, ""));
    const std::string path = o.pngDir + "/" + name;
    if (!writePng(path, image.width(), image.height(), image.read())) {
      std::fprintf(stderr, "kyn_view: cannot write %s\n", path.c_str());
      return false;
    }
    return true;
  };
  if (!snap()) return 1;
  for (long k = 1; k <= steps; ++k) {
    const auto start = std::chrono::steady_clock::now();
    s.step();
    // Measured around the step alone, so drawing and writing pictures do not count.
    lastMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    secondMs += lastMs;
    samples.push_back({s.time, s.kineticEnergy(), lastMs, s.awakeBodies(), s.contactCount()});
    if (k % stepsPerSecond == 0 || k == steps) {
      // The last stretch may be shorter than a second: 150 steps at 120 per second end with 30,
      // and the mean divides by 30.
      const long inSecond = k % stepsPerSecond == 0 ? stepsPerSecond : k % stepsPerSecond;
      std::printf("%s t=%.1f s: %d bodies awake, %d contacts, kinetic energy %.1f J, %.3f ms per step\n", info.name,
                  s.time, s.awakeBodies(), s.contactCount(), samples.back().energy, secondMs / inSecond);
      std::fflush(stdout);
      secondMs = 0;
    }
    if (k % stepsPerPicture == 0 || k == steps)
      if (!snap()) return 1;
  }
  std::printf("%s: %d pictures in %s/%s-*.png\n", info.name, picture, o.pngDir.c_str(), info.name);
  if (o.plot) {
    const std::string path = o.pngDir + "/" + info.name + "-plot.svg";
    if (!writePlot(path, std::string(info.name) + ": " + info.description, samples)) {
      std::fprintf(stderr, "kyn_view: cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s: plot of energy and step time in %s\n", info.name, path.c_str());
  }
  return 0;
}

}  // namespace

int runHeadless(const Options &o) {
  std::vector<const SceneInfo *> chosen;
  if (o.scene == "all") {
    for (const SceneInfo &info : scenes()) chosen.push_back(&info);
  } else if (const SceneInfo *info = findScene(o.scene)) {
    chosen.push_back(info);
  } else {
    std::fprintf(stderr, "kyn_view: no scene named '%s'\n", o.scene.c_str());
    return 2;
  }
  if (!makeDirectory(o.pngDir)) {
    std::fprintf(stderr, "kyn_view: cannot make the folder %s\n", o.pngDir.c_str());
    return 1;
  }
  // Declared before the renderer and the image, so it is destroyed after both.
  OffscreenContext context;
  std::string error;
  if (!context.create(error)) {
    std::fprintf(stderr, "kyn_view: no off-screen OpenGL 3.3: %s\n", error.c_str());
    return 1;
  }
  Renderer renderer;
  if (!renderer.init(error)) {
    std::fprintf(stderr, "kyn_view: %s\n", error.c_str());
    return 1;
  }
  OffscreenImage image(o.width, o.height);
  for (const SceneInfo *info : chosen)
    if (int rc = runScene(o, *info, renderer, image)) return rc;
  return 0;
}

}  // namespace demo
