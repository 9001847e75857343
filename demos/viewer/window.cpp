// The interactive viewer: a GLFW window with an OpenGL 3.3 core context, the camera on the mouse (left button
// orbits, right or middle button pans, the wheel zooms) and the keys listed by `keyHelp`.
#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

#include "demo.h"
#include "options.h"
#include "renderer.h"

namespace demo {

namespace {

const char *keyHelp =
    "keys: space pause, N step, R reset, S slow motion, Tab/PageDown next scene, PageUp previous, 1-9 a scene,\n"
    "      T throw a ball from the camera, D drop a box in front of it, C contacts, J joints, A boxes,\n"
    "      arrows drive the car, Esc quit.  Mouse: left drag orbits, right/middle drag pans, wheel zooms.";

// State shared between the input callbacks and the frame loop in runWindow: callbacks change the
// camera and flags, and the loop reads them on its next pass. `scene` is null until `load` has
// run, so `load` must come before any key handling or drawing.
struct Viewer {
  Options options;
  int sceneIndex = 0;
  std::unique_ptr<Scene> scene;
  CameraPose camera;
  bool paused = false, slow = false, stepOnce = false;
  double lastX = 0, lastY = 0;
  bool orbiting = false, panning = false;
  double msPerStep = 0;

  // Also serves as the reset. It replaces the world and the camera but keeps pause, slow motion
  // and the overlay choices.
  void load(int index) {
    const auto &list = scenes();
    // % keeps the sign of its left side, so the list size is added before a second %. With 5
    // scenes, -1 gives -1, then 4, the last scene; 5 gives 0. The list must not be empty.
    sceneIndex = (index % int(list.size()) + int(list.size())) % int(list.size());
    scene.reset();  // the old scene's world goes first
    scene = std::make_unique<Scene>();
    list[sceneIndex].build(*scene);
    camera = scene->camera;
    std::printf("scene %s: %s\n", list[sceneIndex].name, list[sceneIndex].description);
    std::fflush(stdout);
  }

  // The camera's unit view direction and a point in front of it.
  void viewDirection(float eye[3], float dir[3]) const {
    cameraEye(camera, eye);
    for (int i = 0; i < 3; ++i) dir[i] = camera.target[i] - eye[i];
    normalize3(dir);
  }

  void key(int k) {
    struct Flush {
      ~Flush() { std::fflush(stdout); }
    } flush;  // what a key did is reported at once (the window's tests read it)
    switch (k) {
      case GLFW_KEY_SPACE:
        paused = !paused;
        std::printf("%s at t=%.3f s\n", paused ? "paused" : "running", scene->time);
        break;
      case GLFW_KEY_N:
        // The loop tests stepOnce before paused, so exactly one step runs although the scene is
        // now paused.
        stepOnce = true;
        paused = true;
        std::printf("one step from t=%.3f s\n", scene->time);
        break;
      case GLFW_KEY_R: load(sceneIndex); break;
      case GLFW_KEY_S: slow = !slow; break;
      case GLFW_KEY_TAB:
      case GLFW_KEY_PAGE_DOWN: load(sceneIndex + 1); break;
      case GLFW_KEY_PAGE_UP: load(sceneIndex - 1); break;
      case GLFW_KEY_C: options.overlays.contacts = !options.overlays.contacts; break;
      case GLFW_KEY_J: options.overlays.joints = !options.overlays.joints; break;
      case GLFW_KEY_A: options.overlays.aabbs = !options.overlays.aabbs; break;
      case GLFW_KEY_T: {
        float eye[3], dir[3];
        viewDirection(eye, dir);
        const float from[3] = {eye[0] + dir[0], eye[1] + dir[1], eye[2] + dir[2]};
        scene->throwBall(from, dir, 20.0f);
        std::printf("threw a ball from the camera\n");
        break;
      }
      case GLFW_KEY_D: {
        float eye[3], dir[3];
        viewDirection(eye, dir);
        // Half way to the target but at most 6 away: a camera distance of 8 gives 4, one of 40
        // gives 6. The height below is then raised to at least 1, so looking down does not place
        // the box lower.
        const float d = std::min(camera.distance * 0.5f, 6.0f);
        addBox(*scene, eye[0] + dir[0] * d, eye[1] + dir[1] * d, std::max(eye[2] + dir[2] * d, 1.0f), 0.5f, 0.5f,
               0.5f, 500, Color{0.9f, 0.3f, 0.6f});
        std::printf("dropped a box in front of the camera\n");
        break;
      }
      default:
        // Key 1 is index 0. Digits beyond the last scene are ignored here, because `load` would
        // wrap them round to another scene.
        if (k >= GLFW_KEY_1 && k <= GLFW_KEY_9 && k - GLFW_KEY_1 < int(scenes().size())) load(k - GLFW_KEY_1);
        break;
    }
  }
};

Viewer *viewerOf(GLFWwindow *w) { return static_cast<Viewer *>(glfwGetWindowUserPointer(w)); }

void onKey(GLFWwindow *w, int key, int, int action, int) {
  Viewer &v = *viewerOf(w);
  // Auto-repeat counts as down, so a held driving key stays set until its release.
  const bool down = action != GLFW_RELEASE;
  switch (key) {  // the driving keys are held, the others pressed
    case GLFW_KEY_UP: v.scene->keys.forward = down, v.scene->keys.manual = true; return;
    case GLFW_KEY_DOWN: v.scene->keys.back = down, v.scene->keys.manual = true; return;
    case GLFW_KEY_LEFT: v.scene->keys.left = down, v.scene->keys.manual = true; return;
    case GLFW_KEY_RIGHT: v.scene->keys.right = down, v.scene->keys.manual = true; return;
    case GLFW_KEY_ESCAPE: glfwSetWindowShouldClose(w, 1); return;
    default: break;
  }
  // Repeats are dropped, so holding space does not flicker the pause and holding Tab does not race
  // through the scenes.
  if (action == GLFW_PRESS) v.key(key);
}

void onButton(GLFWwindow *w, int button, int action, int) {
  Viewer &v = *viewerOf(w);
  // Taken afresh so that the first move of a drag is measured from the press, even if no move
  // event came before it.
  glfwGetCursorPos(w, &v.lastX, &v.lastY);
  if (button == GLFW_MOUSE_BUTTON_LEFT) v.orbiting = action == GLFW_PRESS;
  if (button == GLFW_MOUSE_BUTTON_RIGHT || button == GLFW_MOUSE_BUTTON_MIDDLE) v.panning = action == GLFW_PRESS;
}

void onMove(GLFWwindow *w, double x, double y) {
  Viewer &v = *viewerOf(w);
  const float dx = float(x - v.lastX), dy = float(y - v.lastY);
  v.lastX = x, v.lastY = y;
  if (v.orbiting) {
    v.camera.yaw -= dx * 0.3f;
    // Screen y grows downwards, so dragging down raises the camera. Stopping at 89 degrees keeps
    // the view from becoming parallel to z, where the cross product used for panning would vanish.
    v.camera.pitch = std::clamp(v.camera.pitch + dy * 0.3f, -5.0f, 89.0f);
  } else if (v.panning) {
    // Move the target in the view plane, by as much as the point under the cursor moves.
    float eye[3], f[3], right[3], up[3];
    v.viewDirection(eye, f);
    const float z[3] = {0, 0, 1};
    cross3(f, z, right);
    normalize3(right);
    cross3(right, f, up);
    // Scaled by distance so that panning feels alike near and far: at distance 10, a drag of 100
    // moves the target 1.5.
    const float k = v.camera.distance * 0.0015f;
    for (int i = 0; i < 3; ++i) v.camera.target[i] += (-dx * right[i] + dy * up[i]) * k;
  }
}

void onScroll(GLFWwindow *w, double, double dy) {
  Viewer &v = *viewerOf(w);
  // Each notch multiplies the distance, so two notches forward take 10 to 8.1 and zooming in
  // cannot pass through the target.
  v.camera.distance = std::clamp(v.camera.distance * std::pow(0.9f, float(dy)), 0.5f, 500.0f);
}

}  // namespace

int runWindow(const Options &o) {
  if (!glfwInit()) {
    std::fprintf(stderr,
                 "kyn_view: no window system (is DISPLAY set?); for pictures without one, run\n"
                 "  kyn_view --scene NAME --seconds S --png DIR\n");
    return 1;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  // macOS grants a core profile context only when it is forward compatible.
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_SAMPLES, 4);
  GLFWwindow *window = glfwCreateWindow(o.width, o.height, "KYN viewer", nullptr, nullptr);
  if (!window) {
    std::fprintf(stderr, "kyn_view: no window with an OpenGL 3.3 core context\n");
    glfwTerminate();
    return 1;
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  int rc = 0;
  {
    // The enclosing block makes the renderer's destructor run while the window's context still
    // exists, before glfwDestroyWindow.
    Renderer renderer;
    std::string error;
    if (!renderer.init(error)) {
      std::fprintf(stderr, "kyn_view: %s\n", error.c_str());
      rc = 1;
    } else {
      Viewer v;
      v.options = o;
      v.paused = o.paused;
      const SceneInfo *first = findScene(o.scene);
      // findScene's result points into the scene list, so subtracting the list's start gives the
      // index; an unknown name falls back to scene 0.
      v.load(first ? int(first - scenes().data()) : 0);
      std::printf("%s\n", keyHelp);
      std::fflush(stdout);
      glfwSetWindowUserPointer(window, &v);
      glfwSetKeyCallback(window, onKey);
      glfwSetMouseButtonCallback(window, onButton);
      glfwSetCursorPosCallback(window, onMove);
      glfwSetScrollCallback(window, onScroll);
      double behind = 0;  // simulated time owed to the clock, s
      auto last = std::chrono::steady_clock::now();
      while (!glfwWindowShouldClose(window)) {
        const auto now = std::chrono::steady_clock::now();
        // A long stall, such as a slow scene load, counts as 0.1 s at most. `last` advances while
        // paused too, so resuming owes no time.
        const double elapsed = std::min(std::chrono::duration<double>(now - last).count(), 0.1);
        last = now;
        // Fetched anew each frame, since a key handled in glfwPollEvents may have replaced the
        // scene.
        Scene &s = *v.scene;
        int steps = 0;
        if (v.stepOnce) {
          steps = 1;
          v.stepOnce = false;
          behind = 0;
        } else if (!v.paused) {
          // Whole steps are taken from the time owed and the remainder is carried over: 0.017 s
          // owed with steps of 0.004 s runs 4 and keeps 0.001. At the limit of 8 the debt is
          // dropped. Slow motion takes steps less often, without shortening them.
          behind += elapsed * (v.slow ? 0.2 : 1.0);
          steps = std::min(int(behind / s.stepSize), 8);  // a slow scene runs slower, it does not stall
          behind = steps == 8 ? 0 : behind - steps * s.stepSize;
        }
        for (int i = 0; i < steps; ++i) {
          const auto start = std::chrono::steady_clock::now();
          s.step();
          v.msPerStep = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
        if (s.follow) {  // the camera keeps the user's angle and distance and moves with the car
          const dReal *p = dBodyGetPosition(s.follow);
          // Rewritten every frame, so panning has no lasting effect while a body is followed.
          for (int i = 0; i < 3; ++i) v.camera.target[i] = p[i];
        }
        int width, height;
        glfwGetFramebufferSize(window, &width, &height);
        // A minimised window can report a size of zero, which would make the aspect ratio
        // meaningless.
        if (width > 0 && height > 0) {
          const char *state = v.paused ? "paused (N steps)" : v.slow ? "slow motion" : "";
          renderer.draw(s, v.camera, width, height, 0, v.options.overlays,
                        statusLine(scenes()[v.sceneIndex].name, s, v.msPerStep, state));
        }
        glfwSwapBuffers(window);
        glfwPollEvents();
      }
    }
  }
  glfwDestroyWindow(window);
  glfwTerminate();
  return rc;
}

}  // namespace demo
