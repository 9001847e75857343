// kyn_view: the demo scenes in a window, or headless as PNG pictures with --png.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demo.h"
#include "options.h"

namespace {

// Turns the command line into an Options value and picks one of two modes: a non-empty picture
// folder leads to runHeadless, anything else to runWindow. Bad arguments print a message to stderr
// and return 2 before either mode starts, while --help prints the usage to stdout and returns 0.
// The scene list in the usage text comes from scenes(), so it follows that table.
void usage(FILE *out) {
  std::fprintf(out,
               "usage: kyn_view [--scene NAME] [--size WxH] [--paused]                 a window\n"
               "       kyn_view --scene NAME|all --png DIR [--seconds S] [--every T] [--plot] [--size WxH]\n"
               "                [--contacts] [--joints] [--aabbs]                       headless\n"
               "Headless, the scene is stepped for S simulated seconds (the scene's own length by default) and a\n"
               "picture DIR/NAME-0000.png ... written every T seconds (0.5), with one summary line per simulated\n"
               "second; --plot also writes DIR/NAME-plot.svg (kinetic energy and time per step).\nScenes:\n");
  for (const demo::SceneInfo &info : demo::scenes()) std::fprintf(out, "  %-10s %s\n", info.name, info.description);
}

}  // namespace

int main(int argc, char **argv) {
  demo::Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that needs a value but comes last fails this test and falls through to the unknown
    // argument branch, so argv is not read past its end.
    const bool more = i + 1 < argc;
    if (a == "--scene" && more) {
      o.scene = argv[++i];
    } else if (a == "--seconds" && more) {
      o.seconds = std::atof(argv[++i]);
    } else if (a == "--png" && more) {
      o.pngDir = argv[++i];
    } else if (a == "--every" && more) {
      o.every = std::atof(argv[++i]);
    } else if (a == "--size" && more) {
      if (std::sscanf(argv[++i], "%dx%d", &o.width, &o.height) != 2 || o.width < 16 || o.height < 16 ||
          o.width > 8192 || o.height > 8192) {
        std::fprintf(stderr, "kyn_view: --size takes WIDTHxHEIGHT, each 16 to 8192\n");
        return 2;
      }
    } else if (a == "--plot") {
      o.plot = true;
    } else if (a == "--contacts") {
      o.overlays.contacts = true;
    } else if (a == "--joints") {
      o.overlays.joints = true;
    } else if (a == "--aabbs") {
      o.overlays.aabbs = true;
    } else if (a == "--paused") {
      o.paused = true;
    } else if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "kyn_view: unknown argument '%s'\n", a.c_str());
      usage(stderr);
      return 2;
    }
  }
  // Also covers text that is not a number, for which atof gives 0.
  if (o.every <= 0) o.every = 0.5;
  // Must come before the check below, which refuses "all": only the headless mode can run several
  // scenes.
  if (!o.pngDir.empty()) return demo::runHeadless(o);
  if (o.scene == "all" || !demo::findScene(o.scene)) {
    std::fprintf(stderr, "kyn_view: no scene named '%s'\n", o.scene.c_str());
    usage(stderr);
    return 2;
  }
  return demo::runWindow(o);
}
