// Rendering without a window: an OpenGL 3.3 core context on Mesa's surfaceless EGL platform (no display
// needed), an image-sized framebuffer with multisampling, and reading the picture back.
#pragma once

#include <string>
#include <vector>

namespace demo {

class OffscreenContext {
 public:
  OffscreenContext() = default;
  ~OffscreenContext();
  OffscreenContext(const OffscreenContext &) = delete;
  OffscreenContext &operator=(const OffscreenContext &) = delete;
  // Makes a context current on this thread; on failure says why.
  bool create(std::string &error);

 private:
  void *display_ = nullptr, *context_ = nullptr;
};

// A width x height colour and depth target; draw into fbo(), then read() the picture.
class OffscreenImage {
 public:
  OffscreenImage(int width, int height);
  ~OffscreenImage();
  OffscreenImage(const OffscreenImage &) = delete;
  OffscreenImage &operator=(const OffscreenImage &) = delete;
  unsigned fbo() const { return drawFbo_; }
  // RGB rows from the top of the picture down.
  std::vector<unsigned char> read();
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_, height_;
  unsigned drawFbo_ = 0, resolveFbo_ = 0, colour_ = 0, depth_ = 0, resolved_ = 0;
};

// Writes RGB rows (top first) as a PNG; false when the file cannot be written.
bool writePng(const std::string &path, int width, int height, const std::vector<unsigned char> &rgb);

}  // namespace demo
