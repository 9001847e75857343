// What kyn_view was asked to do, read from its command line.
#pragma once

#include <string>

#include "renderer.h"

namespace demo {

struct Options {
  std::string scene = "pyramid";  // a scene's name, or "all" (headless)
  double seconds = -1;            // simulated s to run headless; below 0: the scene's own length
  std::string pngDir;             // headless when set: where the pictures go
  double every = 0.5;             // simulated s between pictures
  bool plot = false;              // also an SVG plot of energy and step time
  int width = 960, height = 540;  // picture or window size, pixels
  Overlays overlays;
  bool paused = false;            // the window starts paused
};

// The headless mode: steps the scene(s), writes the pictures and prints one line per simulated second.
int runHeadless(const Options &o);
// The window, with the mouse camera and the keys.
int runWindow(const Options &o);
// The caption line of a running scene.
std::string statusLine(const char *name, const class Scene &s, double msPerStep, const char *state);

}  // namespace demo
